// The exception dialog on the offscreen platform, driven through the modal seam.

#include "ZelApplication.h"
#include "ZelDialogKeyboard.h"
#include "ZelEventLog.h"
#include "ZelExceptions.h"
#include "ZelGuardedApplication.h"
#include "ZelJCLUtils.h"
#include "ZelMessageDlg.h"
#include "ZelModalTestScript.h"
#include "ZelTestMailSink.h"
#include "ZelTestSupport.h"
#include "ZelTrxExceptDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>
#include <thread>

namespace {

// Raises exceptions in the ways a program meets them (direct calls, timers, slots, a worker
// thread) and checks what the user, the event log and the mail program get. Dialogs are modal, so
// a test first queues handlers on a TZelTestModalScript, by dialog class name or message text, and
// then triggers the exception. A handler runs while its dialog is open, inspects it and presses a
// button; what it captured by reference is checked after ShowException returns. The fixture
// installs the handler before a test and removes it afterwards, so the tests do not depend on one
// another's dialog.
class TRecordingLog : public IZelEventLogSink {
public:
    // Identity and text are joined with a bar into one string, so a test can check both with a
    // single prefix such as "errors_tests|Exception class: ".
    void WriteError(const QString& identity, const QString& text) override {
        Entries << identity + u'|' + text;
    }
    QStringList Entries;
};

// A form whose construction fails, as a form that cannot read what it shows.
class TFailingForm : public QDialog {
public:
    // The throw leaves the object unfinished, so no form ever exists. The constructor's own frame
    // is what the stack list of the report is later searched for.
    TFailingForm() { throw EZelGeneralError(QStringLiteral("The form cannot be built")); }
};

// The script hands over a plain QDialog. A wrong class gives null from the cast, and the throw
// turns that into a readable error instead of a null dereference in the handler.
TZelExceptionDialog& AsDialog(QDialog& dialog) {
    auto* shown = qobject_cast<TZelExceptionDialog*>(&dialog);
    if (!shown)
        throw EZelInternalError(QStringLiteral("not the exception dialog"));
    return *shown;
}

} // namespace

class ExceptDlgTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeHandler(); }
    void TearDown() override {
        UnInitializeHandler();
        // Once the handler is removed no exception dialog may be left registered, or the next test
        // would start with a dialog that counts as already showing.
        EXPECT_EQ(ExceptionDialog(), nullptr);
    }
};

TEST_F(ExceptDlgTest, CaptionAndMessageText) {
    // Two rules are covered. EZelGeneralError keeps the plain caption, while the other types add "
    // (Application Error)" with two blanks. The text is trimmed, line feeds become CR LF and a
    // missing full stop is added: "  Two\nlines  " becomes "Two\r\nlines.", while "Done." keeps
    // its single stop.
    const struct {
        std::function<void()> Raise;
        QString Caption;
        QString Text;
    } cases[] = {
        {[] { throw EZelGeneralError(QStringLiteral("File is locked")); }, "Sealpost", "File is locked."},
        {[] { throw EZelInternalError(QStringLiteral("Done.")); }, "Sealpost  (Application Error)", "Done."},
        {[] { throw EOSError(2, QStringLiteral("  Two\nlines  ")); }, "Sealpost  (Application Error)",
         "Two\r\nlines."},
        {[] { throw std::runtime_error("plain"); }, "Sealpost  (Application Error)", "plain."},
    };
    for (const auto& c : cases) {
        TZelTestModalScript script;
        QString caption, text;
        script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
            caption = d.windowTitle();
            text = AsDialog(d).MessageText();
            return ZelPressButton(d, QStringLiteral("OK"));
        });
        // A real throw and a catch by reference keep the dynamic type, which decides the caption.
        // A copy into std::exception would lose both the type and the message.
        try {
            c.Raise();
        } catch (const std::exception& e) {
            Application().ShowException(e);
        }
        EXPECT_EQ(caption, c.Caption);
        EXPECT_EQ(text, c.Text);
    }
}

