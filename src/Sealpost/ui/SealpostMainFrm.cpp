/*
 * Runs the main window: a list of correspondents' Digital IDs, a box for the user's own one, a
 * search field, menus and file drops. Commands do their work inside Run, which turns exceptions
 * into messages. Filling the list takes two stages: RefreshAddressBook has a worker thread read
 * the store into a new TDigitalIDList, then AddressBookRead swaps it in and AddAddressBookRows
 * adds rows in slices on the GUI thread until AddressBookRefreshed is emitted. Row number and
 * index in FAddressBook must stay equal, so rows are neither sorted nor removed singly, and
 * invited addresses come after the last record. Started for automation, the form builds no
 * controls.
 */
#include "SealpostMainFrm.h"

#include "SealpostAddDigitalIDFrm.h"
#include "SealpostBase64.h"
#include "SealpostBase64Frm.h"
#include "SealpostCache.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerOpen.h"
#include "SealpostContainerWrite.h"
#include "SealpostDelivery.h"
#include "SealpostDirectoryOffer.h"
#include "SealpostEmptyBookHint.h"
#include "SealpostFileDialogs.h"
#include "SealpostFormPlacement.h"
#include "SealpostHelpFrm.h"
#include "SealpostIDDisplay.h"
#include "SealpostLanguageMenu.h"
#include "SealpostMailFormat.h"
#include "SealpostMailSettingsFrm.h"
#include "SealpostOptions.h"
#include "SealpostParts.h"
#include "SealpostRequests.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostStoreWatcher.h"
#include "SealpostTestSignature.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "SealpostUtils.h"
#include "ZelCapiComUtils.h"
#include "ZelCertPropertiesFrm.h"
#include "ZelExceptions.h"
#include "ZelLXCombos.h"
#include "ZelLXListView.h"
#include "ZelLXUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelLXVersion.h"
#include "ZelMessageDlg.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSet>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// In these texts "&" marks the access key, or is doubled to show a plain "&"; a label reused as an
// accessible name has it stripped.
ZEL_RESOURCESTRING(SCaption, "Sealpost %s");
ZEL_RESOURCESTRING(SMenuFile, "&File");
ZEL_RESOURCESTRING(SMenuEdit, "&Edit");
ZEL_RESOURCESTRING(SMenuTools, "&Tools");
ZEL_RESOURCESTRING(SMenuHelp, "&Help");
ZEL_RESOURCESTRING(SFileOpen, "&Open...");
ZEL_RESOURCESTRING(SFileOpenFromBase64Text, "Open from &base-64 text...");
ZEL_RESOURCESTRING(SFileOpenLink, "Open &link from mail text...");
ZEL_RESOURCESTRING(SOpenLinkCaption, "Open Link from Mail Text");
ZEL_RESOURCESTRING(SOpenLinkPrompt,
                   "Paste the text of the mail that links to an encrypted file on a file share (the lines "
                   "from SEALPOST-LINK on are enough):");
ZEL_RESOURCESTRING(SFileImportDigitalID, "&Import Digital ID...");
ZEL_RESOURCESTRING(SChooseDigitalIDToImport, "Choose the Digital ID to import");
ZEL_RESOURCESTRING(SStatusAdded, "Added the Digital ID of %s to the address book");
ZEL_RESOURCESTRING(SFileEncryptFileForRecipient, "&Encrypt file for recipient...");
ZEL_RESOURCESTRING(SFileEncryptFileAndSendToRecipient, "Encrypt file and se&nd to recipient...");
ZEL_RESOURCESTRING(SFileCreateSignedFile, "Create &signed file...");
ZEL_RESOURCESTRING(SFileTestSignedFile, "&Test signed file...");
ZEL_RESOURCESTRING(SFileExit, "E&xit");
ZEL_RESOURCESTRING(SEditDelete, "&Delete");
ZEL_RESOURCESTRING(SEditProperties, "&Properties...");
ZEL_RESOURCESTRING(SEditSendAsSmime, "&Send as standard S/MIME mail");
ZEL_RESOURCESTRING(SEditSendAsSmimeHelp,
                   "Files go to the selected correspondent as standard S/MIME mail, which any S/MIME mail "
                   "program opens, instead of as Sealpost files.");
ZEL_RESOURCESTRING(SStatusSmime, "Files go to %s as standard S/MIME mail now");
ZEL_RESOURCESTRING(SStatusSealpost, "Files go to %s as Sealpost files now");
// Extends the text of the Trusted column: "X" becomes "X; S/MIME" for a correspondent whose files
// go as standard mail.
ZEL_RESOURCESTRING(STrustedSmime, "%s; S/MIME");
ZEL_RESOURCESTRING(SToolsYourDigitalIDOptions, "Your &Digital ID Options...");
ZEL_RESOURCESTRING(SToolsUnsentFiles, "&Unsent files");
ZEL_RESOURCESTRING(SToolsUnsentFilesFor, "&Unsent files for %s...");
// Stands in the Trusted column of rows that have waiting files but no Digital ID.
ZEL_RESOURCESTRING(SInvitedRow, "(Invited)");
ZEL_RESOURCESTRING(SHelpContents, "Sealpost &Help");
ZEL_RESOURCESTRING(SHelpAbout, "&About...");
ZEL_RESOURCESTRING(SRefresh, "&Refresh");
ZEL_RESOURCESTRING(SMyDigitalIDLabel, "&My Digital ID:");
ZEL_RESOURCESTRING(SSearchLabel, "&Search:");
ZEL_RESOURCESTRING(SSearchPlaceholder, "E-mail address, issuer or thumbprint");
ZEL_RESOURCESTRING(SSearchClear, "Clear search");
ZEL_RESOURCESTRING(SAddressBookName, "Address book");
ZEL_RESOURCESTRING(
    SAddressBookDescription,
    "The Digital IDs of the people you exchange files with. Drop files here to encrypt them for "
    "the selected person, or containers to open them.");
ZEL_RESOURCESTRING(SMyDigitalIDDescription, "The Digital ID that signs and opens your files.");
ZEL_RESOURCESTRING(SStatusName, "Status");
ZEL_RESOURCESTRING(SAddressBookTab, "&Address Book (Digital IDs)");
// The column order is a rule shared by three places: the header labels, the text lists given to
// AddItem and the column numbers 0, 1 and 5 in RowMatchesSearch.
ZEL_RESOURCESTRING(SColumnEmailAddress, "Email Address");
ZEL_RESOURCESTRING(SColumnIssuedBy, "Issued By");
ZEL_RESOURCESTRING(SColumnExpiration, "Expiration");
ZEL_RESOURCESTRING(SColumnTrusted, "Trusted");
ZEL_RESOURCESTRING(SColumnUnsentFiles, "Unsent Files");
ZEL_RESOURCESTRING(SColumnThumbprint, "Thumbprint");
ZEL_RESOURCESTRING(SBuildingAddressBook, "Building Address Book for Sealpost");
ZEL_RESOURCESTRING(SConfirmDelete, "Are you sure you want to delete the certificate for \"%s\"?");
ZEL_RESOURCESTRING(SAbout,
                   "Sealpost %s\n\nExchanges files privately by e-mail with the people whose Digital IDs "
                   "are in your address book.");
