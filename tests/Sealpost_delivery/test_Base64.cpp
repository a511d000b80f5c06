/*
 * Tests the text form of a container: raw bytes are Base64-encoded, put between two marker lines,
 * found again inside a whole e-mail, decoded and opened through a temporary file. The first tests
 * check the text functions with plain bytes that no one signed. The later ones open Carol's signed
 * update, with scripted answers to the dialogs that appear, and look in the address book and the
 * temporary folder for the outcome. Each script is filled before the call that shows its dialogs,
 * because that call runs them modally.
 */
#include "DeliveryFixture.h"
#include "SealpostBase64.h"
#include "SealpostBase64Frm.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The length is given explicitly because the fourth byte is zero and would otherwise end the
// string there. The result is 20 times 20, or 400 bytes, which makes 536 Base64 characters.
const QByteArray Container = QByteArray("\x30\x82\x01\x00 container bytes ", 20).repeated(20);

QString Armoured() {
    return ArmourBase64Text(Base64Encode(Container));
}

// Carol's updated Digital ID, armoured as she would paste it into a message.
class Base64Test : public DeliveryTest {
protected:
    // An empty recipient list makes the container signed only, so Alice can open it without being
    // a recipient.
    void SetUp() override {
        DeliveryTest::SetUp();
        CarolsUpdate = ZelCmsWriteMessage(BuildManifestBinaryString(ActionUpdateCert, QString(), QString()),
                                          {(*Carol)->Cert(), (*Carol)->Key()}, {});
        CarolsText = ArmourBase64Text(Base64Encode(CarolsUpdate));
    }
    static bool CarolIsKnown() {
        return GetPreferredDigitalIDByEmailAddress("carol@example.org", StoreAddressBook) != nullptr;
    }
    // Accepting (or not) Carol's Digital ID, with the file being opened noted.
    TZelModalScript::TAction AnswerSigner(bool accept, QString& opened) {
        // `opened` is captured by reference, so the caller's string must outlive the script. The
        // checks run while the question is on screen, the moment when the temporary file must
        // exist; the caller later uses the noted path to see that it has gone.
        return [accept, &opened, this](QDialog& d) {
            EXPECT_TRUE(ZelDialogText(d).contains("Do you want to accept a new Digital ID?"));
            const QStringList open = InTemp("*.tmp");
            EXPECT_EQ(open.size(), 1);
            if (!open.isEmpty()) {
                opened = open[0];
                // InTemp also searches subfolders, so this pins the file to the temporary folder
                // itself.
                EXPECT_EQ(QFileInfo(opened).dir(), QDir(WideGetTempPath()));
                EXPECT_EQ(ReadTestFile(opened), CarolsUpdate);
            }
            return accept ? Yes(d) : No(d);
        };
    }

    QByteArray CarolsUpdate;
    QString CarolsText;
};

TEST_F(Base64Test, ArmourHasTheExactMarkersAndReadsBackInsideAWholeEmail) {
    EXPECT_EQ(Base64BeginMarker.size(), 45);
    EXPECT_EQ(Base64EndMarker.size(), 45);
    const QString base64 = Base64Encode(Container);
    const QString text = Armoured();
    // The end marker follows `base64` directly, so this equality also requires the encoder's
    // output to end with its own line break.
    EXPECT_EQ(text, "<---------- BEGIN SEALPOST.BASE64 ---------->\r\n" + base64 +
                        "<----------- END SEALPOST.BASE64 ----------->\r\n");
    // A line break is supplied when the text lacks one, so the end marker keeps its own line.
    EXPECT_EQ(ArmourBase64Text("QUJD"), Base64BeginMarker + "\r\nQUJD\r\n" + Base64EndMarker + "\r\n");

    // The last line names the marker's words without its dashes and must not be taken for a
    // marker.
    const QString email = "On Monday Bob wrote:\r\n> Please send it.\r\n\r\nHere it is:\r\n" + text +
                          "\r\n-- \r\nBob\r\nBEGIN SEALPOST.BASE64 is mentioned here too\r\n";
    EXPECT_EQ(DecodeArmouredText(email), Container);
}

