/*
 * Lets the user choose the e-mail address a file goes to. PromptForRecipient first makes sure
 * there is somebody to choose when a Digital ID is required, then shows the form and returns the
 * trimmed address. FillList offers the preferred entries of the address book and, when typing is
 * allowed, also the addresses that have files waiting in the cache. The requireDigitalID flag
 * governs the check, the contents of the list and whether the box can be edited, so these must
 * change together.
 */
#include "SealpostSelectRecipientFrm.h"

#include "SealpostCache.h"
#include "SealpostOptions.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXCombos.h"
#include "ZelLXUtils.h"
#include "ZelMessageDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SSelectRecipientCaption, "Select Recipient");
ZEL_RESOURCESTRING(SEmailRecipient, "Email Recipient:");
ZEL_RESOURCESTRING(SInvited, "(Invited)");
ZEL_RESOURCESTRING(SNoRecipients,
                   "Your address book holds no Digital ID of another person yet, so there is nobody to "
                   "encrypt a file for.\n\nA person's Digital ID comes into your address book when you open "
                   "a file that person signed or shared with you (File > Open...). To reach someone who has "
                   "no Digital ID yet, choose File > Encrypt file and send to recipient...: Sealpost invites "
                   "that person and sends the file once the answer has come.");

QString ShortDate(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value).date(), QLocale::ShortFormat);
}

// Blanks and control characters (up to U+0020) removed from both ends.
QString TrimControls(const QString& text) {
    // The text to keep is the range from begin up to, but not including, end. For two blanks, "ab"
    // and a tab, begin moves to 2 and end from 5 to 4, so mid(2, 2) gives "ab". If nothing but
    // blanks is there, begin meets end and the result is empty.
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

TSealpostSelectRecipientForm::TSealpostSelectRecipientForm(bool requireDigitalID, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostSelectRecipientForm"));
    setWindowTitle(SSelectRecipientCaption.Text());
    setFixedSize(420, 120);

    RecipientLbl = new QLabel(SEmailRecipient.Text(), this);
    RecipientBox = new TZelComboBoxLX(this);
    RecipientBox->setObjectName(QStringLiteral("RecipientBox"));
    // With a Digital ID required, only listed people can be chosen, because a typed address might
    // have none.
    RecipientBox->setEditable(!requireDigitalID);
    RecipientLbl->setBuddy(RecipientBox);
    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    SetButtonModalResult(OKBtn, mrOk);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RecipientLbl);
    layout->addWidget(RecipientBox);
    layout->addStretch(1);
    layout->addLayout(buttons);

    FillList(requireDigitalID);
}

void TSealpostSelectRecipientForm::FillList(bool requireDigitalID) {
    // Keeps the box from emitting signals while its items are replaced; the blocking ends when
    // this function returns.
    const QSignalBlocker blocker(RecipientBox);
    TZelComboLXItems& items = RecipientBox->ItemsLX();
    items.Clear();
    QStringList listed;
    TDigitalIDList ids;
    ids.LoadFromStore(StoreAddressBook, true, ZelCapi::InfoSubjectEmailName);
    for (int i = 0; i < ids.Count(); ++i) {
        const TDigitalID* id = ids.Items(i);
        // CheckRecipientsAvailable applies the same test. If the two differed, the check could
        // pass and the list still come up empty.
        if (!id->Preferred)
            continue;
        TZelComboLXItem& item = items.Add();
        item.SetCaption(id->EmailAddress);
        item.SetDisplayValues(
            {id->EmailAddress + u' ',
             ShortDate(id->ValidFrom) + QStringLiteral(" - ") + ShortDate(id->ValidTo) + u' ', id->Issuer});
        listed << id->EmailAddress.toLower();
    }
    if (!requireDigitalID) {
        QStringList folders;
        GetDirsInPath(Options()->GetCacheFolder(QString()), folders, false);
        for (const QString& folder : std::as_const(folders)) {
            // Takes the last part of the path: in "/c/x" the last slash is at 2, so mid(3) gives
            // "x". Without a slash lastIndexOf gives -1 and the whole text is used.
            const QString address =
                EmailAddressOfCacheFolder(MakeDir(folder).mid(MakeDir(folder).lastIndexOf(u'/') + 1));
            // Files are counted only for addresses not yet listed; a folder with nothing waiting
            // is left out.
            if (listed.contains(address.toLower()) || NumberOfCachedFiles(address) <= 0)
                continue;
            TZelComboLXItem& item = items.Add();
            item.SetCaption(address);
            item.SetDisplayValues({address + u' ', SInvited.Text()});
            listed << address.toLower();
        }
    }
    // Where typing is not possible, the first person is preselected. Otherwise nothing is selected
    // and the text is emptied, so that no address is taken without the user having chosen or typed
    // it.
    RecipientBox->setCurrentIndex(requireDigitalID && items.Count() > 0 ? 0 : -1);
    if (!requireDigitalID)
        RecipientBox->setEditText(QString());
}

QString TSealpostSelectRecipientForm::EmailAddress() const {
    return TrimControls(RecipientBox->currentText());
}

// Loads the address book afresh on each call and stops at the first preferred entry. A false
// result has already been explained to the user in a message, so callers need not add their own.
bool CheckRecipientsAvailable() {
    TDigitalIDList ids;
    ids.LoadFromStore(StoreAddressBook, true, ZelCapi::InfoSubjectEmailName);
    for (int i = 0; i < ids.Count(); ++i)
        if (ids.Items(i)->Preferred)
            return true;
    ZelShowMessage(SNoRecipients.Text());
    return false;
}

bool PromptForRecipient(QString& emailAddress, bool requireDigitalID) {
    // Emptied first, so after a refusal or Cancel the caller does not find an earlier address
    // here.
    emailAddress.clear();
    if (requireDigitalID && !CheckRecipientsAvailable())
        return false;
    TSealpostSelectRecipientForm form(requireDigitalID);
    // While the main form is not shown, the dialog gets a task bar button of its own.
    form.SetTaskBarButton(!Application().MainFormShown());
    if (form.ShowModal() != mrOk)
        return false;
    emailAddress = form.EmailAddress();
    // OK with a blank box counts as no choice, and the caller can't tell it from Cancel.
    return !emailAddress.isEmpty();
}
