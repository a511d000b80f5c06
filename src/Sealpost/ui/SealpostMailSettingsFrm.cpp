/*
 * Shows and stores how mail is composed and sent and how large files travel, with a second page
 * for the directory. The constructor makes the controls, lays them out, connects them and fills
 * them from the stored settings; after that the fields hold the user's edits until OK. Save reads
 * and checks both pages, puts the share's password into the keyring, stores the settings, and
 * closes the dialog only if no step raised. FLoadedLargeFiles keeps the large-file settings as
 * they were on opening, so Save can tell whether the password must move to another entry.
 */
#include "SealpostMailSettingsFrm.h"

#include "SealpostDirectoryPage.h"
#include "SealpostKeptPassword.h"
#include "SealpostLargeFiles.h"
#include "SealpostOptions.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"
#include "ZelResStrings.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SMailSettingsCaption, "Mail Settings");
ZEL_RESOURCESTRING(SComposeGroup, "Compose window");
ZEL_RESOURCESTRING(SMailProgramFound, "Mail program found:");
ZEL_RESOURCESTRING(SNoMailProgramFound, "(none found)");
ZEL_RESOURCESTRING(SFoundTakesNoAttachment,
                   "%s (%s), which cannot be handed attachments: you attach them yourself");
ZEL_RESOURCESTRING(SFoundProgram, "%s (%s)");
ZEL_RESOURCESTRING(SUseFound, "Use the mail program found");
ZEL_RESOURCESTRING(SUseCommand, "Use this command:");
ZEL_RESOURCESTRING(SBrowse, "Browse...");
ZEL_RESOURCESTRING(SCommandHelp,
                   "In the command, {to}, {subject}, {body}, {attachment}, {attachment-url} and {mailto} "
                   "stand for the message's parts.");
ZEL_RESOURCESTRING(SComposeCommandName, "Compose command");
ZEL_RESOURCESTRING(SSendmailDescription,
                   "The program that sends a message at once, read from its standard input; empty for the "
                   "default.");
ZEL_RESOURCESTRING(SSendNowGroup, "Sending at once");
ZEL_RESOURCESTRING(SSendmailCommand, "Sendmail command:");
ZEL_RESOURCESTRING(STestAddress, "Send a test message to:");
ZEL_RESOURCESTRING(SSendTest, "Send Test Message");
ZEL_RESOURCESTRING(SChooseMailProgram, "Choose Mail Program");
ZEL_RESOURCESTRING(STestSubject, "Sealpost test message");
ZEL_RESOURCESTRING(STestBody, "This message tests the mail settings of Sealpost.");
ZEL_RESOURCESTRING(STestSent, "The test message to %s was handed to the sendmail command.");
ZEL_RESOURCESTRING(STestNoAddress, "Enter the e-mail address to send the test message to.");
// The access keys of this group and of the two page tabs are all different letters, because they
// are live at the same time; a new control here needs a free one.
ZEL_RESOURCESTRING(SLargeFilesGroup, "Large &files");
ZEL_RESOURCESTRING(SMailLimit, "&Largest mail:");
ZEL_RESOURCESTRING(
    SMailLimitHelp,
    "Mail providers refuse messages above a size, often above 20 to 25 MB and some above 10 MB. "
    "An encrypted file larger than this is never mailed whole: it travels as chosen below.");
ZEL_RESOURCESTRING(SWayAsk, "As&k me the first time");
ZEL_RESOURCESTRING(SWayParts, "Send it as numbered &parts, one mail each");
ZEL_RESOURCESTRING(SWayShare, "Upload it to a file s&hare and mail a link");
ZEL_RESOURCESTRING(SShareUrl, "File share (WebDA&V) address:");
ZEL_RESOURCESTRING(SShareUser, "Use&r name:");
ZEL_RESOURCESTRING(SSharePassword, "Pass&word:");
ZEL_RESOURCESTRING(SSharePasswordHelp,
                   "Kept in the desktop's keyring, never in Sealpost's settings. Leave it empty to keep the "
                   "password kept before.");
