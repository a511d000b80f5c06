/*
 * Lets users choose, import or create the Digital ID they sign with, and share it with others.
 * PromptToChooseMyCertificate has Prepare fill the list and pick the first tab, shows the form,
 * and stores the chosen thumbprint after OK. CertBox is the shared state: its rows are keyed by
 * thumbprint, and the fields and the viewer look the certificate up again by that key. While the
 * list is empty a timer polls the store; the import and create dialogs return a thumbprint, which
 * DigitalIDAdded selects. Errors in importing, creating, viewing and sending are shown where they
 * are caught, and the dialog stays open.
 */
#include "SealpostChooseMyCertFrm.h"

#include "SealpostDigitalIDFiles.h"
#include "SealpostFileDialogs.h"
#include "SealpostIDDisplay.h"
#include "SealpostOptions.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostSenderCheck.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelCapiWipe.h"
#include "ZelCertificateDialog.h"
#include "ZelExceptions.h"
#include "ZelLXCombos.h"
#include "ZelLXFlashMsg.h"
#include "ZelLXRegistry.h"
#include "ZelLXSafeWinInet.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SChooseCaption, "Your Digital ID Options");
ZEL_RESOURCESTRING(SGetCertTab, "Obtain a Digital ID for Email Security");
ZEL_RESOURCESTRING(SSpecifyCertTab, "View/Select your Digital ID");
ZEL_RESOURCESTRING(SMyDigitalIDLabel, "&My Digital ID:");
ZEL_RESOURCESTRING(SEmailAddressLabel, "Email Address");
ZEL_RESOURCESTRING(SIssuerLabel, "Issuer");
ZEL_RESOURCESTRING(SValidFromToLabel, "Valid From/To");
ZEL_RESOURCESTRING(SThumbprintLabel, "Thumbprint");
ZEL_RESOURCESTRING(SViewCertificate, "&View Certificate...");
ZEL_RESOURCESTRING(SRespondToInvitation, "&Respond to Invitation...");
ZEL_RESOURCESTRING(SShareDigitalID, "S&hare Digital ID with someone...");
ZEL_RESOURCESTRING(SImportDigitalIDBtn, "&Import a Digital ID...");
ZEL_RESOURCESTRING(SCreateDigitalIDBtn, "Create a &personal Digital ID...");
ZEL_RESOURCESTRING(SNoCertificateToDisplay, "There is no certificate to display.");
ZEL_RESOURCESTRING(SMyDigitalIDVanished,
                   "The chosen Digital ID is no longer among your trusted Digital IDs.");
ZEL_RESOURCESTRING(SObtainPage,
                   "<h3>Obtain a Digital ID for Email Security</h3>"
                   "<p>Sealpost signs and encrypts files with your Digital ID: a certificate that carries "
                   "your e-mail address, together with its private key, which stays on your computer.</p>"
                   "<p><b>Get one from a certificate authority.</b> Many certificate authorities issue "
                   "Digital IDs for e-mail (S/MIME certificates), some of them free of charge. They check "
                   "your address by writing to it and deliver the Digital ID as a file ending in .p12 or "
                   ".pfx, protected by a password. Bring it into Sealpost with "
                   "<i>Import a Digital ID...</i> below.</p>"
                   "<p><b>Already have one?</b> When your mail program or another computer holds your "
                   "Digital ID, export it there with its private key as a .p12 or .pfx file, and import "
                   "that file here.</p>"
                   "<p><b>Just trying Sealpost?</b> <i>Create a personal Digital ID...</i> makes one on "
                   "this computer at once. No authority vouches for it, so the people you exchange files "
                   "with must choose \"Always trust\" for it in their address book.</p>"
                   "<p>More about Digital IDs: <a href=\"%s\">%s</a></p>");
ZEL_RESOURCESTRING(SImportCaption, "Import a Digital ID");
ZEL_RESOURCESTRING(SImportFileLabel, "Digital ID &file (.p12, .pfx):");
ZEL_RESOURCESTRING(SImportPasswordLabel, "Pass&word:");
ZEL_RESOURCESTRING(SBrowse, "&Browse...");
ZEL_RESOURCESTRING(SImportFilter, "Digital ID files (*.p12 *.pfx);;All files (*)");
ZEL_RESOURCESTRING(SImportNoFile, "Choose the file that holds your Digital ID.");
ZEL_RESOURCESTRING(SCreateCaption, "Create a personal Digital ID");
ZEL_RESOURCESTRING(SCreateIntro,
                   "A personal Digital ID is made on this computer and vouched for by nobody: the "
                   "people you exchange files with must choose \"Always trust\" for it.");
