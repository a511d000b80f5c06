#include "DeliveryFixture.h"
#include "SealpostBase64.h"
#include "SealpostBase64Frm.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using Base64Test = DeliveryTest;

const QByteArray Container = QByteArray("\x30\x82\x01\x00 container bytes ", 20).repeated(20);

QString Armoured() {
    return ArmourBase64Text(Base64Encode(Container));
}

TEST_F(Base64Test, ArmourHasTheExactMarkersAndReadsBackInsideAWholeEmail) {
    EXPECT_EQ(Base64BeginMarker.size(), 45);
    EXPECT_EQ(Base64EndMarker.size(), 45);
    const QString base64 = Base64Encode(Container);
    const QString text = Armoured();
    EXPECT_EQ(text, "<---------- BEGIN SEALPOST.BASE64 ---------->\r\n" + base64 +
                        "<----------- END SEALPOST.BASE64 ----------->\r\n");
    // A line break is supplied when the text lacks one, so the end marker keeps its own line.
    EXPECT_EQ(ArmourBase64Text("QUJD"), Base64BeginMarker + "\r\nQUJD\r\n" + Base64EndMarker + "\r\n");

    const QString email = "On Monday Bob wrote:\r\n> Please send it.\r\n\r\nHere it is:\r\n" + text +
                          "\r\n-- \r\nBob\r\nBEGIN SEALPOST.BASE64 is mentioned here too\r\n";
    EXPECT_EQ(DecodeArmouredText(email), Container);
}

TEST_F(Base64Test, QuotedAndRewrappedArmourStillDecodes) {
    const QString base64 = QString(Base64Encode(Container)).remove("\r\n");
    // Quoted once and twice, with and without blanks, as mail programs write it.
    for (const QString prefix : {"> ", ">", "> > ", ">> ", "\t> "}) {
        QString quoted = "> Earlier text\r\n" + prefix + Base64BeginMarker + "\r\n";
        for (qsizetype i = 0; i < base64.size(); i += 64)
            quoted += prefix + base64.mid(i, 64) + "\r\n";
        quoted += prefix + Base64EndMarker + "\r\n> more\r\n";
        EXPECT_EQ(DecodeArmouredText(quoted), Container) << prefix.toStdString();
    }
    // Re-wrapped to 30 characters with LF only, trailing blanks, continuation lines unquoted.
    QString rewrapped = Base64BeginMarker + "\n";
    for (qsizetype i = 0; i < base64.size(); i += 30)
        rewrapped += (i % 60 == 0 ? "> " : "") + base64.mid(i, 30) + "  \n";
    rewrapped += Base64EndMarker;
    EXPECT_EQ(DecodeArmouredText(rewrapped), Container);
}

TEST_F(Base64Test, MarkerErrorsInTheirOrder) {
    const QString body = Base64Encode(Container);
    const QString noBegin = "Didn't find beginning marker: " + Base64BeginMarker;
    const QString noEnd = "Didn't find ending marker: " + Base64EndMarker;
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
    EXPECT_THROW(DecodeArmouredText(Base64BeginMarker + "\r\nnot*base64!\r\n" + Base64EndMarker),
                 EOleSysError);
    EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(Base64Test, OpensFromATmpFileThatIsDeletedWhateverHappens) {
    OpenArmouredText(Armoured());
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_TRUE(Opened[0].endsWith(".tmp"));
    EXPECT_EQ(OpenedBytes[0], Container);
    EXPECT_FALSE(QFileInfo::exists(Opened[0]));

    OnOpen = [](const QString&) {
        throw EZelGeneralError("not a container");
    };
    EXPECT_THROW(OpenArmouredText(Armoured()), EZelGeneralError);
    ASSERT_EQ(Opened.size(), 2);
    EXPECT_NE(Opened[1], Opened[0]);
    EXPECT_FALSE(QFileInfo::exists(Opened[1]));

    OnOpen = [](const QString&) {
        Abort();
    };
    EXPECT_THROW(OpenArmouredText(Armoured()), EAbort);
    EXPECT_FALSE(QFileInfo::exists(Opened[2]));
}

TSealpostEnterBase64TextForm& Form(QDialog& dialog) {
    return static_cast<TSealpostEnterBase64TextForm&>(dialog);
}

TEST_F(Base64Test, DialogPastesOpensAndCloses) {
    QApplication::clipboard()->setText("Forwarded message\r\n" + Armoured() + "Regards");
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
        EXPECT_TRUE(form.Memo->toPlainText().startsWith("Forwarded message"));
        return ZelPressButton(dialog, "OK");
    });
    PromptForBase64Text();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(Opened.size(), 1);
    EXPECT_EQ(OpenedBytes[0], Container);
}

TEST_F(Base64Test, DialogStaysOpenAfterAnErrorOrARefusal) {
    QApplication::clipboard()->clear();
    int opens = 0;
    OnOpen = [&](const QString&) {
        if (++opens == 1)
            Abort(); // the user refused a question: nothing is shown
    };
    TZelTestModalScript script;
    script.Expect("TSealpostEnterBase64TextForm", [](QDialog& dialog) {
        auto& form = Form(dialog);
        EXPECT_FALSE(form.PasteBtn->isEnabled());
        EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone); // the initial text has no markers
        form.Memo->setPlainText(Armoured());
        EXPECT_EQ(ZelPressButton(dialog, "OK"), mrNone); // refused
        EXPECT_TRUE(dialog.isVisible());
        return ZelPressButton(dialog, "OK");
    });
    script.ExpectMessage("Didn't find beginning marker: " + Base64BeginMarker, mrOk);
    PromptForBase64Text();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(opens, 2);
}

} // namespace
