/*
 * Holds the program-wide state behind one object that is created on first use. An exception from
 * another thread goes to the thread routine if one is set, otherwise down the ordinary path, which
 * ends in a plain error box when no routine is installed there either. Title and cursor changes
 * are passed straight on to Qt.
 */
#include "ZelApplication.h"

#include "ZelExceptions.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

TZelApplication& Application() {
    static TZelApplication application;
    return application;
}

QString TZelApplication::Title() const {
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

void TZelApplication::SetTitle(const QString& title) {
    QGuiApplication::setApplicationDisplayName(title);
}

QWidget* TZelApplication::ActiveForm() const {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    QWidget* active = QApplication::activeWindow();
    if (active && active->windowType() != Qt::Tool && active->windowType() != Qt::Popup &&
        active->windowType() != Qt::ToolTip)
        return active;
    return MainFormShown() ? FMainForm.data() : nullptr;
}

void TZelApplication::ShowException(const std::exception& e) {
    // EAbort ends an operation silently, so it is tested before an installed routine can see it.
    if (dynamic_cast<const EAbort*>(&e))
        return;
    if (FOnShowException) {
        FOnShowException(e);
        return;
    }
    // The program's own exceptions carry a QString; for others the bytes of what() are read as
    // UTF-8.
    const auto* own = dynamic_cast<const Exception*>(&e);
    const QString message = own ? own->Message() : QString::fromUtf8(e.what());
    ZelMessageDlgCaption(Title(), message, mtError, mbOK);
}

void TZelApplication::ShowThreadException(const std::exception& e, const TZelThreadInfo& thread) {
    if (dynamic_cast<const EAbort*>(&e))
        return;
    if (FOnShowThreadException) {
        FOnShowThreadException(e, thread);
        return;
    }
    ShowException(e);
}

void TZelApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::exit(0);
}

namespace {
// Qt stacks override cursors. This flag keeps at most one entry of ours there: going from arrow to
// wait to cross and back to arrow runs set, change and restore once each.
bool OverrideCursorSet = false;
} // namespace

void TZelApplication::SetScreenCursor(Qt::CursorShape cursor) {
    FScreenCursor = cursor;
    if (cursor == Qt::ArrowCursor) {
        if (OverrideCursorSet)
            QGuiApplication::restoreOverrideCursor();
        OverrideCursorSet = false;
    } else if (OverrideCursorSet) {
        QGuiApplication::changeOverrideCursor(QCursor(cursor));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(cursor));
        OverrideCursorSet = true;
    }
}