ZEL_RESOURCESTRING(SNoAddressBook, "The address book is not loaded.");
ZEL_RESOURCESTRING(SNoSelection, "No Digital ID is selected.");
ZEL_RESOURCESTRING(SStatusCreated, "Created %s");
ZEL_RESOURCESTRING(SStatusOpened, "Opened %s");
ZEL_RESOURCESTRING(SStatusSent, "Sent to %s");
ZEL_RESOURCESTRING(SStatusDeleted, "Deleted the Digital ID of %s");
ZEL_RESOURCESTRING(SStatusTested, "Tested the signature of %s");
ZEL_RESOURCESTRING(SStatusTrust, "The Digital ID of %s is now set to \"%s\"");
ZEL_RESOURCESTRING(SStatusInvited, "Invited %s; the file waits in the cache of unsent files");
ZEL_RESOURCESTRING(SStatusSentAndInvited, "Sent to %s; invited %s");
ZEL_RESOURCESTRING(SInvitedRecipients,
                   "Not everyone has a Digital ID in your address book yet. The file waits in your cache of "
                   "unsent files, and an invitation to use Sealpost was sent to:\r\n  %s");

// The constructor loads and the destructor saves under this one name; a change makes placements
// stored earlier go unfound.
const QString MainFormPlacementName = QStringLiteral("MainForm");

QString ProgramVersionText() {
    return FullVerToStr(1, GetFullVer(GetExeFileName()));
}

// The array is indexed by iiUntrusted, iiExpired and iiTrusted, so its order must match their
// values; there is no range check. It is built on the first call because icons need a running
// application.
const QIcon& RowIcon(int index) {
    static const QIcon icons[] = {SealpostIDIcon(iiUntrusted), SealpostIDIcon(iiExpired),
                                  SealpostIDIcon(iiTrusted)};
    return icons[index];
}

// Assistive technology hears the main window as the program's frame, not as a dialog.
QAccessibleInterface* MainFormAccessibleFactory(const QString& className, QObject* object) {
    // A null result tells Qt to go on looking for another factory, so other widgets keep their
    // usual interfaces.
    if (className == QLatin1String("TSealpostMainForm") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

// With startedForAutomation the constructor returns before any control, action or timer exists.
// Methods that can run in that state therefore test FAutomation or the pointer they use.
TSealpostMainForm::TSealpostMainForm(bool startedForAutomation, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FAutomation(startedForAutomation) {
    // The static initialiser runs once per process, so a second form does not install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(MainFormAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("SealpostMainForm"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Format(SCaption, {ProgramVersionText()}));
    if (FAutomation) {
        // From -100 with a size of 50 the window ends at -50, left of and above the desktop's
        // origin.
        setGeometry(-100, -100, 50, 50);
        return;
    }

    // The order matters: LayOut places the widgets and the menu bar that MakeControls creates, and
    // Connect needs them all to exist.
    MakeControls();
    LayOut();
    Connect();

    RefreshTimer->start();
    // An empty list satisfies the assertion in RefreshAddressBook until the first reading arrives.
    // The reading itself starts in showEvent, not here.
    FAddressBook = std::make_unique<TDigitalIDList>();
    UpdateActions();
    // Default size and position come first, so that a stored placement, applied last, wins over
    // them.
    resize(1040, 480);
    move(0, 0);
    LoadFormPlacement(*Options(), MainFormPlacementName, this);
}

// Actions come first because both the menu bar and the list's popup menu take them as they are at
// that moment; an action created later would be a null pointer here.
void TSealpostMainForm::MakeControls() {
    CreateActions();
    CreateMenus();

    FMyCertLbl = new QLabel(SMyDigitalIDLabel, this);
    MyCertBox = new TZelComboBoxLX(this);
    MyCertBox->setObjectName(QStringLiteral("MyCertBox"));
    // This policy keeps the box's preferred width independent of its entries, so a long entry does
    // not widen the window.
    MyCertBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FMyCertLbl->setBuddy(MyCertBox);
    // "&My Digital ID:" becomes "My Digital ID", which is what a screen reader should say.
    MyCertBox->setAccessibleName(QString(SMyDigitalIDLabel).remove(u'&').remove(u':'));
    MyCertBox->setAccessibleDescription(SMyDigitalIDDescription);

    FSearchLbl = new QLabel(SSearchLabel, this);
    SearchBox = new QLineEdit(this);
    SearchBox->setObjectName(QStringLiteral("SearchBox"));
    SearchBox->setPlaceholderText(SSearchPlaceholder);
    SearchBox->setClearButtonEnabled(true);
    // QLineEdit does not hand out its clear button, so it is looked up as a child by type. The
    // lookup works only after setClearButtonEnabled has created the button.
    for (QToolButton* clear : SearchBox->findChildren<QToolButton*>()) {
        clear->setAccessibleName(SSearchClear);
        clear->setToolTip(SSearchClear);
    }
    // Room for the hint, measured in the window's font: it grows with the font and the scale.
    SearchBox->setMinimumWidth(SearchBox->fontMetrics().horizontalAdvance(SSearchPlaceholder) +
                               SearchBox->fontMetrics().height() * 3);
    FSearchLbl->setBuddy(SearchBox);
    SearchBox->setAccessibleName(QString(SSearchLabel).remove(u'&').remove(u':'));
    SearchBox->setAccessibleDescription(SSearchPlaceholder);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    DigitalIDListView = new TZelListViewLX(PageControl);
    DigitalIDListView->setObjectName(QStringLiteral("DigitalIDListView"));
    DigitalIDListView->setHeaderLabels({SColumnEmailAddress, SColumnIssuedBy, SColumnExpiration,
                                        SColumnTrusted, SColumnUnsentFiles, SColumnThumbprint});
    DigitalIDListView->setRootIsDecorated(false);
    DigitalIDListView->setItemsExpandable(false);
    // With equal row heights Qt need not measure each row, which matters for a long address book.
    DigitalIDListView->setUniformRowHeights(true);
    // SelectedAddress and SelectedDigitalID look at the first selected row only, so they rely on
    // there being no more than one.
    DigitalIDListView->setSelectionMode(QAbstractItemView::SingleSelection);
    DigitalIDListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    DigitalIDListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting would move rows without moving records, and SelectedDigitalID would then return the
    // wrong person.
    DigitalIDListView->setSortingEnabled(false);
    DigitalIDListView->setIconSize(QSize(16, 16));
    DigitalIDListView->header()->setStretchLastSection(false);
    // The right click arrives as customContextMenuRequested, which Connect answers with
    // DigitalIDPopupMenu.
    DigitalIDListView->setContextMenuPolicy(Qt::CustomContextMenu);
    DigitalIDListView->setAccessibleName(SAddressBookName);
    DigitalIDListView->setAccessibleDescription(SAddressBookDescription);
    // The list is in its tab before the hint over it is made: the hint's links follow the list
    // in the tab order.
    PageControl->addTab(DigitalIDListView, SAddressBookTab);
    EmptyBookHint = new TSealpostEmptyBookHint(DigitalIDListView, PageControl);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setAccessibleName(SStatusName);
    // Shown by UpdateBusyLabel while AddressBookBusy holds, so the text is set once and only the
    // visibility changes.
    FBusyLabel = new QLabel(StatusBar);
    FBusyLabel->setObjectName(QStringLiteral("BusyLabel"));
    FBusyLabel->setTextFormat(Qt::PlainText);
    FBusyLabel->setText(SBuildingAddressBook);
    FBusyLabel->hide();
    // Without this Qt would send the form no drag or drop events.
    setAcceptDrops(true);

    DigitalIDPopupMenu = new QMenu(this);
    DigitalIDPopupMenu->setObjectName(QStringLiteral("DigitalIDPopupMenu"));
    DigitalIDPopupMenu->addAction(EditDeleteAction);
    DigitalIDPopupMenu->addAction(EditPropertiesAction);
    // Marks Properties as the default entry, matching what a double click on a row does.
    DigitalIDPopupMenu->setDefaultAction(EditPropertiesAction);
    DigitalIDPopupMenu->addSeparator();
    DigitalIDPopupMenu->addAction(EditSendAsSmimeAction);
    DigitalIDPopupMenu->addSeparator();
    DigitalIDPopupMenu->addAction(ToolsUnsentCachedFilesAction);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    // In milliseconds: the active window is compared ten times a second in RefreshTimerTick.
    RefreshTimer->setInterval(100);
}

// Arranges the menu bar, the row with certificate box and search, the tab and the status bar from
// top to bottom. Spare width in the upper row goes to MyCertBox, the one widget there with a
// stretch factor; spare height goes to PageControl.
void TSealpostMainForm::LayOut() {
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu);
    auto* certRow = new QHBoxLayout;
    certRow->addWidget(FMyCertLbl);
    certRow->addWidget(MyCertBox, 1);
    certRow->addSpacing(12);
    certRow->addWidget(FSearchLbl);
    certRow->addWidget(SearchBox);
    layout->addLayout(certRow);
    layout->addWidget(PageControl, 1);
    // A permanent widget stays visible beside status messages; one added with addWidget would be
    // hidden while a message shows.
    StatusBar->addPermanentWidget(FBusyLabel);
    layout->addWidget(StatusBar);
}

void TSealpostMainForm::Connect() {
    // activated comes from a choice by the user, not from changes made in code, so refilling the
    // box in InitMyCertList does not write the option back.
    connect(MyCertBox, &QComboBox::activated, this, [this] { Run([this] { MyCertBoxChange(); }); });
    connect(SearchBox, &QLineEdit::textChanged, this, &TSealpostMainForm::ApplySearch);
    // Both widgets pass their key presses through eventFilter first, which adds Escape and Down to
    // their own handling.
    SearchBox->installEventFilter(this);
    DigitalIDListView->installEventFilter(this);
    // The hint's links trigger the menu's actions, so a link and its menu command cannot drift
    // apart.
    connect(EmptyBookHint, &TSealpostEmptyBookHint::YourDigitalIDChosen, ToolsYourDigitalIDOptions,
            &QAction::trigger);
    connect(EmptyBookHint, &TSealpostEmptyBookHint::AddCorrespondentChosen, FileImportDigitalIDAction,
            &QAction::trigger);
    // The message is painted, not a child: screen readers hear it as the status line's name.
    connect(StatusBar, &QStatusBar::messageChanged, StatusBar, [this](const QString& message) {
        StatusBar->setAccessibleName(message.isEmpty() ? QString(SStatusName) : message);
    });
    // The position is relative to the scrolled viewport, not to the list with its header, so it is
    // mapped through the viewport.
    connect(DigitalIDListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        DigitalIDPopupMenu->popup(DigitalIDListView->viewport()->mapToGlobal(pos));
    });
    // On an invited row there is no record, Properties is disabled, and a double click does
    // nothing.
    connect(DigitalIDListView, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (EditPropertiesAction->isEnabled())
            EditPropertiesAction->trigger();
    });
    // The filling code blocks this signal while it clears and adds rows, and therefore calls
    // UpdateActions itself afterwards.
    connect(DigitalIDListView, &QTreeWidget::itemSelectionChanged, this, &TSealpostMainForm::UpdateActions);
    connect(RefreshTimer, &QTimer::timeout, this, &TSealpostMainForm::RefreshTimerTick);
    // What sealpost-certs or another instance changes in the stores shows without F5.
    auto* watcher = new TSealpostStoreWatcher(
        {StoreAddressBook, StoreTrustedPeople, StoreDisallowed, StoreRoot, StoreCA}, 300, this);
    connect(watcher, &TSealpostStoreWatcher::Changed, this,
            [this] { Run([this] { RefreshAddressBook(); }); });
}

