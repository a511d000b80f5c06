/*
 * Drives real Qt windows to check a text-editing dialog and a form class: who owns a shown form,
 * which forms count as separate windows, when the main form may close and where editing keys go.
 * Modal dialogs do not wait for a user here, because a script queued before the call receives the
 * dialog, acts on it and returns its result. The main form, the list of separate windows and the
 * terminated flag are shared state, so the tests that set a main form clear it again on exit.
 */
#include "ZelAccessKeys.h"
#include "ZelApplication.h"
#include "ZelExceptions.h"
#include "ZelLXForms.h"
#include "ZelLXMemoInputQueryFrm.h"
#include "ZelModalTestScript.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Makes `form` the main form for one test.
struct TMainFormScope {
    // Declared right after the form it points to, the scope is destroyed first, so the application
    // lets go of the main form before that form is gone, even when an ASSERT leaves the test
    // early.
    explicit TMainFormScope(QWidget* form) { Application().SetMainForm(form); }
    ~TMainFormScope() { Application().SetMainForm(nullptr); }
};

} // namespace

TEST(MemoInputQuery, OkReturnsTheEditedText) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelMemoInputQueryFrm"), [](QDialog& dialog) {
        auto& form = static_cast<TZelMemoInputQueryFrm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Paste"));
        EXPECT_EQ(ZelStripAccessKeys(form.PromptLabel->text()), QStringLiteral("Paste the text:"));
        EXPECT_EQ(form.Memo->toPlainText(), QStringLiteral("old"));
        EXPECT_EQ(form.size(), QSize(592, 413));
        EXPECT_EQ(form.Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        form.Memo->setPlainText(QStringLiteral("line 1\nline 2"));
        return ZelPressButton(form, QStringLiteral("OK"));
    });
    QString text = QStringLiteral("old");
    // `text` is both input and output: it fills the memo at the start and, after OK, holds what
    // the memo held.
    EXPECT_TRUE(MemoInputQuery(QStringLiteral("Paste"), QStringLiteral("Paste the text:"), text));
    EXPECT_EQ(text, QStringLiteral("line 1\nline 2"));
}

TEST(MemoInputQuery, CancelAndEscapeLeaveTheTextUnchanged) {
    TZelTestModalScript script;
    script
        .Expect(QStringLiteral("ZelMemoInputQueryFrm"),
                [](QDialog& dialog) {
                    auto& form = static_cast<TZelMemoInputQueryFrm&>(dialog);
                    EXPECT_TRUE(form.Memo->isReadOnly());
                    EXPECT_EQ(form.Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
                    EXPECT_EQ(form.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                    form.Memo->setPlainText(QStringLiteral("changed"));
                    return ZelPressResult(form, mrCancel);
                })
        .Expect(QStringLiteral("ZelMemoInputQueryFrm"), [](QDialog& dialog) {
            static_cast<TZelMemoInputQueryFrm&>(dialog).Memo->setPlainText(QStringLiteral("changed"));
            // Escape goes to the dialog as a key press, so its own key handling must close it
            // before result() is read.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return dialog.result();
        });
    QString text = QStringLiteral("kept");
    // The two trailing flags give the read-only, wrapped memo that the first script step checks;
    // being both true, they are not told apart here. The second call leaves them out. The steps
    // are used up in the order they were queued.
    EXPECT_FALSE(MemoInputQuery(QStringLiteral("View"), QStringLiteral("Text:"), text, true, true));
    EXPECT_FALSE(MemoInputQuery(QStringLiteral("View"), QStringLiteral("Text:"), text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST(ZelFormLX, DialogIsOwnedByTheActiveFormUnlessItHasItsOwnButton) {
    TZelFormLX main;
    TMainFormScope scope(&main);
    main.show();
    main.activateWindow();
    // Activation arrives asynchronously from the window system, and the next form takes its owner
    // from the active form, so the test can not go on before it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    TZelFormLX owned;
    owned.show();
    ASSERT_NE(owned.windowHandle(), nullptr);
    EXPECT_EQ(owned.windowHandle()->transientParent(), main.windowHandle());
    owned.hide();

    TZelFormLX separate;
    separate.SetTaskBarButton(true);
    separate.show();
    EXPECT_EQ(separate.windowHandle()->transientParent(), nullptr);
    EXPECT_TRUE(TZelFormLX::TaskBarForms().contains(&separate));
}

TEST(ZelFormLX, PlacedFormCannotHaveItsOwnButton) {
    QWidget host;
    auto* inner = new TZelFormLX;
    inner->setParent(&host, Qt::Widget);
    try {
        inner->SetTaskBarButton(true);
        FAIL() << "no exception";
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("A MDI child or a parented form can not have its own task bar button."));
    }
    // The refused call must leave nothing behind: neither the flag nor an entry in the shared
    // list.
    EXPECT_FALSE(inner->TaskBarButton());
    EXPECT_TRUE(TZelFormLX::TaskBarForms().isEmpty());
}

TEST(ZelFormLX, MainFormStaysHiddenUntilTheLastSeparateWindowCloses) {
    TZelFormLX main;
    TMainFormScope scope(&main);
    main.SetTaskBarButton(true);
    main.show();
    auto other = std::make_unique<TZelFormLX>();
    other->SetTaskBarButton(true);
    other->show();

    // close() returns false because the close is put off while `other` is open, yet the form
    // disappears and the request is remembered.
    EXPECT_FALSE(main.close());
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(TZelFormLX::MainFormCloseRequested());
    EXPECT_FALSE(Application().Terminated());

    other->close();
    other.reset(); // the last separate window goes away: the main form closes, the program ends
    EXPECT_FALSE(TZelFormLX::MainFormCloseRequested());
    EXPECT_TRUE(Application().Terminated());
    // `main` is closed but not destroyed, so it still stands in the list.
    EXPECT_EQ(TZelFormLX::TaskBarForms(), QList<TZelFormLX*>{&main});
}

TEST(ZelFormLX, EditingShortcutsReachTheFocusedControl) {
    TZelFormLX form;
    auto* edit = new QLineEdit(QStringLiteral("some text"), &form);
    auto* combo = new QComboBox(&form);
    combo->setEditable(true);
    combo->setEditText(QStringLiteral("typed"));
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(edit);
    layout->addWidget(combo);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    edit->setFocus();
    edit->deselect();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));

    combo->setFocus();
    combo->lineEdit()->deselect();
    // The key goes to the combo box, not to its inner line edit, whose text must be selected all
    // the same.
    QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("typed"));

    // The form itself: Ctrl+A selects, Ctrl+Shift+A is not taken.
    edit->setFocus();
    edit->deselect();
    // Sent straight to the form, the event bypasses the focused edit, so only the form's own
    // handling can change the selection.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&form, &shifted);
    EXPECT_FALSE(edit->hasSelectedText());
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(&form, &plain);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));

    // Ctrl+X and Ctrl+V through the form move text by the clipboard.
    QCoreApplication::sendEvent(&form, &plain);
    QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier);
    QCoreApplication::sendEvent(&form, &cut);
    EXPECT_TRUE(edit->text().isEmpty());
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(&form, &paste);
    EXPECT_EQ(edit->text(), QStringLiteral("some text"));
    // Undo takes back the paste alone, which leaves the edit empty as it was after the cut.
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::sendEvent(&form, &undo);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST(ZelFormLX, ExecGoesThroughTheModalSeam) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelFormLX"), [](QDialog& dialog) {
        dialog.reject(); // the close box or Escape
        return dialog.result();
    });
    TZelFormLX form;
    EXPECT_EQ(form.exec(), mrCancel);
}
