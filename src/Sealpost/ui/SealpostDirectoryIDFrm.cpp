/*
 * Shows the Digital IDs found by a directory lookup in a list with a details box below, and writes
 * the user's pick back into the request. The constructor builds the controls, lays them out and
 * connects the list; Prepare then fills them and has to run before the dialog is shown. Each row
 * carries its index into FFound, and both Chosen and ShowChosen go from the current row through
 * that index to the record. AnswerDirectoryDigitalID runs the whole course from making the form to
 * reading the choice.
 */
#include "SealpostDirectoryIDFrm.h"

#include "SealpostIDDisplay.h"
#include "ZelFormat.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SDirectoryIDCaption, "Digital ID From the Directory");
ZEL_RESOURCESTRING(SDirectoryIDFound, "Digital IDs &found:");
ZEL_RESOURCESTRING(SDirectoryIDDetails, "De&tails of the chosen Digital ID:");
ZEL_RESOURCESTRING(SDirectoryIDYes, "&Yes, add it");
ZEL_RESOURCESTRING(SDirectoryIDNo, "&No");
ZEL_RESOURCESTRING(SDirectoryIDNameColumn, "Name");
ZEL_RESOURCESTRING(SDirectoryIDEmailColumn, "E-mail");
ZEL_RESOURCESTRING(SDirectoryIDIssuerColumn, "Issued by");
ZEL_RESOURCESTRING(SDirectoryIDValidToColumn, "Valid to");
ZEL_RESOURCESTRING(SDirectoryIDFitColumn, "Can be used");
ZEL_RESOURCESTRING(SDirectoryIDFit, "Yes");
// Used for the list's last column and again at the end of the details, so the reason reads the
// same in both places.
ZEL_RESOURCESTRING(SDirectoryIDUnfit, "No: %s");
// ShowChosen fills the nine placeholders by position, so a field added or moved here has to be
// added or moved in its list of values too.
ZEL_RESOURCESTRING(SDirectoryIDDetailsText,
                   "Name: %s\nE-mail: %s\nIssued by: %s\nValid from %s to %s\nChain: %s\n"
                   "SHA-256 fingerprint:\n%s\nThumbprint (SHA-1): %s\nDirectory entry: %s");
ZEL_RESOURCESTRING(SDirectoryIDChainValid, "valid (it chains to a root you trust)");
ZEL_RESOURCESTRING(SDirectoryIDInBook, "It is in your address book already.");
ZEL_RESOURCESTRING(SDirectoryIDListName, "Digital IDs found");
ZEL_RESOURCESTRING(SDirectoryIDListDescription,
                   "The Digital IDs the directory holds, the ones that can be used first.");

// The order has to match the header labels in MakeControls and the texts of each row in Prepare.
// FitColumn has to stay last, because the resizing loop in Prepare stops before it.
enum { NameColumn, EmailColumn, IssuerColumn, ValidToColumn, FitColumn };
// The role under which a row's NameColumn holds the row's index into FFound.
constexpr int IndexRole = Qt::UserRole;

} // namespace

TSealpostDirectoryIDForm::TSealpostDirectoryIDForm(QWidget* parent) : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostDirectoryIDForm"));
    setWindowTitle(SDirectoryIDCaption.Text());
    setMinimumWidth(620);
    // Has to come first: LayOut and Connect use the control pointers, which are null until then.
    MakeControls();
    LayOut();
    Connect();
}

void TSealpostDirectoryIDForm::MakeControls() {
    MessageLbl = new QLabel(this);
    MessageLbl->setObjectName(QStringLiteral("MessageLbl"));
    // By default a QLabel guesses the format and would render text that looks like markup; this
    // shows it as it is.
    MessageLbl->setTextFormat(Qt::PlainText);
    MessageLbl->setWordWrap(true);
    FoundList = new QTreeWidget(this);
    FoundList->setObjectName(QStringLiteral("FoundList"));
    FoundList->setRootIsDecorated(false);
    FoundList->setAllColumnsShowFocus(true);
    FoundList->setHeaderLabels({SDirectoryIDNameColumn.Text(), SDirectoryIDEmailColumn.Text(),
                                SDirectoryIDIssuerColumn.Text(), SDirectoryIDValidToColumn.Text(),
                                SDirectoryIDFitColumn.Text()});
    FoundList->setAccessibleName(SDirectoryIDListName.Text());
    FoundList->setAccessibleDescription(SDirectoryIDListDescription.Text());
    FoundLbl = new QLabel(SDirectoryIDFound.Text(), this);
    FoundLbl->setObjectName(QStringLiteral("FoundLbl"));
    FoundLbl->setBuddy(FoundList);
    DetailsBox = new QPlainTextEdit(this);
    DetailsBox->setObjectName(QStringLiteral("DetailsBox"));
    DetailsBox->setReadOnly(true);
    DetailsBox->setTabChangesFocus(true);
    DetailsBox->setMinimumHeight(150);
    DetailsLbl = new QLabel(SDirectoryIDDetails.Text(), this);
    DetailsLbl->setObjectName(QStringLiteral("DetailsLbl"));
    DetailsLbl->setBuddy(DetailsBox);
    YesBtn = new QPushButton(SDirectoryIDYes.Text(), this);
    YesBtn->setObjectName(QStringLiteral("YesBtn"));
    YesBtn->setDefault(true);
    SetButtonModalResult(YesBtn, mrYes);
    NoBtn = new QPushButton(SDirectoryIDNo.Text(), this);
    NoBtn->setObjectName(QStringLiteral("NoBtn"));
    // Keeps Yes the default button even while No has the focus.
    NoBtn->setAutoDefault(false);
    SetButtonModalResult(NoBtn, mrNo);
}

