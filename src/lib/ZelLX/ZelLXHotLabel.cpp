#include "ZelLXHotLabel.h"

#include "ZelLXSafeWinInet.h"

#include <QMouseEvent>

TZelHotLabel::TZelHotLabel(QWidget* parent) : QLabel(parent) {}

QColor TZelHotLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TZelHotLabel::SetFontColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TZelHotLabel::MouseEnter() {
    // The guard keeps a second entry from saving the hot colour as the label's own, which would
    // leave the label blue after the mouse has gone. The signal is emitted either way.
    if (!FHot) {
        FHot = true;
        FSavedColor = FontColor();
        FSavedCursor = cursor();
        SetFontColor(FHotColor);
        setCursor(FHotCursor);
    }
    emit MouseEntered();
}

void TZelHotLabel::MouseLeave() {
    if (FHot) {
        FHot = false;
        SetFontColor(FSavedColor);
        setCursor(FSavedCursor);
    }
    emit MouseLeft();
}

void TZelHotLabel::Click() {
    // The link is read after the handlers have run, so a directly connected handler can still
    // change it, but must not delete the label.
    emit Clicked();
    if (!FWebLink.isEmpty())
        SafeOpenURL(FWebLink);
}

void TZelHotLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    MouseEnter();
}

void TZelHotLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    MouseLeave();
}

void TZelHotLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Releasing outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}
