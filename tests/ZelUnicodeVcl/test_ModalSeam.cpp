/*
 * Checks that modal dialogs are routed through a replaceable handler, so that code calling
 * ZelConfirm, ZelMessageDlg, ZelShowModal or a message form's exec() can run without a user. A
 * script becomes the handler when it is constructed and gives the place back when it is destroyed.
 * Expectations are queued before the call that opens the dialog and used in that order; the modal
 * result a step returns becomes the result of the call. Mismatches, steps that raise and
 * expectations left over go to the script's failure callback. The last test shows that exceptions
 * reported by the application take the same route.
 */
#include "ZelApplication.h"
#include "ZelExceptions.h"
#include "ZelMessageDlg.h"
#include "ZelModalScript.h"
#include "ZelModalTestScript.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A script whose failures are collected instead of failing the test, to check what it reports.
struct TRecordingScript {
    QStringList Failures;
    // Declared after Failures, so it is destroyed first: a script can still report unused
    // expectations from its destructor, and the list must exist then. The callback holds this, so
    // the struct must stay where it was built.
    TZelModalScript Script{[this](const QString& message) {
        Failures << message;
    }};
};

// A small form: a name field and OK / Cancel buttons with modal results.
class TNameForm : public QDialog {
    Q_OBJECT
public:
    TNameForm() {
        // The steps below expect this form by its object name, "NameForm", not by its class name.
        setObjectName(QStringLiteral("NameForm"));
        setWindowTitle(QStringLiteral("Your name"));
        NameEdit = new QLineEdit(this);
        NameEdit->setObjectName(QStringLiteral("NameEdit"));
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        // The modal result stored on a button is what the dialog answers when that button is
        // pressed.
        SetButtonModalResult(ok, mrOk);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetButtonModalResult(cancel, mrCancel);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(NameEdit);
        layout->addWidget(ok);
        layout->addWidget(cancel);
    }
    // Counts how often the form is shown, so a test can tell that one modal run shows it exactly
    // once.
    void showEvent(QShowEvent*) override { ++ShowCount; }
    QLineEdit* NameEdit;
    int ShowCount = 0;
};

} // namespace

TEST(ModalSeam, ConfirmationBoxProceedsOnlyOnYes) {
    const struct {
        int Answer;
        bool Proceeds;
    } cases[] = {{mrYes, true}, {mrNo, false}, {mrCancel, false}};
    for (const auto& c : cases) {
        // A new script for each case keeps the answers apart, and Done() then speaks for this one
        // box.
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("Delete the file?"), c.Answer);
        EXPECT_EQ(ZelConfirm(QStringLiteral("Delete the file?")), c.Proceeds) << c.Answer;
        EXPECT_TRUE(script.Done());
    }
}

TEST(ModalSeam, ConfirmOrAbortRaisesTheSilentAbortUnlessYes) {
    TZelTestModalScript script;
    // Two boxes with the same text are told apart by order alone: the first call gets mrNo and
    // throws, the second gets mrYes and returns.
    script.ExpectMessage(QStringLiteral("Go on?"), mrNo).ExpectMessage(QStringLiteral("Go on?"), mrYes);
    EXPECT_THROW(ZelConfirmOrAbort(QStringLiteral("Go on?")), EAbort);
    EXPECT_NO_THROW(ZelConfirmOrAbort(QStringLiteral("Go on?")));
}

TEST(ModalSeam, ConfirmationBoxHasYesNoCancelWithYesAsDefault) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TZelMessageForm"), [](QDialog& dialog) {
        auto& box = static_cast<TZelMessageForm&>(dialog);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Confirm"));
        QStringList captions;
        for (QAbstractButton* button : box.Buttons())
            captions << button->text();
        EXPECT_EQ(captions,
                  (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("&Cancel")}));
        EXPECT_TRUE(static_cast<QPushButton*>(box.Buttons().first())->isDefault());
        // Escape (reject) means Cancel.
        box.reject();
        // reject() has already set the result, so the step passes on what the box itself made of
        // Escape; ZelConfirm turns that into false.
        return box.result();
    });
    EXPECT_FALSE(ZelConfirm(QStringLiteral("Replace it?")));
}

TEST(ModalSeam, EscapeChoosesNoWithoutCancelAndTheOnlyButtonOtherwise) {
    // Neither box is shown here, so no script is needed: reject() alone picks the result from the
    // buttons present.
    TZelMessageForm yesNo(QStringLiteral("?"), mtConfirmation, mbYesNo);
    yesNo.reject();
    EXPECT_EQ(yesNo.result(), mrNo);
    TZelMessageForm ok(QStringLiteral("!"), mtInformation, mbOK);
    ok.reject();
    EXPECT_EQ(ok.result(), mrOk);
}