// Without a mouse: names for screen readers, access keys, Tab through the report, Enter on OK.
TEST_F(ExceptDlgTest, TheDialogCanBeWorkedWithoutAMouse) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        // Comparing with an empty list makes a failure print the faults themselves. The check runs
        // twice because the Details button brings in controls that the collapsed dialog keeps
        // hidden or disabled.
        EXPECT_EQ(ZelDialogKeyboard::Faults(dialog), QStringList()) << "collapsed";
        dialog.DetailsBtn->click();
        EXPECT_EQ(ZelDialogKeyboard::Faults(dialog), QStringList()) << "with its details";
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    Application().ShowException(EZelGeneralError(QStringLiteral("File is locked")));
    EXPECT_TRUE(script.Done());
}

// EZelUserError goes to an ordinary message box and EAbort is swallowed. No handler is queued for
// the second call, and the count of one shown box proves that it stayed silent.
TEST_F(ExceptDlgTest, UserErrorsShowAPlainBoxAndTheSilentAbortNothing) {
    TZelTestModalScript script;
    script.ExpectMessage(QStringLiteral("Choose a file first"), mrOk);
    Application().ShowException(EZelUserError(QStringLiteral("Choose a file first")));
    Application().ShowException(EAbort());
    // Has to be an assertion that ends the test, since first() on an empty list is undefined.
    ASSERT_EQ(script.Shown().size(), 1);
    // The message is shown as written: unlike the exception dialog, the plain box adds no full
    // stop.
    EXPECT_EQ(script.Shown().first(), "Sealpost: Choose a file first");
}

TEST_F(ExceptDlgTest, DetailsAreBuiltOnceAndExpandTheDialog) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
        EXPECT_FALSE(dialog.EmailBtn->isVisible());
        EXPECT_FALSE(dialog.DetailsMemo->isEnabled());
        // Collapsed, the client area ends exactly where the bevel begins, so the bevel and what
        // lies below it are cut off by the window edge and need not be moved.
        EXPECT_EQ(dialog.height(), dialog.Bevel1->y());
        // CollapsedHeight is an outer height, window frame included, so it is compared with
        // OuterHeight() and not with height(). ExpandedClientHeight, used in the next test, is a
        // client height.
        EXPECT_EQ(dialog.CollapsedHeight, dialog.OuterHeight());
        EXPECT_EQ(dialog.DetailsBtn->toolTip(), "Show or hide additional information");
        // Before the details: the opening block only.
        EXPECT_TRUE(
            dialog.DetailsText().startsWith("Exception class: EZelGeneralError\r\nException address: "));
        // The system section belongs to the slower part of the report, which is added when the
        // details are first asked for.
        EXPECT_FALSE(dialog.DetailsText().contains("System   : "));

        dialog.DetailsBtn->click();
        EXPECT_EQ(dialog.DetailsBtn->text(), "<< &Details");
        EXPECT_TRUE(dialog.EmailBtn->isVisible());
        EXPECT_TRUE(dialog.DetailsMemo->isEnabled());
        EXPECT_EQ(dialog.height(), 257);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge:
        // the memo ends at 254, three pixels above the client height of 257.
        EXPECT_EQ(dialog.DetailsMemo->geometry().bottom() + 1, 257 - 3);
        dialog.DetailsBtn->click();
        EXPECT_EQ(dialog.DetailsBtn->text(), "&Details >>");
        EXPECT_EQ(dialog.OuterHeight(), dialog.CollapsedHeight);
        EXPECT_FALSE(dialog.EmailBtn->isVisible());
        // Opening the details a second time is the case that could append the sections twice. The
        // counts of one below hold for this click and for the posted build together.
        dialog.DetailsBtn->click();
        // The posted build arrives too; it must not add the sections again.
        QCoreApplication::sendPostedEvents(&dialog);
        const QString details = dialog.DetailsText();
        EXPECT_EQ(details.count("System   : "), 1) << details.toStdString();
        EXPECT_EQ(details.count("List of loaded modules:"), 1);
        EXPECT_EQ(details.count("Stack list, generated "), 1);
        EXPECT_TRUE(details.contains("Display  : ")) << details.toStdString();
        // Ctrl+C (no selection anywhere) copies the whole report.
        dialog.OkBtn->setFocus();
        // With the focus on a button, no text control takes the key for its own selection, so it
        // reaches the dialog's copy of the whole report.
        QTest::keyClick(dialog.OkBtn, Qt::Key_C, Qt::ControlModifier);
        // The copy is the message with its added full stop, an empty line, then the details
        // exactly as DetailsText() returns them.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "Locked out.\r\n\r\n" + details);
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    Application().ShowException(EZelGeneralError(QStringLiteral("Locked out")));
    EXPECT_TRUE(script.Done());
}

