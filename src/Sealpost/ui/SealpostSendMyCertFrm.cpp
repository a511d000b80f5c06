/*
 * Hands the user's Digital ID to one address through a wizard with two pages. The constructor
 * makes the controls, lays them out and connects them, in that order, since each step uses what
 * the one before created. Next carries out the way chosen on the first page: sending by e-mail and
 * saving a file close the wizard with mrOk, while the text way turns to the second page, where
 * Next becomes OK and Prev leads back. An exception during a step started by the Next button is
 * caught there, and the wizard stays open.
 */
#include "SealpostSendMyCertFrm.h"

#include "SealpostBase64.h"
#include "SealpostBase64Frm.h"
#include "SealpostDelivery.h"
#include "SealpostFileDialogs.h"
#include "SealpostInvitations.h"
#include "SealpostRecipients.h"
#include "SealpostStatusLine.h"
#include "ZelAccessKeys.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SSendMyCertCaption, "Send my Digital ID");
ZEL_RESOURCESTRING(SSendMyCertTo, "Send my Digital ID to: %s");
ZEL_RESOURCESTRING(SSendOptions, "Send Options");
ZEL_RESOURCESTRING(SSendEmailAutomatically, "Send e-&mail automatically.");
ZEL_RESOURCESTRING(SSaveAsFile, "&Save as file to manually attach to an e-mail.");
ZEL_RESOURCESTRING(SCopyText, "Allow me to copy &text and paste into an email.");
// The first %s takes the caption of the copy button, the second the address; the arguments in
// MakeControls must keep this order.
ZEL_RESOURCESTRING(SClickAndPaste, "Click on \"%s\" and paste into an &email to: %s");
ZEL_RESOURCESTRING(SCopyMessage, "Copy message to c&lipboard");
ZEL_RESOURCESTRING(SPrev, "<< &Prev");
ZEL_RESOURCESTRING(SNext, "&Next >>");
ZEL_RESOURCESTRING(SInvitationResponseSubject, "Response to Sealpost Invitation");
ZEL_RESOURCESTRING(SUpdatedDigitalIDSubject, "My updated Digital ID");
ZEL_RESOURCESTRING(SSealpostFileFilter, "Sealpost File (*.sealpost)");
ZEL_RESOURCESTRING(SNoRecipient, "Internal Error: No e-mail address to send the Digital ID to.");
ZEL_RESOURCESTRING(SStatusSharedByEmail, "Sent your Digital ID to %s");
ZEL_RESOURCESTRING(SStatusSharedAsFile, "Saved your Digital ID for %s as %s");
ZEL_RESOURCESTRING(SStatusSharedAsText, "Copied your Digital ID for %s to the clipboard");

ZEL_RESOURCESTRING(SSendThroughMailProgram,
                   "No sendmail program was found (the sendmail command is \"%s\"), so Sealpost cannot send "
                   "the message by itself: your mail program (%s) opens it instead, for you to send.");
ZEL_RESOURCESTRING(SNoWayToSendMail,
                   "No sendmail program (the sendmail command is \"%s\") and no mail program were found, so "
                   "the message cannot be sent by e-mail. Save your Digital ID as a file or copy it as text "
                   "instead, or set up a program in Tools, Mail Settings.");
ZEL_RESOURCESTRING(SMemoDescription, "Your Digital ID as text, to paste into a message.");

