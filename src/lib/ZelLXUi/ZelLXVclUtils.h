#pragma once

// The cursor stack, showing an exception without ending the current loop, and opening
// documents through the desktop shell with readable errors.

#include "ZelExceptions.h"

#include <QString>

#include <exception>

class QWidget;

// The cursor stack: each Begin pushes the screen cursor and sets another; each End pops the
// saved one and sets it (the default cursor when the stack is empty).
void BeginWaitCursor();
void EndWaitCursor();
void BeginCursorEx(Qt::CursorShape cursor);
void EndCursorEx();
// The number of unfinished Begin calls.
int CursorStackDepth();

// Shows an exception (the one being handled when none is given) through the application's
// show-exception routine, else in a plain error box; the silent abort shows nothing. Never
// raises, so a loop can report one failed item and go on with the next.
void SafeShowException(const std::exception* e = nullptr);

// The shell could not open a document; ErrorCode is the shell's result code.
class EShellOpenError : public Exception {
public:
    EShellOpenError(const QString& message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EShellOpenError"); }

private:
    int FErrorCode;
};

// Show commands of the shell.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5 };

// Raises EShellOpenError unless `code` (a shell result) is a success (above 32).
void CheckShellExecute(int code, const QString& verb, const QString& fileName);
// Performs the verb on the file through the desktop shell, then CheckShellExecute.
void WideShellExecute(QWidget* ownerWindow, const QString& verb, const QString& fileName,
                      const QString& parameters, const QString& directory, int showCommand);
// WideShellExecute with the verb "open".
void ShellOpenFileEx(QWidget* ownerWindow, const QString& fileName, const QString& parameters,
                     const QString& directory, int showCommand);
// ShellOpenFileEx from the application's active form.
void ShellOpenFile(const QString& fileName, const QString& parameters = QString(),
                   const QString& directory = QString(), int showCommand = SW_SHOWNORMAL);

// Whether the key (a Qt::Key of Shift, Control, Alt or Meta) is held down now.
bool KeyIsDown(int key);
