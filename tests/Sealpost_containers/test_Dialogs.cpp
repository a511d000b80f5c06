/*
 * Answers modal dialogs from a script and checks what the user would see in the recipient prompt,
 * a hot label and the two warning forms. A test queues its Expect callbacks first and then makes
 * the call that opens the dialogs, so the queue has to follow the order in which they appear. A
 * callback inspects its dialog and returns the modal result, which the opening call turns into a
 * return value or an EAbort. The recipient tests share a fixture that seeds cache folders and a
 * log; the label and palette tests run without it.
 */
#include "ContainersFixture.h"
#include "SealpostCertWarningFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSignerWarningFrm.h"
#include "ZelLXCombos.h"
#include "ZelLXHotLabel.h"

#include <QApplication>

namespace {

QStringList Captions(QDialog& d) {
    auto* box = d.findChild<TZelComboBoxLX*>("RecipientBox");
    QStringList out;
    for (int i = 0; i < box->ItemsLX().Count(); ++i)
        out << box->ItemsLX()[i].ColumnTexts().join("|");
    return out;
}

} // namespace

class SelectRecipientTest : public ContainersTest {
protected:
    // Three sources are seeded: a cached file for an invited address, one for Bob under another
    // spelling of his address, and a log without a cached file. The picker tests tell from the
    // number of rows which of them count.
    void SetUp() override {
        ContainersTest::SetUp();
        WriteTestFile(Options()->GetCacheFolder("invited@example.org") + "a.txt.sealpost", "x");
        WriteTestFile(Options()->GetCacheFolder("BOB@example.org") + "b.txt.sealpost", "x");
        AddEmailLog("onlylog@example.org", "a", "Sent", nullptr);
    }
};

TEST_F(SelectRecipientTest, ListOnlyModeOffersDigitalIDsAndNoTyping) {
    TZelTestModalScript script;
    script.Expect("TSealpostSelectRecipientForm", [](QDialog& d) {
        auto* box = d.findChild<TZelComboBoxLX*>("RecipientBox");
        EXPECT_FALSE(box->isEditable());
        const QStringList entries = Captions(d);
        // One row means that neither the cache folders nor the log add addresses when the second
        // argument of PromptForRecipient is true.
        EXPECT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries.value(0).startsWith("bob@example.org |"));
        EXPECT_EQ(box->currentText(), "bob@example.org");
        return ZelPressButton(d, "OK");
    });
    QString address;
    EXPECT_TRUE(PromptForRecipient(address, true));
    EXPECT_EQ(address, "bob@example.org");
}

TEST_F(SelectRecipientTest, FreeModeAddsInvitedOnceAndTrimsTypedText) {
    TZelTestModalScript script;
    script
        .Expect("TSealpostSelectRecipientForm",
                [](QDialog& d) {
                    EXPECT_EQ(d.windowTitle(), "Select Recipient");
                    const QStringList entries = Captions(d);
                    EXPECT_EQ(entries.size(), 2);
                    // EXPECT_EQ does not stop the callback, so a short list has to leave here
                    // before entries[1] is read.
                    if (entries.size() != 2)
                        return int(mrCancel);
                    EXPECT_TRUE(entries[0].startsWith("bob@example.org |"));
                    EXPECT_EQ(entries[1], "invited@example.org |(Invited)");
                    d.findChild<TZelComboBoxLX*>("RecipientBox")->setEditText("  carol@example.org\t ");
                    return ZelPressButton(d, "OK");
                })
        .Expect("TSealpostSelectRecipientForm",
                [](QDialog& d) {
                    d.findChild<TZelComboBoxLX*>("RecipientBox")->setEditText("   ");
                    return ZelPressButton(d, "OK");
                })
        .Expect("TSealpostSelectRecipientForm", [](QDialog& d) { return ZelPressButton(d, "Cancel"); });
    QString address;
    EXPECT_TRUE(PromptForRecipient(address, false));
    EXPECT_EQ(address, "carol@example.org");
    // The second scripted dialog presses OK on blanks alone, which counts as no choice, just like
    // Cancel in the third. After both, the carol address from the first call is gone.
    EXPECT_FALSE(PromptForRecipient(address, false));
    EXPECT_FALSE(PromptForRecipient(address, false));
    EXPECT_EQ(address, "");
}

