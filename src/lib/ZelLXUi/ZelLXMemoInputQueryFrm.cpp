/*
 * Builds a fixed-size dialog for multi-line text and wraps it in one call. MemoInputQuery() fills
 * the controls, runs the form through ShowModal() and copies the memo back only when the result is
 * mrOk.
 */
#include "ZelLXMemoInputQueryFrm.h"

#include "ZelMessageDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TZelMemoInputQueryFrm::TZelMemoInputQueryFrm(QWidget* parent) : TZelFormLX(parent) {
    setObjectName(QStringLiteral("ZelMemoInputQueryFrm"));
    setFixedSize(592, 413);

    // The form owns its controls, so these public pointers are valid only while it lives.
    PromptLabel = new QLabel(this);
    PromptLabel->setObjectName(QStringLiteral("PromptLabel"));
    PromptLabel->setWordWrap(true);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With a buddy set, an ampersand in a plain-text prompt marks a shortcut key that moves the
    // focus to the memo.
    PromptLabel->setBuddy(Memo);

    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    SetButtonModalResult(OKBtn, mrOk);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PromptLabel);
    layout->addWidget(Memo, 1);
    layout->addLayout(buttons);
}

bool MemoInputQuery(const QString& caption, const QString& prompt, QString& text, bool readOnly,
                    bool wordWrap) {
    TZelMemoInputQueryFrm form;
    form.setWindowTitle(caption);
    form.PromptLabel->setText(prompt);
    form.Memo->setPlainText(text);
    form.Memo->setReadOnly(readOnly);
    if (wordWrap) {
        form.Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Wrapped lines fit the width, so the bar the constructor forces on has nothing to scroll.
        form.Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    if (form.ShowModal() != mrOk)
        return false;
    // Line breaks come back as \n, so text that held \r\n changes on OK even when nobody edited
    // it.
    text = form.Memo->toPlainText();
    return true;
}
