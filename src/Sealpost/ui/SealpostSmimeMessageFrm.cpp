/*
 * Shows an opened S/MIME message in read-only controls and passes its attachments on to be opened
 * or saved. SetMessage fills the controls and keeps the attachment paths in FAttachments, in the
 * same order as the rows of AttachmentList. SelectedAttachment turns the selected row back into a
 * path; opening, saving and the enabled state of the buttons all rely on it.
 * DisplaySmimeMessageDialog runs these steps for one request, filling the form before it is shown.
 */
#include "SealpostSmimeMessageFrm.h"

#include "SealpostRequests.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SSmimeCaption, "S/MIME Message");
// The shortcut letters F, U, G, P, T, A, O, S and C are all different, which is why Subject uses
// its u and Signed by its g. With a repeated letter, Alt would only move between the controls that
// share it.
ZEL_RESOURCESTRING(SSmimeFrom, "&From:");
ZEL_RESOURCESTRING(SSmimeSubject, "S&ubject:");
ZEL_RESOURCESTRING(SSmimeSigner, "Si&gned by:");
ZEL_RESOURCESTRING(SSmimeProtection, "&Protection:");
ZEL_RESOURCESTRING(SSmimeText, "&Text:");
ZEL_RESOURCESTRING(SSmimeAttachments, "&Attachments:");
ZEL_RESOURCESTRING(SSmimeOpen, "&Open");
ZEL_RESOURCESTRING(SSmimeSaveAs, "&Save As...");
ZEL_RESOURCESTRING(SSmimeClose, "&Close");
ZEL_RESOURCESTRING(SSmimeNotSigned, "Not signed");
ZEL_RESOURCESTRING(SSmimeEncryptedSigned, "Encrypted and signed");
ZEL_RESOURCESTRING(SSmimeEncryptedOnly, "Encrypted, not signed");
ZEL_RESOURCESTRING(SSmimeSignedOnly, "Signed, not encrypted: others may have read it on its way");
ZEL_RESOURCESTRING(SSmimeNeither, "Neither encrypted nor signed");
ZEL_RESOURCESTRING(SSmimeNoText, "(The message has no text.)");
ZEL_RESOURCESTRING(SSmimeAttachmentsDescription,
                   "The files attached to the message. Open one, or save it under a name of your choice.");

QString ProtectionText(bool encrypted, bool isSigned) {
    // Picks one of four texts. For example, encrypted false and isSigned true gives the caption
    // that warns that others may have read the message.
    if (encrypted)
        return isSigned ? SSmimeEncryptedSigned.Text() : SSmimeEncryptedOnly.Text();
    return isSigned ? SSmimeSignedOnly.Text() : SSmimeNeither.Text();
}

QString AccessibleName(const QString& caption) {
    // Screen readers should get the bare words, so "Si&gned by:" becomes "Signed by". Every & and
    // colon is removed, which suits these fixed captions but not arbitrary text. The copy is
    // needed because remove changes the string in place.
    return QString(caption).remove(u'&').remove(u':');
}

} // namespace

TSealpostSmimeMessageForm::TSealpostSmimeMessageForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostSmimeMessageForm"));
    setWindowTitle(SSmimeCaption.Text());
    resize(560, 460);
    MakeControls();
    LayOut();
    Connect();
    // The list is still empty here, so Open and Save start disabled until SetMessage brings an
    // attachment.
    UpdateButtons();
}

void TSealpostSmimeMessageForm::MakeControls() {
    // Builds one caption and field pair. The pointers are taken by reference so that the form's
    // own members are set, and the buddy link makes the caption's shortcut lead to the field.
    auto field = [this](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName,
                        const QString& caption) {
        label = new QLabel(caption, this);
        label->setObjectName(QString::fromLatin1(labelName));
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(editName));
        edit->setReadOnly(true);
        edit->setAccessibleName(AccessibleName(caption));
        label->setBuddy(edit);
    };
    field(FromLbl, FromEdit, "FromLbl", "FromEdit", SSmimeFrom);
    field(SubjectLbl, SubjectEdit, "SubjectLbl", "SubjectEdit", SSmimeSubject);
    field(SignerLbl, SignerEdit, "SignerLbl", "SignerEdit", SSmimeSigner);
    field(ProtectionLbl, ProtectionEdit, "ProtectionLbl", "ProtectionEdit", SSmimeProtection);

    TextLbl = new QLabel(SSmimeText.Text(), this);
    TextLbl->setObjectName(QStringLiteral("TextLbl"));
    TextMemo = new QPlainTextEdit(this);
    TextMemo->setObjectName(QStringLiteral("TextMemo"));
    TextMemo->setReadOnly(true);
    // Tab leaves the text for the next control, as in any read-only field.
    TextMemo->setTabChangesFocus(true);
    // Must follow setReadOnly, which replaces the interaction flags. Only the two selection flags
    // are given, so text can be marked and copied with mouse or keyboard, but links in it cannot
    // be followed.
    TextMemo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    TextMemo->setAccessibleName(AccessibleName(SSmimeText));
    TextLbl->setBuddy(TextMemo);

    AttachmentsLbl = new QLabel(SSmimeAttachments.Text(), this);
    AttachmentsLbl->setObjectName(QStringLiteral("AttachmentsLbl"));
    AttachmentList = new QListWidget(this);
    AttachmentList->setObjectName(QStringLiteral("AttachmentList"));
    AttachmentList->setSelectionMode(QAbstractItemView::SingleSelection);
    AttachmentList->setAccessibleName(AccessibleName(SSmimeAttachments));
    AttachmentList->setAccessibleDescription(SSmimeAttachmentsDescription.Text());
    AttachmentsLbl->setBuddy(AttachmentList);

    OpenBtn = new QPushButton(SSmimeOpen.Text(), this);
    OpenBtn->setObjectName(QStringLiteral("OpenBtn"));
    OpenBtn->setAutoDefault(false);
    SaveBtn = new QPushButton(SSmimeSaveAs.Text(), this);
    SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
    SaveBtn->setAutoDefault(false);
    // Enter closes: nothing from the message opens without the user choosing it.
    CloseBtn = new QPushButton(SSmimeClose.Text(), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    SetButtonModalResult(CloseBtn, mrOk);
}