// Saves the placement, ends a running reading and empties the list, in that order. Nothing may be
// thrown out of a destructor, hence the catch around the saving. An automation form skips the
// saving, so its off-screen geometry does not replace the user's placement.
TSealpostMainForm::~TSealpostMainForm() {
    if (!FAutomation) {
        try {
            SaveFormPlacement(*Options(), MainFormPlacementName, this);
        } catch (...) {
            SafeShowException();
        }
    }
    // A reading still under way ends first; what it read goes unused.
    if (FReader) {
        // Disconnecting first keeps AddressBookRead from being called on a form that is being
        // destroyed. The wait is needed because Qt ends the program when a QThread object is
        // deleted while its thread runs.
        disconnect(FReader, nullptr, this, nullptr);
        FReader->wait();
        delete FReader;
    }
    // The rows refer to the records: empty the list before the records go.
    if (DigitalIDListView)
        DigitalIDListView->clear();
}

namespace {

ZEL_RESOURCESTRING(SSealpostFileFilter, "Sealpost File (*.sealpost)");
// Matches names such as "plan.sealpost.001": the pattern wants ".sealpost.0" and then anything.
ZEL_RESOURCESTRING(SSealpostPartFilter, "Part of a Sealpost File (*.sealpost.0*)");
ZEL_RESOURCESTRING(SSmimeFilter, "S/MIME Message (*.p7m *.p7s *.eml)");
ZEL_RESOURCESTRING(SAllFilesFilter, "All Files (*)");
ZEL_RESOURCESTRING(SChooseFileToOpen, "Choose the Sealpost file to open");
ZEL_RESOURCESTRING(SChooseFileToEncrypt, "Choose the file to encrypt");
ZEL_RESOURCESTRING(SChooseFileToSign, "Choose the file to sign");
ZEL_RESOURCESTRING(SChooseSignedFileToTest, "Choose the signed file to test");

// Asks for an existing file: a container ("*.sealpost", or any file when the user asks for all)
// or any file, in a chooser titled for what the command does with it; with `smime`, S/MIME
// messages are offered too. Cancelling ends the command silently.
QString AskForExistingFile(QWidget* owner, bool container, const QString& caption, bool smime = false) {
    // Qt separates filters with ";;". Keeping the separator inside this string means that it
    // vanishes along with the filter, leaving no empty entry between parts and all files.
    const QString smimeFilter = smime ? SSmimeFilter.Text() + QStringLiteral(";;") : QString();
    return AskForExistingFileName(
        owner, container ? QStringLiteral("OpenDialog") : QStringLiteral("OpenAnyFileDialog"), caption,
        container ? SSealpostFileFilter.Text() + QStringLiteral(";;") + SSealpostPartFilter.Text() +
                        QStringLiteral(";;") + smimeFilter + SAllFilesFilter.Text()
                  : SAllFilesFilter.Text());
}

// The pasted text of a mail that carries a link; cancelling ends the command silently.
QString AskForLinkText(QWidget* owner) {
    QInputDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("OpenLinkDialog"));
    dialog.setWindowTitle(SOpenLinkCaption);
    dialog.setLabelText(SOpenLinkPrompt);
    // The link text spans several lines; the usual one-line field would not keep the line breaks
    // of a paste.
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setOkButtonText(MsgDlgButtonText(mbOK));
    dialog.setCancelButtonText(MsgDlgButtonText(mbCancel));
    if (ZelShowModal(dialog) != QDialog::Accepted)
        Abort();
    return dialog.textValue();
}

} // namespace