ZEL_RESOURCESTRING(SShareLinkUrl, "Address recipients &download from (if different):");
ZEL_RESOURCESTRING(
    SShareLinkUrlHelp,
    "Where recipients find the uploaded files, when they read the share under another address; "
    "empty: the file share's address.");
ZEL_RESOURCESTRING(SMailLimitTooSmall, "The largest mail must be at least %s; %s is too small.");
ZEL_RESOURCESTRING(SBadShareUrl,
                   "\"%s\" is no address of a file share. Write it as https://server/folder/, for example "
                   "https://dav.example.org/remote.php/dav/files/me/Sealpost/.");
ZEL_RESOURCESTRING(SBadShareLinkUrl,
                   "\"%s\" is no address to download from. Write it as https://server/folder/, or leave the "
                   "field empty.");
ZEL_RESOURCESTRING(SShareUrlLogin,
                   "The file share's address holds a user name or password. Enter the user name in its own "
                   "field and the password in the Password field, which the keyring keeps.");
ZEL_RESOURCESTRING(SShareUrlPlain,
                   "The file share's address begins with http://, which would send your password "
                   "unencrypted. Enter its https:// address.");
ZEL_RESOURCESTRING(SShareUrlMissing,
                   "Enter the address of the file share, or choose another way for large files.");
ZEL_RESOURCESTRING(SPasswordWithoutShare, "Enter the address of the file share the password belongs to.");
ZEL_RESOURCESTRING(SMailPage, "Ma&il");
ZEL_RESOURCESTRING(SDirectoryPage, "Director&y");

// Taken from a default-constructed settings object, so this is the built-in command and not the
// user's. The field shows it as a placeholder, Load blanks the field when it is the one in use,
// and the test message falls back to it.
const QString DefaultSendmailCommand = TZelMailSettings().SendmailCommand;

// Gives the address in the user's own Digital ID, or an empty text when there is none or the
// look-up raises an Exception. It pre-fills the test address and is handed to SendMailMAPI beside
// the address typed.
QString MyEmailAddress() {
    try {
        if (const auto mine =
                GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true))
            return mine->EmailAddress;
    } catch (const Exception&) {
        // No usable Digital ID: the user types the address.
    }
    return {};
}

// Whether the host is this computer: plain http to it leaves the computer nowhere.
bool IsLoopbackHost(const QString& host) {
    // Anchored at both ends: a name that merely begins like a 127 address, with a domain after it,
    // does not match.
    static const QRegularExpression loopbackV4(QStringLiteral(R"(^127(\.\d{1,3}){3}$)"));
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("::1") || loopbackV4.match(host).hasMatch();
}

// An address of the share or of its downloads, as the user typed it: http or https with a host.
// Empty stays empty.
QString CheckedShareAddress(const QString& text, const ZelResString& badText) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Strict parsing refuses a malformed address instead of repairing it. Text without a scheme,
    // such as server/folder, parses as a relative URL with an empty scheme and is refused by the
    // test below.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        throw EZelUserError(Format(badText, {trimmed}));
    // A password in the address would be written into the settings in the clear.
    if (!url.userInfo().isEmpty())
        throw EZelUserError(SShareUrlLogin.Text());
    return trimmed;
}

// Two settings share a keyring entry when address and user agree. A new size limit, way or
// download address therefore leaves the password where it is.
bool SameShare(const TLargeFileSettings& a, const TLargeFileSettings& b) {
    return a.ShareUrl.trimmed() == b.ShareUrl.trimmed() && a.ShareUser == b.ShareUser;
}

// Ties the general password entry to one state of the share settings. Each callback holds its own
// copy of them, so the entry for the old share still names the old password after new settings are
// stored.
TKeptPasswordEntry SharePasswordEntry(const TLargeFileSettings& settings) {
    return {!settings.ShareUrl.isEmpty(),
            [settings](TCapiSecret& password) { return LookupSharePassword(settings, password); },
            [settings](const TCapiSecret& password) { return StoreSharePassword(settings, password); },
            [settings] {
                return ClearSharePassword(settings);
            }};
}

} // namespace

