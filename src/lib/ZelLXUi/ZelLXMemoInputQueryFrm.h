#pragma once

#include "ZelLXForms.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// A prompt for a multi-line text: the prompt above, the text below, OK and Cancel.
class TZelMemoInputQueryFrm : public TZelFormLX {
    Q_OBJECT
public:
    explicit TZelMemoInputQueryFrm(QWidget* parent = nullptr);

    QLabel* PromptLabel;
    QPlainTextEdit* Memo;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

// Shows the prompt modally with `text`; on OK the edited text replaces `text` and the result
// is true, otherwise `text` stays as it was.
bool MemoInputQuery(const QString& caption, const QString& prompt, QString& text, bool readOnly = false,
                    bool wordWrap = false);
