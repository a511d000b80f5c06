#pragma once

// The passphrase of one's own private keys: asked to open a key, or chosen (typed twice) to
// protect keys. A box offers to keep it in the desktop's keyring.

#include "SealpostRequests.h"
#include "ZelLXForms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TSealpostPassphraseForm : public TZelFormLX {
    Q_OBJECT
public:
    explicit TSealpostPassphraseForm(QWidget* parent = nullptr);

    QLabel* MessageLbl;
    QLineEdit* PassphraseEdit;
    QLabel* ConfirmLbl;
    QLineEdit* ConfirmEdit;
    QLabel* HintLbl; // why OK is disabled for a new passphrase
    QCheckBox* RememberBox;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Shows the request's text and the fields it needs.
    void Prepare(const TKeyPassphraseRequest& request);
    // Moves the typed passphrases into the request and empties the fields.
    void TakeAnswer(TKeyPassphraseRequest& request);

private:
    void UpdateOK();
    bool FNew = false;
};

// Answers a KeyPassphrase request with the form.
void AnswerKeyPassphrase(TKeyPassphraseRequest& request, bool ownTaskBarButton);