TSealpostMailSettingsForm::TSealpostMailSettingsForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostMailSettingsForm"));
    setWindowTitle(SMailSettingsCaption);
    // LayOut, Connect and Load use the pointers set by MakeControls, so it runs first.
    // UpdateControls is called by hand because a watched radio button that Load leaves unchecked
    // sends no toggled signal, and the fields would keep their initial enabled state.
    MakeControls();
    LayOut();
    Connect();
    Load();
    UpdateControls();

    // The size is fixed once the fields are filled, and before centring, since rect() must already
    // be final. On a free area of 1920 by 1080 at the origin, a dialog of 600 by 700 moves to 660,
    // 190.
    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSealpostMailSettingsForm::MakeControls() {
    ComposeGroup = new QGroupBox(SComposeGroup, this);
    ComposeGroup->setObjectName(QStringLiteral("ComposeGroup"));
    FoundLbl = new QLabel(SMailProgramFound, ComposeGroup);
    FoundLbl->setObjectName(QStringLiteral("FoundLbl"));
    FoundEdit = new QLineEdit(ComposeGroup);
    FoundLbl->setBuddy(FoundEdit);
    FoundEdit->setObjectName(QStringLiteral("FoundEdit"));
    FoundEdit->setReadOnly(true);
    UseFoundRadio = new QRadioButton(SUseFound, ComposeGroup);
    UseFoundRadio->setObjectName(QStringLiteral("UseFoundRadio"));
    UseCommandRadio = new QRadioButton(SUseCommand, ComposeGroup);
    UseCommandRadio->setObjectName(QStringLiteral("UseCommandRadio"));
    ComposeCommandEdit = new QLineEdit(ComposeGroup);
    ComposeCommandEdit->setObjectName(QStringLiteral("ComposeCommandEdit"));
    ComposeCommandEdit->setMinimumWidth(360);
    // This field has a radio button beside it and no label as buddy, so a screen reader gets its
    // name from here.
    ComposeCommandEdit->setAccessibleName(SComposeCommandName);
    ComposeCommandEdit->setAccessibleDescription(SCommandHelp);
    BrowseBtn = new QPushButton(SBrowse, ComposeGroup);
    BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
    // Keeps Enter with OK: an auto-default button takes it over while it has the focus.
    BrowseBtn->setAutoDefault(false);
    CommandHelpLbl = new QLabel(SCommandHelp, ComposeGroup);
    CommandHelpLbl->setObjectName(QStringLiteral("CommandHelpLbl"));
    CommandHelpLbl->setWordWrap(true);
    CommandHelpLbl->setTextFormat(Qt::PlainText);

    SendNowGroup = new QGroupBox(SSendNowGroup, this);
    SendNowGroup->setObjectName(QStringLiteral("SendNowGroup"));
    SendmailCommandLbl = new QLabel(SSendmailCommand, SendNowGroup);
    SendmailCommandLbl->setObjectName(QStringLiteral("SendmailCommandLbl"));
    SendmailCommandEdit = new QLineEdit(SendNowGroup);
    SendmailCommandLbl->setBuddy(SendmailCommandEdit);
    SendmailCommandEdit->setAccessibleDescription(SSendmailDescription);
    SendmailCommandEdit->setObjectName(QStringLiteral("SendmailCommandEdit"));
    SendmailCommandEdit->setPlaceholderText(DefaultSendmailCommand);
    TestAddressLbl = new QLabel(STestAddress, SendNowGroup);
    TestAddressLbl->setObjectName(QStringLiteral("TestAddressLbl"));
    TestAddressEdit = new QLineEdit(SendNowGroup);
    TestAddressLbl->setBuddy(TestAddressEdit);
    TestAddressEdit->setObjectName(QStringLiteral("TestAddressEdit"));
    SendTestBtn = new QPushButton(SSendTest, SendNowGroup);
    SendTestBtn->setObjectName(QStringLiteral("SendTestBtn"));
    SendTestBtn->setAutoDefault(false);

    MakeLargeFileControls();

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    MailTab = new QWidget(PageControl);
    MailTab->setObjectName(QStringLiteral("MailTab"));
    DirectoryTab = new TSealpostDirectoryPage(PageControl);
    DirectoryTab->setObjectName(QStringLiteral("DirectoryTab"));

    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Cancel closes the dialog by itself. OK has no modal result, because Save must be able to
    // refuse and calls done() itself.
    SetButtonModalResult(CancelBtn, mrCancel);
}

