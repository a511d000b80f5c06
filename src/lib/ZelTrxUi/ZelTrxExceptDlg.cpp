/*
 * Shows a modal error dialog for exceptions and hooks it into the application object.
 * InitializeHandler installs two hooks that both lead to ShowException, which drops aborts, shows
 * user errors as plain messages and builds a dialog on its stack for the rest. SetException fills
 * in the message and the first detail lines before the dialog is shown; the slower details follow
 * from an event the dialog posts to itself, so the message is painted first. While a dialog is
 * open, CurrentDialog points to it, and a further exception is logged through it and shown as a
 * plain message instead of opening a second dialog.
 */
#include "ZelTrxExceptDlg.h"
#include "ZelTrxNotices.h"

#include "ZelApplication.h"
#include "ZelEventLog.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelJCLUtils.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXMemoInputQueryFrm.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"
#include "ZelShellOpen.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>
#include <QtMath>

namespace {

ZEL_RESOURCESTRING(SApplicationError, "%s  (Application Error)");
ZEL_RESOURCESTRING(SDetails, "&Details");
ZEL_RESOURCESTRING(SDetailsHint, "Show or hide additional information|");
ZEL_RESOURCESTRING(SSendEmail, "&Send Email");
ZEL_RESOURCESTRING(SOK, "&OK");
ZEL_RESOURCESTRING(SMessageName, "Error message");
ZEL_RESOURCESTRING(SDetailsName, "Error details");
ZEL_RESOURCESTRING(SDetailsDescription,
                   "What the program knew when the error happened; Send Email sends it to support.");
ZEL_RESOURCESTRING(SCopy, "&Copy");
ZEL_RESOURCESTRING(SSelectAll, "Select &All");
ZEL_RESOURCESTRING(SParseErrorBanner, "===============================");
ZEL_RESOURCESTRING(SParseErrorTitle, "==   JCL DEBUG PARSE ERROR   ==");
ZEL_RESOURCESTRING(SActiveControls, "Active Controls hierarchy:");
ZEL_RESOURCESTRING(SDisplayLine, "Display  : %dx%d pixels, %d bpp");
ZEL_RESOURCESTRING(SSendEmailCaption, "Send Email");
ZEL_RESOURCESTRING(
    SSendEmailPrompt,
    "Please fill out this form and press \"OK\" to report this issue to the community forum via "
    "email.");
// The %s takes the message as the label shows it; the user then edits the filled form before it
// becomes the mail body.
ZEL_RESOURCESTRING(
    SEmailForm, "Error message:\r\n  %s\r\n\r\n"
                ">> 1. What steps did you perform prior to encountering this error?\r\n\r\n\r\n\r\n"
                ">> 2. What were you trying to accomplish?\r\n\r\n\r\n\r\n"
                ">> 3. How often do you receive this error message?\r\n\r\n\r\n\r\n"
                ">> ^^^^^ Thank you for reporting this error! ^^^^^^\r\n\r\n"
                "(The attached file, \"Error Details.txt\", contains technical details about this error.)");
ZEL_RESOURCESTRING(SIssueSubject, " Issue: ");
ZEL_RESOURCESTRING(SSupportName, " Support");
ZEL_RESOURCESTRING(SErrorDetailsFile, "Error Details.txt");

// The details are built after the dialog has painted: a private message to itself.
constexpr QEvent::Type BuildDetailsEvent = QEvent::Type(QEvent::User + 280);

const QString DetailsFontName = QStringLiteral("Lucida Console");
const QString FallbackFontName = QStringLiteral("Courier New");

// Not owned: it points to the dialog on ShowException's stack and is null while none is open.
TZelExceptionDialog* CurrentDialog = nullptr;
// Passed as the recipient's address by EmailBtnClick; UnInitializeHandler empties it.
QString SupportAddress;

// Folds every kind of line break to LF before expanding, since expanding directly would turn an
// existing CR LF into CR CR LF. "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
QString WithCrLf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return text.replace(u'\n', QStringLiteral("\r\n"));
}