// Creates the actions, connects them to their commands and then sets the shortcuts. Each command
// body sits in Run, so a failure or a cancelled prompt skips the rest of that command, including
// its status text, and leaves the window working.
void TSealpostMainForm::CreateActions() {
    // Takes the member pointer by reference, so a single call creates the action, names it and
    // stores it.
    auto make = [this](QAction*& action, const QString& name, const QString& caption) {
        action = new QAction(caption, this);
        action->setObjectName(name);
        addAction(action); // shortcuts work wherever the focus is in the window
    };
    make(FileOpenAction, QStringLiteral("FileOpenAction"), SFileOpen);
    make(FileOpenFromBase64TextAction, QStringLiteral("FileOpenFromBase64TextAction"),
         SFileOpenFromBase64Text);
    make(FileOpenLinkAction, QStringLiteral("FileOpenLinkAction"), SFileOpenLink);
    make(FileImportDigitalIDAction, QStringLiteral("FileImportDigitalIDAction"), SFileImportDigitalID);
    make(FileEncryptFileForRecipientAction, QStringLiteral("FileEncryptFileForRecipientAction"),
         SFileEncryptFileForRecipient);
    make(FileEncryptFileAndSendToRecipientAction, QStringLiteral("FileEncryptFileAndSendToRecipientAction"),
         SFileEncryptFileAndSendToRecipient);
    make(FileCreateSignedFileAction, QStringLiteral("FileCreateSignedFileAction"), SFileCreateSignedFile);
    make(FileTestSignedFileAction, QStringLiteral("FileTestSignedFileAction"), SFileTestSignedFile);
    make(FileExit1, QStringLiteral("FileExit1"), SFileExit);
    make(EditDeleteAction, QStringLiteral("EditDeleteAction"), SEditDelete);
    make(EditPropertiesAction, QStringLiteral("EditPropertiesAction"), SEditProperties);
    make(EditSendAsSmimeAction, QStringLiteral("EditSendAsSmimeAction"), SEditSendAsSmime);
    // For a checkable action, triggered passes the state after the click, which SetSendAsSmime
    // stores. UpdateActions sets the check mark back from the stored format at each change of
    // selection.
    EditSendAsSmimeAction->setCheckable(true);
    EditSendAsSmimeAction->setStatusTip(SEditSendAsSmimeHelp);
    EditSendAsSmimeAction->setToolTip(SEditSendAsSmimeHelp);
    make(ToolsYourDigitalIDOptions, QStringLiteral("ToolsYourDigitalIDOptions"), SToolsYourDigitalIDOptions);
    make(ToolsUnsentCachedFilesAction, QStringLiteral("ToolsUnsentCachedFilesAction"), SToolsUnsentFiles);
    make(HelpContentsAction, QStringLiteral("HelpContentsAction"), SHelpContents);
    make(HelpAboutAction, QStringLiteral("HelpAboutAction"), SHelpAbout);
    make(RefreshAction, QStringLiteral("RefreshAction"), SRefresh);

    connect(FileOpenAction, &QAction::triggered, this, [this] {
        Run([this] {
            const QString fileName = AskForExistingFile(this, true, SChooseFileToOpen, true);
            // Someone's Digital ID, chosen through "All Files", goes to the address book.
            if (IsCertificateFileName(fileName)) {
                // AddDigitalIDsFrom reports and refreshes on its own, so the lines below, meant
                // for containers, are skipped.
                AddDigitalIDsFrom(fileName);
                return;
            }
            OpenSealpostFile(fileName);
            ShowStatus(Format(SStatusOpened, {QFileInfo(fileName).fileName()}));
            // An opened file may have brought a Digital ID, or a decision to trust one.
            RefreshAll();
        });
    });
    connect(FileEncryptFileForRecipientAction, &QAction::triggered, this, [this] {
        Run([this] {
            // With nobody to encrypt for, no file is asked for.
            if (!CheckRecipientsAvailable())
                Abort();
            const QString fileName = AskForExistingFile(this, false, SChooseFileToEncrypt);
            QString emailAddress;
            if (!PromptForRecipient(emailAddress, true))
                Abort();
            // Comes before the encryption, so a failure here ends the command with no container
            // written.
            RequireRecipientDigitalID(emailAddress);
            // The extension is appended, not exchanged: for "report.pdf" the status shows
            // "report.pdf" followed by SealpostExtension. A false result means that no file was
            // created, and the status stays as it was.
            if (PromptTo_Create_EncryptedFileForRecipient(fileName, emailAddress))
                ShowStatus(Format(SStatusCreated, {QFileInfo(fileName).fileName() + SealpostExtension}));
        });
    });
    connect(FileOpenFromBase64TextAction, &QAction::triggered, this,
            [this] { Run([] { PromptForBase64Text(); }); });
    connect(FileOpenLinkAction, &QAction::triggered, this, [this] {
        Run([this] {
            // The calls run from the inside out: a cancelled dialog leaves before any text is
            // parsed, and text that cannot be read leaves before anything is fetched or opened.
            OpenLinkedSealpostFile(ReadLinkText(AskForLinkText(this)));
            RefreshAll();
        });
    });
    connect(FileImportDigitalIDAction, &QAction::triggered, this, [this] {
        Run([this] {
            AddDigitalIDsFrom(AskForExistingFileName(this, QStringLiteral("ImportDigitalIDDialog"),
                                                     SChooseDigitalIDToImport, CertificateFileFilter()));
        });
    });
    connect(FileEncryptFileAndSendToRecipientAction, &QAction::triggered, this,
            [this] { Run([this] { EncryptFileAndSend(); }); });
    connect(FileCreateSignedFileAction, &QAction::triggered, this, [this] {
        Run([this] {
            const QString fileName = AskForExistingFile(this, false, SChooseFileToSign);
            if (PromptTo_Create_SignedFile(fileName))
                ShowStatus(Format(SStatusCreated, {QFileInfo(fileName).fileName() + SealpostExtension}));
        });
    });
    connect(FileTestSignedFileAction, &QAction::triggered, this, [this] {
        Run([this] {
            const QString fileName = AskForExistingFile(this, true, SChooseSignedFileToTest);
            TestFileSignature(fileName);
            ShowStatus(Format(SStatusTested, {QFileInfo(fileName).fileName()}));
        });
    });

    FileOpenAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileEncryptFileForRecipientAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    FileEncryptFileAndSendToRecipientAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    FileExit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Delete alone as well: an edit field that has the focus keeps the key for itself.
    EditDeleteAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Delete), QKeySequence(Qt::Key_Delete)});
    EditPropertiesAction->setShortcuts(
        {QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
    HelpContentsAction->setShortcut(QKeySequence(Qt::Key_F1));
    RefreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    // At this point actions() holds what `make` added. The two actions that CreateMenus adds later
    // have no shortcuts, so they need no context.
    for (QAction* action : actions())
        action->setShortcutContext(Qt::WindowShortcut);

    connect(FileExit1, &QAction::triggered, this, &QWidget::close);
    connect(EditDeleteAction, &QAction::triggered, this, [this] { Run([this] { DeleteSelected(); }); });
    connect(EditPropertiesAction, &QAction::triggered, this, [this] { Run([this] { ShowProperties(); }); });
    // Uses triggered and not toggled: setChecked in UpdateActions must not count as the user's
    // choice and store a format.
    connect(EditSendAsSmimeAction, &QAction::triggered, this,
            [this](bool checked) { Run([this, checked] { SetSendAsSmime(checked); }); });
    connect(ToolsYourDigitalIDOptions, &QAction::triggered, this,
            [this] { Run([this] { ShowYourDigitalIDOptions(); }); });
    connect(ToolsUnsentCachedFilesAction, &QAction::triggered, this,
            [this] { Run([this] { ShowUnsentFiles(); }); });
    connect(HelpContentsAction, &QAction::triggered, this, [this] { Run([] { ShowSealpostHelp(); }); });
    connect(HelpAboutAction, &QAction::triggered, this, [this] { Run([this] { ShowAbout(); }); });
    connect(RefreshAction, &QAction::triggered, this, [this] { Run([this] { RefreshAll(); }); });
}

// Puts the existing actions into menus. The popup menu shares the same objects, so enabling,
// renaming or checking an action shows in both places at once.
void TSealpostMainForm::CreateMenus() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = MainMenu->addMenu(SMenuFile);
    file->addAction(FileOpenAction);
    file->addAction(FileOpenFromBase64TextAction);
    file->addAction(FileOpenLinkAction);
    file->addAction(FileImportDigitalIDAction);
    file->addSeparator();
    file->addAction(FileEncryptFileForRecipientAction);
    file->addAction(FileEncryptFileAndSendToRecipientAction);
    file->addSeparator();
    file->addAction(FileCreateSignedFileAction);
    file->addAction(FileTestSignedFileAction);
    file->addSeparator();
    file->addAction(FileExit1);
    QMenu* edit = MainMenu->addMenu(SMenuEdit);
    edit->addAction(EditDeleteAction);
    edit->addAction(EditPropertiesAction);
    edit->addSeparator();
    edit->addAction(EditSendAsSmimeAction);
    QMenu* tools = MainMenu->addMenu(SMenuTools);
    tools->addAction(ToolsYourDigitalIDOptions);
    tools->addSeparator();
    tools->addAction(ToolsUnsentCachedFilesAction);
    // The order of these calls sets the order in the menu: after the unsent files come a
    // separator, Mail Settings, Find in Directory, another separator and the languages.
    AddMailSettingsAction(tools);
    AddFindInDirectoryAction(tools);
    tools->addSeparator();
    AddLanguageMenu(tools, this);
    QMenu* help = MainMenu->addMenu(SMenuHelp);
    help->addAction(HelpContentsAction);
    help->addSeparator();
    help->addAction(HelpAboutAction);
}