TEST(ModalSeam, ScriptFillsAFormAndPressesItsButton) {
    TZelTestModalScript script;
    script.Expect(QStringLiteral("NameForm"), [](QDialog& dialog) {
        EXPECT_TRUE(dialog.isVisible()); // shown, so what it does on showing has happened
        dialog.findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("Anna"));
        // Finds the button by its caption and yields its modal result, here mrOk.
        return ZelPressButton(dialog, QStringLiteral("OK"));
    });
    TNameForm form;
    EXPECT_EQ(ZelShowModal(form), mrOk);
    // The form lives on the test's stack and is only hidden after the modal run, so its fields can
    // still be read.
    EXPECT_EQ(form.NameEdit->text(), QStringLiteral("Anna"));
    EXPECT_EQ(form.ShowCount, 1);
    EXPECT_FALSE(form.isVisible());
}

TEST(ModalSeam, UnexpectedDialogFailsWithCaptionAndTextAndIsCancelled) {
    // Nothing is queued, so the first dialog to appear is already unexpected.
    TRecordingScript recorder;
    EXPECT_EQ(ZelMessageDlg(QStringLiteral("The disk is full."), mtWarning, mbOKCancel), mrCancel);
    ASSERT_EQ(recorder.Failures.size(), 1);
    EXPECT_TRUE(recorder.Failures[0].contains(QStringLiteral("Warning")))
        << recorder.Failures[0].toStdString();
    EXPECT_TRUE(recorder.Failures[0].contains(QStringLiteral("The disk is full.")))
        << recorder.Failures[0].toStdString();
}

TEST(ModalSeam, DialogOfAnotherKindThanExpectedIsUnexpected) {
    TRecordingScript recorder;
    // The queued step wants a message box, so the name form does not satisfy it, and the failure
    // names the form by its window title.
    recorder.Script.ExpectMessage(QStringLiteral("Delete?"), mrYes);
    TNameForm form;
    EXPECT_EQ(ZelShowModal(form), mrCancel);
    ASSERT_EQ(recorder.Failures.size(), 1);
    EXPECT_TRUE(recorder.Failures[0].contains(QStringLiteral("Your name")));
}

TEST(ModalSeam, ExpectedDialogThatNeverCameIsReportedAtTheEnd) {
    QStringList failures;
    {
        // The report comes from the destructor at the end of this block, so the list it writes to
        // is declared outside.
        TZelModalScript script([&](const QString& m) { failures << m; });
        script.ExpectMessage(QStringLiteral("Save changes?"), mrYes);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Save changes?")));
}

TEST(ModalSeam, StepThatRaisesIsReportedAndTheDialogCancelled) {
    TRecordingScript recorder;
    // The form has no "Apply" button, so the press raises inside the step. The script turns that
    // into a failure naming the caption and answers mrCancel, and the exception does not reach the
    // caller of ZelShowModal.
    recorder.Script.Expect(QStringLiteral("NameForm"),
                           [](QDialog& dialog) { return ZelPressButton(dialog, QStringLiteral("Apply")); });
    TNameForm form;
    EXPECT_EQ(ZelShowModal(form), mrCancel);
    ASSERT_EQ(recorder.Failures.size(), 1);
    EXPECT_TRUE(recorder.Failures[0].contains(QStringLiteral("Apply")));
}

TEST(ModalSeam, ScopesRestoreThePreviousHandler) {
    // Handlers are compared by address, which proves that the very same object is back after each
    // scope.
    IZelModalHandler& real = ZelModalHandler();
    {
        TZelTestModalScript outer;
        outer.ExpectMessage(QStringLiteral("outer"), mrOk);
        {
            TZelTestModalScript inner;
            EXPECT_EQ(&ZelModalHandler(), &inner);
            inner.ExpectMessage(QStringLiteral("inner"), mrOk);
            ZelShowMessage(QStringLiteral("inner"));
        }
        EXPECT_EQ(&ZelModalHandler(), &outer);
        ZelShowMessage(QStringLiteral("outer"));
    }
    EXPECT_EQ(&ZelModalHandler(), &real);
}

TEST(ModalSeam, ExecOfAMessageFormGoesThroughTheSeam) {
    TZelTestModalScript script;
    script.ExpectMessage(QStringLiteral("Retry?"), mrRetry);
    TZelMessageForm form(QStringLiteral("Retry?"), mtError, mbRetry | mbCancel);
    // Called directly, without ZelShowModal, yet the script still answers.
    EXPECT_EQ(form.exec(), mrRetry);
}

TEST(Application, ShowExceptionUsesTheInstalledRoutineElseAPlainErrorBox) {
    Application().SetTitle(QStringLiteral("Sealpost test"));
    {
        TZelTestModalScript script;
        // With no routine installed, the exception text appears in a message box captioned with
        // the application title.
        script.Expect(QStringLiteral("ZelMessageDlg"), [](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sealpost test"));
            EXPECT_EQ(ZelDialogText(dialog), QStringLiteral("Bad input"));
            return ZelPressResult(dialog, mrOk);
        });
        Application().ShowException(EZelGeneralError(QStringLiteral("Bad input")));
        Application().ShowException(EAbort()); // shows nothing
    }
    QStringList shown;
    // The routine refers to a local list, so it must be removed before the test returns; the
    // application object outlives it.
    Application().SetOnShowException([&](const std::exception& e) { shown << QString::fromUtf8(e.what()); });
    Application().ShowException(EZelGeneralError(QStringLiteral("Handled")));
    Application().SetOnShowException(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Handled")});
}

#include "test_ModalSeam.moc"
