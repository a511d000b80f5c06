// The main window's container commands, driven through the modal seam.

#include "ContainersFixture.h"
#include "SealpostMainFrm.h"

#include <QAction>
#include <QFileDialog>
#include <QStatusBar>

namespace {

// The file name is captured by value because the script runs the action later, after this function
// has returned. The cast is unchecked, so the action may be queued for file dialogs alone.
TZelModalScript::TAction ChooseFile(const QString& fileName) {
    return [fileName](QDialog& d) {
        static_cast<QFileDialog&>(d).selectFile(fileName);
        return int(QDialog::Accepted);
    };
}

} // namespace

// One form is used throughout, while the commands run in blocks with a script of their own, so
// that a leftover expectation shows up at the block that caused it.
TEST_F(ContainersTest, MainWindowEncryptsSignsTestsAndOpens) {
    TSealpostMainForm form;
    WriteTestFile(Dir + "/m.txt", "main window");
    {
        TZelTestModalScript script;
        script.Expect("OpenAnyFileDialog", ChooseFile(Dir + "/m.txt"))
            .Expect("TSealpostSelectRecipientForm", [](QDialog& d) { return ZelPressButton(d, "OK"); })
            .ExpectMessage("Do you want to create the file", mrYes);
        form.FileEncryptFileForRecipientAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    ASSERT_TRUE(FileExists(Dir + "/m.txt.sealpost"));
    EXPECT_EQ(form.StatusBar->currentMessage(), "Created m.txt.sealpost");
    {
        TZelTestModalScript script;
        script.Expect("OpenDialog", ChooseFile(Dir + "/m.txt.sealpost"))
            .Expect("TSealpostSignerWarningForm", [](QDialog& d) { return ZelPressButton(d, "Yes"); })
            .Expect("TZelFileOpenSaveAsForm", [](QDialog& d) { return ZelPressButton(d, "Cancel"); });
        form.FileOpenAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    // The signed file below takes the same name, m.txt.sealpost, so the encrypted one has to go
    // first.
    ForceDeleteFile(Dir + "/m.txt.sealpost");
    {
        TZelTestModalScript script;
        // This script spans two commands: the first two expectations serve the creation of the
        // signed file, the remaining four its test.
        script.Expect("OpenAnyFileDialog", ChooseFile(Dir + "/m.txt"))
            .ExpectMessage("Do you want to create the file", mrYes)
            .Expect("OpenDialog", ChooseFile(Dir + "/m.txt.sealpost"))
            .ExpectMessage("File signature test will begin now.", mrOk)
            .Expect("TSealpostSignerWarningForm", [](QDialog& d) { return ZelPressButton(d, "Yes"); })
            .ExpectMessage("File signature test complete.", mrOk);
        form.FileCreateSignedFileAction->trigger();
        form.FileTestSignedFileAction->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Cancelling the file dialog ends the command silently.
    TZelTestModalScript script;
    script.Expect("OpenDialog", [](QDialog&) { return int(QDialog::Rejected); });
    form.FileOpenAction->trigger();
    EXPECT_TRUE(script.Done());
}
