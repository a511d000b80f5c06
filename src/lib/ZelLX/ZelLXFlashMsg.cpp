#include "ZelLXFlashMsg.h"

#include "ZelLXVclUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QThread>

namespace {

constexpr int KDesignWidth = 216;
// Only the caption bar is meant to show; window systems treat a window without any client
// area as not shown at all (it is never mapped nor activated), so one pixel remains.
constexpr int KClientHeight = 1;

QList<TZelFlashForm*> Notices;

} // namespace

TZelFlashForm::TZelFlashForm()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FPreviousActive(QApplication::activeWindow()) {
    setObjectName(QStringLiteral("ZelFlashForm"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    Notices.append(this);
    BeginWaitCursor();
    setFixedHeight(KClientHeight);
    resize(KDesignWidth, KClientHeight);
}

TZelFlashForm::~TZelFlashForm() {
    const bool wasActive = QApplication::activeWindow() == this;
    EndWaitCursor();
    Notices.removeOne(this);
    if (wasActive && FPreviousActive) {
        hide();
        FPreviousActive->activateWindow();
    }
}

void TZelFlashForm::SetText(const QString& text) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text);
    if (textWidth > width())
        setFixedWidth(textWidth);
    setWindowTitle(text);
    ForceFrameRepaint();
}

void TZelFlashForm::ForceFrameRepaint() {
    if (!isVisible())
        return;
    // The caption bar is the window system's: let it take the new title and size now, while
    // the caller goes on blocking. User input stays queued until the caller's loop runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

std::unique_ptr<TFlashObject> FlashMessage(const QString& text) {
    auto form = std::make_unique<TZelFlashForm>();
    form->SetText(text);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form->move(area.center() - QPoint(form->width() / 2, 0));
    }
    form->show();
    // Like any window that shows, the notice becomes the active one; freeing it gives the
    // activation back to the window that had it.
    form->activateWindow();
    form->ForceFrameRepaint();
    return form;
}

int FlashNoticeCount() {
    return int(Notices.size());
}
