#pragma once

// The Mail Settings dialog: which mail program opens the compose window (the one found on
// this desktop, or a command of the user's), the sendmail command that sends at once, a test
// message through it, and how files too large for one mail travel (the largest mail, parts or
// a file share, the share's address and user; its password goes to the desktop's keyring
// only), on the page "Mail"; the organisation's directory on the page "Directory"
// (SealpostDirectoryPage.h). OK stores the choices in the user's settings; nothing is stored
// before, and a setting at fault keeps the dialog open at its page.

#include "SealpostLargeFiles.h"
#include "ZelTrxForm.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TSealpostDirectoryPage;

class TSealpostMailSettingsForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostMailSettingsForm(QWidget* parent = nullptr);

    QTabWidget* PageControl = nullptr;
    QWidget* MailTab = nullptr;
    TSealpostDirectoryPage* DirectoryTab = nullptr;
    QGroupBox* ComposeGroup = nullptr;
    QLabel* FoundLbl = nullptr;
    QLineEdit* FoundEdit = nullptr;
    QRadioButton* UseFoundRadio = nullptr;
    QRadioButton* UseCommandRadio = nullptr;
    QLineEdit* ComposeCommandEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QLabel* CommandHelpLbl = nullptr;
    QGroupBox* SendNowGroup = nullptr;
    QLabel* SendmailCommandLbl = nullptr;
    QLineEdit* SendmailCommandEdit = nullptr;
    QLabel* TestAddressLbl = nullptr;
    QLineEdit* TestAddressEdit = nullptr;
    QPushButton* SendTestBtn = nullptr;
    QGroupBox* LargeFilesGroup = nullptr;
    QLabel* MailLimitLbl = nullptr;
    QLineEdit* MailLimitEdit = nullptr;
    QLabel* MailLimitHelpLbl = nullptr;
    QRadioButton* AskWayRadio = nullptr;
    QRadioButton* PartsWayRadio = nullptr;
    QRadioButton* ShareWayRadio = nullptr;
    QLabel* ShareUrlLbl = nullptr;
    QLineEdit* ShareUrlEdit = nullptr;
    QLabel* ShareUserLbl = nullptr;
    QLineEdit* ShareUserEdit = nullptr;
    QLabel* SharePasswordLbl = nullptr;
    QLineEdit* SharePasswordEdit = nullptr;
    QLabel* ShareLinkUrlLbl = nullptr;
    QLineEdit* ShareLinkUrlEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Sends the test message at once to the test address with the sendmail command as it
    // stands in the dialog; tells the user the outcome.
    void SendTestMessage();
    // Puts the focus on the file share's address when the dialog shows (it opened to set a
    // share up).
    void FocusShare() { FFocusShare = true; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeControls();
    void MakeLargeFileControls();
    void LayOut();
    void Connect();
    void Load();
    void UpdateControls();
    void ChooseProgram();
    // The large-file settings as the dialog holds them; raises EZelUserError for a bad size or
    // address.
    TLargeFileSettings LargeFileSettingsOfControls() const;
    void Save();

    // The large-file settings as the dialog found them.
    TLargeFileSettings FLoadedLargeFiles;
    bool FFocusShare = false;
};

// Shows the Mail Settings dialog modally; returns when it closes. `focusShare` opens it at the
// file share's address.
void ShowMailSettings(bool focusShare = false);