TEST_F(ExceptDlgTest, LongMessagesGrowTheDialogUpToTheCap) {
    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << QStringLiteral("Line %1 of the message").arg(i);
    // The cap is measured against the full height of the primary screen, and the outer height is
    // what must stay within it.
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        // The two inequalities come first because the equalities below would also hold, as 0 == 0,
        // if the dialog had not grown.
        EXPECT_GT(dialog.TextLabel->height(), 27);
        EXPECT_GT(dialog.OkBtn->y(), 61);
        // The button, the bevel and the expanded height move by the same amount as the label grows
        // beyond its designed 27. With a label of 127 the growth is 100, so the button is at 161,
        // the bevel at 194 and the expanded client height is 357.
        EXPECT_EQ(dialog.OkBtn->y() - 61, dialog.TextLabel->height() - 27);
        EXPECT_EQ(dialog.Bevel1->y() - 94, dialog.TextLabel->height() - 27);
        EXPECT_LE(dialog.OuterHeight(), screenHeight);
        EXPECT_EQ(dialog.ExpandedClientHeight - 257, dialog.TextLabel->height() - 27);
        EXPECT_EQ(dialog.TextLabel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        dialog.DetailsBtn->click();
        // The expanded height must include the growth of the message area; a fixed 257 would push
        // the details out of view.
        EXPECT_EQ(dialog.height(), dialog.ExpandedClientHeight);
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    Application().ShowException(EZelGeneralError(lines.join(u'\n')));

    // A short message keeps the designed size and needs no scroll bar.
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        EXPECT_EQ(dialog.TextLabel->height(), 27);
        EXPECT_EQ(dialog.OkBtn->y(), 61);
        EXPECT_EQ(dialog.TextLabel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    Application().ShowException(EZelGeneralError(QStringLiteral("Short")));
}

// The message area shows every line of the message, or its scroll bar when the dialog met its
// cap: the edit's document margins count as well as its lines.
TEST_F(ExceptDlgTest, MessageAreaShowsEveryLineOrItsScrollBar) {
    // One, two and five lines must fit without a scroll bar, and 40 must reach the cap. The script
    // is made anew for each count, so Done() speaks for this round alone.
    for (const int count : {1, 2, 5, 40}) {
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines << QStringLiteral("Line %1 of the message").arg(i);
        TZelTestModalScript script;
        script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
            QPlainTextEdit& text = *AsDialog(d).TextLabel;
            // Cursor rectangles depend on the final layout, so the dialog is shown, exposed and
            // its pending events handled before anything is measured.
            d.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            QCoreApplication::processEvents();
            // With the scroll bar on, the end of the text may lie out of sight, so the fit is
            // checked just for the other case.
            if (text.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
                QTextCursor end(text.document());
                end.movePosition(QTextCursor::End);
                // bottom() is an inclusive row. In a viewport 50 high the rows are 0 to 49, so a
                // cursor bottom of 49 still fits and 50 is cut off.
                EXPECT_LT(text.cursorRect(end).bottom(), text.viewport()->height())
                    << count << " lines: the last one is cut off";
                // A maximum of 0 means there is nothing to scroll. It catches text that overflows
                // by the document margin although the cursor itself is still inside.
                EXPECT_EQ(text.verticalScrollBar()->maximum(), 0) << count << " lines";
            }
            // Compares both ways: a bar that is missing at 40 lines fails, and so does one that
            // appears for a short message.
            EXPECT_EQ(text.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, count == 40)
                << count << " lines";
            return ZelPressButton(d, QStringLiteral("OK"));
        });
        Application().ShowException(EZelGeneralError(lines.join(u'\n')));
        EXPECT_TRUE(script.Done()) << count;
    }
}

