#pragma once

// TZelFormLX: the base of the program's forms, the main window and the dialogs alike.
//
// It is a QDialog so that one class serves both roles: dialogs run modally through the modal
// seam (exec() and ShowModal() both go there), and the main window is the same kind of
// top-level window shown with show(); as main form (Application().SetMainForm) it ignores
// Escape and ends the program when it closes.
//
// TaskBarButton: a form with a task-bar button of its own is a parentless top-level window
// with no owner, so it can be found in the task bar even while the main window is hidden
// (opened from the command line or by automation). Other forms are owned by the active form
// when they show (their window is transient for it). While the main form has its own button
// and other forms with buttons are open, closing the main form only hides it; when the last
// of the others goes away, the main form closes and the program ends.
//
// Every form takes Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+Z and Ctrl+A that its focused control leaves
// unhandled, and brings the application's modal dialog forward when activated while blocked.

#include "ZelModal.h"

#include <QDialog>

class QAbstractButton;

class TZelFormLX : public QDialog {
    Q_OBJECT
public:
    explicit TZelFormLX(QWidget* parent = nullptr);
    ~TZelFormLX() override;

    bool TaskBarButton() const { return FTaskBarButton; }
    // Raises EZelGeneralError for a form placed inside another widget.
    void SetTaskBarButton(bool value);

    // Shows the form modally through the modal seam; returns the modal result.
    int ShowModal() { return ZelShowModal(*this); }
    int exec() override { return ShowModal(); }
    // Escape and the close box give mrCancel (the main form ignores Escape).
    void reject() override;
    void setVisible(bool visible) override;

    // The forms that have a task-bar button of their own, in order of getting it.
    static QList<TZelFormLX*> TaskBarForms();
    // Whether the main form asked to close while other forms with buttons were open.
    static bool MainFormCloseRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // The form's own close check (VCL's CloseQuery): false keeps the form open.
    virtual bool CanClose() { return true; }

private:
    bool IsMainForm() const;
    bool HandleEditingShortcut(QKeyEvent* event);
    void LeaveTaskBarList();

    bool FTaskBarButton = false;
    bool FBlocked = false;
};