void TSealpostMailSettingsForm::MakeLargeFileControls() {
    LargeFilesGroup = new QGroupBox(SLargeFilesGroup, this);
    LargeFilesGroup->setObjectName(QStringLiteral("LargeFilesGroup"));
    // Makes a label and its field in one go and writes both into the member pointers passed by
    // reference. The name gives both object names: MailLimit becomes MailLimitLbl and
    // MailLimitEdit. The buddy link sends the label's access key to the field.
    auto field = [this](QLabel*& label, const QString& caption, QLineEdit*& edit, const char* name) {
        label = new QLabel(caption, LargeFilesGroup);
        label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Lbl"));
        edit = new QLineEdit(LargeFilesGroup);
        edit->setObjectName(QString::fromLatin1(name) + QStringLiteral("Edit"));
        label->setBuddy(edit);
    };
    field(MailLimitLbl, SMailLimit, MailLimitEdit, "MailLimit");
    MailLimitEdit->setAccessibleDescription(SMailLimitHelp);
    MailLimitEdit->setMaximumWidth(140);
    MailLimitHelpLbl = new QLabel(SMailLimitHelp, LargeFilesGroup);
    MailLimitHelpLbl->setObjectName(QStringLiteral("MailLimitHelpLbl"));
    MailLimitHelpLbl->setWordWrap(true);
    MailLimitHelpLbl->setTextFormat(Qt::PlainText);
    // These three exclude each other because they share LargeFilesGroup as parent; the two compose
    // choices form their own set under ComposeGroup.
    AskWayRadio = new QRadioButton(SWayAsk, LargeFilesGroup);
    AskWayRadio->setObjectName(QStringLiteral("AskWayRadio"));
    PartsWayRadio = new QRadioButton(SWayParts, LargeFilesGroup);
    PartsWayRadio->setObjectName(QStringLiteral("PartsWayRadio"));
    ShareWayRadio = new QRadioButton(SWayShare, LargeFilesGroup);
    ShareWayRadio->setObjectName(QStringLiteral("ShareWayRadio"));
    field(ShareUrlLbl, SShareUrl, ShareUrlEdit, "ShareUrl");
    ShareUrlEdit->setPlaceholderText(QStringLiteral("https://dav.example.org/Sealpost/"));
    field(ShareUserLbl, SShareUser, ShareUserEdit, "ShareUser");
    field(SharePasswordLbl, SSharePassword, SharePasswordEdit, "SharePassword");
    SharePasswordEdit->setEchoMode(QLineEdit::Password);
    SharePasswordEdit->setAccessibleDescription(SSharePasswordHelp);
    field(ShareLinkUrlLbl, SShareLinkUrl, ShareLinkUrlEdit, "ShareLinkUrl");
    ShareLinkUrlEdit->setAccessibleDescription(SShareLinkUrlHelp);
}