ZEL_RESOURCESTRING(SCreateEmailLabel, "Your &e-mail address:");
ZEL_RESOURCESTRING(SCreateNameLabel, "Your &name:");
ZEL_RESOURCESTRING(SCertBoxDescription,
                   "The Digital ID that signs your files and opens the files sent to you.");
ZEL_RESOURCESTRING(SImportPasswordDescription, "The password that protects the Digital ID file.");
ZEL_RESOURCESTRING(SCreateNameDescription, "Shown to the people you exchange files with; may stay empty.");
ZEL_RESOURCESTRING(SCreating, "Creating your Digital ID...");
ZEL_RESOURCESTRING(SImportedNotUsable, "Your Digital ID %s was imported, but it cannot be used yet: %s.");
ZEL_RESOURCESTRING(SImportedAuthorityOffered,
                   "The file also holds the certificate of the authority that issued it. You can trust "
                   "that authority in the next step.");
// The placeholders are filled in this order: the file's name, the authority's name, its
// fingerprint. A translation has to keep that order, or the user would compare the wrong text.
ZEL_RESOURCESTRING(STrustAuthority,
                   "The file \"%s\" holds the certificate of the authority that issued your Digital ID:\n\n"
                   "%s\n\nSHA-256 fingerprint:\n%s\n\nTrust it only when this fingerprint is the one your "
                   "organisation publishes for its authority: Sealpost then accepts every Digital ID "
                   "this authority issues, yours and other people's.\n\nTrust this authority for Digital "
                   "IDs?");
ZEL_RESOURCESTRING(SAuthorityDeclined,
                   "Your Digital ID %s stays imported, but it cannot be used until the authority that "
                   "issued it is trusted. To trust it later, import the file again.");
ZEL_RESOURCESTRING(SStillNotUsable,
                   "The authority is trusted now, but your Digital ID %s still cannot be used: %s.");

const QString SealpostKey = QStringLiteral("\\Software\\Halvane\\Sealpost");
const QString ObtainURLValue = QStringLiteral("ObtainDigitalIDURL");
const QString DefaultObtainURL = QStringLiteral("https://www.halvane.com/sealpost/digital-id.html");

// Sets the text off from the field's edge with a leading space. The field therefore holds " AB12"
// for the value "AB12"; code that needs the bare value should take it from the Digital ID or from
// CertBox, not from the field.
QString FieldText(const QString& value) {
    return QLatin1Char(' ') + value;
}

QLineEdit* ReadOnlyField(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

// The button row at the bottom of a dialog: OK (default) and Cancel. OK closes the dialog at
// once, or, when `okChecks`, runs the form's accept(), which closes it only when all is well.
void AddOkCancel(TZelFormLX* form, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel,
                 bool okChecks = false) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ok = new QPushButton(MsgDlgButtonText(mbOK), form);
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    // accept() is virtual, so this runs the override of the import or create form, which calls
    // done() after its work has succeeded. With a plain modal result the dialog would close before
    // anything was checked.
    if (okChecks)
        QObject::connect(ok, &QPushButton::clicked, form, &QDialog::accept);
    else
        SetButtonModalResult(ok, mrOk);
    cancel = new QPushButton(MsgDlgButtonText(mbCancel), form);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(cancel, mrCancel);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
}

} // namespace

// A per-user registry value can replace the default page address. The default is handed to the
// read and applied once more when the result is blank, so a value of only spaces also leads to the
// default page.
QString ObtainDigitalIDURL() {
    QString url;
    RegReadWideStringDef(HKEY_CURRENT_USER, SealpostKey, ObtainURLValue, url, DefaultObtainURL);
    return url.trimmed().isEmpty() ? DefaultObtainURL : url.trimmed();
}