// In a Qt dialog a push button is auto-default unless told otherwise, and takes over Enter while
// it has the focus. Turning that off leaves Enter to NextBtn, the one button made default.
QPushButton* Button(QWidget* parent, const QString& text, const QString& name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TSealpostSendMyCertForm::TSealpostSendMyCertForm(const QString& emailAddress, const QString& invitedEmail,
                                                 QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FEmailAddress(emailAddress), FInvitedEmail(invitedEmail) {
    setObjectName(QStringLiteral("SealpostSendMyCertForm"));
    setWindowTitle(SSendMyCertCaption);
    MakeControls();
    LayOut();
    Connect();

    PageControl->setCurrentWidget(OptionsPage);
    PrevBtn->setEnabled(false);
    // Needs the finished layouts. A stacked widget's size hint covers all its pages, hidden ones
    // too, so the window is already large enough for the text box and need not grow when the page
    // turns.
    setFixedSize(sizeHint());
    // Centres the window on the part of the screen that panels leave free. With 1920 by 1040 free
    // from the origin and a form of 560 by 400, the centres are (959, 519) and (279, 199), so the
    // form moves to (680, 320). Without a screen it stays where it is.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSealpostSendMyCertForm::MakeControls() {
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));

    // The first page: how to send.
    OptionsPage = new QWidget(PageControl);
    OptionsPage->setObjectName(QStringLiteral("OptionsPage"));
    SendToLabel = new QLabel(Format(SSendMyCertTo, {FEmailAddress}), OptionsPage);
    // An address with < or > in it is shown as it is, not read as markup.
    SendToLabel->setTextFormat(Qt::PlainText);
    SendToLabel->setObjectName(QStringLiteral("SendToLabel"));
    SendOptionsGroup = new QGroupBox(SSendOptions, OptionsPage);
    SendOptionsGroup->setObjectName(QStringLiteral("SendOptionsGroup"));
    SendEmailRadio = new QRadioButton(SSendEmailAutomatically, SendOptionsGroup);
    SendEmailRadio->setObjectName(QStringLiteral("SendEmailRadio"));
    SaveFileRadio = new QRadioButton(SSaveAsFile, SendOptionsGroup);
    SaveFileRadio->setObjectName(QStringLiteral("SaveFileRadio"));
    CopyTextRadio = new QRadioButton(SCopyText, SendOptionsGroup);
    CopyTextRadio->setObjectName(QStringLiteral("CopyTextRadio"));
    SendEmailRadio->setChecked(true);
    // Without a sendmail program the message can only go through the compose window.
    MailNoteLabel = new QLabel(OptionsPage);
    MailNoteLabel->setObjectName(QStringLiteral("MailNoteLabel"));
    MailNoteLabel->setTextFormat(Qt::PlainText);
    MailNoteLabel->setWordWrap(true);
    const TZelMailSettings mail = GetMailSettings();
    // Decided once, when the form is made: the note below and SendByEmail both use this value, so
    // what the user reads agrees with what is passed on.
    FSendNow = !ZelFindSendmailProgram(mail).isEmpty();
    if (!FSendNow) {
        const TZelComposeProgram compose = ZelFindComposeProgram(mail);
        // Without a sendmail program there are two cases: a compose program was found and the note
        // names it, or its name is empty and the note points to the file and text ways instead.
        MailNoteLabel->setText(compose.Name.isEmpty()
                                   ? Format(SNoWayToSendMail, {mail.SendmailCommand})
                                   : Format(SSendThroughMailProgram, {mail.SendmailCommand, compose.Name}));
    }
    MailNoteLabel->setVisible(!FSendNow);

    // The second page: the Digital ID as text.
    TextPage = new QWidget(PageControl);
    TextPage->setObjectName(QStringLiteral("TextPage"));
    PasteLabel =
        new QLabel(Format(SClickAndPaste, {ZelStripAccessKeys(SCopyMessage),
                                           QString(FEmailAddress).replace(u'&', QStringLiteral("&&"))}),
                   TextPage);
    PasteLabel->setTextFormat(Qt::PlainText);
    PasteLabel->setObjectName(QStringLiteral("PasteLabel"));
    PasteLabel->setWordWrap(true);
    CopyBtn = Button(TextPage, SCopyMessage, QStringLiteral("CopyBtn"));
    Memo = new QPlainTextEdit(TextPage);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setFont(Base64TextFont());
    // Long lines scroll instead of wrapping, so the lines on screen are the real lines of the
    // text.
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setMinimumSize(520, 260);
    // The text is base-64, without tabs: Tab leaves the box.
    Memo->setTabChangesFocus(true);
    // The access key in the label's text moves the focus to the box.
    PasteLabel->setBuddy(Memo);
    Memo->setAccessibleDescription(SMemoDescription);

    CancelBtn = Button(this, MsgDlgButtonText(mbCancel), QStringLiteral("CancelBtn"));
    // Only Cancel gets a modal result. Next and Prev must be able to leave the window open, so
    // Next closes it itself with done.
    SetButtonModalResult(CancelBtn, mrCancel);
    PrevBtn = Button(this, SPrev, QStringLiteral("PrevBtn"));
    NextBtn = Button(this, SNext, QStringLiteral("NextBtn"));
    NextBtn->setDefault(true);
}

void TSealpostSendMyCertForm::LayOut() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);

    auto* options = new QVBoxLayout(OptionsPage);
    options->addWidget(SendToLabel);
    auto* group = new QVBoxLayout(SendOptionsGroup);
    // The order here is the order on screen, from the automatic way to the most manual one.
    for (QRadioButton* radio : {SendEmailRadio, SaveFileRadio, CopyTextRadio})
        group->addWidget(radio);
    options->addWidget(SendOptionsGroup);
    options->addWidget(MailNoteLabel);
    options->addStretch(1);
    PageControl->addWidget(OptionsPage);

    auto* text = new QVBoxLayout(TextPage);
    text->addWidget(PasteLabel);
    auto* copyRow = new QHBoxLayout;
    copyRow->addWidget(CopyBtn);
    copyRow->addStretch(1);
    text->addLayout(copyRow);
    // The text box takes the spare height, while the label and the copy button keep theirs.
    text->addWidget(Memo, 1);
    PageControl->addWidget(TextPage);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CancelBtn);
    buttons->addStretch(1);
    buttons->addWidget(PrevBtn);
    buttons->addWidget(NextBtn);
    layout->addLayout(buttons);
}