// Prepares stored CR LF text for the Qt edits and for splitting into paragraphs. A lone CR stays,
// but text that went through WithCrLf has none.
QString WithLf(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void ShowPlainMessage(const QString& message) {
    ZelMessageDlgCaption(Application().Title(), message, mtCustom, mbOK);
}

// The parent owns the edit. The custom menu policy replaces Qt's own context menu with a signal,
// which the constructor connects to the dialog's menu.
QPlainTextEdit* MakeEdit(QWidget* parent, const QString& name) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    // The parent's colour: the edit reads as part of the dialog.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

} // namespace

// Places the controls for an expanded client area of 434 x 257 and collapses it at the end. The
// coordinates are absolute and there is no layout, so ApplyAnchors and UpdateInitialHeight have to
// move the controls whenever the size changes.
TZelExceptionDialog::TZelExceptionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ZelExceptionDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(434, 257);

    TextLabel = MakeEdit(this, QStringLiteral("TextLabel"));
    TextLabel->setFrameShape(QFrame::NoFrame);
    TextLabel->setGeometry(58, 20, 373, 27);
    TextLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextLabel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextLabel->setAccessibleName(SMessageName.Text());

    DetailsBtn = new QPushButton(SDetails.Text(), this);
    DetailsBtn->setObjectName(QStringLiteral("DetailsBtn"));
    DetailsBtn->setGeometry(8, 61, 100, 25);
    // The hint holds a short and a long part around a bar; the tooltip takes what stands before
    // the bar.
    DetailsBtn->setToolTip(SDetailsHint.Text().section(u'|', 0, 0));
    // Without autoDefault the focused button does not take over the default role, so Enter still
    // means OK.
    DetailsBtn->setAutoDefault(false);
    connect(DetailsBtn, &QPushButton::clicked, this, &TZelExceptionDialog::DetailsBtnClick);

    EmailBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), SSendEmail.Text(), this);
    EmailBtn->setObjectName(QStringLiteral("EmailBtn"));
    EmailBtn->setGeometry(114, 61, 206, 25);
    EmailBtn->setAutoDefault(false);
    // Visible only with the details, which are what the mail carries; DetailsBtnClick switches it.
    EmailBtn->hide();
    connect(EmailBtn, &QPushButton::clicked, this, &TZelExceptionDialog::EmailBtnClick);

    OkBtn = new QPushButton(SOK.Text(), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setGeometry(326, 61, 100, 25);
    OkBtn->setDefault(true);
    SetButtonModalResult(OkBtn, mrOk);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(0, 94, 434, 1);
    Bevel1->hide();

    DetailsMemo = MakeEdit(this, QStringLiteral("DetailsMemo"));
    DetailsMemo->setGeometry(7, 96, 422, 155);
    DetailsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    DetailsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DetailsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DetailsMemo->setTabChangesFocus(true);
    DetailsMemo->setAccessibleName(SDetailsName.Text());
    DetailsMemo->setAccessibleDescription(SDetailsDescription.Text());
    QFont detailsFont(DetailsFontName);
    detailsFont.setPixelSize(11);
    DetailsMemo->setFont(detailsFont);
    // The gap below the memo, here 6 pixels. ApplyAnchors keeps it when the height changes, and
    // ShowDetails narrows it to 3 on expanding.
    FMemoBottomMargin = 257 - 96 - 155;

    EditCopy1 = new QAction(SCopy.Text(), this);
    EditCopy1->setObjectName(QStringLiteral("EditCopy1"));
    EditCopy1->setShortcut(QKeySequence::Copy);
    EditCopy1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(EditCopy1, &QAction::triggered, this, [this] {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(focusWidget()))
            edit->copy();
    });
    EditSelectAll1 = new QAction(SSelectAll.Text(), this);
    EditSelectAll1->setObjectName(QStringLiteral("EditSelectAll1"));
    EditSelectAll1->setShortcut(QKeySequence::SelectAll);
    EditSelectAll1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(EditSelectAll1, &QAction::triggered, this, [this] {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(focusWidget()))
            edit->selectAll();
    });
    ZelPopupMenu1 = new QMenu(this);
    ZelPopupMenu1->setObjectName(QStringLiteral("ZelPopupMenu1"));
    Copy1 = ZelPopupMenu1->addAction(EditCopy1->text(), EditCopy1, &QAction::trigger);
    Copy1->setObjectName(QStringLiteral("Copy1"));
    SelectAll1 = ZelPopupMenu1->addAction(EditSelectAll1->text(), EditSelectAll1, &QAction::trigger);
    SelectAll1->setObjectName(QStringLiteral("SelectAll1"));
    for (QPlainTextEdit* edit : {TextLabel, DetailsMemo}) {
        connect(edit, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& pos) {
            // Copy and Select All act on the focused widget, so the edit that was clicked must get
            // the focus before the menu opens.
            edit->setFocus();
            ZelPopupMenu1->popup(edit->viewport()->mapToGlobal(pos));
        });
        // Both objects are watched because Qt sends key events to the edit itself but mouse events
        // to its viewport.
        edit->installEventFilter(this);
        edit->viewport()->installEventFilter(this);
    }

    // Must hold the size the coordinates above were made for before ShowDetails runs, because
    // ApplyAnchors moves controls by the difference from it.
    FLaidOutSize = size();
    ExpandedClientHeight = height();
    ShowDetails(false);
}

