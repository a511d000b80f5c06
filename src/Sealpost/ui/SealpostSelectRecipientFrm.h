#pragma once

// The Select Recipient dialog: the e-mail address a file goes to, chosen from the people in
// the address book (and, when typing is allowed, the people who have files waiting in the
// cache of unsent files).

#include "ZelTrxForm.h"

#include <functional>

class QLabel;
class QPushButton;
class TZelComboBoxLX;

class TSealpostSelectRecipientForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostSelectRecipientForm(bool requireDigitalID, QWidget* parent = nullptr);

    QLabel* RecipientLbl;
    TZelComboBoxLX* RecipientBox;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The box's text without blanks and control characters at either end.
    QString EmailAddress() const;

private:
    void FillList(bool requireDigitalID);
};

// True when the user confirmed a non-empty address. Requiring a Digital ID with nobody in the
// address book, says so instead of showing an empty list.
bool PromptForRecipient(QString& emailAddress, bool requireDigitalID);
// Whether the address book holds someone to encrypt for; says how to add someone otherwise.
bool CheckRecipientsAvailable();