TEST_F(Base64Test, QuotedAndRewrappedArmourStillDecodes) {
    // The encoder's line breaks are removed first, so that every line cut below can carry a
    // prefix.
    const QString base64 = QString(Base64Encode(Container)).remove("\r\n");
    // Quoted once and twice, with and without blanks, as mail programs write it.
    for (const QString prefix : {"> ", ">", "> > ", ">> ", "\t> "}) {
        QString quoted = "> Earlier text\r\n" + prefix + Base64BeginMarker + "\r\n";
        for (qsizetype i = 0; i < base64.size(); i += 64)
            quoted += prefix + base64.mid(i, 64) + "\r\n";
        // The prefix before the end marker lies between the two markers, so it has to be dropped
        // like those before the data.
        quoted += prefix + Base64EndMarker + "\r\n> more\r\n";
        EXPECT_EQ(DecodeArmouredText(quoted), Container) << prefix.toStdString();
    }
    // Re-wrapped to 30 characters with LF only, trailing blanks, continuation lines unquoted.
    QString rewrapped = Base64BeginMarker + "\n";
    // Lines starting at 0, 60, 120 and so on are quoted and those at 30, 90, 150 are not, so a
    // prefix can't be assumed from the line before. The last of the 18 lines holds 26 characters.
    for (qsizetype i = 0; i < base64.size(); i += 30)
        rewrapped += (i % 60 == 0 ? "> " : "") + base64.mid(i, 30) + "  \n";
    rewrapped += Base64EndMarker;
    EXPECT_EQ(DecodeArmouredText(rewrapped), Container);
}