void TSealpostSendMyCertForm::Connect() {
    connect(NextBtn, &QPushButton::clicked, this, [this] {
        // Qt does not support exceptions that leave a slot, so they end here. The steps call done
        // last, which means that a failure, or the Abort in SaveAsFile, comes before the window
        // would close.
        try {
            Next();
        } catch (...) {
            SafeShowException();
        }
    });
    connect(PrevBtn, &QPushButton::clicked, this, &TSealpostSendMyCertForm::Prev);
    connect(CopyBtn, &QPushButton::clicked, this, &TSealpostSendMyCertForm::CopyToClipboard);
}

void TSealpostSendMyCertForm::Next() {
    // On the text page the button reads OK and just finishes, whether or not the text was copied.
    if (PageControl->currentWidget() == TextPage) {
        done(mrOk);
        return;
    }
    // The three radio buttons share a parent, so Qt keeps exactly one of them checked; the last
    // branch therefore stands for CopyTextRadio.
    if (SendEmailRadio->isChecked())
        SendByEmail();
    else if (SaveFileRadio->isChecked())
        SaveAsFile();
    else
        ShowText();
}

// Undoes the page and button changes of ShowText. The text stays in Memo for the next visit.
void TSealpostSendMyCertForm::Prev() {
    PageControl->setCurrentWidget(OptionsPage);
    PrevBtn->setEnabled(false);
    NextBtn->setText(SNext);
}

void TSealpostSendMyCertForm::SendByEmail() {
    // An empty FInvitedEmail means that no invitation is being answered, so the subject speaks of
    // an updated Digital ID instead of a response.
    const QString subject =
        FInvitedEmail.isEmpty() ? SUpdatedDigitalIDSubject.Text() : SInvitationResponseSubject.Text();
    EncryptFileAndSendToEmailRecipient(QString(), FEmailAddress, FSendNow, false, FInvitedEmail, subject,
                                       QString());
    // Reached only if the call above did not throw, so a failure neither reports success nor
    // closes the wizard.
    SealpostReportStatus(Format(SStatusSharedByEmail, {FEmailAddress}));
    done(mrOk);
}

void TSealpostSendMyCertForm::SaveAsFile() {
    QString fileName = AskForSaveFileName(this, QStringLiteral("SaveDialog"), QString(), SSealpostFileFilter,
                                          QString(), QStringLiteral("sealpost"));
    // An empty name means the user chose no file. Abort leaves the function before done, which
    // keeps the wizard open for another choice.
    if (fileName.isEmpty())
        Abort();
    // "card" becomes "card.sealpost", while "card.txt" keeps the ending the user typed.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".sealpost");
    // The container is made as base-64 text, but the file holds the decoded bytes. It is made only
    // after a name was chosen, so backing out of the file dialog costs nothing.
    const QByteArray container = Base64Decode(MakeCertUpdate_Base64String(FEmailAddress, FInvitedEmail));
    ByteArrayToFile(container, fileName);
    SealpostReportStatus(Format(SStatusSharedAsFile, {FEmailAddress, QFileInfo(fileName).fileName()}));
    done(mrOk);
}

void TSealpostSendMyCertForm::ShowText() {
    // The container is made once per wizard: going back and forth shows the same text.
    if (Memo->toPlainText().isEmpty())
        Memo->setPlainText(ArmourBase64Text(MakeCertUpdate_Base64String(FEmailAddress, FInvitedEmail)));
    PageControl->setCurrentWidget(TextPage);
    NextBtn->setText(MsgDlgButtonText(mbOK));
    PrevBtn->setEnabled(true);
}

void TSealpostSendMyCertForm::CopyToClipboard() {
    // The text box keeps lines apart with LF; the text travels with CR LF, as it was made.
    QString text = Memo->toPlainText();
    // Qt's plain text has LF alone between lines, so no CR gets doubled: "a", LF, "b" becomes "a",
    // CR, LF, "b".
    text.replace(u'\n', QStringLiteral("\r\n"));
    QApplication::clipboard()->setText(text);
    SealpostReportStatus(Format(SStatusSharedAsText, {FEmailAddress}));
}

void PromptToSendMyCertificate(const QString& emailAddress, const QString& invitedEmail) {
    // Checked before the form is built, since every way of sending and every message in the wizard
    // relies on an address.
    if (emailAddress.isEmpty())
        throw EZelInternalError(SNoRecipient.Text());
    TSealpostSendMyCertForm form(emailAddress, invitedEmail);
    // The modal result is dropped, so a caller can't learn from this function whether the Digital
    // ID was sent or the wizard cancelled.
    form.ShowModal();
}