TEST(HotLabel, LightsUpAndRestoresAndClicks) {
    TZelHotLabel label;
    label.SetFontColor(QColor(0, 0, 128));
    // A shape other than the default shows that leaving brings back the label's own cursor, not
    // just a standard one.
    label.setCursor(Qt::IBeamCursor);
    int entered = 0, clicked = 0;
    QObject::connect(&label, &TZelHotLabel::MouseEntered, [&] { ++entered; });
    QObject::connect(&label, &TZelHotLabel::Clicked, [&] { ++clicked; });
    label.MouseEnter();
    EXPECT_EQ(label.FontColor(), QColor(0, 0, 255));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    label.MouseLeave();
    EXPECT_EQ(label.FontColor(), QColor(0, 0, 128));
    EXPECT_EQ(label.cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(entered, 1);
    label.Click();
    EXPECT_EQ(clicked, 1);
    // A web link goes through the safe opener, which refuses the network.
    label.SetWebLink("https://example.org/");
    EXPECT_THROW(label.Click(), EZelGeneralError);
    // Clicked goes out before the link is opened: the count rises from 1 to 2 although the call
    // threw.
    EXPECT_EQ(clicked, 2);
}

// The security warnings take their colours from the palette: under a dark theme the signer's
// address is the theme's link colour and the side panel one of its shades.
TEST(WarningForms, FollowTheThemesPalette) {
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette saved = QApplication::palette();
    QPalette dark(QColor(45, 45, 45));
    dark.setColor(QPalette::Link, QColor(120, 180, 255));
    dark.setColor(QPalette::Text, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    const QColor panel = dark.color(QPalette::Dark);
    ASSERT_NE(panel, QColor(Qt::black));
    {
        TSealpostSignerWarningForm signer(nullptr);
        EXPECT_EQ(signer.CertDescLbl->FontColor(), QColor(120, 180, 255));
        signer.CertDescLbl->MouseEnter();
        EXPECT_EQ(signer.CertDescLbl->FontColor(), QColor(240, 240, 240));
        signer.CertDescLbl->MouseLeave();
        TSealpostCertWarningForm cert(nullptr);
        for (QLabel* picture : {signer.Picture, cert.Picture})
            EXPECT_EQ(picture->grab().toImage().pixel(1, 1), panel.rgb());
    }
    QApplication::setPalette(saved);
}

// Names from a sender's certificate are shown as plain text, never as markup: a subject that
// holds HTML reads as the characters it is.
TEST_F(ContainersTest, HostileCertificateTextsShowAsPlainText) {
    const QStringList hostile = {"<font color=green><b>security@yourbank.example</b></font>",
                                 "<img src=x>&amp;<a href='https://x'>click</a>"};
    for (const QString& name : hostile) {
        TTestCertSpec spec;
        spec.CommonName = name;
        const TTestCertPtr signer = MakeTestCert(spec, Pki->Intermediate.get());
        const QString container = WriteRaw(
            "h.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=h.txt\r\n", "h"),
            signer, {*Alice});
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", [&](QDialog& d) {
            for (const char* label : {"CertDescLbl", "IssuerDescLbl", "NoteLbl", "PromptLbl"}) {
                auto* shown = d.findChild<QLabel*>(label);
                EXPECT_NE(shown, nullptr) << label;
                if (shown) {
                    EXPECT_EQ(shown->textFormat(), Qt::PlainText) << label;
                }
            }
            // text() returns the raw string in any format, so this check and the format check
            // above are needed together.
            EXPECT_EQ(d.findChild<QLabel*>("CertDescLbl")->text(), name);
            // The certificate dialog from the warning shows the names as plain text too.
            script.Expect("TCapiCertificateDialog", [&](QDialog& certificate) {
                for (QLabel* field : certificate.findChildren<QLabel*>())
                    if (field->text().contains(name)) {
                        EXPECT_EQ(field->textFormat(), Qt::PlainText) << field->objectName().toStdString();
                    }
                return int(QDialog::Rejected);
            });
            // This opens the certificate dialog that was queued just above; its result is dropped,
            // and the No that follows is what ends the extraction with EAbort.
            ZelPressButton(d, "View Digital ID...");
            return ZelPressButton(d, "No");
        });
        QString extracted;
        EXPECT_THROW(ExtractFileFromSealpostFile(container, "", true, MakeTestDir("hostile"), extracted),
                     EAbort);
        EXPECT_TRUE(script.Done());
    }
}
