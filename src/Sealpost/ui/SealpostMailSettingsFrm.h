#pragma once

// The Mail Settings dialog: which mail program opens the compose window (the one found on
// this desktop, or a command of the user's), the sendmail command that sends at once, and a
// test message through it. OK stores the choices in the user's settings.

#include "ZelTrxForm.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TSealpostMailSettingsForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostMailSettingsForm(QWidget* parent = nullptr);

    QLineEdit* FoundEdit = nullptr;
    QRadioButton* UseFoundRadio = nullptr;
    QRadioButton* UseCommandRadio = nullptr;
    QLineEdit* ComposeCommandEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QLineEdit* SendmailCommandEdit = nullptr;
    QLineEdit* TestAddressEdit = nullptr;
    QPushButton* SendTestBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Sends the test message at once to the test address with the sendmail command as it
    // stands in the dialog; tells the user the outcome.
    void SendTestMessage();

private:
    void UpdateControls();
    void ChooseProgram();
    void Save();
};

// Shows the Mail Settings dialog modally; returns when it closes.
void ShowMailSettings();
