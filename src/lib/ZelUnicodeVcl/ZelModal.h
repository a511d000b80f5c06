#pragma once

// The modal seam: every modal showing of a form or a message box goes through here.
//
//   int result = ZelShowModal(dialog);       // forms: instead of dialog.exec()
//   int answer = ZelMessageDlg(text, ...);   // message boxes (ZelMessageDlg.h) use it too
//
// ZelShowModal places a dialog that did not place itself over the window it belongs to
// (ZelWindowPlacement.h) and hands it to the installed IZelModalHandler. The program's handler runs
// the real modal loop (QDialog::exec). Tests install a TZelModalScript (ZelModalScript.h,
// with its GoogleTest form in ZelModalTestScript.h): it receives each created dialog, finds
// the step the test wrote for it by class or object name, lets that step set controls and
// press buttons, and returns the result the step picked; a dialog no step expects fails the
// test with its caption and text. A handler is installed for a scope with
// TZelModalHandlerScope (RAII): the previous one comes back when the scope ends, so tests
// stay independent of each other.
//
// Results are modal results (TModalResult); a dialog closed by Escape or its close box gives
// mrCancel (TZelFormLX and the message dialog map QDialog's reject to it).

#include <QString>

class QDialog;
class QAbstractButton;

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11,
};

// Shows dialogs modally and returns their modal results.
class IZelModalHandler {
public:
    virtual ~IZelModalHandler() = default;
    virtual int ShowModal(QDialog& dialog) = 0;
};

// Shows the dialog modally through the installed handler; returns its modal result.
int ZelShowModal(QDialog& dialog);

// The installed handler (the real modal loop unless a scope installed another).
IZelModalHandler& ZelModalHandler();

// Installs a handler for its own lifetime and restores the previous one afterwards.
class TZelModalHandlerScope {
public:
    explicit TZelModalHandlerScope(IZelModalHandler& handler);
    ~TZelModalHandlerScope();
    TZelModalHandlerScope(const TZelModalHandlerScope&) = delete;
    TZelModalHandlerScope& operator=(const TZelModalHandlerScope&) = delete;

private:
    IZelModalHandler* FPrevious;
    IZelModalHandler* FInstalled;
};

// Gives a button a modal result: clicking it closes its dialog with that result. Buttons of
// forms and message dialogs carry it, so scripts can press "the Yes button" by result.
void SetButtonModalResult(QAbstractButton* button, int modalResult);
int ButtonModalResult(const QAbstractButton* button);

// Helpers for scripts (and for code that drives a dialog itself).
// The button whose text (without "&" accelerators) is `caption`, or nullptr.
QAbstractButton* FindDialogButton(QDialog& dialog, const QString& caption);
// The enabled button that carries this modal result, or nullptr.
QAbstractButton* FindDialogButton(QDialog& dialog, int modalResult);
// Clicks the button named `caption` and returns the dialog's result afterwards. Raises
// EZelInternalError when the dialog has no such enabled button.
int ZelPressButton(QDialog& dialog, const QString& caption);
// Clicks the button that carries the modal result and returns the dialog's result afterwards.
int ZelPressResult(QDialog& dialog, int modalResult);
// The text a person reads in the dialog: the message of a message dialog, else its labels.
QString ZelDialogText(const QDialog& dialog);