TEST_F(ExceptDlgTest, SendEmailCancelledCreatesNothing) {
    const QString temp = qEnvironmentVariable("TMPDIR");
    // Taken before the dialog opens, so that a report file written too early, before the user
    // confirms, shows up as a difference at the end.
    const auto before = FolderSnapshot(temp);
    TZelTestModalScript script;
    QString form;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        dialog.DetailsBtn->click();
        // This click opens the mail form while the exception dialog is still up, so the form's
        // handler runs inside this one. That is why it must be queued before ShowException is
        // called.
        dialog.EmailBtn->click();
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    script.Expect(QStringLiteral("ZelMemoInputQueryFrm"), [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Send Email");
        form = d.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText();
        return ZelPressButton(d, QStringLiteral("Cancel"));
    });
    Application().ShowException(EZelGeneralError(QStringLiteral("Mail me")));
    EXPECT_TRUE(script.Done());
    // The form is read through toPlainText(), which separates lines with a plain line feed, so the
    // expected text has "\n" where the report has CR LF.
    EXPECT_TRUE(form.startsWith("Error message:\n  Mail me.\n\n>> 1. What steps")) << form.toStdString();
    EXPECT_EQ(FolderSnapshot(temp), before);
}

// Send Email hands the report to the mail program's compose window with "Error Details.txt"
// attached (UTF-16LE with its byte-order mark); a mail program that cannot take the attachment
// gets the message alone, and the user is told which file to attach.
TEST_F(ExceptDlgTest, SendEmailHandsTheReportToTheMailProgram) {
    const struct {
        QString Mailer;
        bool Attached;
    } cases[] = {{"thunderbird.desktop", true}, {"org.kde.kmail2.desktop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mailer.toStdString());
        // A new sink for each mail program keeps the count of composed mails at one per round.
        TTestMailSink sink;
        sink.SetDefaultMailer(c.Mailer);
        SetSupportEmailAddress(QStringLiteral("support@halvane.example"));
        TZelTestModalScript script;
        QString details;
        script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
            TZelExceptionDialog& dialog = AsDialog(d);
            dialog.DetailsBtn->click();
            // Read after the details are built and before the mail is sent, because the attachment
            // is compared byte for byte with this text.
            details = dialog.DetailsText();
            dialog.EmailBtn->click();
            return ZelPressButton(d, QStringLiteral("OK"));
        });
        script.Expect(QStringLiteral("ZelMemoInputQueryFrm"),
                      [](QDialog& d) { return ZelPressButton(d, QStringLiteral("OK")); });
        QString told;
        // The notice is expected just for the mail program that takes no attachment. Queued for
        // the other one, it would never be met and Done() would fail.
        if (!c.Attached)
            script.Expect(QStringLiteral("TZelMessageForm"), [&](QDialog& d) {
                // The cast is unchecked and relies on the class name given to Expect.
                told = static_cast<TZelMessageForm&>(d).Message();
                return ZelPressButton(d, QStringLiteral("OK"));
            });
        Application().ShowException(EZelGeneralError(QStringLiteral("Mail me")));
        EXPECT_TRUE(script.Done());

        const QStringList calls = sink.Composed();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_TRUE(calls[0].contains("support@halvane.example")) << calls[0].toStdString();
        EXPECT_EQ(calls[0].contains("--attach"), c.Attached) << calls[0].toStdString();
        QString file;
        // The path is what follows "--attach " up to the first ".txt", which is then put back.
        // From "--attach /tmp/a/Error Details.txt" this gives "/tmp/a/Error Details.txt";
        // splitting at blanks would stop after "Error".
        if (c.Attached) {
            // The stand-in logs its arguments joined by blanks; the file name holds one.
            file = calls[0].section("--attach ", 1).section(".txt", 0, 0) + ".txt";
        } else {
            EXPECT_TRUE(told.startsWith("Your mail program cannot be handed the attachment."))
                << told.toStdString();
            // The notice puts the path on a line of its own, indented by two blanks. The text
            // after the first such indent is cut at its line end, which leaves the path.
            file = told.section("\n  ", 1).section("\n", 0, 0).trimmed();
            // The folder is opened, not the file, so that the user can pick the attachment from
            // there.
            EXPECT_EQ(sink.Opened(), QStringList{QFileInfo(file).absolutePath()});
        }
        EXPECT_EQ(QFileInfo(file).fileName(), "Error Details.txt") << file.toStdString();
        EXPECT_EQ(ReadTestFile(file), ZelErrorDetailsFileBytes(details));
        // Checks the byte-order mark directly, since the comparison above would also pass if the
        // helper itself left it out.
        EXPECT_TRUE(ReadTestFile(file).startsWith("\xFF\xFE"));
    }
}