// Qt sizes a window by its client area and leaves the frame to the window system, so the
// heights the dialog keeps are client heights.
int TZelExceptionDialog::OuterHeight() const {
    return height();
}

// Calls ApplyAnchors itself because Qt holds back the resize event of a hidden widget until it is
// shown. When the event does come, the difference is zero and nothing moves twice.
void TZelExceptionDialog::SetOuterHeight(int outer) {
    resize(width(), outer);
    ApplyAnchors();
}

// Spreads the change since the last call over the controls. At a width of 500 instead of 434, for
// example, dw is 66 and the label grows from 373 to 439.
void TZelExceptionDialog::ApplyAnchors() {
    const int dw = width() - FLaidOutSize.width();
    const int dh = height() - FLaidOutSize.height();
    // Stored before the controls change, so a repeated call at the same size finds no difference.
    FLaidOutSize = size();
    if (dw) {
        TextLabel->resize(TextLabel->width() + dw, TextLabel->height());
        DetailsBtn->move(DetailsBtn->x() + dw, DetailsBtn->y());
        OkBtn->move(OkBtn->x() + dw, OkBtn->y());
        Bevel1->resize(Bevel1->width() + dw, Bevel1->height());
        DetailsMemo->resize(DetailsMemo->width() + dw, DetailsMemo->height());
    }
    // Collapsed, the details lie below the client area and keep their size.
    if (DetailsShown && (dh || dw))
        DetailsMemo->resize(DetailsMemo->width(), qMax(0, height() - DetailsMemo->y() - FMemoBottomMargin));
    UpdateTextLabelScrollBar();
}

void TZelExceptionDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ApplyAnchors();
}

int TZelExceptionDialog::MessageHeightFor(int width) const {
    // The edit's own layout: lines of its font (leading included) in the width between the
    // document's margins, the margins above and below, and the frame.
    const qreal margin = TextLabel->document()->documentMargin();
    // The lower bound keeps the line width positive when the label is narrower than its margins.
    const qreal lineWidth =
        qMax(1.0, width - 2 * TextLabel->frameWidth() - 2 * margin - TextLabel->cursorWidth());
    QTextOption option;
    option.setWrapMode(TextLabel->wordWrapMode());
    qreal height = 0;
    for (const QString& paragraph : WithLf(FMessageText).split(u'\n')) {
        QTextLayout layout(paragraph, TextLabel->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            height += line.height();
        }
        layout.endLayout();
    }
    // The edit scrolls unless one more pixel is left below the bottom margin.
    return qCeil(height + 2 * margin) + 1 + 2 * TextLabel->frameWidth();
}