// Rebuilds the box with the trusted Digital IDs of the user's own store and selects the one named
// in the options. It can also write the options, when that one is not found. Signals are blocked
// throughout, so callers must call FillFields themselves to bring the fields in line with the new
// selection.
void InitMyCertList(TZelComboBoxLX& box) {
    box.setUpdatesEnabled(false);
    // Without the block, clearing and refilling would fire currentIndexChanged and run FillFields
    // on a half-built list.
    const QSignalBlocker blocker(box);
    // Turns painting back on whichever way the function is left, also when reading the store
    // throws; otherwise the box would stay frozen on the screen.
    struct TResume {
        TZelComboBoxLX& Box;
        ~TResume() { Box.setUpdatesEnabled(true); }
    } resume{box};
    box.ItemsLX().Clear();

    TDigitalIDList list;
    list.LoadFromStore(StoreMy, true, ZelCapi::InfoSubjectEmailName);
    for (int i = 0; i < list.Count(); ++i) {
        const TDigitalID* id = list.Items(i);
        if (!id->IsTrusted())
            continue;
        TZelComboLXItem& item = box.ItemsLX().Add();
        // The thumbprint is the row's key: the lookups, the stored option and findText in
        // DigitalIDAdded work with this caption, while the display values are what describes the
        // row to the user. Changing the caption would break them.
        item.SetCaption(id->Thumbprint);
        item.SetDisplayValues({id->EmailAddress + QLatin1Char(' '),
                               ShortDateText(id->ValidFrom) + QStringLiteral(" - ") +
                                   ShortDateText(id->ValidTo) + QLatin1Char(' '),
                               id->Issuer});
    }

    const QString stored = Options()->GetMyCertificateThumbprint();
    int selected = -1;
    // Compared without regard to case, so a stored "ab12" finds the row "AB12". An empty stored
    // value matches no row.
    for (int i = 0; i < box.ItemsLX().Count() && selected < 0; ++i)
        if (!stored.isEmpty() && box.ItemsLX()[i].Caption().compare(stored, Qt::CaseInsensitive) == 0)
            selected = i;
    // With "AB12" stored and the rows "CD34" and "EF56", row 0 is selected and "CD34" is stored at
    // once, so a later Cancel does not bring "AB12" back. With no rows the selection stays -1 and
    // the stored value is left alone, so polling an empty store does not erase the choice.
    if (selected < 0 && box.ItemsLX().Count() > 0) {
        selected = 0;
        Options()->SetMyCertificateThumbprint(box.ItemsLX()[0].Caption());
    }
    box.setCurrentIndex(selected);
}

// ---------------------------------------------------------------------------------------------

TSealpostChooseMyCertForm::TSealpostChooseMyCertForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostChooseMyCertForm"));
    setWindowTitle(SChooseCaption);
    setProperty("BorderStyle", 3); // dialog: fixed size

    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl, 1);
    MakeGetCertTab();
    MakeSpecifyCertTab();
    // Needs the frame that MakeSpecifyCertTab creates, so it cannot move above that call. It gives
    // the frame its transparent border before the first tick.
    SetOutlineVisible(false);
    AddOkCancel(this, layout, OKBtn, CancelBtn);
    MakeTimers();
    Connect();

    // The outline flashes from the start; Prepare stops it through LeaveInvitationMode when there
    // is no invitation to answer.
    FlashTimer->start();
    // 620 by 440 is the minimum, taken separately for width and height: a size hint of 650 by 400
    // gives 650 by 440. This has to follow the making of the controls, since the hint comes from
    // them.
    setFixedSize(QSize(620, 440).expandedTo(sizeHint()));
}

void TSealpostChooseMyCertForm::MakeGetCertTab() {
    GetCertTab = new QWidget(PageControl);
    GetCertTab->setObjectName(QStringLiteral("GetCertTab"));
    Browser = new QTextBrowser(GetCertTab);
    Browser->setObjectName(QStringLiteral("Browser"));
    // Keeps the browser from loading a clicked link in place of the page; the click arrives as
    // anchorClicked, and OpenLink decides what happens.
    Browser->setOpenLinks(false);
    Browser->setAccessibleName(QString(SGetCertTab));
    // Tab visits the links of the page before it moves on; Enter opens the focused link.
    const QString url = ObtainDigitalIDURL().toHtmlEscaped();
    // The address goes in twice, as the link's target and as its visible text. It is escaped
    // because it can come from the registry, where an & or a quotation mark would otherwise
    // disturb the markup.
    Browser->setHtml(Format(SObtainPage, {url, url}));
    ImportBtn = new QPushButton(SImportDigitalIDBtn, GetCertTab);
    ImportBtn->setObjectName(QStringLiteral("ImportBtn"));
    CreateBtn = new QPushButton(SCreateDigitalIDBtn, GetCertTab);
    CreateBtn->setObjectName(QStringLiteral("CreateBtn"));

    auto* getLayout = new QVBoxLayout(GetCertTab);
    getLayout->addWidget(Browser, 1);
    auto* obtainRow = new QHBoxLayout;
    obtainRow->addWidget(ImportBtn);
    obtainRow->addWidget(CreateBtn);
    obtainRow->addStretch(1);
    getLayout->addLayout(obtainRow);
    PageControl->addTab(GetCertTab, SGetCertTab);
}