void TSealpostSmimeMessageForm::LayOut() {
    auto* fields = new QFormLayout;
    fields->addRow(FromLbl, FromEdit);
    fields->addRow(SubjectLbl, SubjectEdit);
    fields->addRow(SignerLbl, SignerEdit);
    fields->addRow(ProtectionLbl, ProtectionEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(OpenBtn);
    buttons->addWidget(SaveBtn);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(TextLbl);
    // Extra height is shared two to one between text and attachments: of 90 more pixels, about 60
    // go to the text and 30 to the list.
    layout->addWidget(TextMemo, 2);
    layout->addWidget(AttachmentsLbl);
    layout->addWidget(AttachmentList, 1);
    layout->addLayout(buttons);
}

void TSealpostSmimeMessageForm::Connect() {
    connect(OpenBtn, &QPushButton::clicked, this, &TSealpostSmimeMessageForm::OpenSelected);
    connect(SaveBtn, &QPushButton::clicked, this, &TSealpostSmimeMessageForm::SaveSelected);
    connect(AttachmentList, &QListWidget::itemSelectionChanged, this,
            &TSealpostSmimeMessageForm::UpdateButtons);
    // The item the signal carries is dropped: OpenSelected goes by the selection, so activating a
    // row acts exactly as the Open button does.
    connect(AttachmentList, &QListWidget::itemActivated, this, &TSealpostSmimeMessageForm::OpenSelected);
}

void TSealpostSmimeMessageForm::SetMessage(const TSmimeMessageRequest& message) {
    FromEdit->setText(message.From);
    SubjectEdit->setText(message.Subject);
    // The signer's name counts only when the message is marked as signed: a name that comes with
    // Signed false still shows as "Not signed".
    SignerEdit->setText(message.Signed && !message.Signer.isEmpty() ? message.Signer
                                                                    : SSmimeNotSigned.Text());
    ProtectionEdit->setText(ProtectionText(message.Encrypted, message.Signed));
    // The line of 40 hyphens goes only between texts: a single text appears unchanged, and three
    // texts get two lines. The placeholder is for an empty list of texts.
    const QString separator = QStringLiteral("\n\n") + QString(40, u'-') + QStringLiteral("\n\n");
    TextMemo->setPlainText(message.Texts.isEmpty() ? SSmimeNoText.Text() : message.Texts.join(separator));
    // Stored before the list is touched, because selecting a row below calls UpdateButtons, which
    // looks the path up in FAttachments.
    FAttachments = message.Attachments;
    AttachmentList->clear();
    // Rows show just the file name, so "/tmp/a/plan.pdf" appears as "plan.pdf". Two attachments
    // with equal names still stay apart, since the path is found by row number; sorting the list
    // would break that.
    for (const QString& attachment : std::as_const(FAttachments))
        AttachmentList->addItem(QFileInfo(attachment).fileName());
    if (!FAttachments.isEmpty())
        AttachmentList->setCurrentRow(0);
    // Needed as well as the selection signal: a message without attachments selects nothing, and
    // the buttons must then go off after an earlier message had them on.
    UpdateButtons();
}

QString TSealpostSmimeMessageForm::SelectedAttachment() const {
    // The current row alone is not enough: Ctrl and a click can deselect a row that stays current,
    // so the selection is checked too. An empty list gives row -1.
    const int row = AttachmentList->currentRow();
    if (row < 0 || row >= FAttachments.size() || AttachmentList->selectedItems().isEmpty())
        return {};
    return FAttachments[row];
}

void TSealpostSmimeMessageForm::UpdateButtons() {
    const bool selected = !SelectedAttachment().isEmpty();
    OpenBtn->setEnabled(selected);
    SaveBtn->setEnabled(selected);
}

void TSealpostSmimeMessageForm::OpenSelected() {
    // Checked again here because a list activation or a direct call does not depend on the button
    // being enabled.
    const QString file = SelectedAttachment();
    if (!file.isEmpty())
        OpenExtractedFile(file);
}

void TSealpostSmimeMessageForm::SaveSelected() {
    const QString file = SelectedAttachment();
    if (!file.isEmpty())
        SaveExtractedFileAs(this, file);
}

void DisplaySmimeMessageDialog(const TSmimeMessageRequest& request, bool ownTaskBarButton) {
    TSealpostSmimeMessageForm form;
    form.SetTaskBarButton(ownTaskBarButton);
    form.SetMessage(request);
    // The result is ignored, as the dialog only shows things and has no answer to return.
    form.ShowModal();
}