void TSealpostMailSettingsForm::LayOut() {
    // Adding a group to this layout also reparents it from the form to MailTab, so the groups show
    // and hide with their page.
    auto* layout = new QVBoxLayout(MailTab);

    auto* grid = new QGridLayout(ComposeGroup);
    grid->addWidget(FoundLbl, 0, 0);
    grid->addWidget(FoundEdit, 0, 1, 1, 2);
    grid->addWidget(UseFoundRadio, 1, 0, 1, 3);
    grid->addWidget(UseCommandRadio, 2, 0);
    grid->addWidget(ComposeCommandEdit, 2, 1);
    grid->addWidget(BrowseBtn, 2, 2);
    grid->addWidget(CommandHelpLbl, 3, 1, 1, 2);
    layout->addWidget(ComposeGroup);

    auto* nowGrid = new QGridLayout(SendNowGroup);
    nowGrid->addWidget(SendmailCommandLbl, 0, 0);
    nowGrid->addWidget(SendmailCommandEdit, 0, 1, 1, 2);
    nowGrid->addWidget(TestAddressLbl, 1, 0);
    nowGrid->addWidget(TestAddressEdit, 1, 1);
    nowGrid->addWidget(SendTestBtn, 1, 2);
    layout->addWidget(SendNowGroup);

    auto* largeGrid = new QGridLayout(LargeFilesGroup);
    largeGrid->addWidget(MailLimitLbl, 0, 0);
    largeGrid->addWidget(MailLimitEdit, 0, 1);
    largeGrid->addWidget(MailLimitHelpLbl, 1, 0, 1, 2);
    largeGrid->addWidget(AskWayRadio, 2, 0, 1, 2);
    largeGrid->addWidget(PartsWayRadio, 3, 0, 1, 2);
    largeGrid->addWidget(ShareWayRadio, 4, 0, 1, 2);
    // The share's fields follow the radio buttons in rows 5 to 8, address first and download
    // address last; a row added above them must raise this start.
    int row = 5;
    for (const auto& [label, edit] :
         {std::pair{ShareUrlLbl, ShareUrlEdit}, std::pair{ShareUserLbl, ShareUserEdit},
          std::pair{SharePasswordLbl, SharePasswordEdit}, std::pair{ShareLinkUrlLbl, ShareLinkUrlEdit}}) {
        largeGrid->addWidget(label, row, 0);
        largeGrid->addWidget(edit, row, 1);
        ++row;
    }
    largeGrid->setColumnStretch(1, 1);
    layout->addWidget(LargeFilesGroup);
    layout->addStretch(1);

    PageControl->addTab(MailTab, SMailPage.Text());
    PageControl->addTab(DirectoryTab, SDirectoryPage.Text());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* form = new QVBoxLayout(this);
    form->addWidget(PageControl);
    form->addLayout(buttons);
}

// Watching one button of each radio group is enough. UseFoundRadio toggles whenever the compose
// choice changes, and of the three ways only PartsWayRadio decides whether the share fields are
// enabled.
void TSealpostMailSettingsForm::Connect() {
    connect(UseFoundRadio, &QRadioButton::toggled, this, &TSealpostMailSettingsForm::UpdateControls);
    connect(PartsWayRadio, &QRadioButton::toggled, this, &TSealpostMailSettingsForm::UpdateControls);
    connect(BrowseBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::ChooseProgram);
    connect(SendTestBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::SendTestMessage);
    connect(OKBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::Save);
}

void TSealpostMailSettingsForm::Load() {
    // What the desktop offers, whatever the user chose.
    TZelMailSettings detected = GetMailSettings();
    detected.ComposeCommand.clear();
    const TZelComposeProgram found = ZelFindComposeProgram(detected);
    FoundEdit->setText(found.Name.isEmpty()
                           ? SNoMailProgramFound.Text()
                           : Format(found.TakesAttachment ? SFoundProgram : SFoundTakesNoAttachment,
                                    {found.Name, found.Program}));
    const TZelMailSettings settings = GetMailSettings();
    ComposeCommandEdit->setText(settings.ComposeCommand);
    (settings.ComposeCommand.trimmed().isEmpty() ? UseFoundRadio : UseCommandRadio)->setChecked(true);
    // The default command is shown as an empty field over its placeholder, so saving the dialog
    // unchanged passes on an empty text and not a copy of the default.
    SendmailCommandEdit->setText(
        settings.SendmailCommand == DefaultSendmailCommand ? QString() : settings.SendmailCommand);
    TestAddressEdit->setText(MyEmailAddress());

    // Kept until Save, which compares it with the new settings to find the password's old entry.
    FLoadedLargeFiles = GetLargeFileSettings();
    MailLimitEdit->setText(SizeText(FLoadedLargeFiles.MailLimit));
    switch (FLoadedLargeFiles.Way) {
    case TLargeFileWay::Ask:
        AskWayRadio->setChecked(true);
        break;
    case TLargeFileWay::Parts:
        PartsWayRadio->setChecked(true);
        break;
    case TLargeFileWay::Share:
        ShareWayRadio->setChecked(true);
        break;
    }
    ShareUrlEdit->setText(FLoadedLargeFiles.ShareUrl);
    ShareUserEdit->setText(FLoadedLargeFiles.ShareUser);
    ShareLinkUrlEdit->setText(FLoadedLargeFiles.ShareLinkUrl);
    // Looks into the keyring only to learn whether a password is there; its text is not put into
    // the field.
    ShowKeptPassword(*SharePasswordEdit, SharePasswordEntry(FLoadedLargeFiles));
    DirectoryTab->Load();
}