void TZelExceptionDialog::UpdateTextLabelScrollBar() {
    const bool fits = MessageHeightFor(TextLabel->width()) <= TextLabel->height();
    TextLabel->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

// Keeps a pointer to the exception, not a copy, so the exception must live until CreateDetails has
// read its stack. FMessageText has to be set before the height steps, because MessageHeightFor
// measures it.
void TZelExceptionDialog::SetException(const std::exception& e, const TZelThreadInfo* thread) {
    FException = &e;
    const QString title = Application().Title();
    // General errors get the bare program title; other exceptions are marked as an application
    // error.
    setWindowTitle(dynamic_cast<const EZelGeneralError*>(&e) ? title : Format(SApplicationError, {title}));
    QString message = ZelExceptionMessage(e).trimmed();
    if (!message.endsWith(u'.'))
        message += u'.';
    FMessageText = WithCrLf(message);
    TextLabel->setPlainText(WithLf(FMessageText));
    AppendLines(ZelErrorDetailsOpening(e, thread));
    UpdateInitialHeight();
    FixAnyFontIssue();
    UpdateTextLabelScrollBar();
}

// The edit returns LF line breaks; mail attachment, saved file, log and clipboard get CR LF.
QString TZelExceptionDialog::DetailsText() const {
    return WithCrLf(DetailsMemo->toPlainText());
}

QString TZelExceptionDialog::ReportText() const {
    return ZelErrorReportText(FMessageText, DetailsText());
}

// An empty list is skipped because appendPlainText would still add a blank paragraph for it.
void TZelExceptionDialog::AppendLines(const QStringList& lines) {
    if (!lines.isEmpty())
        DetailsMemo->appendPlainText(lines.join(u'\n'));
}

// Switches between the two heights. DetailsShown is set first because ApplyAnchors, reached
// through the resizes below, reads it to decide whether the memo follows the height.
void TZelExceptionDialog::ShowDetails(bool show) {
    DetailsShown = show;
    QString caption = DetailsBtn->text();
    // The old arrows go first so they do not pile up: "&Details >>" becomes "<< &Details" and
    // back.
    caption.remove(u'<').remove(u'>');
    caption = caption.trimmed();
    DetailsBtn->setText(show ? QStringLiteral("<< ") + caption : caption + QStringLiteral(" >>"));
    if (!show) {
        // Remembers the height the user may have dragged to, for the next expansion. Collapsing
        // must therefore start from the expanded state, or the small height would be stored.
        ExpandedClientHeight = height();
        // The minimum set while expanded would otherwise stop the window from shrinking.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (CollapsedHeight) {
            SetOuterHeight(CollapsedHeight);
        } else {
            // The first collapse cuts the client area at the bevel, at 94, and that height serves
            // later collapses.
            resize(width(), Bevel1->y());
            ApplyAnchors();
            CollapsedHeight = OuterHeight();
        }
        // Collapsed, only the width can be changed.
        setFixedHeight(height());
    } else {
        setMinimumHeight(0);
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        setMaximumHeight(screen ? screen->geometry().height() : QWIDGETSIZE_MAX);
        resize(width(), ExpandedClientHeight);
        // The user can make the expanded dialog taller, up to the screen height, but not shorter
        // than it opened.
        setMinimumHeight(ExpandedClientHeight);
        ApplyAnchors();
        // At the original height of 257 with the memo at 96, this leaves the memo 257 - 96 - 3 =
        // 158 high.
        FMemoBottomMargin = 3;
        DetailsMemo->resize(DetailsMemo->width(), qMax(0, ExpandedClientHeight - DetailsMemo->y() - 3));
    }
    // A disabled memo takes no focus, so Tab cannot lead into the area below the collapsed window.
    DetailsMemo->setEnabled(show);
}