void TSealpostChooseMyCertForm::MakeSpecifyCertTab() {
    SpecifyCertTab = new QWidget(PageControl);
    SpecifyCertTab->setObjectName(QStringLiteral("SpecifyCertTab"));
    auto* specifyLayout = new QVBoxLayout(SpecifyCertTab);
    auto* certLabel = new QLabel(SMyDigitalIDLabel, SpecifyCertTab);
    specifyLayout->addWidget(certLabel);
    CertBox = new TZelComboBoxLX(SpecifyCertTab);
    CertBox->setObjectName(QStringLiteral("CertBox"));
    certLabel->setBuddy(CertBox);
    CertBox->setAccessibleDescription(SCertBoxDescription);
    specifyLayout->addWidget(CertBox);
    specifyLayout->addSpacing(8);

    // The fields' captions are made as they are laid out, before the buttons below them.
    auto* fields = new QGridLayout;
    EmailAddressText = ReadOnlyField(SpecifyCertTab, QStringLiteral("EmailAddressText"));
    IssuerText = ReadOnlyField(SpecifyCertTab, QStringLiteral("IssuerText"));
    ValidFromText = ReadOnlyField(SpecifyCertTab, QStringLiteral("ValidFromText"));
    ValidToText = ReadOnlyField(SpecifyCertTab, QStringLiteral("ValidToText"));
    ThumbprintText = ReadOnlyField(SpecifyCertTab, QStringLiteral("ThumbprintText"));
    // Four captions serve five fields: the two dates share "Valid From/To".
    AddDigitalIDFields(
        fields, SpecifyCertTab,
        {SEmailAddressLabel.Text(), SIssuerLabel.Text(), SValidFromToLabel.Text(), SThumbprintLabel.Text()},
        EmailAddressText, IssuerText, ValidFromText, ValidToText, ThumbprintText);
    specifyLayout->addLayout(fields);

    ViewCertBtn = new QPushButton(SViewCertificate, SpecifyCertTab);
    ViewCertBtn->setObjectName(QStringLiteral("ViewCertBtn"));
    InvitationResponseBtnFlashOutline = new QFrame(SpecifyCertTab);
    InvitationResponseBtnFlashOutline->setObjectName(QStringLiteral("InvitationResponseBtnFlashOutline"));
    // The button is a child of the outline frame, so the border that flashes is drawn around it.
    SendCertBtn = new QPushButton(SRespondToInvitation, InvitationResponseBtnFlashOutline);
    SendCertBtn->setObjectName(QStringLiteral("SendCertBtn"));

    auto* certButtons = new QHBoxLayout;
    certButtons->addWidget(ViewCertBtn);
    certButtons->addStretch(1);
    auto* outlineLayout = new QHBoxLayout(InvitationResponseBtnFlashOutline);
    // Three pixels on each side leave room for the two-pixel border between the frame's edge and
    // the button.
    outlineLayout->setContentsMargins(3, 3, 3, 3);
    outlineLayout->addWidget(SendCertBtn);
    certButtons->addWidget(InvitationResponseBtnFlashOutline);
    specifyLayout->addLayout(certButtons);
    specifyLayout->addStretch(1);
    PageControl->addTab(SpecifyCertTab, SSpecifyCertTab);
}

// Creates the timers without starting them. The store is polled once a second; the outline toggles
// every 333 ms, so one full flash, on and off, takes about two thirds of a second.
void TSealpostChooseMyCertForm::MakeTimers() {
    CheckForMyCertExistenceTimer = new QTimer(this);
    CheckForMyCertExistenceTimer->setObjectName(QStringLiteral("CheckForMyCertExistenceTimer"));
    CheckForMyCertExistenceTimer->setInterval(1000);
    FlashTimer = new QTimer(this);
    FlashTimer->setObjectName(QStringLiteral("FlashTimer"));
    FlashTimer->setInterval(333);
}

void TSealpostChooseMyCertForm::Connect() {
    connect(Browser, &QTextBrowser::anchorClicked, this, &TSealpostChooseMyCertForm::OpenLink);
    connect(ImportBtn, &QPushButton::clicked, this, &TSealpostChooseMyCertForm::ImportDigitalID);
    connect(CreateBtn, &QPushButton::clicked, this, &TSealpostChooseMyCertForm::CreateDigitalID);
    // The new index is not passed on, as FillFields reads the current one itself. This covers
    // choices made by the user and by DigitalIDAdded; InitMyCertList blocks the signal.
    connect(CertBox, &QComboBox::currentIndexChanged, this, [this] { FillFields(); });
    connect(ViewCertBtn, &QPushButton::clicked, this, &TSealpostChooseMyCertForm::ViewCertificate);
    connect(SendCertBtn, &QPushButton::clicked, this, &TSealpostChooseMyCertForm::SendCertificate);
    connect(CheckForMyCertExistenceTimer, &QTimer::timeout, this,
            &TSealpostChooseMyCertForm::CheckForMyCertExistence);
    connect(FlashTimer, &QTimer::timeout, this, [this] { SetOutlineVisible(!FOutlineVisible); });
}