void TSealpostDirectoryIDForm::LayOut() {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(YesBtn);
    buttons->addWidget(NoBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MessageLbl);
    layout->addSpacing(6);
    layout->addWidget(FoundLbl);
    // Only the list has a stretch factor, so it takes the height gained when the dialog grows.
    layout->addWidget(FoundList, 1);
    layout->addWidget(DetailsLbl);
    layout->addWidget(DetailsBox);
    layout->addLayout(buttons);
}

void TSealpostDirectoryIDForm::Connect() {
    // Follows the current row rather than clicks, so moving with the arrow keys updates the
    // details and the Yes button as well.
    connect(FoundList, &QTreeWidget::currentItemChanged, this, [this] { ShowChosen(); });
}

// Replaces whatever an earlier call showed. With three IDs found of which the first is unfit, the
// rows get the indexes 0, 1 and 2, and row 1 becomes the current one.
void TSealpostDirectoryIDForm::Prepare(const QString& text, const QList<TDirectoryDigitalID>& found) {
    MessageLbl->setText(ZelLabelText(text));
    FFound = found;
    FoundList->clear();
    QTreeWidgetItem* firstFit = nullptr;
    for (int i = 0; i < FFound.size(); ++i) {
        const TDirectoryDigitalID& id = FFound.at(i);
        // Every text comes from the directory's certificates: shown as plain text.
        auto* item = new QTreeWidgetItem(
            FoundList, {id.Name, id.EmailAddress, id.Issuer, ShortDateText(id.ValidTo),
                        id.Fit ? SDirectoryIDFit.Text() : Format(SDirectoryIDUnfit, {id.UnfitReason})});
        item->setData(NameColumn, IndexRole, i);
        if (id.Fit && !firstFit)
            firstFit = item;
    }
    // The last column is left out, since the header stretches it over the remaining width.
    for (int column = NameColumn; column < FitColumn; ++column)
        FoundList->resizeColumnToContents(column);
    // When none is fit, the first row is still made current, so that its details tell why it can't
    // be used. With nothing found, topLevelItem(0) is null and no row is current.
    FoundList->setCurrentItem(firstFit ? firstFit : FoundList->topLevelItem(0));
    // Called directly as well, because setCurrentItem sends no signal when the current row doesn't
    // change, as with an empty list.
    ShowChosen();
}

int TSealpostDirectoryIDForm::Chosen() const {
    const QTreeWidgetItem* item = FoundList->currentItem();
    if (!item)
        return -1;
    const int index = item->data(NameColumn, IndexRole).toInt();
    // An unfit row can be current, so being selected isn't enough: with index 2 of three records
    // and Fit false, the result is -1.
    return index >= 0 && index < FFound.size() && FFound.at(index).Fit ? index : -1;
}

// Unlike Chosen, this also accepts an unfit row, whose details are shown while Yes stays disabled.
void TSealpostDirectoryIDForm::ShowChosen() {
    const QTreeWidgetItem* item = FoundList->currentItem();
    const int index = item ? item->data(NameColumn, IndexRole).toInt() : -1;
    // Set before the early return below, so that Yes is also disabled when no row is current.
    YesBtn->setEnabled(Chosen() >= 0);
    if (index < 0 || index >= FFound.size()) {
        DetailsBox->clear();
        return;
    }
    const TDirectoryDigitalID& id = FFound.at(index);
    QString details =
        Format(SDirectoryIDDetailsText,
               {id.Name, id.EmailAddress, id.Issuer, ShortDateText(id.ValidFrom), ShortDateText(id.ValidTo),
                id.ChainValid ? SDirectoryIDChainValid.Text() : id.ChainText,
                FingerprintText(id.Certificate ? id.Certificate->Sha256Fingerprint() : QString(), 16),
                id.Thumbprint, id.Entry});
    if (!id.Fit)
        details += u'\n' + Format(SDirectoryIDUnfit, {id.UnfitReason});
    if (id.InAddressBook)
        details += u'\n' + SDirectoryIDInBook.Text();
    DetailsBox->setPlainText(details);
}

void AnswerDirectoryDigitalID(TDirectoryDigitalIDRequest& request, bool ownTaskBarButton) {
    TSealpostDirectoryIDForm form;
    form.SetTaskBarButton(ownTaskBarButton);
    form.Prepare(request.Text, request.DigitalIDs);
    // The index counts in request.DigitalIDs too, because Prepare copied that list without
    // reordering it. Any result other than Yes leaves request.Chosen untouched.
    if (form.ShowModal() == mrYes)
        request.Chosen = form.Chosen();
}