// Makes room for a long message while the dialog is collapsed: the label grows and everything
// below it moves down. If the label needs 67 instead of 27, growth is 40, the collapsed height
// goes from 94 to 134 and the expanded one from 257 to 297.
void TZelExceptionDialog::UpdateInitialHeight() {
    int needed = MessageHeightFor(TextLabel->width());
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 768;
    // Limits the label so the dialog still fits the screen with details shown. With a screen
    // height of 768 this is 768 - 2 * (257 - 94) - (94 - 27) - 7 = 368; a longer message gets a
    // scroll bar.
    const int cap = screenHeight - 2 * (ExpandedClientHeight - Bevel1->y()) -
                    (OuterHeight() - TextLabel->height()) - DetailsMemo->x();
    needed = qMin(needed, cap);
    const int growth = needed - TextLabel->height();
    if (growth <= 0)
        return;
    for (QWidget* below :
         {static_cast<QWidget*>(DetailsBtn), static_cast<QWidget*>(EmailBtn), static_cast<QWidget*>(OkBtn),
          static_cast<QWidget*>(Bevel1), static_cast<QWidget*>(DetailsMemo)})
        below->move(below->x(), below->y() + growth);
    TextLabel->resize(TextLabel->width(), TextLabel->height() + growth);
    // The collapsed height is fixed, so both limits must rise before the resize can take effect.
    setMaximumHeight(maximumHeight() + growth);
    setMinimumHeight(minimumHeight() + growth);
    resize(width(), height() + growth);
    ApplyAnchors();
    // Both remembered heights grow too; otherwise the next switch would cut off the space just
    // gained.
    ExpandedClientHeight += growth;
    CollapsedHeight += growth;
}

// A QFont reports the family it was asked for even when Qt substitutes another, so the list of
// installed families decides. Without the fallback font either, the memo uses the dialog's own
// font.
void TZelExceptionDialog::FixAnyFontIssue() {
    const QStringList families = QFontDatabase::families();
    if (families.contains(DetailsMemo->font().family(), Qt::CaseInsensitive))
        return;
    QFont fallback = font();
    if (families.contains(FallbackFontName, Qt::CaseInsensitive)) {
        fallback = QFont(FallbackFontName);
        fallback.setPixelSize(11);
    }
    DetailsMemo->setFont(fallback);
}

QString TZelExceptionDialog::DisplayLine() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return Format(SDisplayLine, {screen->geometry().width(), screen->geometry().height(), screen->depth()});
}

// Lists the control that had the focus before the dialog opened, then its parents up to its
// window. Nothing is returned when no control had the focus.
QStringList TZelExceptionDialog::ActiveControlLines() const {
    if (!LastActiveControl)
        return {};
    QStringList lines{SActiveControls.Text()};
    for (const QWidget* control = LastActiveControl; control; control = control->parentWidget()) {
        lines << Format(QStringLiteral("%s \"%s\""),
                        {QString::fromLatin1(control->metaObject()->className()), control->objectName()});
        // Stops at the window, since its parent may be another window that owns it.
        if (control->isWindow())
            break;
    }
    lines << ZelDetailsSeparator();
    return lines;
}

// Appends the slower sections below the opening lines that SetException wrote. On failure,
// painting and cursor are restored and the exception goes on to the caller, with DetailsCreated
// still false.
void TZelExceptionDialog::CreateDetails() {
    BeginWaitCursor();
    DetailsMemo->setUpdatesEnabled(false);
    try {
        if (FException)
            AppendLines(ZelErrorDetailsStack(*FException));
        AppendLines(ZelErrorDetailsSystem(DisplayLine()));
        AppendLines(ZelErrorDetailsModules());
        AppendLines(ActiveControlLines());
        // Back to the top, so the reader starts at the opening lines and not at the end of the
        // module list.
        QTextCursor cursor = DetailsMemo->textCursor();
        cursor.movePosition(QTextCursor::Start);
        DetailsMemo->setTextCursor(cursor);
        DetailsMemo->ensureCursorVisible();
        DetailsCreated = true;
    } catch (...) {
        DetailsMemo->setUpdatesEnabled(true);
        EndWaitCursor();
        throw;
    }
    DetailsMemo->setUpdatesEnabled(true);
    OkBtn->setEnabled(true);
    DetailsBtn->setEnabled(true);
    OkBtn->setFocus();
    EndWaitCursor();
}