namespace {

ZEL_RESOURCESTRING(SToolsMailSettings, "&Mail Settings...");

} // namespace

// Creates the action and appends it to the menu after a separator of its own. It is added to the
// window too, as `make` does for the other actions.
void TSealpostMainForm::AddMailSettingsAction(QMenu* tools) {
    ToolsMailSettingsAction = new QAction(SToolsMailSettings, this);
    ToolsMailSettingsAction->setObjectName(QStringLiteral("ToolsMailSettingsAction"));
    addAction(ToolsMailSettingsAction);
    connect(ToolsMailSettingsAction, &QAction::triggered, this, [this] { Run([] { ShowMailSettings(); }); });
    tools->addSeparator();
    tools->addAction(ToolsMailSettingsAction);
}

namespace {

ZEL_RESOURCESTRING(SToolsFindInDirectory, "&Find in Directory...");
ZEL_RESOURCESTRING(SFindInDirectoryCaption, "Find in Directory");
ZEL_RESOURCESTRING(SFindInDirectoryPrompt,
                   "The e-mail address or the name of the person whose Digital ID the directory may hold:");
ZEL_RESOURCESTRING(SStatusAddedFromDirectory, "Added the Digital ID %s from the directory.");

// The address or name to look up; cancelling ends the command silently.
QString AskForDirectoryQuery(QWidget* owner) {
    QInputDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("FindInDirectoryDialog"));
    dialog.setWindowTitle(SFindInDirectoryCaption);
    dialog.setLabelText(SFindInDirectoryPrompt);
    dialog.setOkButtonText(MsgDlgButtonText(mbOK));
    dialog.setCancelButtonText(MsgDlgButtonText(mbCancel));
    if (ZelShowModal(dialog) != QDialog::Accepted)
        Abort();
    return dialog.textValue();
}

} // namespace

void TSealpostMainForm::AddFindInDirectoryAction(QMenu* tools) {
    ToolsFindInDirectoryAction = new QAction(SToolsFindInDirectory, this);
    ToolsFindInDirectoryAction->setObjectName(QStringLiteral("ToolsFindInDirectoryAction"));
    addAction(ToolsFindInDirectoryAction);
    connect(ToolsFindInDirectoryAction, &QAction::triggered, this, [this] {
        Run([this] {
            // An empty thumbprint means that nothing was added, so neither the status nor the list
            // changes.
            const QString thumbprint = FindInDirectory(AskForDirectoryQuery(this));
            if (thumbprint.isEmpty())
                return;
            ShowStatus(Format(SStatusAddedFromDirectory, {thumbprint}));
            RefreshAll();
        });
    });
    tools->addAction(ToolsFindInDirectoryAction);
}

// The border between commands and Qt: an exception must not pass through Qt's event handling, so
// whatever the command throws ends here and is given to SafeShowException. The result tells a
// caller whether the command reached its end, which lets a loop over several files go on after one
// has failed.
bool TSealpostMainForm::Run(const std::function<void()>& command) {
    try {
        command();
        return true;
    } catch (...) {
        SafeShowException();
        return false;
    }
}

// Brings the actions in line with the selected row. There are three cases: no row disables
// everything here; a Digital ID enables everything; an invited row has an address but no record,
// so only its unsent files can be opened.
void TSealpostMainForm::UpdateActions() {
    if (FAutomation)
        return;
    const TDigitalID* selected = SelectedDigitalID();
    EditDeleteAction->setEnabled(selected);
    EditPropertiesAction->setEnabled(selected);
    // Only an address with a Digital ID can be sent S/MIME mail.
    EditSendAsSmimeAction->setEnabled(selected);
    {
        // Setting the check mark here is display only, so the action's signals are held back until
        // the end of this block.
        const QSignalBlocker blocker(EditSendAsSmimeAction);
        EditSendAsSmimeAction->setChecked(selected &&
                                          GetMailFormat(selected->EmailAddress) == TMailFormat::Smime);
    }
    // An "&" in the address is text, not an access key.
    const QString address = SelectedAddress();
    ToolsUnsentCachedFilesAction->setText(
        !address.isEmpty()
            ? Format(SToolsUnsentFilesFor, {QString(address).replace(u'&', QStringLiteral("&&"))})
            : SToolsUnsentFiles.Text());
    ToolsUnsentCachedFilesAction->setEnabled(!address.isEmpty());
}

