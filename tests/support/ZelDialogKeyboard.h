#pragma once

// Checks a dialog for someone who works without a mouse or with a screen reader: every control
// that takes the focus has an accessible name; every button, group, tab and field label has an
// access key, no two alike; every input field is named by a label that leads to it; Tab reaches
// every enabled control; and there is a default button for Enter. Only test programs include
// this header. The dialog must be shown (the modal script shows it before its step runs).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

namespace ZelDialogKeyboard {

inline QString Describe(const QWidget* widget) {
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget->objectName();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

inline QChar Key(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// The controls of the dialog's current page that Tab should reach.
inline QList<QWidget*> FocusControls(QDialog& dialog) {
    QList<QWidget*> controls;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (widget->window() != &dialog || !widget->isVisibleTo(&dialog) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
            continue;
        controls << widget;
    }
    return controls;
}

// Every caption that carries an access key: what a person sees on the current page.
inline QList<QPair<QString, QString>> KeyCaptions(QDialog& dialog) {
    QList<QPair<QString, QString>> captions;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (widget->window() != &dialog || !widget->isVisibleTo(&dialog))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->text().isEmpty() && !qobject_cast<QTabBar*>(button->parentWidget()))
                captions.append({Describe(button), button->text()});
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->buddy() && !label->text().isEmpty())
                captions.append({Describe(label), label->text()});
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            if (!group->title().isEmpty())
                captions.append({Describe(group), group->title()});
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    captions.append({Describe(tabs) + QStringLiteral(" tab %1").arg(i), tabs->tabText(i)});
        }
    }
    return captions;
}

inline bool IsInputField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget);
}

inline void PressKey(int key) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

inline void Activate(QDialog& dialog) {
    dialog.activateWindow();
    for (int i = 0; i < 50 && QApplication::activeWindow() != &dialog; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Faults found on the dialog's current page; empty when there are none.
inline QStringList Faults(QDialog& dialog) {
    QStringList faults;
    const QList<QWidget*> controls = FocusControls(dialog);

    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            faults << Describe(control) + QStringLiteral(": no accessible name");
    }

    QMap<QChar, QString> keys;
    for (const auto& [who, caption] : KeyCaptions(dialog)) {
        const QChar key = Key(caption);
        if (key.isNull())
            faults << who + QStringLiteral(": no access key in \"%1\"").arg(caption);
        else if (keys.contains(key))
            faults << who + QStringLiteral(": access key '%1' also used by %2").arg(key).arg(keys[key]);
        else
            keys.insert(key, who);
    }

    QSet<QWidget*> buddies;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->buddy() && label->isVisibleTo(&dialog))
            buddies << label->buddy();
    for (QWidget* control : controls)
        if (IsInputField(control) && !buddies.contains(control) && control->accessibleName().isEmpty())
            faults << Describe(control) + QStringLiteral(": no label leads to it");

    if (!controls.isEmpty()) {
        Activate(dialog);
        controls.first()->setFocus(Qt::TabFocusReason);
        QSet<QWidget*> reached;
        for (int i = 0; i < 2 * controls.size() + 2; ++i) {
            if (QWidget* focus = QApplication::focusWidget())
                reached << focus;
            PressKey(Qt::Key_Tab);
        }
        // Tab enters a group of radio buttons at its checked one; the arrow keys move inside.
        auto inReachedRadioGroup = [&](QWidget* control) {
            auto* radio = qobject_cast<QRadioButton*>(control);
            if (!radio || !radio->autoExclusive())
                return false;
            for (QWidget* other : reached)
                if (qobject_cast<QRadioButton*>(other) && other->parentWidget() == radio->parentWidget())
                    return true;
            return false;
        };
        for (QWidget* control : controls)
            if (!reached.contains(control) && !inReachedRadioGroup(control))
                faults << Describe(control) + QStringLiteral(": Tab never reaches it");
    }

    int defaults = 0;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisibleTo(&dialog))
            ++defaults;
    if (defaults != 1)
        faults << QStringLiteral("%1 default buttons instead of one").arg(defaults);
    return faults;
}

} // namespace ZelDialogKeyboard
