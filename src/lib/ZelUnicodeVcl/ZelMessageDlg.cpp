#include "ZelMessageDlg.h"

#include "ZelApplication.h"
#include "ZelExceptions.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SMsgDlgWarning, "Warning");
ZEL_RESOURCESTRING(SMsgDlgError, "Error");
ZEL_RESOURCESTRING(SMsgDlgInformation, "Information");
ZEL_RESOURCESTRING(SMsgDlgConfirm, "Confirm");
ZEL_RESOURCESTRING(SMsgDlgYes, "&Yes");
ZEL_RESOURCESTRING(SMsgDlgNo, "&No");
ZEL_RESOURCESTRING(SMsgDlgOK, "&OK");
ZEL_RESOURCESTRING(SMsgDlgCancel, "&Cancel");
ZEL_RESOURCESTRING(SMsgDlgAbort, "&Abort");
ZEL_RESOURCESTRING(SMsgDlgRetry, "&Retry");
ZEL_RESOURCESTRING(SMsgDlgIgnore, "&Ignore");
ZEL_RESOURCESTRING(SMsgDlgAll, "&All");
ZEL_RESOURCESTRING(SMsgDlgNoToAll, "N&o to All");
ZEL_RESOURCESTRING(SMsgDlgYesToAll, "Yes to &All");
ZEL_RESOURCESTRING(SMsgDlgHelp, "&Help");
ZEL_RESOURCESTRING(SMsgDlgClose, "&Close");

struct TButtonInfo {
    TMsgDlgBtn Button;
    const ZelResString* Text;
    int Result;
};

// The order here is the order on screen, from left to right, whatever order the caller names the
// bits in. It also decides which button counts as the first one when a default is needed.
const TButtonInfo ButtonInfos[] = {
    {mbYes, &SMsgDlgYes, mrYes},
    {mbNo, &SMsgDlgNo, mrNo},
    {mbOK, &SMsgDlgOK, mrOk},
    {mbCancel, &SMsgDlgCancel, mrCancel},
    {mbAbort, &SMsgDlgAbort, mrAbort},
    {mbRetry, &SMsgDlgRetry, mrRetry},
    {mbIgnore, &SMsgDlgIgnore, mrIgnore},
    {mbAll, &SMsgDlgAll, mrAll},
    {mbNoToAll, &SMsgDlgNoToAll, mrNoToAll},
    {mbYesToAll, &SMsgDlgYesToAll, mrYesToAll},
    {mbHelp, &SMsgDlgHelp, mrNone},
    {mbClose, &SMsgDlgClose, mrClose},
};

QString TypeCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return SMsgDlgWarning;
    case mtError:
        return SMsgDlgError;
    case mtInformation:
        return SMsgDlgInformation;
    case mtConfirmation:
        return SMsgDlgConfirm;
    case mtCustom:
        break;
    }
    return Application().Title();
}

QStyle::StandardPixmap TypeIcon(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mtError:
        return QStyle::SP_MessageBoxCritical;
    case mtInformation:
        return QStyle::SP_MessageBoxInformation;
    case mtConfirmation:
        return QStyle::SP_MessageBoxQuestion;
    case mtCustom:
        break;
    }
    // SP_CustomBase stands for "no icon"; the constructor tests for it and leaves the icon label
    // out.
    return QStyle::SP_CustomBase;
}

// The message's label is never wider than this; longer lines wrap.
constexpr int KMaxTextWidth = 480;

} // namespace

