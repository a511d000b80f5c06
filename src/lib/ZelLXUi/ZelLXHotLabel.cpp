/*
 * Makes a QLabel act as a link for mouse, keyboard and assistive technology. A left release, Enter
 * or Space and the accessible press action all end in Click(), which emits Clicked() and then
 * hands a non-empty web link to SafeOpenURL(). Enter and leave events swap colour and cursor, with
 * FHot marking that saved values wait to be restored.
 */
#include "ZelLXHotLabel.h"

#include "ZelLXSafeWinInet.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

// What assistive technology sees: a link named by its text, described by its hint, with a
// press action.
class TZelHotLabelAccessible : public QAccessibleWidget {
public:
    explicit TZelHotLabelAccessible(TZelHotLabel* label) : QAccessibleWidget(label, QAccessible::Link) {
        addControllingSignal(QStringLiteral("Clicked()"));
    }
    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const TZelHotLabel*>(widget());
        QString result = QAccessibleWidget::text(t);
        // A name the base class finds, such as one set with setAccessibleName(), wins over the
        // label's text.
        if (result.isEmpty() && t == QAccessible::Name)
            result = label->text();
        return result;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<TZelHotLabel*>(widget())->Click();
    }
};

QAccessibleInterface* HotLabelAccessibleFactory(const QString& className, QObject* object) {
    // Qt asks installed factories by class name, and null lets it try others; the widget check
    // must come before the static cast.
    if (className == QLatin1String("TZelHotLabel") && object && object->isWidgetType())
        return new TZelHotLabelAccessible(static_cast<TZelHotLabel*>(object));
    return nullptr;
}

} // namespace

TZelHotLabel::TZelHotLabel(QWidget* parent) : QLabel(parent) {
    // The static initialiser runs once per process, so further labels do not install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(HotLabelAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
}

QColor TZelHotLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TZelHotLabel::SetFontColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TZelHotLabel::MouseEnter() {
    // A second enter without a leave must not save again: it would store the hot colour as the
    // label's own, and leaving would restore blue.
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
    // Handlers run before the link is read, so a directly connected one can still change it with
    // SetWebLink(), but must not delete the label.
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
    // Dragging off the label before releasing the button cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}

void TZelHotLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Keypad Enter carries KeypadModifier, so that one is let through; Ctrl+Enter and the like
        // go to QLabel.
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        event->accept();
        Click();
        return;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void TZelHotLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
