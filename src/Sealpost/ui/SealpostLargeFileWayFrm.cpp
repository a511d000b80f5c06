/*
 * Asks how a file too large for one mail should travel and writes the answer into the caller's
 * request. The form's two answer buttons record their way and close it with mrOk; Cancel closes it
 * with mrCancel and records nothing. AnswerLargeFileWay runs the form, then opens the mail
 * settings if the share was picked while none is set up. The request's Way is written last, so
 * each early return leaves it as it came.
 */
#include "SealpostLargeFileWayFrm.h"

#include "SealpostLargeFiles.h"
#include "SealpostMailSettingsFrm.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SLargeFileWayCaption, "Large File");
ZEL_RESOURCESTRING(SLargeFileWayParts, "Send as &parts");
ZEL_RESOURCESTRING(SLargeFileWayShare, "&Upload to file share");
ZEL_RESOURCESTRING(SLargeFileWayCancel, "Cancel");
ZEL_RESOURCESTRING(SLargeFileWayRemember, "&Remember my choice");
ZEL_RESOURCESTRING(SLargeFileWayRememberHelp,
                   "Large files travel the chosen way from now on; Tools > Mail Settings changes it.");

} // namespace

TSealpostLargeFileWayForm::TSealpostLargeFileWayForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostLargeFileWayForm"));
    setWindowTitle(SLargeFileWayCaption.Text());
    setMinimumWidth(440);
    // The controls must exist before the next two steps, which use their pointers.
    MakeControls();
    LayOut();
    Connect();
}

void TSealpostLargeFileWayForm::MakeControls() {
    MessageLbl = new QLabel(this);
    MessageLbl->setObjectName(QStringLiteral("MessageLbl"));
    // Plain text keeps angle brackets in the message from being read as HTML.
    MessageLbl->setTextFormat(Qt::PlainText);
    MessageLbl->setWordWrap(true);
    RememberBox = new QCheckBox(SLargeFileWayRemember.Text(), this);
    RememberBox->setObjectName(QStringLiteral("RememberBox"));
    RememberBox->setAccessibleDescription(SLargeFileWayRememberHelp.Text());
    RememberBox->setChecked(true);
    PartsBtn = new QPushButton(SLargeFileWayParts.Text(), this);
    PartsBtn->setObjectName(QStringLiteral("PartsBtn"));
    // Parts need nothing set up: the safe answer to Enter.
    PartsBtn->setDefault(true);
    ShareBtn = new QPushButton(SLargeFileWayShare.Text(), this);
    ShareBtn->setObjectName(QStringLiteral("ShareBtn"));
    // An auto-default button takes Enter over while it has the focus; this leaves Enter with
    // PartsBtn.
    ShareBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(SLargeFileWayCancel.Text(), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    SetButtonModalResult(CancelBtn, mrCancel);
}

void TSealpostLargeFileWayForm::LayOut() {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(PartsBtn);
    buttons->addWidget(ShareBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MessageLbl);
    layout->addSpacing(6);
    layout->addWidget(RememberBox);
    layout->addLayout(buttons);
}

void TSealpostLargeFileWayForm::Connect() {
    connect(PartsBtn, &QPushButton::clicked, this, [this] { Choose(TLargeFileWay::Parts); });
    connect(ShareBtn, &QPushButton::clicked, this, [this] { Choose(TLargeFileWay::Share); });
}

void TSealpostLargeFileWayForm::SetMessage(const QString& text) {
    MessageLbl->setText(ZelLabelText(text));
}

void TSealpostLargeFileWayForm::Choose(TLargeFileWay way) {
    // Stored before done(), as AnswerLargeFileWay reads Way() once the modal loop has ended.
    FWay = way;
    done(mrOk);
}

void AnswerLargeFileWay(TLargeFileWayRequest& request, bool ownTaskBarButton) {
    std::optional<TLargeFileWay> way;
    {
        // The inner block destroys the form before the mail settings may open, which is why the
        // chosen way is held outside it.
        TSealpostLargeFileWayForm form;
        form.SetTaskBarButton(ownTaskBarButton);
        form.SetMessage(request.Text);
        form.RememberBox->setChecked(request.Remember);
        // Cancel leaves the request untouched, Remember included.
        if (form.ShowModal() != mrOk)
            return;
        way = form.Way();
        request.Remember = form.RememberBox->isChecked();
    }
    if (way == TLargeFileWay::Share && GetLargeFileSettings().ShareUrl.isEmpty()) {
        // Nowhere to upload yet: the user sets the share up, or nothing is chosen.
        ShowMailSettings(true);
        // The settings are read again, since ShowMailSettings does not report whether a share was
        // stored.
        if (GetLargeFileSettings().ShareUrl.isEmpty())
            return;
    }
    request.Way = way;
}