TEST_F(Base64Test, MarkerErrorsInTheirOrder) {
    const QString body = Base64Encode(Container);
    const QString noBegin = "Didn't find beginning marker: " + Base64BeginMarker;
    const QString noEnd = "Didn't find ending marker: " + Base64EndMarker;
    // This error needs both markers present. In the last case below the end marker is found at
    // position 0 and the first begin marker at 47, after 45 characters and a line break.
    const QString endFirst =
        "Ending marker \"" + Base64EndMarker + "\" came before \"" + Base64BeginMarker + "\".";
    const struct {
        QString Text;
        QString Error;
    } cases[] = {
        {"just some text", noBegin},
        {body + Base64EndMarker, noBegin}, // no begin but an end: the begin check comes first
        {Base64BeginMarker + body, noEnd},
        {Base64BeginMarker.toLower() + "\r\n" + body + Base64EndMarker.toLower(), noBegin},
        {Base64BeginMarker + "\r\n" + body + Base64EndMarker.toLower(), noEnd},
        // Only the first occurrence of each counts, so a well-ordered pair afterwards is not seen.
        {Base64EndMarker + "\r\n" + Armoured(), endFirst},
    };
    for (const auto& c : cases) {
        try {
            ExtractArmouredBase64(c.Text);
            ADD_FAILURE() << "no error for " << c.Text.toStdString();
        } catch (const EZelUserError& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
}

TEST_F(Base64Test, BadBase64FailsWithTheDecodersError) {
    // Both markers are in order here, so the failure comes from the characters `*` and `!`, which
    // are outside the Base64 alphabet.
    const QString bad = Base64BeginMarker + "\r\nnot*base64!\r\n" + Base64EndMarker;
    EXPECT_THROW(DecodeArmouredText(bad), EOleSysError);
    EXPECT_THROW(OpenArmouredText(bad), EOleSysError);
    EXPECT_TRUE(InTemp("*.tmp").isEmpty());
}

TEST_F(Base64Test, OpensFromATmpFileThatIsDeletedWhateverHappens) {
    QString refused, accepted;
    {
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", AnswerSigner(false, refused));
        EXPECT_THROW(OpenArmouredText(CarolsText), EAbort);
        EXPECT_TRUE(script.Done());
    }
    // A refusal must store nothing, which is also why the second opening of the same text asks
    // again.
    EXPECT_FALSE(CarolIsKnown());
    EXPECT_FALSE(QFileInfo::exists(refused));
    {
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", AnswerSigner(true, accepted));
        OpenArmouredText(CarolsText);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(CarolIsKnown());
    EXPECT_FALSE(QFileInfo::exists(accepted));
    // Each opening uses a new file name. This would also fail if neither handler had noted a path,
    // since both strings would then be empty.
    EXPECT_NE(accepted, refused);

    // A container that was not encrypted for this user fails; its bytes go as well.
    const QString forBob =
        WriteRaw("b.sealpost", BuildManifestBinaryString(ActionUpdateCert, {}, {}), *Carol, {*Bob});
    try {
        OpenArmouredText(ArmourBase64Text(Base64Encode(ReadTestFile(forBob))));
        ADD_FAILURE() << "opened";
    } catch (const EZelUserError& e) {
        EXPECT_EQ(e.Message(),
                  "You do not have the appropriate Digital ID to open this file installed on your computer.");
    }
    EXPECT_TRUE(InTemp("*.tmp").isEmpty());
}

// The cast is unchecked, so call this only from a handler registered for that form's class name.
TSealpostEnterBase64TextForm& Form(QDialog& dialog) {
    return static_cast<TSealpostEnterBase64TextForm&>(dialog);
}

TEST_F(Base64Test, DialogPastesOpensAndCloses) {
    QApplication::clipboard()->setText("Forwarded message\r\n" + CarolsText + "Regards");
    QString opened;
    TZelTestModalScript script;
    script.Expect("TSealpostEnterBase64TextForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_EQ(form.windowTitle(), "Enter Base64 Text");
        EXPECT_EQ(form.Memo->toPlainText(), "Enter your Base64 text here...");
        EXPECT_EQ(form.Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_TRUE(QFontInfo(form.Memo->font()).fixedPitch());
        EXPECT_TRUE(form.OKBtn->isDefault());
        EXPECT_TRUE(form.PasteBtn->isEnabled());
        ZelPressButton(dialog, "Paste Base64 Text");
        // The pasted text must stand at the very start, not after the initial prompt.
        EXPECT_TRUE(form.Memo->toPlainText().startsWith("Forwarded message"));
        // The signer question appears while this press is still being handled, so its handler runs
        // before the press returns.
        return ZelPressButton(dialog, "OK");
    });
    script.Expect("TSealpostSignerWarningForm", AnswerSigner(true, opened));
    PromptForBase64Text();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(CarolIsKnown());
}

TEST_F(Base64Test, DialogStaysOpenAfterAnErrorOrARefusal) {
    QApplication::clipboard()->clear();
    QString refused, accepted;
    TZelTestModalScript script;
    // OK is pressed three times in one dialog: without markers, with a refused signer, then with
    // an accepted one. A result of mrNone means that the dialog stays open.
    script.Expect("TSealpostEnterBase64TextForm", [this](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_FALSE(form.PasteBtn->isEnabled());
        EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone); // the initial text has no markers
        form.Memo->setPlainText(CarolsText);
        EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone); // refused: nothing is shown
        EXPECT_TRUE(dialog.isVisible());
        return ZelPressButton(dialog, "OK");
    });
    // These entries follow the order of the three presses. The refusal has no message entry of its
    // own, as it ends silently.
    script.ExpectMessage("Didn't find beginning marker: " + Base64BeginMarker, mrOk);
    script.Expect("TSealpostSignerWarningForm", AnswerSigner(false, refused));
    script.Expect("TSealpostSignerWarningForm", AnswerSigner(true, accepted));
    PromptForBase64Text();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(CarolIsKnown());
}

} // namespace
