/*
 * Asks for a passphrase in a modal window and writes the answer back into the request that called
 * for it. AnswerKeyPassphrase builds one form per request, Prepare sets it up for asking once or
 * twice, and TakeAnswer fills the request only when the window closes with mrOk. Both fields
 * report each change to UpdateOK, which alone decides whether OK can be pressed. After Cancel the
 * request stays as it came in.
 */
#include "SealpostPassphraseFrm.h"

#include "SealpostKeyPassphrases.h"
#include "ZelResStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SPassphraseCaption, "Passphrase of Your Digital ID");
ZEL_RESOURCESTRING(SPassphraseNewCaption, "Protect Your Digital ID");
ZEL_RESOURCESTRING(SPassphraseLabel, "&Passphrase:");
ZEL_RESOURCESTRING(SPassphraseConfirm, "&Type it again:");
ZEL_RESOURCESTRING(SPassphraseRemember, "&Remember the passphrase in the desktop's keyring");
ZEL_RESOURCESTRING(SPassphraseOK, "OK");
ZEL_RESOURCESTRING(SPassphraseCancel, "Cancel");

// Empties a field so that its text is not kept for longer than needed.
void Wipe(QLineEdit* edit) {
    // Clearing a field that holds text emits textChanged, so UpdateOK runs again and disables OK.
    edit->clear();
}

} // namespace

TSealpostPassphraseForm::TSealpostPassphraseForm(QWidget* parent) : TZelFormLX(parent) {
    setObjectName(QStringLiteral("SealpostPassphraseForm"));
    setWindowTitle(SPassphraseCaption.Text());
    setMinimumWidth(420);

    MessageLbl = new QLabel(this);
    MessageLbl->setObjectName(QStringLiteral("MessageLbl"));
    // The text comes from the request; plain format shows characters such as < literally instead
    // of letting QLabel take them for markup.
    MessageLbl->setTextFormat(Qt::PlainText);
    MessageLbl->setWordWrap(true);
    auto* passphraseLbl = new QLabel(SPassphraseLabel.Text(), this);
    PassphraseEdit = new QLineEdit(this);
    PassphraseEdit->setObjectName(QStringLiteral("PassphraseEdit"));
    PassphraseEdit->setEchoMode(QLineEdit::Password);
    passphraseLbl->setBuddy(PassphraseEdit);
    ConfirmLbl = new QLabel(SPassphraseConfirm.Text(), this);
    ConfirmEdit = new QLineEdit(this);
    ConfirmEdit->setObjectName(QStringLiteral("ConfirmEdit"));
    ConfirmEdit->setEchoMode(QLineEdit::Password);
    ConfirmLbl->setBuddy(ConfirmEdit);
    // Why OK waits, while a new passphrase is typed.
    HintLbl = new QLabel(this);
    HintLbl->setObjectName(QStringLiteral("HintLbl"));
    HintLbl->setTextFormat(Qt::PlainText);
    HintLbl->setWordWrap(true);
    RememberBox = new QCheckBox(SPassphraseRemember.Text(), this);
    RememberBox->setObjectName(QStringLiteral("RememberBox"));

    OKBtn = new QPushButton(SPassphraseOK.Text(), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(SPassphraseCancel.Text(), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(OKBtn, mrOk);
    SetButtonModalResult(CancelBtn, mrCancel);
    connect(PassphraseEdit, &QLineEdit::textChanged, this, [this] { UpdateOK(); });
    connect(ConfirmEdit, &QLineEdit::textChanged, this, [this] { UpdateOK(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MessageLbl);
    layout->addWidget(passphraseLbl);
    layout->addWidget(PassphraseEdit);
    layout->addWidget(ConfirmLbl);
    layout->addWidget(ConfirmEdit);
    layout->addWidget(HintLbl);
    layout->addWidget(RememberBox);
    layout->addLayout(buttons);
    // FNew is still false and the field is empty, so OK starts out disabled.
    UpdateOK();
}

void TSealpostPassphraseForm::Prepare(const TKeyPassphraseRequest& request) {
    // FNew has to be set first: the lines below and UpdateOK all depend on it.
    FNew = request.NewPassphrase;
    setWindowTitle(FNew ? SPassphraseNewCaption.Text() : SPassphraseCaption.Text());
    MessageLbl->setText(QString(request.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    ConfirmLbl->setVisible(FNew);
    ConfirmEdit->setVisible(FNew);
    HintLbl->setVisible(FNew);
    RememberBox->setVisible(request.CanRemember);
    RememberBox->setChecked(false);
    PassphraseEdit->setFocus();
    // Changing FNew emits no signal, so OK must be worked out again by hand for the new mode.
    UpdateOK();
}

// For an existing passphrase, one character is enough, even a blank, since whether it is right
// can't be judged here. A new one must pass CheckNewPassphrase together with its repetition.
void TSealpostPassphraseForm::UpdateOK() {
    if (!FNew) {
        OKBtn->setEnabled(!PassphraseEdit->text().isEmpty());
        return;
    }
    const TNewPassphraseProblem problem = CheckNewPassphrase(PassphraseEdit->text(), ConfirmEdit->text());
    OKBtn->setEnabled(problem == TNewPassphraseProblem::None);
    // Nothing typed yet needs no explanation: the rule stands in the text above.
    HintLbl->setText(problem == TNewPassphraseProblem::Empty ? QString() : NewPassphraseProblemText(problem));
}

// The fields are read before they are wiped. Confirmation is written only for a new passphrase;
// otherwise the request keeps what it had there.
void TSealpostPassphraseForm::TakeAnswer(TKeyPassphraseRequest& request) {
    request.Passphrase = TCapiSecret::FromText(PassphraseEdit->text());
    if (FNew)
        request.Confirmation = TCapiSecret::FromText(ConfirmEdit->text());
    // The box is hidden when CanRemember is false, and the test here keeps Remember false in that
    // case whatever the box holds.
    request.Remember = request.CanRemember && RememberBox->isChecked();
    request.Given = true;
    Wipe(PassphraseEdit);
    Wipe(ConfirmEdit);
}

void AnswerKeyPassphrase(TKeyPassphraseRequest& request, bool ownTaskBarButton) {
    TSealpostPassphraseForm form;
    form.SetTaskBarButton(ownTaskBarButton);
    form.Prepare(request);
    const bool ok = form.ShowModal() == mrOk;
    if (ok)
        form.TakeAnswer(request);
    // After Cancel the fields may still hold typed text, as TakeAnswer did not run. After OK they
    // are already empty and this changes nothing.
    Wipe(form.PassphraseEdit);
    Wipe(form.ConfirmEdit);
}