// Runs on the watched toggles and once from the constructor. Only enabling changes, so text in a
// disabled field is kept, and LargeFileSettingsOfControls still reads and checks it.
void TSealpostMailSettingsForm::UpdateControls() {
    const bool command = UseCommandRadio->isChecked();
    ComposeCommandEdit->setEnabled(command);
    BrowseBtn->setEnabled(command);
    // Sent as parts, large files need no share; asked each time, they may go to one.
    const bool share = !PartsWayRadio->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(ShareUrlLbl), static_cast<QWidget*>(ShareUrlEdit),
          static_cast<QWidget*>(ShareUserLbl), static_cast<QWidget*>(ShareUserEdit),
          static_cast<QWidget*>(SharePasswordLbl), static_cast<QWidget*>(SharePasswordEdit),
          static_cast<QWidget*>(ShareLinkUrlLbl), static_cast<QWidget*>(ShareLinkUrlEdit)})
        control->setEnabled(share);
}

// The focus is set here because ShowMailSettings asks for it before the dialog is shown. With
// large files sent as parts the field is disabled and cannot take the focus, so the usual one
// stays.
void TSealpostMailSettingsForm::showEvent(QShowEvent* event) {
    TZelTrxForm::showEvent(event);
    if (FFocusShare && ShareUrlEdit->isEnabled())
        ShareUrlEdit->setFocus(Qt::OtherFocusReason);
}