QString ZelLabelText(const QString& text) {
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

int ZelCaptionWidth(const QWidget& window, const QString& caption) {
    // Caption bars mostly use a bold form of the desktop's font; their icon and buttons are
    // about as wide as the bar is high. Room for the icon and three buttons, and the frame.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = qMax(24, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    return QFontMetrics(font).horizontalAdvance(caption) + 4 * bar + 2 * 8;
}

QString MsgDlgButtonText(TMsgDlgBtn button) {
    for (const TButtonInfo& info : ButtonInfos)
        if (info.Button == button)
            return info.Text->Text();
    return QString();
}

TZelMessageForm::TZelMessageForm(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                 QWidget* parent, const QString& caption)
    : QDialog(parent), FMessage(message), FType(type) {
    setObjectName(QStringLiteral("ZelMessageDlg"));
    setProperty("zelMessage", message);
    setWindowTitle(caption.isEmpty() ? TypeCaption(type) : caption);
    MakeControls(buttons);
    LayOut();
}

void TZelMessageForm::MakeControls(TMsgDlgButtons buttons) {
    if (const QStyle::StandardPixmap icon = TypeIcon(FType); icon != QStyle::SP_CustomBase) {
        FIconLbl = new QLabel(this);
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        FIconLbl->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
        FIconLbl->setAlignment(Qt::AlignTop);
    }
    FMessageLbl = new QLabel(ZelLabelText(FMessage), this);
    FMessageLbl->setObjectName(QStringLiteral("Message"));
    FMessageLbl->setTextFormat(Qt::PlainText);
    FMessageLbl->setWordWrap(true);
    FMessageLbl->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QPushButton* defaultButton = nullptr;
    for (const TButtonInfo& info : ButtonInfos) {
        if (!(buttons & info.Button))
            continue;
        auto* button = new QPushButton(info.Text->Text(), this);
        button->setAutoDefault(false);
        if (info.Result != mrNone)
            SetButtonModalResult(button, info.Result);
        else
            button->setEnabled(false); // no help files on this platform
        FButtons << button;
        if (info.Button == mbOK || (info.Button == mbYes && !(buttons & mbOK)))
            defaultButton = button;
    }
    if (!defaultButton && !FButtons.isEmpty())
        defaultButton = qobject_cast<QPushButton*>(FButtons.first());
    if (defaultButton) {
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }

    if (buttons & mbCancel)
        FEscapeResult = mrCancel;
    else if (buttons & mbNo)
        FEscapeResult = mrNo;
    else if (FButtons.size() == 1)
        FEscapeResult = ButtonModalResult(FButtons.first());
}

void TZelMessageForm::LayOut() {
    auto* top = new QHBoxLayout;
    if (FIconLbl)
        top->addWidget(FIconLbl);
    top->addWidget(FMessageLbl, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QAbstractButton* button : std::as_const(FButtons))
        row->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // As wide as its longest line, up to the bound: a wrapped label alone would make a narrow
    // column of a sentence.
    int longest = 0;
    for (const QString& line : FMessageLbl->text().split(u'\n'))
        longest = qMax(longest, FMessageLbl->fontMetrics().horizontalAdvance(line));
    FMessageLbl->setMinimumWidth(qMin(qMax(FMessageLbl->sizeHint().width(), longest), KMaxTextWidth));
    // A short text under a long caption: the text takes the width the caption needs.
    layout->activate();
    if (const int missing = ZelCaptionWidth(*this, windowTitle()) - sizeHint().width(); missing > 0)
        FMessageLbl->setMinimumWidth(FMessageLbl->minimumWidth() + missing);
    layout->activate();
}

void TZelMessageForm::SetDefaultResult(int modalResult) {
    for (QAbstractButton* button : std::as_const(FButtons))
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            const bool chosen = ButtonModalResult(push) == modalResult;
            push->setDefault(chosen);
            if (chosen)
                push->setFocus();
        }
}

// The real handler calls QDialog::exec by its qualified name, so this override is not entered
// again.
int TZelMessageForm::exec() {
    return ZelShowModal(*this);
}

// QDialog brings Escape and the close box here. Closing with done() returns a modal result of this
// dialog's own; doing nothing for mrNone keeps it open until a button is pressed.
void TZelMessageForm::reject() {
    if (FEscapeResult != mrNone)
        done(FEscapeResult);
}

int ZelMessageDlgCaption(const QString& caption, const QString& message, TMsgDlgType type,
                         TMsgDlgButtons buttons) {
    TZelMessageForm form(message, type, buttons, Application().ActiveForm(), caption);
    return ZelShowModal(form);
}

int ZelMessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
    // The empty caption makes the constructor fall back to the title of the kind.
    return ZelMessageDlgCaption(QString(), message, type, buttons);
}

void ZelShowMessage(const QString& message) {
    ZelMessageDlgCaption(Application().Title(), message, mtCustom, mbOK);
}

bool ZelConfirm(const QString& message) {
    // No, Cancel and Escape all come out as false; Escape counts as Cancel because the mask holds
    // mbCancel.
    return ZelMessageDlg(message, mtConfirmation, mbYesNoCancel) == mrYes;
}

void ZelConfirmOrAbort(const QString& message) {
    if (!ZelConfirm(message))
        Abort();
}
