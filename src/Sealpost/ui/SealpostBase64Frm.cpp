/*
 * Builds the dialog for base-64 text and passes what the user entered to OpenArmouredText. The
 * Paste button follows the clipboard: the constructor subscribes to its changes and calls
 * UpdatePasteEnabled once for the state at opening. OK closes the dialog only after the text has
 * been opened; on an exception the message is shown and the text stays for correction.
 */
#include "SealpostBase64Frm.h"

#include "SealpostBase64.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SEnterBase64Caption, "Enter Base64 Text");
ZEL_RESOURCESTRING(SPasteBase64Text, "Paste Base64 Text");
ZEL_RESOURCESTRING(SEnterBase64Initial, "Enter your Base64 text here...");

} // namespace

QFont Base64TextFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    // QFont holds only the request, while QFontInfo tells which font was really matched, so a
    // proportional substitute for Courier New is noticed here.
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

TSealpostEnterBase64TextForm::TSealpostEnterBase64TextForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostEnterBase64TextForm"));
    setWindowTitle(SEnterBase64Caption);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    PasteBtn = new QPushButton(SPasteBase64Text, this);
    PasteBtn->setObjectName(QStringLiteral("PasteBtn"));
    // Keeps Enter for the default button, OK, even while Paste has the focus.
    PasteBtn->setAutoDefault(false);
    top->addWidget(PasteBtn);
    top->addStretch(1);
    layout->addLayout(top);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setFont(Base64TextFont());
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setPlainText(SEnterBase64Initial);
    Memo->setMinimumSize(560, 320);
    layout->addWidget(Memo, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Only Cancel gets a modal result. OK must not have one, since OpenText decides whether the
    // dialog may close.
    SetButtonModalResult(CancelBtn, mrCancel);
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    layout->addLayout(row);

    connect(PasteBtn, &QPushButton::clicked, this, &TSealpostEnterBase64TextForm::PasteText);
    connect(OKBtn, &QPushButton::clicked, this, &TSealpostEnterBase64TextForm::OpenText);
    // The clipboard outlives the form; naming `this` as the receiver ends the connection when the
    // form is destroyed.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            &TSealpostEnterBase64TextForm::UpdatePasteEnabled);
    UpdatePasteEnabled();

    // The size is fixed after the layout is complete and before the move, which needs it: a 600 by
    // 400 form on a 1920 by 1080 area at the origin goes to (660, 340).
    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSealpostEnterBase64TextForm::UpdatePasteEnabled() {
    // The clipboard can return null instead of data, which counts as no text.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    PasteBtn->setEnabled(data && data->hasText());
}

void TSealpostEnterBase64TextForm::PasteText() {
    // Replaces the whole content, including the initial prompt, so nothing of it mixes with the
    // pasted text.
    Memo->setPlainText(QApplication::clipboard()->text());
}

void TSealpostEnterBase64TextForm::OpenText() {
    // Exceptions are caught here because this runs as a slot, and Qt does not support letting them
    // pass through its signal delivery.
    try {
        OpenArmouredText(Memo->toPlainText());
    } catch (...) {
        SafeShowException();
        return;
    }
    done(mrOk);
}

void PromptForBase64Text() {
    TSealpostEnterBase64TextForm form;
    form.ShowModal();
}
