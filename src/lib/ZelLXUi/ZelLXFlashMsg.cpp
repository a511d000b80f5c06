#include "ZelLXFlashMsg.h"

#include "ZelLXVclUtils.h"
#include "ZelWindowPlacement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QThread>
#include <QWindow>

namespace {

constexpr int KDesignWidth = 216;
// How long a notice waits for the window system to expose it, and in what steps.
constexpr int KExposeWaitMs = 500;
constexpr int KExposeStepMs = 10;
// Room around the text.
constexpr int KMargin = 12;

QList<TZelFlashForm*> Notices;

} // namespace

TZelFlashForm::TZelFlashForm()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FPreviousActive(QApplication::activeWindow()) {
    setObjectName(QStringLiteral("ZelFlashForm"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    Notices.append(this);
    BeginWaitCursor();
    FTextLabel = new QLabel(this);
    FTextLabel->setObjectName(QStringLiteral("Text"));
    FTextLabel->setTextFormat(Qt::PlainText);
    FTextLabel->setAlignment(Qt::AlignCenter);
    const int height = QFontMetrics(FTextLabel->font()).height() + 2 * KMargin;
    setFixedSize(KDesignWidth, height);
    FTextLabel->setGeometry(rect());
}

TZelFlashForm::~TZelFlashForm() {
    const bool wasActive = QApplication::activeWindow() == this;
    EndWaitCursor();
    Notices.removeOne(this);
    if (wasActive && FPreviousActive) {
        hide();
        FPreviousActive->activateWindow();
        // As on showing: known at once, the window system follows.
        QApplication::setActiveWindow(FPreviousActive);
    }
}

void TZelFlashForm::SetText(const QString& text) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    const int textWidth = QFontMetrics(FTextLabel->font()).horizontalAdvance(text) + 2 * KMargin;
    if (textWidth > width()) {
        // Grows about its centre, so it stays over the window it was placed over.
        const int left = x() - (textWidth - width()) / 2;
        setFixedWidth(textWidth);
        FTextLabel->setGeometry(rect());
        if (isVisible())
            move(left, y());
    }
    setWindowTitle(text);
    FTextLabel->setText(text);
    ForceFrameRepaint();
}

void TZelFlashForm::PlaceOverPreviousActive() {
    QWidget* over = FPreviousActive && FPreviousActive->isVisible() ? FPreviousActive->window() : nullptr;
    ZelPlaceWindowOver(*this, over);
    // Kept above that window by the window system.
    winId();
    if (over && windowHandle()) {
        over->winId();
        windowHandle()->setTransientParent(over->windowHandle());
    }
}

void TZelFlashForm::ForceFrameRepaint() {
    if (!isVisible())
        return;
    // A window the window system has not exposed yet cannot be painted, and its answer (the
    // window mapped, exposed) is read only while events run: Qt reads no window-system event
    // alone. So events run here until the notice is exposed, for a moment at most, user input
    // and sockets left queued; once it is, the notice is painted at once and nothing else runs
    // while the caller goes on blocking.
    const QDeadlineTimer deadline(KExposeWaitMs);
    while (!(windowHandle() && windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(
            QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers, KExposeStepMs);
    repaint();
}

std::unique_ptr<TFlashObject> FlashMessage(const QString& text) {
    auto form = std::make_unique<TZelFlashForm>();
    form->SetText(text);
    form->PlaceOverPreviousActive();
    form->show();
    // Like any window that shows, the notice becomes the active one; freeing it gives the
    // activation back to the window that had it.
    form->activateWindow();
    // The window system's answer is read only when the caller's loop runs again; the program's
    // windows take the notice for the active one at once.
    QApplication::setActiveWindow(form.get());
    form->ForceFrameRepaint();
    return form;
}

int FlashNoticeCount() {
    return int(Notices.size());
}