// Builds the details if the posted event has not done so yet, then switches the view. EAbort needs
// its handler first, because the std::exception handler would catch it as well.
void TZelExceptionDialog::DetailsBtnClick() {
    try {
        CreateDetailsOnShow = true;
        if (!DetailsCreated)
            CreateDetails();
        ShowDetails(!DetailsShown);
        EmailBtn->setVisible(DetailsShown);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // Marks the details as done despite the failure, so the next click does not append the
        // same sections again.
        DetailsCreated = true;
        AppendLines({SParseErrorBanner.Text(), SParseErrorTitle.Text(), SParseErrorBanner.Text(),
                     ZelExceptionClassName(e), ZelExceptionMessage(e)});
    }
}

// Cancelling the form ends it before any file is written. Otherwise the details go into a
// temporary file, which is handed over together with the edited form.
void TZelExceptionDialog::EmailBtnClick() {
    QString form = Format(SEmailForm, {TextLabel->toPlainText()});
    if (!MemoInputQuery(SSendEmailCaption, SSendEmailPrompt, form, false, false))
        return;
    const QString fileName = CreateGarbageCollectedTempPath() + SErrorDetailsFile.Text();
    ZelCreateFileExclusive(fileName, ZelErrorDetailsFileBytes(DetailsText()));
    const QString title = Application().Title();
    // A subject is one line: the message's line breaks become blanks.
    QString subject = title + SIssueSubject.Text() + WithLf(FMessageText);
    subject.replace(u'\n', u' ');
    const TZelMailHandoff handoff =
        SendMailMAPIHandoff(subject, form, fileName, QString(), QString(), title + SSupportName.Text(),
                            SupportAddress, false, GetMailSettings());
    // When the attachment was left to the user, the folder of the copy is opened and a message
    // explains what to do.
    if (handoff.AttachmentLeftToUser) {
        ZelShellExecute(QStringLiteral("open"), QFileInfo(handoff.AttachmentCopy).absolutePath(), QString(),
                        QString());
        ZelMessageDlg(AttachItYourselfText(handoff.AttachmentCopy), mtInformation, mbOK);
    }
}

void TZelExceptionDialog::CopyReport() {
    QGuiApplication::clipboard()->setText(ReportText());
    QApplication::beep();
}

// Reached by a double click with Shift on the details.
void TZelExceptionDialog::SaveAndOpenDetails() {
    const QString fileName = GetGarbageCollectedTempFile(QStringLiteral(".txt"));
    ZelCreateFileExclusive(fileName, ZelErrorDetailsFileBytes(DetailsText()));
    ShellOpenFileEx(this, fileName, QString(), QString(), SW_SHOWNORMAL);
}

// Writes the details of the error on display once, before the first further exception, so the log
// shows the original cause ahead of what followed.
void TZelExceptionDialog::LogSecondaryException(const std::exception& e) {
    try {
        if (!DetailsLogged) {
            if (!DetailsCreated) {
                CreateDetailsOnShow = true;
                CreateDetails();
            }
            LogErrorMessage(DetailsText());
            // Set only after the write has returned, so a write that throws is tried again with
            // the next exception.
            DetailsLogged = true;
        }
        LogErrorMessage(ZelSecondaryExceptionLines(e).join(QStringLiteral("\r\n")));
    } catch (...) {
        // Logging is the last resort; its own failures are dropped.
    }
}

// With a selection in the focused edit the key is left to that edit, which copies just the
// selection; otherwise the whole report is copied.
bool TZelExceptionDialog::HandleCopyKey(QKeyEvent* key) {
    if (!key->matches(QKeySequence::Copy))
        return false;
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focusWidget()); edit && edit->textCursor().hasSelection())
        return false;
    CopyReport();
    return true;
}

