#pragma once

// The Enter Base64 Text dialog: the user pastes armoured text (a whole e-mail will do) and OK
// opens the container it carries. The dialog stays open after an error or a refusal.

#include "ZelTrxForm.h"

#include <QFont>

// A fixed-pitch font for base-64 text: Courier New where it is installed, else the system's.
QFont Base64TextFont();

class QPlainTextEdit;
class QPushButton;

class TSealpostEnterBase64TextForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostEnterBase64TextForm(QWidget* parent = nullptr);

    QPushButton* PasteBtn = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void UpdatePasteEnabled();
    void PasteText();
    void OpenText();
};

// Shows the Enter Base64 Text dialog modally; returns when it closes.
void PromptForBase64Text();
