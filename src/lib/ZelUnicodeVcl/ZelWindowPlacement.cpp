#include "ZelWindowPlacement.h"

#include "ZelApplication.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

QWidget* ZelWindowOwner(const QWidget& window) {
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : Application().ActiveForm();
    if (owner == &window || (owner && !owner->isVisible()))
        return nullptr;
    return owner;
}

void ZelPlaceWindowOver(QWidget& window, const QWidget* owner) {
    // Pending layout changes first: a layout of fixed size sets the window's size.
    if (QLayout* layout = window.layout())
        layout->activate();
    if (!window.testAttribute(Qt::WA_Resized)) {
        // The size showing would give it; showing still adjusts as it would have.
        window.adjustSize();
        window.setAttribute(Qt::WA_Resized, false);
    }
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame the window system will add, as far as it tells before the window shows.
    window.winId();
    const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    QRect placed(QPoint(0, 0), window.size().grownBy(frame));
    placed.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    placed.moveLeft(qBound(area.left(), placed.left(), qMax(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(qBound(area.top(), placed.top(), qMax(area.top(), area.bottom() + 1 - placed.height())));
    window.move(placed.topLeft());
}

void ZelPlaceNewWindow(QWidget& window) {
    if (!window.isWindow() || window.isVisible() || window.testAttribute(Qt::WA_Moved))
        return;
    ZelPlaceWindowOver(window, ZelWindowOwner(window));
}