// Catches the copy key before an edit handles it, because an edit without a selection would copy
// nothing. The ShortcutOverride is only accepted, which makes Qt deliver the key as a normal key
// press; that press then copies the report.
bool TZelExceptionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            auto* edit = qobject_cast<QPlainTextEdit*>(watched);
            if (edit && !edit->textCursor().hasSelection()) {
                if (event->type() == QEvent::KeyPress)
                    CopyReport();
                event->accept();
                return event->type() == QEvent::KeyPress;
            }
        }
    }
    if (watched == DetailsMemo->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier)) {
        SaveAndOpenDetails();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Handles keys the edits do not take, for instance while a button has the focus.
void TZelExceptionDialog::keyPressEvent(QKeyEvent* event) {
    if (HandleCopyKey(event))
        return;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// On the main thread the details are left to a posted event, so the window can appear first;
// otherwise they are built at once. FromMainThread must therefore be set before the dialog is
// shown.
void TZelExceptionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    QApplication::beep();
    if (FromMainThread && thread() == QCoreApplication::instance()->thread())
        QCoreApplication::postEvent(this, new QEvent(BuildDetailsEvent));
    else if (!DetailsCreated)
        CreateDetails();
}

bool TZelExceptionDialog::event(QEvent* event) {
    // Repaints at once so the message is readable during the slow work. The details may exist
    // already, from a click on the button or a second exception that arrived before this event.
    if (event->type() == BuildDetailsEvent) {
        repaint();
        if (!DetailsCreated)
            CreateDetails();
        return true;
    }
    return QDialog::event(event);
}

void TZelExceptionDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    painter.drawPixmap(
        10, 11, style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
}

// Null while no dialog is open. The pointer must not be kept, as the dialog ends with the
// ShowException call that made it.
TZelExceptionDialog* ExceptionDialog() {
    return CurrentDialog;
}

QString SupportEmailAddress() {
    return SupportAddress;
}

void SetSupportEmailAddress(const QString& address) {
    SupportAddress = address;
}

void LogErrorMessage(const QString& text) {
    ZelEventLogError(ExtractFileRoot(GetExeFileName()), text);
}

// The order of the tests matters: an abort stays silent even while a dialog is open, and a user
// error that arrives then is logged too, not just shown. The thread pointer is null for errors
// that come without thread information.
void ShowException(const std::exception& e, const TZelThreadInfo* thread) {
    if (dynamic_cast<const EAbort*>(&e))
        return;
    if (CurrentDialog) {
        CurrentDialog->LogSecondaryException(e);
        ShowPlainMessage(ZelExceptionMessage(e));
        return;
    }
    if (dynamic_cast<const EZelUserError*>(&e)) {
        ShowPlainMessage(ZelExceptionMessage(e));
        return;
    }
    TZelExceptionDialog dialog;
    CurrentDialog = &dialog;
    // Resets the pointer on every way out, exceptions included. Declared after the dialog, it is
    // destroyed before it, so the pointer never refers to a destroyed dialog.
    struct TClear {
        ~TClear() { CurrentDialog = nullptr; }
    } clear;
    dialog.FromMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    // Must be read before the dialog is shown, which moves the focus to its own controls.
    dialog.LastActiveControl = QApplication::focusWidget();
    dialog.SetException(e, thread);
    QApplication::beep();
    ZelShowModal(dialog);
}

bool RunningUnderIDE() {
    return false;
}

void InitializeHandler() {
    InstallTrxUiNotices();
    if (RunningUnderIDE())
        return;
    Application().SetOnShowException([](const std::exception& e) { ShowException(e, nullptr); });
    Application().SetOnShowThreadException(
        [](const std::exception& e, const TZelThreadInfo& thread) { ShowException(e, &thread); });
}

// Undoes InitializeHandler and also forgets the support address, which has to be set again if the
// handler is installed anew.
void UnInitializeHandler() {
    SetTrxNoticeHandlers({});
    if (!RunningUnderIDE()) {
        Application().SetOnShowException(nullptr);
        Application().SetOnShowThreadException(nullptr);
    }
    SupportAddress.clear();
}