// Reads the text of column 0 and not a record, so it also works for invited rows, which have no
// record.
QString TSealpostMainForm::SelectedAddress() const {
    if (!DigitalIDListView)
        return {};
    const QList<QTreeWidgetItem*> selected = DigitalIDListView->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

// Finds the record through the row number. With 3 records, rows 0 to 2 give a record and row 3, an
// invited address, gives null, as does an empty selection. The list in FAddressBook owns the
// record; the pointer becomes invalid when AddressBookRead puts a new list in place.
TDigitalID* TSealpostMainForm::SelectedDigitalID() const {
    if (!DigitalIDListView || !FAddressBook)
        return nullptr;
    const QList<QTreeWidgetItem*> selected = DigitalIDListView->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = DigitalIDListView->indexOfTopLevelItem(selected.first());
    return row >= 0 && row < FAddressBook->Count() ? FAddressBook->Items(row) : nullptr;
}

// Carries the outcome of a reading from the worker thread to the GUI thread: List after success,
// Failure after an exception. The GUI side looks at it only after waiting for the thread to end,
// so it needs no lock.
struct TSealpostMainForm::TAddressBookReading {
    std::unique_ptr<TDigitalIDList> List;
    std::exception_ptr Failure;
};

// Returns at once; the rows change later, when the reading is done. Any number of requests during
// a reading lead to just one more, since they all set the same flag.
void TSealpostMainForm::RefreshAddressBook() {
    ZelAssert(FAddressBook != nullptr, SNoAddressBook.Text());
    if (FReader) {
        // The stores may have changed after the running reading looked at them.
        FReadAgain = true;
        return;
    }
    StartAddressBookReading();
}

// Busy covers both stages: FReader is set while the store is read, and FNextRow is 0 or more while
// rows are being added. Between fillings FNextRow is -1.
bool TSealpostMainForm::AddressBookBusy() const {
    return FReader || FNextRow >= 0;
}

// Runs an event loop of its own until the list is filled, so timers, input and painting go on
// meanwhile, and the caller must cope with what they change. When nothing is under way it returns
// at once, because no signal would come to end the loop.
void TSealpostMainForm::WaitForAddressBook() {
    if (!AddressBookBusy())
        return;
    QEventLoop loop;
    connect(this, &TSealpostMainForm::AddressBookRefreshed, &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts the worker thread; call it only when FReader is null, as the pointer is overwritten. The
// flag is cleared before the start, so that a request arriving during this reading counts as new.
void TSealpostMainForm::StartAddressBookReading() {
    FReadAgain = false;
    auto reading = std::make_shared<TAddressBookReading>();
    // The reading has its own records and store handles; what the stores share between
    // threads is locked where they keep it.
    FReader = QThread::create([reading] {
        try {
            // The list is handed over only once it is fully loaded; a failure halfway discards the
            // partial list.
            auto list = std::make_unique<TDigitalIDList>();
            list->LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
            reading->List = std::move(list);
        } catch (...) {
            // An exception leaving the thread function would end the program. It is kept instead
            // and thrown again on the GUI thread in AddressBookRead.
            reading->Failure = std::current_exception();
        }
    });
    FReading = reading;
    // The form lives in the GUI thread, so Qt queues this signal and AddressBookRead runs there,
    // where widgets may be touched.
    connect(FReader, &QThread::finished, this, &TSealpostMainForm::AddressBookRead);
    FReader->start();
    UpdateBusyLabel();
}

void TSealpostMainForm::UpdateBusyLabel() {
    FBusyLabel->setVisible(AddressBookBusy());
}

// Takes over on the GUI thread when the worker has finished. An outdated result is dropped unseen
// and the store is read again; a failure is shown and the old list stays; a good result replaces
// the records and starts the filling.
void TSealpostMainForm::AddressBookRead() {
    // finished is sent shortly before the thread really ends, so the wait makes sure of it before
    // the object is deleted.
    FReader->wait();
    FReader->deleteLater();
    // Cleared before any new reading, since both RefreshAddressBook and AddressBookBusy take a
    // non-null pointer to mean a running one.
    FReader = nullptr;
    const std::shared_ptr<TAddressBookReading> reading = std::move(FReading);
    if (FReadAgain) {
        StartAddressBookReading();
        return;
    }
    if (reading->Failure) {
        UpdateBusyLabel();
        // Throwing inside Run shows the failure just as that of a command.
        Run([&] { std::rethrow_exception(reading->Failure); });
        // If an earlier filling is still adding its rows, it emits the signal when it ends;
        // otherwise this is the place to release whoever waits.
        if (FNextRow < 0)
            emit AddressBookRefreshed();
        return;
    }
    // The position is remembered, not the person. After row 5 is deleted, the selection lands on
    // the record that has moved up to row 5.
    FRememberedRow = -1;
    if (const QList<QTreeWidgetItem*> selected = DigitalIDListView->selectedItems(); !selected.isEmpty())
        FRememberedRow = DigitalIDListView->indexOfTopLevelItem(selected.first());
    {
        // The rows refer to the records: they go first.
        const QSignalBlocker blocker(DigitalIDListView);
        DigitalIDListView->clear();
    }
    // Frees the old records, so from here on pointers taken from SelectedDigitalID before are
    // invalid.
    FAddressBook = std::move(reading->List);
    // Counts and formats are fetched once for a whole filling and released after its last slice;
    // AddAddressBookRow and AddInvitedRows need them in between.
    FUnsentCounts = std::make_unique<TCachedFileCounts>();
    FMailFormats = std::make_unique<TMailFormats>();
    FNextRow = 0;
    // Gives this filling a new number. A slice of the previous one still waiting in the timer, say
    // with number 3, then finds 4 and does nothing.
    ++FFilling;
    AddAddressBookRows();
    UpdateActions();
}

// Adds the next slice of rows and, if records remain, schedules itself for the rest. The last
// slice also adds the invited rows, releases the lookups and announces the end.
void TSealpostMainForm::AddAddressBookRows() {
    // About a frame's worth of rows at a time, so input and painting get their turn between.
    constexpr int SliceRows = 400;
    // With 1000 records the slices are 0 to 399, 400 to 799 and 800 to 999. An empty list gives 0
    // and goes straight to the closing steps.
    const int end = qMin(FNextRow + SliceRows, FAddressBook->Count());
    {
        DigitalIDListView->setUpdatesEnabled(false);
        // Ends with this block on purpose: when the selection is restored below, the signal must
        // get through to UpdateActions.
        const QSignalBlocker blocker(DigitalIDListView);
        const TDateTime today = std::floor(Now());
        const QColor grey = RowGrey();
        // Read anew for each slice, because the user may type in the search field between two of
        // them. ApplySearch deals with the rows already there.
        const QString search = SearchText();
        for (int i = FNextRow; i < end; ++i)
            AddAddressBookRow(i, today, grey, search);
        DigitalIDListView->setUpdatesEnabled(true);
    }
    // Must be taken before FNextRow moves on; it tells whether this was the first slice.
    const bool first = FNextRow == 0;
    FNextRow = end;
    // The row selected before comes back once it is there, unless the user chose another.
    if (FRememberedRow >= 0 && !DigitalIDListView->selectedItems().isEmpty())
        FRememberedRow = -1;
    // Restores the selection as soon as its row exists, or at the last slice if the list has
    // become shorter: with row 950 remembered and 900 records left, row 899 is selected. The test
    // for end > 0 keeps an empty list from asking for row -1.
    if (FRememberedRow >= 0 && (FRememberedRow < end || end == FAddressBook->Count()) && end > 0) {
        DigitalIDListView->setCurrentItem(DigitalIDListView->topLevelItem(qMin(FRememberedRow, end - 1)));
        FRememberedRow = -1;
    }
    if (end < FAddressBook->Count()) {
        // The columns get a usable width with the first rows; the final sizing below takes the
        // remaining rows into account.
        if (first)
            AutoSizeAllColumns(*DigitalIDListView, false);
        QTimer::singleShot(0, this, [this, filling = FFilling] {
            if (filling == FFilling && FNextRow >= 0)
                AddAddressBookRows();
        });
        return;
    }
    // Marks the filling as over before the label is updated, since UpdateBusyLabel asks
    // AddressBookBusy.
    FNextRow = -1;
    // Comes after the last record, so that the rows before it match the records, and before the
    // reset of FUnsentCounts, which it reads.
    AddInvitedRows(RowGrey(), SearchText());
    FUnsentCounts.reset();
    FMailFormats.reset();
    // Hidden rows count as well, so a search without a match does not bring up the hint for an
    // empty book.
    EmptyBookHint->setVisible(DigitalIDListView->topLevelItemCount() == 0);
    AutoSizeAllColumns(*DigitalIDListView, false);
    UpdateBusyLabel();
    UpdateActions();
    // Emitted last: a caller of WaitForAddressBook goes on from here and expects rows and actions
    // to be final.
    emit AddressBookRefreshed();
}

// Addresses without a Digital ID whose files wait for one: a row each after the Digital IDs, so
// that their files are seen, found and dealt with through Tools > Unsent files.
void TSealpostMainForm::AddInvitedRows(const QColor& grey, const QString& search) {
    QSet<QString> known;
    for (int i = 0; i < FAddressBook->Count(); ++i)
        known.insert(FAddressBook->Items(i)->EmailAddress.toCaseFolded());
    for (const auto& [address, count] : FUnsentCounts->Waiting()) {
        if (known.contains(address.toCaseFolded()))
            continue;
        TZelListViewItemLX* item = DigitalIDListView->AddItem(
            {address, QString(), QString(), SInvitedRow, QString::number(count), QString()});
        item->setIcon(0, RowIcon(iiUntrusted));
        item->setData(0, Qt::UserRole, iiUntrusted);
        item->FontColor = grey;
        item->setHidden(!RowMatchesSearch(item, search));
    }
}

// Adds the row for one record; called in index order, it keeps row number and record index equal.
// A count of zero leaves the cell blank. The row is grey when its record is not Preferred.
void TSealpostMainForm::AddAddressBookRow(int index, double today, const QColor& grey,
                                          const QString& search) {
    const TDigitalID* id = FAddressBook->Items(index);
    QString unsent;
    if (const int count = FUnsentCounts->Count(id->EmailAddress); count > 0)
        unsent = QString::number(count);
    QString trusted = id->ListedTrustedText();
    if (FMailFormats->Of(id->EmailAddress) == TMailFormat::Smime)
        trusted = Format(STrustedSmime, {trusted});
    TZelListViewItemLX* item = DigitalIDListView->AddItem(
        {id->EmailAddress, id->Issuer, ShortDateText(id->ValidTo), trusted, unsent, id->Thumbprint});
    // Missing trust outranks expiry. `today` is midnight, so an ID valid until day 100.5 still
    // passes on day 100 (100 > 100.5 is false) and shows as expired from day 101.
    const int icon = !id->ListedTrusted ? iiUntrusted : (today > id->ValidTo ? iiExpired : iiTrusted);
    item->setIcon(0, RowIcon(icon));
    item->setData(0, Qt::UserRole, icon);
    if (!id->Preferred)
        item->FontColor = grey;
    item->setHidden(!RowMatchesSearch(item, search));
}

// The grey of inactive text, kept dark enough to read: 60 % text on the list's background.
QColor TSealpostMainForm::RowGrey() const {
    const QColor text = DigitalIDListView->palette().color(QPalette::Text);
    const QColor base = DigitalIDListView->palette().color(QPalette::Base);
    return QColor::fromRgbF(0.6f * text.redF() + 0.4f * base.redF(),
                            0.6f * text.greenF() + 0.4f * base.greenF(),
                            0.6f * text.blueF() + 0.4f * base.blueF());
}

// Blanks around the text are dropped, so a field holding nothing but blanks counts as no search.
QString TSealpostMainForm::SearchText() const {
    return SearchBox ? SearchBox->text().trimmed() : QString();
}

// Looks in the address, issuer and thumbprint columns, ignoring case; an empty text shows the row.
bool TSealpostMainForm::RowMatchesSearch(const QTreeWidgetItem* item, const QString& text) {
    bool shown = text.isEmpty();
    for (int column : {0, 1, 5})
        shown = shown || item->text(column).contains(text, Qt::CaseInsensitive);
    return shown;
}

void TSealpostMainForm::ApplySearch() {
    if (!SearchBox || !DigitalIDListView)
        return;
    const QString text = SearchText();
    for (int row = 0; row < DigitalIDListView->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = DigitalIDListView->topLevelItem(row);
        const bool shown = RowMatchesSearch(item, text);
        // Rows are hidden and not removed, because their numbers lead to the records.
        item->setHidden(!shown);
        // A row out of sight is not what Delete or Properties act on.
        if (!shown && item->isSelected())
            item->setSelected(false);
    }
    UpdateActions();
}

// The certificate box is filled before this returns, whereas the address book follows once its
// reading is done.
void TSealpostMainForm::RefreshAll() {
    InitMyCertList(*MyCertBox);
    RefreshAddressBook();
}

// Refills the box when this window becomes the active one, not at each tick. activeWindow is null
// while another program is in front, so coming back from there counts as a change, as does coming
// back from a dialog.
void TSealpostMainForm::RefreshTimerTick() {
    QWidget* active = QApplication::activeWindow();
    if (active == this && active != FLastActiveWindow)
        Run([this] { InitMyCertList(*MyCertBox); });
    FLastActiveWindow = active;
}

void TSealpostMainForm::MyCertBoxChange() {
    // The box's current text is stored as the thumbprint, so whatever fills the box must keep to
    // that.
    Options()->SetMyCertificateThumbprint(MyCertBox->currentText());
}

void TSealpostMainForm::DeleteSelected() {
    const TDigitalID* id = SelectedDigitalID();
    ZelAssert(id != nullptr, SNoSelection.Text());
    if (!ZelConfirm(Format(SConfirmDelete, {id->EmailAddress})))
        return;
    const QString thumbprint = id->Thumbprint;
    const QString emailAddress = id->EmailAddress;
    // An exception in one removal skips the following ones. As the trust entry goes before the
    // address book entry, a failure in this first step leaves the row in the book, and the
    // deletion can be tried again.
    RemoveCertificateFromStore(StoreTrustedPeople, thumbprint);
    RemoveCertificateFromStore(StoreAddressBook, thumbprint);
    RemoveCertificateFromStore(StoreDisallowed, thumbprint);
    RefreshAddressBook();
    ShowStatus(Format(SStatusDeleted, {emailAddress}));
}

void TSealpostMainForm::ShowProperties() {
    const TDigitalID* id = SelectedDigitalID();
    ZelAssert(id != nullptr, SNoSelection.Text());
    if (!DisplayCertificateProperties(*id))
        return;
    const QString emailAddress = id->EmailAddress;
    const QString trust = GetTrustModeDescription(id->GetTrustMode());
    RefreshAddressBook();
    ShowStatus(Format(SStatusTrust, {emailAddress, trust}));
}

// The format belongs to the address, not to the certificate, so other Digital IDs with the same
// address change with it. The refresh then rewrites the Trusted column.
void TSealpostMainForm::SetSendAsSmime(bool smime) {
    const TDigitalID* id = SelectedDigitalID();
    ZelAssert(id != nullptr, SNoSelection.Text());
    const QString emailAddress = id->EmailAddress;
    SetMailFormat(emailAddress, smime ? TMailFormat::Smime : TMailFormat::Sealpost);
    RefreshAddressBook();
    ShowStatus(Format(smime ? SStatusSmime : SStatusSealpost, {emailAddress}));
}

void TSealpostMainForm::ShowYourDigitalIDOptions() {
    PromptToChooseMyCertificate(QString(), QString());
    // The dialog may have changed which Digital ID is the user's own, so the box is filled again.
    InitMyCertList(*MyCertBox);
}

// An empty result means that nothing was added, and the status is left alone. One file may hold
// several IDs; their names are joined with commas in the status.
void TSealpostMainForm::AddDigitalIDsFrom(const QString& fileName) {
    const QStringList added = AddDigitalIDsFromFile(fileName, [this] { ShowYourDigitalIDOptions(); });
    if (added.isEmpty())
        return;
    RefreshAddressBook();
    ShowStatus(Format(SStatusAdded, {added.join(QStringLiteral(", "))}));
}

// Goes by the address, so it serves invited rows too. The refresh updates the counts, and the row
// of an invited address disappears once no file waits for it.
void TSealpostMainForm::ShowUnsentFiles() {
    const QString address = SelectedAddress();
    ZelAssert(!address.isEmpty(), SNoSelection.Text());
    ShowUnsentFilesFor(address, false);
    RefreshAddressBook();
}

void TSealpostMainForm::EncryptFileAndSend() {
    const QString fileName = AskForExistingFile(this, false, SChooseFileToEncrypt);
    QString recipients;
    if (!PromptForRecipient(recipients, false))
        Abort();
    // Whoever had no Digital ID was invited; the user learns who, also when a later address
    // failed.
    QStringList invited;
    QStringList sent;
    // Reports what has happened so far, reading both lists when it is called. With "a" sent and
    // "b" and "c" invited, the status says "Sent to a; invited b, c" and a message lists b and c
    // on lines of their own. With both lists empty it says nothing.
    auto tellInvited = [&] {
        const QString sentTo = sent.join(QStringLiteral(", "));
        const QString invitedTo = invited.join(QStringLiteral(", "));
        if (!sent.isEmpty() && !invited.isEmpty())
            ShowStatus(Format(SStatusSentAndInvited, {sentTo, invitedTo}));
        else if (!sent.isEmpty())
            ShowStatus(Format(SStatusSent, {sentTo}));
        else if (!invited.isEmpty())
            ShowStatus(Format(SStatusInvited, {invitedTo}));
        if (!invited.isEmpty())
            ZelShowMessage(Format(SInvitedRecipients, {invited.join(QStringLiteral("\r\n  "))}));
    };
    try {
        // The callback sorts each address as it is dealt with, so the lists are right even if a
        // later one throws.
        EncryptFileAndSendToRecipients(
            fileName, recipients, false, true,
            [&](const QString& address, bool hadDigitalID) { (hadDigitalID ? sent : invited) << address; });
    } catch (...) {
        // What went through is told first; the exception then goes on to Run, which shows it.
        tellInvited();
        RefreshAddressBook();
        throw;
    }
    tellInvited();
    RefreshAddressBook();
}

namespace {

// The local files named by a drag, or none when it carries anything else (a folder, a web
// address): the whole drop is refused rather than taken in part.
QStringList DroppedFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    QStringList files;
    for (const QUrl& url : data->urls()) {
        // isFile is false for a folder and for a path that does not exist. Two files and a folder
        // together therefore give an empty list, and the drop is refused.
        const QFileInfo info(url.toLocalFile());
        if (!url.isLocalFile() || !info.isFile())
            return {};
        files << info.absoluteFilePath();
    }
    return files;
}

} // namespace

void TSealpostMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TSealpostMainForm::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TSealpostMainForm::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    // Accepted before the work starts; the later success or failure of a command is not reported
    // back to the source of the drag.
    event->acceptProposedAction();
    // The work asks questions in dialogs of its own: let the drag end first, so the program
    // the files came from is not kept waiting.
    QTimer::singleShot(0, this, [this, files] { Run([this, files] { OpenOrEncryptDroppedFiles(files); }); });
}

// Sorts the files into containers, certificates and others, then handles certificates, files to
// encrypt and containers in that order. A file that passes both tests counts as a container. Each
// file has its own Run, so one failure does not stop the next.
void TSealpostMainForm::OpenOrEncryptDroppedFiles(const QStringList& fileNames) {
    QStringList containers;
    QStringList certificates;
    QStringList others;
    for (const QString& fileName : fileNames)
        (IsOpenableSealpostFile(fileName)  ? containers
         : IsCertificateFileName(fileName) ? certificates
                                           : others)
            << fileName;
    for (const QString& fileName : certificates)
        Run([&] { AddDigitalIDsFrom(fileName); });
    if (!others.isEmpty()) {
        QString emailAddress;
        // The selected person is the recipient. With no row selected, or an invited one that has
        // no record, the user is asked once for all the files; an empty address leaves them
        // unencrypted.
        if (const TDigitalID* selected = SelectedDigitalID())
            emailAddress = selected->EmailAddress;
        else {
            TRecipientRequest request;
            SealpostAsk(request);
            emailAddress = request.Address;
        }
        // The Digital ID is checked once before the loop, so a missing one is reported once and
        // not for each file.
        if (!emailAddress.isEmpty() && Run([&] { RequireRecipientDigitalID(emailAddress); }))
            for (const QString& fileName : others)
                Run([&] {
                    if (PromptTo_Create_EncryptedFileForRecipient(fileName, emailAddress))
                        ShowStatus(
                            Format(SStatusCreated, {QFileInfo(fileName).fileName() + SealpostExtension}));
                });
    }
    QStringList opened; // the parts of a container open it once
    for (const QString& fileName : containers)
        Run([&] {
            if (opened.contains(fileName))
                return;
            // The names of all parts are noted before the opening, so when "x.001" fails, "x.002"
            // from the same drop does not repeat the failure. The comparison is by exact text, so
            // FindContainerParts must spell paths as DroppedFiles does.
            if (IsContainerPart(fileName))
                opened << FindContainerParts(fileName);
            OpenSealpostFile(fileName);
            ShowStatus(Format(SStatusOpened, {QFileInfo(fileName).fileName()}));
        });
    // One refresh serves all opened containers, and it takes place even if some of them failed.
    if (!containers.isEmpty())
        Run([this] { RefreshAll(); });
}

void TSealpostMainForm::ShowStatus(const QString& text) {
    // Shown without a time limit, so the text stays until another message replaces or clears it.
    if (StatusBar)
        StatusBar->showMessage(text);
}

void TSealpostMainForm::ShowAbout() {
    ZelShowMessage(Format(SAbout, {ProgramVersionText()}));
}

void TSealpostMainForm::showEvent(QShowEvent* event) {
    TZelFormLX::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window
    // returns; the stores are not read again for those.
    if (FAutomation || event->spontaneous())
        return;
    // Paints the window at once, so that the user sees it before the certificate box is filled.
    repaint();
    // Also read "My Digital ID" here: a window system may show the window without activating it.
    Run([this] { RefreshAll(); });
}

// Adds keys to the search field and the list: Escape clears a search, and Down in the field moves
// to the list. True means that the key is used up; false lets the widget handle it as usual.
bool TSealpostMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || (watched != SearchBox && watched != DigitalIDListView))
        return TZelFormLX::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys with Ctrl, Shift or Alt are left alone. The keypad flag is ignored, since the arrow
    // keys of the keypad carry it.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (key->key() == Qt::Key_Escape && !SearchBox->text().isEmpty()) {
        // Clearing emits textChanged, so ApplySearch shows the hidden rows again. With an empty
        // field Escape is not taken and keeps its usual effect.
        SearchBox->clear();
        return true;
    }
    if (watched == SearchBox && key->key() == Qt::Key_Down) {
        for (int row = 0; row < DigitalIDListView->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = DigitalIDListView->topLevelItem(row);
            if (!item->isHidden()) {
                // The first row the search has left visible becomes current. If there is none,
                // only the focus moves.
                DigitalIDListView->setCurrentItem(item);
                break;
            }
        }
        DigitalIDListView->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}

// Refills the certificate box when the window is activated, then lets the base class handle the
// event. Events can arrive while the form is still being built, so MyCertBox is tested first.
bool TSealpostMainForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !FAutomation && MyCertBox)
        Run([this] { InitMyCertList(*MyCertBox); });
    return TZelFormLX::event(event);
}