// Tells whether the tab is offered at all, not whether it is the one in front. It is hidden while
// the user has no trusted Digital ID to choose.
bool TSealpostChooseMyCertForm::SpecifyCertTabVisible() const {
    return PageControl->isTabVisible(PageControl->indexOf(SpecifyCertTab));
}

// Must run before the form is shown, as it fills the list and chooses the mode and the tab. A
// non-empty invitedEmail selects invitation mode; when it is empty, inviterEmail is ignored and
// the button offers sharing instead.
void TSealpostChooseMyCertForm::Prepare(const QString& invitedEmail, const QString& inviterEmail) {
    if (!invitedEmail.isEmpty()) {
        FInvitedEmail = invitedEmail;
        FInviterEmail = inviterEmail;
        SendCertBtn->setText(SRespondToInvitation);
    } else {
        LeaveInvitationMode();
    }
    InitMyCertList(*CertBox);
    // There is nothing to share until the user has a Digital ID.
    SendCertBtn->setEnabled(CertBox->count() > 0);
    if (CertBox->count() > 0) {
        PageControl->setCurrentWidget(SpecifyCertTab);
        FillFields();
    } else {
        // With nothing to choose, the selection tab is hidden and the polling starts.
        // CheckForMyCertExistence or DigitalIDAdded brings the tab back and stops the timer once a
        // trusted Digital ID turns up.
        PageControl->setCurrentWidget(GetCertTab);
        PageControl->setTabVisible(PageControl->indexOf(SpecifyCertTab), false);
        CheckForMyCertExistenceTimer->start();
    }
}

// Turns the form from answering an invitation to plain sharing. Stopping the timer is not enough,
// since the last tick may have left the outline red, so it is hidden as well. With the addresses
// cleared, the next click on the button asks for a recipient.
void TSealpostChooseMyCertForm::LeaveInvitationMode() {
    FlashTimer->stop();
    SetOutlineVisible(false);
    SendCertBtn->setText(SShareDigitalID);
    FInvitedEmail.clear();
    FInviterEmail.clear();
}

// The hidden state keeps a transparent border of the same width, so the button does not shift with
// each flash. The name selector limits the border to the frame; a bare rule would reach the button
// inside it too.
void TSealpostChooseMyCertForm::SetOutlineVisible(bool visible) {
    FOutlineVisible = visible;
    InvitationResponseBtnFlashOutline->setStyleSheet(
        visible ? QStringLiteral("#InvitationResponseBtnFlashOutline { border: 2px solid red; }")
                : QStringLiteral("#InvitationResponseBtnFlashOutline { border: 2px solid transparent; }"));
}

// Shows the details of the selected row, or empties the fields when none is selected. It reads the
// store anew each time, so the row's Digital ID may have gone since the list was built; the check
// below catches that before id is used.
void TSealpostChooseMyCertForm::FillFields() {
    if (CertBox->currentIndex() < 0) {
        for (QLineEdit* edit : {ThumbprintText, EmailAddressText, IssuerText, ValidFromText, ValidToText})
            edit->clear();
        return;
    }
    const auto id = GetDigitalIDByThumbprint(CertBox->currentText(), StoreMy, true);
    ZelAssert(id != nullptr, SMyDigitalIDVanished.Text());
    ThumbprintText->setText(FieldText(id->Thumbprint));
    EmailAddressText->setText(FieldText(id->EmailAddress));
    IssuerText->setText(FieldText(id->Issuer));
    ValidFromText->setText(FieldText(ShortDateText(id->ValidFrom)));
    ValidToText->setText(FieldText(ShortDateText(id->ValidTo)));
    // Setting the text leaves the cursor at its end, which would scroll a long issuer or
    // thumbprint so that its beginning is out of sight.
    for (QLineEdit* edit : {ThumbprintText, EmailAddressText, IssuerText, ValidFromText, ValidToText})
        edit->setCursorPosition(0);
}

void TSealpostChooseMyCertForm::ShowSpecifyCertTab() {
    PageControl->setTabVisible(PageControl->indexOf(SpecifyCertTab), true);
    PageControl->setCurrentWidget(SpecifyCertTab);
}

