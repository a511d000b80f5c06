#pragma once

// The Send my Digital ID wizard: delivers the user's updated-Digital-ID container to one
// address, by e-mail at once, as a file to attach by hand, or as base-64 text to paste into a
// message. Errors and refusals leave the wizard open on its page. Sending by e-mail goes
// through the sendmail command where its program is there; otherwise the mail program's
// compose window opens with the message, and the first page says so.

#include "ZelTrxForm.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// Runs the wizard for sending the user's Digital ID to emailAddress (not empty), answering an
// invitation that was sent to invitedEmail when that is not empty.
void PromptToSendMyCertificate(const QString& emailAddress, const QString& invitedEmail);

class TSealpostSendMyCertForm : public TZelTrxForm {
    Q_OBJECT
public:
    TSealpostSendMyCertForm(const QString& emailAddress, const QString& invitedEmail,
                            QWidget* parent = nullptr);

    const QString& EmailAddress() const { return FEmailAddress; }
    const QString& InvitedEmail() const { return FInvitedEmail; }

    // "Next >>" (captioned "OK" on the second page) and "<< Prev".
    void Next();
    void Prev();

    QStackedWidget* PageControl = nullptr;
    QWidget* OptionsPage = nullptr;
    QLabel* SendToLabel = nullptr;
    QGroupBox* SendOptionsGroup = nullptr;
    QRadioButton* SendEmailRadio = nullptr;
    QRadioButton* SaveFileRadio = nullptr;
    QRadioButton* CopyTextRadio = nullptr;
    // Shown only without a sendmail program: what "Send e-mail automatically." does instead.
    QLabel* MailNoteLabel = nullptr;
    // Whether "Send e-mail automatically." sends at once through the sendmail command.
    bool SendsAtOnce() const { return FSendNow; }
    QWidget* TextPage = nullptr;
    QLabel* PasteLabel = nullptr;
    QPushButton* CopyBtn = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* PrevBtn = nullptr;
    QPushButton* NextBtn = nullptr;

private:
    // The two pages and the button row; then where they go; then what the buttons do.
    void MakeControls();
    void LayOut();
    void Connect();
    void SendByEmail();
    void SaveAsFile();
    void ShowText();
    void CopyToClipboard();

    QString FEmailAddress;
    QString FInvitedEmail;
    bool FSendNow = true;
};