// Only fills the command field, and cancelling leaves its text as it was. Choosing
// /usr/bin/mailer, for example, gives that path in double quotes followed by {mailto}.
void TSealpostMailSettingsForm::ChooseProgram() {
    QFileDialog dialog(this, SChooseMailProgram);
    dialog.setObjectName(QStringLiteral("ChooseMailProgramDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(QStringLiteral("/usr/bin"));
    if (ZelShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Most mail programs take a mailto: URL with the message in it.
    ComposeCommandEdit->setText(QStringLiteral("\"%1\" {mailto}").arg(dialog.selectedFiles().constFirst()));
}

// Sends with the command now in the field, saved or not, so a user can try it before OK. The other
// settings come from the store, and the copy changed here is not written back.
void TSealpostMailSettingsForm::SendTestMessage() {
    const QString address = TestAddressEdit->text().trimmed();
    try {
        if (address.isEmpty())
            throw EZelUserError(STestNoAddress.Text());
        TZelMailSettings settings = GetMailSettings();
        const QString sendmail = SendmailCommandEdit->text().trimmed();
        settings.SendmailCommand = sendmail.isEmpty() ? DefaultSendmailCommand : sendmail;
        SendMailMAPI(STestSubject, STestBody, QString(), MyEmailAddress(), MyEmailAddress(), address, address,
                     true, settings);
    } catch (...) {
        SafeShowException();
        return;
    }
    ZelShowMessage(Format(STestSent, {address}));
}

// Builds the settings from the fields, storing nothing, and raises EZelUserError at the first
// check that fails. Save can therefore call it again after a refused attempt.
TLargeFileSettings TSealpostMailSettingsForm::LargeFileSettingsOfControls() const {
    TLargeFileSettings settings;
    settings.MailLimit = ParseSizeText(MailLimitEdit->text());
    // Exactly the minimum passes. The message gives the minimum first, then the text as typed.
    if (settings.MailLimit < MinimumMailLimit)
        throw EZelUserError(
            Format(SMailLimitTooSmall, {SizeText(MinimumMailLimit), MailLimitEdit->text().trimmed()}));
    settings.Way = PartsWayRadio->isChecked()   ? TLargeFileWay::Parts
                   : ShareWayRadio->isChecked() ? TLargeFileWay::Share
                                                : TLargeFileWay::Ask;
    // The form is checked first, then the transport: http to a server elsewhere is refused, since
    // the password would cross the network unencrypted, while http to this computer passes. An
    // empty address fails neither test and is refused only if large files are to go to the share.
    settings.ShareUrl = CheckedShareAddress(ShareUrlEdit->text(), SBadShareUrl);
    if (settings.ShareUrl.startsWith(QLatin1String("http:"), Qt::CaseInsensitive) &&
        !IsLoopbackHost(QUrl(settings.ShareUrl).host()))
        throw EZelUserError(SShareUrlPlain.Text());
    if (settings.Way == TLargeFileWay::Share && settings.ShareUrl.isEmpty())
        throw EZelUserError(SShareUrlMissing.Text());
    settings.ShareUser = ShareUserEdit->text().trimmed();
    settings.ShareLinkUrl = CheckedShareAddress(ShareLinkUrlEdit->text(), SBadShareLinkUrl);
    return settings;
}

void TSealpostMailSettingsForm::Save() {
    // Names the tab to bring forward on failure. It is switched before each step of the other
    // page, so a step moved elsewhere must take its assignment along.
    QWidget* page = MailTab;
    try {
        const TLargeFileSettings settings = LargeFileSettingsOfControls();
        const QString typed = SharePasswordEdit->text();
        if (!typed.isEmpty() && settings.ShareUrl.isEmpty())
            throw EZelUserError(SPasswordWithoutShare.Text());
        page = DirectoryTab;
        // Read before anything is written, so a mistake on the directory page stops Save while
        // both pages are still unstored.
        const TDirectorySettings directory = DirectoryTab->SettingsOfControls();
        page = MailTab;
        // The passwords go to the keyring alone, before anything is stored: when one cannot be
        // kept, the dialog stays open with nothing changed.
        const TKeptPasswordEntry loadedShare = SharePasswordEntry(FLoadedLargeFiles);
        // Example: the address changes and no password is typed. SameShare is false and both
        // entries are in use, so the kept password is copied to the new entry; once that copy is
        // stored the result is true and the old entry is cleared further down.
        const bool oldPasswordMayGo = KeepPassword(typed, loadedShare, SharePasswordEntry(settings),
                                                   SameShare(FLoadedLargeFiles, settings));
        page = DirectoryTab;
        DirectoryTab->Store(directory);
        page = MailTab;
        // A failure here leaves the old password in place, because it is cleared only after the
        // new settings are stored.
        SetLargeFileSettings(settings);
        // An empty compose command stands for the mail program found, which is how Load reads it
        // back; a command typed while that choice is selected is therefore dropped.
        SetMailSettings(UseCommandRadio->isChecked() ? ComposeCommandEdit->text().trimmed() : QString(),
                        SendmailCommandEdit->text().trimmed());
        // The password of a share no longer used leaves the keyring.
        if (oldPasswordMayGo)
            loadedShare.Clear();
    } catch (...) {
        // The page with the setting at fault comes forward.
        PageControl->setCurrentWidget(page);
        // The dialog stays open with the user's input, as done() is not reached.
        SafeShowException();
        return;
    }
    SharePasswordEdit->clear();
    done(mrOk);
}

// Returns no result: whether the user saved is seen only by reading the settings again, as
// AnswerLargeFileWay does.
void ShowMailSettings(bool focusShare) {
    TSealpostMailSettingsForm form;
    if (focusShare)
        form.FocusShare();
    form.ShowModal();
}