// Runs on each tick while the list is empty and picks up a Digital ID that reached the store by
// some other way than this dialog's buttons. The first one found ends the polling, fills the
// fields and brings the selection tab to the front with a beep.
void TSealpostChooseMyCertForm::CheckForMyCertExistence() {
    try {
        InitMyCertList(*CertBox);
        if (CertBox->count() > 0) {
            CheckForMyCertExistenceTimer->stop();
            SendCertBtn->setEnabled(true);
            FillFields();
            ShowSpecifyCertTab();
            ++FBeeps;
            QApplication::beep();
        }
    } catch (...) {
        // Stopped before the error is shown; otherwise a store that cannot be read would be
        // reported again every second.
        CheckForMyCertExistenceTimer->stop();
        SafeShowException();
    }
}

void TSealpostChooseMyCertForm::ViewCertificate() {
    try {
        std::unique_ptr<TDigitalID> id;
        // Without a selected row, id stays null and so does cert, which leads to the message below
        // instead of a lookup with an empty thumbprint.
        if (CertBox->currentIndex() >= 0)
            id = GetDigitalIDByThumbprint(CertBox->currentText(), StoreMy, true);
        TCapiCertificatePtr cert;
        if (id)
            id->GetCertificate(QString(), cert);
        if (!cert) {
            ZelShowMessage(SNoCertificateToDisplay);
            return;
        }
        ZelDisplayCertificate(cert, this);
    } catch (...) {
        SafeShowException();
    }
}

void TSealpostChooseMyCertForm::SendCertificate() {
    try {
        // The choice is stored first because PromptToSendMyCertificate receives only the
        // addresses, not the certificate. It stays stored when the user then cancels the sending
        // or the whole dialog.
        Options()->SetMyCertificateThumbprint(CertBox->currentText());
        // Noted before anything is sent, because it decides at the end whether the dialog has done
        // its job.
        const bool answering = !FInvitedEmail.isEmpty();
        QString recipient = FInviterEmail;
        // The inviter is already known when an invitation is answered, so the question comes up
        // only without one. If it is declined, Abort() leaves for the catch below: nothing is sent
        // and the mode stays as it was.
        if (recipient.isEmpty() && !PromptForRecipient(recipient, false))
            Abort();
        PromptToSendMyCertificate(recipient, FInvitedEmail);
        // An answered invitation closes the dialog as OK would; plain sharing leaves it open.
        // done() does not return from this method, so LeaveInvitationMode runs in both cases.
        if (answering)
            done(mrOk);
        LeaveInvitationMode();
    } catch (...) {
        SafeShowException();
    }
}

// Opens a clicked link outside the dialog. The page's address can come from the registry, so
// anything but http and https, such as a file: address, is dropped without a message.
void TSealpostChooseMyCertForm::OpenLink(const QUrl& url) {
    try {
        // The page links only to the maker's pages on the web.
        if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
            return;
        SafeOpenURL(url.toString());
    } catch (...) {
        SafeShowException();
    }
}

// Rebuilds the list after an import or creation and moves to the new Digital ID. When the list is
// still empty it returns before stopping the poll timer, so a timer that Prepare started goes on
// and notices when the Digital ID becomes trusted later.
void TSealpostChooseMyCertForm::DigitalIDAdded(const QString& thumbprint) {
    InitMyCertList(*CertBox);
    if (CertBox->count() == 0)
        return; // not trusted (yet): nothing to choose
    // MatchFixedString compares the whole text without regard to case. The result is -1 when the
    // new Digital ID is not trusted but others are; the selection made by InitMyCertList then
    // stands.
    const int index = CertBox->findText(thumbprint, Qt::MatchFixedString);
    if (index >= 0)
        CertBox->setCurrentIndex(index);
    CheckForMyCertExistenceTimer->stop();
    // There is a Digital ID to share now (or to answer the invitation with).
    SendCertBtn->setEnabled(true);
    // Called directly because setCurrentIndex sends no signal when the new row was already the
    // selected one, and the rebuilding of the list sent none either.
    FillFields();
    ShowSpecifyCertTab();
}

void TSealpostChooseMyCertForm::ImportDigitalID() {
    try {
        TSealpostImportDigitalIDForm form;
        if (form.ShowModal() != mrOk)
            return;
        // Has to come before DigitalIDAdded: trusting the authority here can make the new Digital
        // ID usable, and the list rebuilt afterwards then includes it.
        CheckImportedDigitalID(form.Imported(), form.ShownName());
        DigitalIDAdded(form.Thumbprint());
    } catch (...) {
        SafeShowException();
    }
}

