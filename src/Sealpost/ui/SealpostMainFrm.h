#pragma once

// The main window: the address book of other people's Digital IDs (store "AddressBook"), the
// choice of "My Digital ID", and the menu of everything the program does. Each command hands
// over to the module that does the work.

#include "ZelTrxForm.h"

#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QColor;
class QLabel;
class QMenu;
class QLineEdit;
class QMenuBar;
class QStatusBar;
class QTabWidget;
class QThread;
class QTimer;
class QTreeWidgetItem;
class TCachedFileCounts;
class TDigitalID;
class TDigitalIDList;
class TMailFormats;
class TSealpostEmptyBookHint;
class TZelComboBoxLX;
class TZelListViewLX;

// The "Unsent Files" column counts the cache of unsent files; a stand-in counter may replace
// it (null: the cache again). The unsent-files command stays disabled until its service is

class TSealpostMainForm : public TZelTrxForm {
    Q_OBJECT
public:
    // Started for automation: no address book, bounds (-100, -100, 50, 50), placement neither
    // read nor written, never shown.
    explicit TSealpostMainForm(bool startedForAutomation = false, QWidget* parent = nullptr);
    ~TSealpostMainForm() override;

    // Re-reads "AddressBook" into the list, keeping the selected row index. The reading runs in
    // the background and the rows are added a slice at a time, so the window stays responsive
    // with a large address book; the list shown until then stays usable. A refresh asked for
    // while a reading runs reads again once it is over.
    void RefreshAddressBook();
    // Whether the address book is being read or its rows being added.
    bool AddressBookBusy() const;
    // Processes events until the address book is read and shown.
    void WaitForAddressBook();
    // The Digital ID of the selected row, or nullptr.
    TDigitalID* SelectedDigitalID() const;
    // The address of the selected row: a Digital ID's, or one that waits for a Digital ID.
    QString SelectedAddress() const;
    const TDigitalIDList* AddressBook() const { return FAddressBook.get(); }
    // Adds the people's Digital IDs of a certificate file to the address book, each once the
    // user confirmed it (File > Import Digital ID..., a dropped file, the command line).
    void AddDigitalIDsFrom(const QString& fileName);
    bool StartedForAutomation() const { return FAutomation; }

    QMenuBar* MainMenu = nullptr;
    TZelComboBoxLX* MyCertBox = nullptr;
    QTabWidget* PageControl = nullptr;
    // Shows only the rows whose address, issuer or thumbprint contain its text.
    QLineEdit* SearchBox = nullptr;
    TZelListViewLX* DigitalIDListView = nullptr;
    // Over the list while the address book has no row: what to do first.
    TSealpostEmptyBookHint* EmptyBookHint = nullptr;
    QMenu* DigitalIDPopupMenu = nullptr;
    QTimer* RefreshTimer = nullptr;
    // One line on what the last command did.
    QStatusBar* StatusBar = nullptr;

    // File
    QAction* FileOpenAction = nullptr;
    QAction* FileOpenFromBase64TextAction = nullptr;
    QAction* FileOpenLinkAction = nullptr;
    QAction* FileImportDigitalIDAction = nullptr;
    QAction* FileEncryptFileForRecipientAction = nullptr;
    QAction* FileEncryptFileAndSendToRecipientAction = nullptr;
    QAction* FileCreateSignedFileAction = nullptr;
    QAction* FileTestSignedFileAction = nullptr;
    QAction* FileExit1 = nullptr;
    // Edit
    QAction* EditDeleteAction = nullptr;
    QAction* EditPropertiesAction = nullptr;
    // Checked: files go to the selected correspondent as standard S/MIME mail.
    QAction* EditSendAsSmimeAction = nullptr;
    // Tools
    QAction* ToolsYourDigitalIDOptions = nullptr;
    QAction* ToolsUnsentCachedFilesAction = nullptr;
    QAction* ToolsMailSettingsAction = nullptr;
    // "Find in Directory...": a Digital ID from the organisation's directory, by address or name.
    QAction* ToolsFindInDirectoryAction = nullptr;
    // Help
    QAction* HelpContentsAction = nullptr;
    QAction* HelpAboutAction = nullptr;
    // F5: re-read "My Digital ID" and the address book.
    QAction* RefreshAction = nullptr;

signals:
    // The address book was read and all its rows are in the list (or the reading failed and
    // the failure was shown).
    void AddressBookRefreshed();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // Down in the search field moves into the list; Escape there or in the list clears it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Files dropped on the window: containers are opened, certificate files added to the
    // address book, other files encrypted.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The window is its controls (the actions and menus first), their layout, and what their
    // signals do, made in that order.
    void MakeControls();
    void LayOut();
    void Connect();
    void CreateActions();
    void CreateMenus();
    // "Mail Settings..." under Tools.
    void AddMailSettingsAction(QMenu* tools);
    // "Find in Directory..." under Tools.
    void AddFindInDirectoryAction(QMenu* tools);
    void UpdateActions();
    void ApplySearch();
    // The search field's text, and whether a row shows under it.
    QString SearchText() const;
    static bool RowMatchesSearch(const QTreeWidgetItem* item, const QString& text);
    void RefreshTimerTick();
    void MyCertBoxChange();
    void DeleteSelected();
    void ShowProperties();
    // Sets how files go to the selected correspondent: S/MIME when `smime`, else containers.
    void SetSendAsSmime(bool smime);
    void ShowYourDigitalIDOptions();
    void ShowUnsentFiles();
    // "Encrypt file and send to recipient...": every typed address in turn.
    void EncryptFileAndSend();
    void ShowAbout();
    // Adds the Digital IDs of certificate files, encrypts every other file for the selected
    // Digital ID (or a recipient asked for), then opens every container, one after the other; a
    // failure moves on to the next file.
    void OpenOrEncryptDroppedFiles(const QStringList& fileNames);
    // Also what dialogs opened from the window report there (see SealpostReportStatus).
    Q_INVOKABLE void ShowStatus(const QString& text);
    void RefreshAll();
    // Runs a command: exceptions go to the application's exception handling. True when it ended
    // without one.
    bool Run(const std::function<void()>& command);

    // A reading of "AddressBook" on its own thread, and what it gave.
    struct TAddressBookReading;
    void StartAddressBookReading();
    void AddressBookRead();
    // Adds the next slice of rows, and goes on later while rows are left.
    void AddAddressBookRows();
    // `today` is a day number as Now() gives it.
    void AddAddressBookRow(int index, double today, const QColor& grey, const QString& search);
    void AddInvitedRows(const QColor& grey, const QString& search);
    QColor RowGrey() const;
    // Shown while the address book is read or its rows added.
    void UpdateBusyLabel();

    bool FAutomation = false;
    std::unique_ptr<TDigitalIDList> FAddressBook;
    std::shared_ptr<TAddressBookReading> FReading;
    QThread* FReader = nullptr;
    bool FReadAgain = false;
    // The next row to add while rows are being added, else -1; the row to select once added.
    int FNextRow = -1;
    int FRememberedRow = -1;
    quint64 FFilling = 0;
    QLabel* FBusyLabel = nullptr;
    // The captions of MyCertBox and SearchBox.
    QLabel* FMyCertLbl = nullptr;
    QLabel* FSearchLbl = nullptr;
    // The unsent files of every address, counted once for the rows being added.
    std::unique_ptr<TCachedFileCounts> FUnsentCounts;
    // The mail format of every address, read once for the rows being added.
    std::unique_ptr<TMailFormats> FMailFormats;
    QPointer<QWidget> FLastActiveWindow;
};
