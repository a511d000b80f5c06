/*
 * Keeps a stack of screen cursors, shows exceptions, opens files through the desktop shell and
 * reports modifier keys. ShellOpenFile() adds the active form, ShellOpenFileEx() the verb "open",
 * and WideShellExecute() passes the code from ZelShellExecute() to CheckShellExecute(), which
 * turns failures into EShellOpenError. CursorStack is shared by all callers and has no lock, so
 * the cursor functions must be called from one thread.
 */
#include "ZelLXVclUtils.h"

#include "ZelApplication.h"
#include "ZelShellOpen.h"

#include <QGuiApplication>

#include <vector>

namespace {

ZEL_RESOURCESTRING(SShellOutOfResources, "The operating system is out of memory or resources.");
ZEL_RESOURCESTRING(SShellFileNotFound, "The specified file was not found.");
ZEL_RESOURCESTRING(SShellPathNotFound, "The specified path was not found.");
ZEL_RESOURCESTRING(SShellAccessDenied, "The operating system denied access to the specified file.");
ZEL_RESOURCESTRING(SShellOutOfMemory, "There was not enough memory to complete the operation.");
ZEL_RESOURCESTRING(SShellBadFormat,
                   "The .exe file is invalid (non-Microsoft Win32® .exe or error in .exe image).");
ZEL_RESOURCESTRING(SShellShare, "A sharing violation occurred.");
ZEL_RESOURCESTRING(SShellAssocIncomplete, "The file name association is incomplete or invalid.");
ZEL_RESOURCESTRING(SShellDdeTimeout,
                   "The DDE transaction could not be completed because the request timed out.");
ZEL_RESOURCESTRING(SShellDdeFail, "The DDE transaction failed.");
ZEL_RESOURCESTRING(SShellDdeBusy,
                   "The Dynamic Data Exchange (DDE) transaction could not be completed because "
                   "other DDE transactions were being processed.");
ZEL_RESOURCESTRING(SShellNotPrintable, "The specified file is not printable.");
ZEL_RESOURCESTRING(SShellNoAssoc, "There is no application associated with the given file name extension.");
ZEL_RESOURCESTRING(SShellDllNotFound, "The specified dynamic-link library (DLL) was not found.");
ZEL_RESOURCESTRING(SShellReturnedCode, "ShellExecute() returned code %d for \"%s\".");
ZEL_RESOURCESTRING(SShellVerbAndFile, "  (\"%s\", \"%s\")");

// Holds the cursors to go back to, not the one now showing.
std::vector<Qt::CursorShape> CursorStack;

// Null means the code has no text of its own, and the caller then falls back on a message with the
// number. The pointers refer to static strings and are not to be freed.
const ZelResString* ShellMessage(int code, const QString& verb) {
    switch (code) {
    case 0:
        return &SShellOutOfResources;
    case 2:
        return &SShellFileNotFound;
    case 3:
        return &SShellPathNotFound;
    case 5:
        return &SShellAccessDenied;
    case 8:
        return &SShellOutOfMemory;
    case 11:
        return &SShellBadFormat;
    case 26:
        return &SShellShare;
    case 27:
        return &SShellAssocIncomplete;
    case 28:
        return &SShellDdeTimeout;
    case 29:
        return &SShellDdeFail;
    case 30:
        return &SShellDdeBusy;
    case 31:
        // Code 31 depends on the verb: "print" in any letter case gives the not-printable message,
        // any other verb the missing association.
        return verb.compare(QLatin1String("print"), Qt::CaseInsensitive) == 0 ? &SShellNotPrintable
                                                                              : &SShellNoAssoc;
    case 32:
        return &SShellDllNotFound;
    default:
        return nullptr;
    }
}

} // namespace

void BeginCursorEx(Qt::CursorShape cursor) {
    // The old cursor must be saved before the new one is set. From an arrow, beginning wait and
    // then cross stacks arrow and wait; the two ends show wait, then arrow.
    CursorStack.push_back(Application().ScreenCursor());
    Application().SetScreenCursor(cursor);
}

void EndCursorEx() {
    // An end without a matching begin finds the stack empty and sets the arrow.
    Qt::CursorShape cursor = Qt::ArrowCursor;
    if (!CursorStack.empty()) {
        cursor = CursorStack.back();
        CursorStack.pop_back();
    }
    Application().SetScreenCursor(cursor);
}

void BeginWaitCursor() {
    BeginCursorEx(Qt::WaitCursor);
}

void EndWaitCursor() {
    EndCursorEx();
}

int CursorStackDepth() {
    return int(CursorStack.size());
}

void SafeShowException(const std::exception* e) {
    try {
        if (e) {
            Application().ShowException(*e);
            return;
        }
        // With a null argument the exception being handled is shown instead, so such a call
        // belongs inside a catch block; elsewhere there is none and nothing happens.
        const std::exception_ptr current = std::current_exception();
        if (!current)
            return;
        // Rethrowing is the way to get at the object behind an exception_ptr. One not derived from
        // std::exception falls to the outer handler and is not shown.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& handled) {
            Application().ShowException(handled);
        }
    } catch (...) {
        // Showing an exception must not raise another one.
    }
}

void CheckShellExecute(int code, const QString& verb, const QString& fileName) {
    const QString suffix = Format(SShellVerbAndFile, {verb, fileName});
    // The table is asked before the success test because 32 is still a failure. Code 2 throws the
    // file-not-found text plus verb and file name, 33 returns quietly, and 1, which has no text,
    // reaches the last line and is reported by number.
    if (const ZelResString* message = ShellMessage(code, verb))
        throw EShellOpenError(message->Text() + suffix, code);
    if (code > 32)
        return;
    throw EShellOpenError(Format(SShellReturnedCode, {code, fileName}) + suffix, code);
}

void WideShellExecute(QWidget* /*ownerWindow*/, const QString& verb, const QString& fileName,
                      const QString& parameters, const QString& directory, int /*showCommand*/) {
    CheckShellExecute(ZelShellExecute(verb, fileName, parameters, directory), verb, fileName);
}

void ShellOpenFileEx(QWidget* ownerWindow, const QString& fileName, const QString& parameters,
                     const QString& directory, int showCommand) {
    WideShellExecute(ownerWindow, QStringLiteral("open"), fileName, parameters, directory, showCommand);
}

void ShellOpenFile(const QString& fileName, const QString& parameters, const QString& directory,
                   int showCommand) {
    ShellOpenFileEx(Application().ActiveForm(), fileName, parameters, directory, showCommand);
}

bool KeyIsDown(int key) {
    // Querying the keyboard needs a GUI application; with none, or only a QCoreApplication, each
    // key counts as up.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // Asks for the state at this moment, not the one that came with the last event handled.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    switch (key) {
    case Qt::Key_Shift:
        return mods & Qt::ShiftModifier;
    case Qt::Key_Control:
        return mods & Qt::ControlModifier;
    case Qt::Key_Alt:
        return mods & Qt::AltModifier;
    case Qt::Key_Meta:
        return mods & Qt::MetaModifier;
    // Only the four modifiers can be told: Qt::Key_A gives false even while it is held.
    default:
        return false;
    }
}