// Explains why a freshly imported Digital ID cannot be used and, when the file holds the authority
// that completes its chain, offers to trust that authority. It has no handler of its own: an
// exception goes to ImportDigitalID, which shows it and skips DigitalIDAdded.
void TSealpostChooseMyCertForm::CheckImportedDigitalID(const TCertificateImport& imported,
                                                       const QString& shownName) {
    TCapiCertificatePtr own;
    // Picks the certificate that went into the user's own store; the others in the list are passed
    // over. If there is none, there is nothing to judge and the method returns.
    for (const auto& [store, cert] : imported.Placed)
        if (store == StoreMy)
            own = cert;
    // Valid, or "Always trust" since an earlier import: usable as it is.
    if (!own || ThumbprintInStore(StoreTrustedPeople, own->Thumbprint()))
        return;
    const QString why = CertInvalidityText(own);
    if (why.isEmpty())
        return;
    const QString name = own->GetInfo(ZelCapi::InfoSubjectEmailName);
    // Null when the file offers no authority that would help. The user then gets the warning with
    // the reason, and no question follows.
    const TCapiCertificatePtr authority = AuthorityCompletingChain(imported);
    QString text = Format(SImportedNotUsable, {name, why});
    if (authority)
        text += QStringLiteral("\n\n") + SImportedAuthorityOffered.Text();
    ZelMessageDlg(text, mtWarning, mbOK);
    if (!authority)
        return;
    // Trust is the user's own decision, made on the authority's name and fingerprint.
    const QString question =
        Format(STrustAuthority, {shownName, authority->GetInfo(ZelCapi::InfoSubjectSimpleName),
                                 FingerprintText(authority->Sha256Fingerprint(), 16)});
    // The form is built here, not through ZelMessageDlg, so that No can be made the default:
    // pressing Enter without reading does not add an authority. Any result other than mrYes counts
    // as a refusal.
    TZelMessageForm ask(question, mtConfirmation, mbYesNo, Application().ActiveForm());
    ask.SetDefaultResult(mrNo);
    if (ZelShowModal(ask) != mrYes) {
        ZelMessageDlg(Format(SAuthorityDeclined, {name}), mtInformation, mbOK);
        return;
    }
    // Reached only after a Yes. From here on the authority counts for other people's Digital IDs
    // too, as the question says.
    ImportCertificates(StoreRoot, {authority}, shownName);
    // The same certificate is judged again now that its authority is in the root store. A Digital
    // ID that has also expired, for example, is still not usable, and the user learns the
    // remaining reason.
    if (const QString still = CertInvalidityText(own); !still.isEmpty())
        ZelMessageDlg(Format(SStillNotUsable, {name, still}), mtWarning, mbOK);
}

void TSealpostChooseMyCertForm::CreateDigitalID() {
    try {
        TSealpostCreateDigitalIDForm form;
        if (form.ShowModal() == mrOk)
            DigitalIDAdded(form.Thumbprint());
    } catch (...) {
        SafeShowException();
    }
}

// Shows the dialog and keeps the choice made with OK. After Cancel nothing is stored here, though
// filling the list or sharing may already have changed the option.
void PromptToChooseMyCertificate(const QString& invitedEmail, const QString& inviterEmail) {
    TSealpostChooseMyCertForm form;
    // Without a main window on the screen (a container opened from the command line, or
    // automation) the dialog needs a task-bar button of its own to be found.
    QWidget* main = Application().MainForm();
    if (!main || !main->isVisible())
        form.SetTaskBarButton(true);
    form.Prepare(invitedEmail, inviterEmail);
    // Without a trusted Digital ID the selection tab is hidden and the box is empty. The second
    // condition keeps OK from replacing the stored thumbprint with an empty text in that case.
    if (form.ShowModal() == mrOk && form.SpecifyCertTabVisible())
        Options()->SetMyCertificateThumbprint(form.CertBox->currentText());
}

// ---------------------------------------------------------------------------------------------

