#include "ZelLXForms.h"

#include "ZelApplication.h"
#include "ZelExceptions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWindow>

namespace {

ZEL_RESOURCESTRING(SNoTaskBarButtonForChild,
                   "A MDI child or a parented form can not have its own task bar button.");

QList<TZelFormLX*> FormsWithButtons;
bool CloseRequested = false;

} // namespace

TZelFormLX::TZelFormLX(QWidget* parent) : QDialog(parent) {}

TZelFormLX::~TZelFormLX() {
    LeaveTaskBarList();
}

QList<TZelFormLX*> TZelFormLX::TaskBarForms() {
    return FormsWithButtons;
}

bool TZelFormLX::MainFormCloseRequested() {
    return CloseRequested;
}

bool TZelFormLX::IsMainForm() const {
    return Application().MainForm() == this;
}

void TZelFormLX::SetTaskBarButton(bool value) {
    if (value == FTaskBarButton)
        return;
    if (value && !isWindow())
        throw EZelGeneralError(SNoTaskBarButtonForChild.Text());
    if (FTaskBarButton)
        LeaveTaskBarList();
    FTaskBarButton = value;
    if (value)
        FormsWithButtons.append(this);
    // A visible window takes its new owner at once.
    if (isVisible() && windowHandle()) {
        QWidget* owner = value ? nullptr : Application().ActiveForm();
        windowHandle()->setTransientParent(owner && owner != this ? owner->windowHandle() : nullptr);
    }
}

void TZelFormLX::LeaveTaskBarList() {
    if (!FormsWithButtons.removeOne(this))
        return;
    FTaskBarButton = false;
    if (CloseRequested && FormsWithButtons.size() == 1) {
        if (auto* main = qobject_cast<TZelFormLX*>(Application().MainForm());
            main && FormsWithButtons.first() == main) {
            CloseRequested = false;
            main->close();
        }
    }
}

void TZelFormLX::setVisible(bool visible) {
    if (visible && isWindow() && !isVisible()) {
        // Make the native window now, so that its owner is set before it is mapped: none for a
        // form with its own button, else the active form (a parent widget keeps its role).
        winId();
        if (QWindow* window = windowHandle()) {
            if (FTaskBarButton) {
                window->setTransientParent(nullptr);
            } else if (!parentWidget()) {
                QWidget* owner = Application().ActiveForm();
                if (owner && owner != this && owner->isVisible()) {
                    owner->winId();
                    window->setTransientParent(owner->windowHandle());
                }
            }
        }
    }
    QDialog::setVisible(visible);
}

void TZelFormLX::reject() {
    if (IsMainForm())
        close();
    else
        done(mrCancel);
}

void TZelFormLX::closeEvent(QCloseEvent* event) {
    if (!CanClose()) {
        event->ignore();
        return;
    }
    if (IsMainForm()) {
        if (FTaskBarButton && FormsWithButtons.size() >= 2) {
            // Other windows with their own buttons remain: hide until the last one is gone.
            event->ignore();
            CloseRequested = true;
            hide();
            return;
        }
        event->accept();
        QDialog::closeEvent(event);
        Application().Terminate();
        return;
    }
    QDialog::closeEvent(event);
}

void TZelFormLX::keyPressEvent(QKeyEvent* event) {
    if (HandleEditingShortcut(event))
        return;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && IsMainForm()) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TZelFormLX::HandleEditingShortcut(QKeyEvent* event) {
    if (event->modifiers() != Qt::ControlModifier)
        return false;
    QWidget* focus = focusWidget();
    if (!focus)
        return false;
    switch (event->key()) {
    case Qt::Key_X:
        return QMetaObject::invokeMethod(focus, "cut");
    case Qt::Key_C:
        return QMetaObject::invokeMethod(focus, "copy");
    case Qt::Key_V:
        return QMetaObject::invokeMethod(focus, "paste");
    case Qt::Key_Z: {
        bool available = false;
        if (auto* edit = qobject_cast<QLineEdit*>(focus))
            available = edit->isUndoAvailable();
        else if (auto* text = qobject_cast<QPlainTextEdit*>(focus))
            available = text->document()->isUndoAvailable();
        else if (auto* rich = qobject_cast<QTextEdit*>(focus))
            available = rich->document()->isUndoAvailable();
        return available && QMetaObject::invokeMethod(focus, "undo");
    }
    case Qt::Key_A:
        if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->lineEdit()) {
            combo->lineEdit()->selectAll();
            return true;
        }
        if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
            qobject_cast<QTextEdit*>(focus))
            return QMetaObject::invokeMethod(focus, "selectAll");
        return false;
    default:
        return false;
    }
}

bool TZelFormLX::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowBlocked:
        FBlocked = true;
        break;
    case QEvent::WindowUnblocked:
        FBlocked = false;
        break;
    case QEvent::WindowActivate:
        // Activated while another window of the program is modal: bring that one forward.
        if (FBlocked) {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
                modal->raise();
                modal->activateWindow();
            }
        }
        break;
    default:
        break;
    }
    return QDialog::event(event);
}