TEST_F(ExceptDlgTest, SecondaryExceptionsAreLoggedTwiceAndShownPlainly) {
    TRecordingLog log;
    // Declared after the log so that it is destroyed first: the sink is taken out of use before
    // the object it points to is gone.
    TZelEventLogSinkScope logScope(log);
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        // Both calls are made while the first dialog is still open, which is what makes these
        // exceptions secondary. Their message boxes are queued below, before the outer
        // ShowException starts.
        Application().ShowException(EZelInternalError(QStringLiteral("Internal Error: second")));
        Application().ShowException(EZelGeneralError(QStringLiteral("third")));
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    script.ExpectMessage(QStringLiteral("Internal Error: second"), mrOk);
    script.ExpectMessage(QStringLiteral("third"), mrOk);
    Application().ShowException(EZelGeneralError(QStringLiteral("first")));
    EXPECT_TRUE(script.Done());
    // Stops the test here if an entry is missing, as the checks below index up to 2.
    ASSERT_EQ(log.Entries.size(), 3) << log.Entries.join("\n====\n").toStdString();
    const QString identity = QStringLiteral("errors_tests|");
    // Once the full details, then one trace per secondary exception.
    EXPECT_TRUE(log.Entries[0].startsWith(identity + "Exception class: EZelGeneralError\r\n"));
    EXPECT_TRUE(log.Entries[0].contains("Exception message: first\r\n"));
    EXPECT_TRUE(log.Entries[0].contains("List of loaded modules:"));
    EXPECT_TRUE(log.Entries[1].startsWith(identity +
                                          "<----Secondary Exception Stack Trace---->\r\nEZelInternalError\r\n"
                                          "Internal Error: second\r\n\r\n["))
        << log.Entries[1].toStdString();
    // Frames of a secondary trace name their source file, here this one because the exception was
    // made in the handler above, and carry no " + $" part.
    EXPECT_TRUE(log.Entries[1].contains("test_ExceptDlg.cpp\")")) << log.Entries[1].toStdString();
    EXPECT_FALSE(log.Entries[1].contains(" + $"));
    EXPECT_TRUE(log.Entries[2].startsWith(identity +
                                          "<----Secondary Exception Stack Trace---->\r\nEZelGeneralError"));
    // No second dialog.
    EXPECT_EQ(script.Shown().filter("(Application Error)").size(), 0);
    // The exception dialog and two plain boxes. An EZelInternalError shown in an exception dialog
    // of its own would have had "(Application Error)" in its caption.
    EXPECT_EQ(script.Shown().size(), 3);
}

// Exceptions of slots, timers, actions and form constructors leave Qt's event dispatch into
// the dialog, and the event loop goes on.
TEST_F(ExceptDlgTest, ExceptionsOfSlotsAndFormConstructionReachTheDialog) {
    TZelTestModalScript script;
    QStringList details;
    // Queues one handler per call, so the three calls below stand for the timer, the action and
    // the click. A handler stores the message and details as one string with a bar between, which
    // lets a prefix check pin the whole message.
    const auto expectDialog = [&] {
        script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
            AsDialog(d).DetailsBtn->click();
            details << AsDialog(d).MessageText() + u'|' + AsDialog(d).DetailsText();
            return ZelPressButton(d, QStringLiteral("OK"));
        });
    };
    expectDialog();
    expectDialog();
    expectDialog();
    // Zero timers fire once events are processed, so this one and the action's can already run
    // during the window waits below. They run in the order they were started, which gives them
    // entries 0 and 1.
    QTimer::singleShot(0, [] { throw EZelGeneralError(QStringLiteral("From a timer")); });
    QAction action;
    QObject::connect(&action, &QAction::triggered, [] { TFailingForm form; });
    QTimer::singleShot(0, &action, &QAction::trigger);
    QWidget focus;
    // The report lists the focused control and its parents by class and object name, so both
    // widgets need a name that can be recognised.
    focus.setObjectName(QStringLiteral("FocusHolder"));
    QPushButton button(QStringLiteral("Go"), &focus);
    button.setObjectName(QStringLiteral("GoButton"));
    QObject::connect(&button, &QPushButton::clicked,
                     [] { throw EZelGeneralError(QStringLiteral("From a click")); });
    focus.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&focus));
    focus.activateWindow();
    // A widget gets the keyboard focus only in the active window; without this wait setFocus()
    // could leave the hierarchy in the report empty.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&focus));
    button.setFocus();
    // Started last, after the focus is set, so that the click comes third and the report finds the
    // button focused.
    QTimer::singleShot(0, &button, &QPushButton::click);
    EXPECT_TRUE(QTest::qWaitFor([&] { return details.size() == 3; }, 5000));
    ASSERT_EQ(details.size(), 3);
    EXPECT_TRUE(details[0].startsWith("From a timer.|"));
    EXPECT_TRUE(details[1].startsWith("The form cannot be built.|"));
    // The stack is the one of the raise point: inside the form's constructor.
    EXPECT_TRUE(details[1].contains("TFailingForm::TFailingForm()")) << details[1].toStdString();
    EXPECT_TRUE(details[2].startsWith("From a click.|"));
    EXPECT_TRUE(details[2].contains(
        "Active Controls hierarchy:\r\nQPushButton \"GoButton\"\r\nQWidget \"FocusHolder\"\r\n"))
        << details[2].toStdString();
}