TSealpostImportDigitalIDForm::TSealpostImportDigitalIDForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostImportDigitalIDForm"));
    setWindowTitle(SImportCaption);
    setProperty("BorderStyle", 3);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setObjectName(QStringLiteral("FileNameEdit"));
    FileNameEdit->setMinimumWidth(320);
    BrowseBtn = new QPushButton(SBrowse, this);
    BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* fileLabel = new QLabel(SImportFileLabel, this);
    fileLabel->setBuddy(FileNameEdit);
    auto* passwordLabel = new QLabel(SImportPasswordLabel, this);
    passwordLabel->setBuddy(PasswordEdit);
    PasswordEdit->setAccessibleDescription(SImportPasswordDescription);
    grid->addWidget(fileLabel, 0, 0, 1, 2);
    grid->addWidget(FileNameEdit, 1, 0);
    grid->addWidget(BrowseBtn, 1, 1);
    grid->addWidget(passwordLabel, 2, 0, 1, 2);
    grid->addWidget(PasswordEdit, 3, 0);
    layout->addLayout(grid);
    layout->addSpacing(8);
    AddOkCancel(this, layout, OKBtn, CancelBtn, true);
    connect(BrowseBtn, &QPushButton::clicked, this, [this] {
        try {
            FileNameEdit->setText(AskForExistingFileName(this, QStringLiteral("ImportFileDialog"),
                                                         SImportCaption, SImportFilter.Text()));
        } catch (const EAbort&) {
            // Cancelled: the field keeps its text.
        }
    });
    setFixedSize(sizeHint());
}

// Runs on OK and closes the dialog only through done() at the end. When the file name is missing
// or the import throws, the error is shown and the dialog stays open with its fields as they were,
// ready for another try.
void TSealpostImportDigitalIDForm::accept() {
    try {
        if (FileNameEdit->text().trimmed().isEmpty())
            throw EZelUserError(SImportNoFile.Text());
        QByteArray password = PasswordEdit->text().toUtf8();
        // Wipes the UTF-8 copy of the password on success and on failure alike. It must be
        // declared after password, so that it is destroyed first and still finds the bytes in
        // place.
        struct TCleanse {
            QByteArray& Bytes;
            ~TCleanse() { CapiSecureWipe(Bytes); }
        } cleanse{password};
        {
            BeginWaitCursor();
            // Ends the wait cursor with the inner block. When the import throws, this happens
            // before the handler below runs, so the error does not appear under a busy cursor.
            struct TEnd {
                ~TEnd() { EndWaitCursor(); }
            } end;
            FImported = ImportDigitalIDFromFile(FileNameEdit->text().trimmed(), password);
        }
        // Keeps the name without its folder, "id.p12" for "/home/ann/id.p12", for the question
        // about the authority.
        FShownName = QFileInfo(FileNameEdit->text().trimmed()).fileName();
        // The form object outlives its closing, as ImportDigitalID still reads its results while
        // it asks about the authority; the field is emptied so the password does not stay in it
        // meanwhile.
        PasswordEdit->clear();
        done(mrOk);
    } catch (...) {
        SafeShowException();
    }
}

TSealpostCreateDigitalIDForm::TSealpostCreateDigitalIDForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostCreateDigitalIDForm"));
    setWindowTitle(SCreateCaption);
    setProperty("BorderStyle", 3);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(SCreateIntro, this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* grid = new QGridLayout;
    EmailEdit = new QLineEdit(this);
    EmailEdit->setObjectName(QStringLiteral("EmailEdit"));
    EmailEdit->setMinimumWidth(280);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    auto* emailLabel = new QLabel(SCreateEmailLabel, this);
    emailLabel->setBuddy(EmailEdit);
    auto* nameLabel = new QLabel(SCreateNameLabel, this);
    nameLabel->setBuddy(NameEdit);
    NameEdit->setAccessibleDescription(SCreateNameDescription);
    grid->addWidget(emailLabel, 0, 0);
    grid->addWidget(EmailEdit, 0, 1);
    grid->addWidget(nameLabel, 1, 0);
    grid->addWidget(NameEdit, 1, 1);
    layout->addLayout(grid);
    layout->addSpacing(8);
    AddOkCancel(this, layout, OKBtn, CancelBtn, true);
    // The width is at least 460 and the height comes from the contents: a size hint of 380 by 210
    // gives 460 by 210.
    setFixedSize(QSize(460, 0).expandedTo(sizeHint()));
}

// Creates the Digital ID from the texts as typed and closes the dialog once that has succeeded.
// The notice lives as long as the try block, so it is destroyed before an error is shown.
void TSealpostCreateDigitalIDForm::accept() {
    try {
        auto notice = FlashMessage(SCreating);
        // When creation throws, neither this assignment nor done() takes place, so the form does
        // not end with mrOk without a thumbprint for DigitalIDAdded.
        FThumbprint = CreatePersonalDigitalID(EmailEdit->text(), NameEdit->text());
        done(mrOk);
    } catch (...) {
        SafeShowException();
    }
}
