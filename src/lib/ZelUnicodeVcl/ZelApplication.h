#pragma once

// The application object: title, main form, active form, the routine that shows exceptions,
// and the screen cursor. One per program, reached through Application().

#include "ZelSystemInfo.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class TZelApplication {
public:
    using TShowExceptionProc = std::function<void(const std::exception&)>;

    // The program's title (the application display name): window captions and plain boxes.
    QString Title() const;
    void SetTitle(const QString& title);

    // The main form; closing it ends the program.
    QWidget* MainForm() const { return FMainForm; }
    void SetMainForm(QWidget* form) { FMainForm = form; }
    // Whether the main form is on the screen; a program serving automation keeps it hidden,
    // and its dialogs then need taskbar buttons of their own.
    bool MainFormShown() const { return FMainForm && FMainForm->isVisible(); }

    // The form the user works in: the active modal dialog, else the active window (busy
    // notices and other tool windows excepted), else the main form when it is shown. Dialogs
    // are owned by it.
    QWidget* ActiveForm() const;

    // The routine that shows an exception; the exception dialog installs itself here. Unset,
    // ShowException shows a plain error box with the message.
    const TShowExceptionProc& OnShowException() const { return FOnShowException; }
    void SetOnShowException(TShowExceptionProc proc) { FOnShowException = std::move(proc); }
    void ShowException(const std::exception& e);
    // The routine that shows an exception handed over from another thread; unset, the
    // exception goes to ShowException.
    using TShowThreadExceptionProc = std::function<void(const std::exception&, const TZelThreadInfo&)>;
    void SetOnShowThreadException(TShowThreadExceptionProc proc) { FOnShowThreadException = std::move(proc); }
    void ShowThreadException(const std::exception& e, const TZelThreadInfo& thread);

    // Ends the program: leaves the event loop (the main form has closed).
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The screen cursor: Qt::ArrowCursor is the default (no override cursor).
    Qt::CursorShape ScreenCursor() const { return FScreenCursor; }
    void SetScreenCursor(Qt::CursorShape cursor);

private:
    QPointer<QWidget> FMainForm;
    TShowExceptionProc FOnShowException;
    TShowThreadExceptionProc FOnShowThreadException;
    bool FTerminated = false;
    Qt::CursorShape FScreenCursor = Qt::ArrowCursor;
};

TZelApplication& Application();