TEST_F(ExceptDlgTest, ExceptionsOfOtherThreadsAreHandedOver) {
    TZelTestModalScript script;
    QString details;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        details = AsDialog(d).DetailsText();
        return ZelPressButton(d, QStringLiteral("OK"));
    });
    std::thread worker([] {
        try {
            throw EZelGeneralError(QStringLiteral("Worker failed"));
        } catch (...) {
            // Called inside the catch block, where the current exception still exists for it to
            // pick up.
            ZelHandOverException();
        }
    });
    // The main thread is blocked here and cannot show a dialog yet, so handing over must not wait
    // for the user, or the two threads would wait for each other. The dialog comes up in the event
    // processing below.
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !details.isEmpty(); }, 5000));
    // The details name the thread, and the address line that an exception of the main thread has
    // is absent. No Details click is needed, since the opening block is there from the start.
    EXPECT_TRUE(details.contains("\r\nThread: ")) << details.toStdString();
    EXPECT_FALSE(details.contains("Exception address: "));
    EXPECT_TRUE(details.contains("Exception message: Worker failed\r\n"));
}

// Shift+double-click on the details saves them as a text file and opens it with the desktop's
// opener (a stand-in on PATH here); Escape closes the dialog.
TEST_F(ExceptDlgTest, ShiftDoubleClickOpensTheDetailsAndEscapeCloses) {
    const QString dir = MakeTestDir(QStringLiteral("opener"));
    const QString record = dir + QStringLiteral("/opened.txt");
    QDir().mkpath(dir + QStringLiteral("/bin"));
    const QString opener = dir + QStringLiteral("/bin/xdg-open");
    // The script appends its first argument to the record file, one line per call. arg() fills in
    // %1 alone; the "%s" belongs to printf and "$1" to the shell.
    WriteTestFile(opener, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record).toUtf8());
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The test's folder goes in front of the old PATH, so its xdg-open is found before an
    // installed one.
    qputenv("PATH", QFile::encodeName(dir + QStringLiteral("/bin")) + ':' + oldPath);

    TZelTestModalScript script;
    QString details;
    bool closed = false;
    script.Expect(QStringLiteral("TZelExceptionDialog"), [&](QDialog& d) {
        TZelExceptionDialog& dialog = AsDialog(d);
        dialog.DetailsBtn->click();
        details = dialog.DetailsText();
        // A text edit receives mouse events through its viewport, so the double-click is sent
        // there and not to the memo.
        QTest::mouseDClick(dialog.DetailsMemo->viewport(), Qt::LeftButton, Qt::ShiftModifier);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        closed = !dialog.isVisible();
        // Escape has already closed the dialog, so its own result is returned instead of pressing
        // a button.
        return dialog.result();
    });
    Application().ShowException(EZelGeneralError(QStringLiteral("Open me")));
    // Put back before the assertion below, which can leave the test early and would otherwise leak
    // the changed PATH into later tests.
    qputenv("PATH", oldPath);
    EXPECT_TRUE(closed);
    // The record ends with a line break, which would give an empty last part; skipping it leaves
    // one entry per call.
    const QStringList opened = QString::fromUtf8(ReadTestFile(record)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(".txt")) << opened[0].toStdString();
    EXPECT_EQ(ReadTestFile(opened[0]), ZelErrorDetailsFileBytes(details));
}
