#pragma once

// The exception dialog: every exception that reaches the top level ends here, unless it is a
// user error (a plain message box) or the silent abort (nothing). It shows the message in
// plain words and, on demand, the error details text (ZelJCLUtils.h); the user can copy the
// report or mail it to the support address. While it is open, further exceptions go to the
// system's event log and a plain message box instead of a second dialog.

#include "ZelSystemInfo.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <exception>

class QAction;
class QFrame;
class QMenu;
class QPlainTextEdit;
class QPushButton;

class TZelExceptionDialog : public QDialog {
    Q_OBJECT
public:
    explicit TZelExceptionDialog(QWidget* parent = nullptr);

    QPlainTextEdit* TextLabel;
    QPushButton* DetailsBtn;
    QPushButton* EmailBtn;
    QPushButton* OkBtn;
    QFrame* Bevel1;
    QPlainTextEdit* DetailsMemo;
    QMenu* ZelPopupMenu1;
    QAction* Copy1;
    QAction* SelectAll1;
    QAction* EditCopy1;
    QAction* EditSelectAll1;

    bool DetailsShown = false;
    bool FromMainThread = true;
    QPointer<QWidget> LastActiveControl;
    int CollapsedHeight = 0;
    int ExpandedClientHeight = 0;
    bool CreateDetailsOnShow = false;
    bool DetailsCreated = false;
    bool DetailsLogged = false;

    // Takes the exception to show: caption, message, the opening block of the details, the
    // height for the message and the details font. The exception must outlive the dialog.
    void SetException(const std::exception& e, const TZelThreadInfo* thread);
    // The message as shown: trimmed, ending with ".", lines ended by CR LF.
    const QString& MessageText() const { return FMessageText; }
    // The details text, lines ended by CR LF.
    QString DetailsText() const;
    // The message, an empty line and the details.
    QString ReportText() const;

    void ShowDetails(bool show);
    void CreateDetails();
    void UpdateInitialHeight();
    void FixAnyFontIssue();
    // The Details button: build the details once, then expand or collapse.
    void DetailsBtnClick();
    void EmailBtnClick();
    // Copies the report to the clipboard as text.
    void CopyReport();
    // Saves the details to a temporary ".txt" file and opens it.
    void SaveAndOpenDetails();
    // Writes the details (built first when needed) and then the secondary exception's trace to
    // the event log. Never raises.
    void LogSecondaryException(const std::exception& e);
    // The height of the dialog (its client area; the window system adds the frame).
    int OuterHeight() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyAnchors();
    void UpdateTextLabelScrollBar();
    // The height the message edit needs to show the whole message at this width.
    int MessageHeightFor(int width) const;
    void SetOuterHeight(int height);
    void AppendLines(const QStringList& lines);
    QStringList ActiveControlLines() const;
    QString DisplayLine() const;
    // Ctrl+C in an edit without a selection copies the report instead.
    bool HandleCopyKey(QKeyEvent* key);

    const std::exception* FException = nullptr;
    QString FMessageText;
    QSize FLaidOutSize;
    int FMemoBottomMargin = 0;
};

// The dialog shown now, or null.
TZelExceptionDialog* ExceptionDialog();

// The address reports are mailed to; the program sets it at start-up.
QString SupportEmailAddress();
void SetSupportEmailAddress(const QString& address);

// Shows the exception as described above; `thread` names the thread it was handed over from.
void ShowException(const std::exception& e, const TZelThreadInfo* thread = nullptr);
// Writes one error entry to the system's event log under the program's file root.
void LogErrorMessage(const QString& text);

// Whether the program runs inside its development environment, where the environment's own
// exception handling is wanted. A program on this desktop never does.
bool RunningUnderIDE();
// Installs the dialog as the application's show-exception routine (also for exceptions of
// other threads); UnInitializeHandler restores the plain routine and clears the address.
void InitializeHandler();
// Shows the busy notices, wait cursor and reports of the translation code in the program's
// windows (InitializeHandler does it too).
void InstallTrxUiNotices();
void UnInitializeHandler();
