// S/MIME messages and files that Sealpost opens: the shapes mail programs and openssl send,
// what Sealpost writes itself, and hostile ones.

#include "SealpostSmimeOpen.h"
#include "SealpostSmimeWrite.h"
#include "SmimeFixture.h"

namespace {

const QString AttachmentName = QStringLiteral("Übersicht März.pdf");

// A MIME entity with a UTF-8 text and an attachment whose name needs RFC 2231.
QByteArray Entity(const QByteArray& content) {
    return "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
           "--b1\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
           "Grüße aus dem Test\n"
           "--b1\nContent-Type: application/pdf\n"
           "Content-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht%20M%C3%A4rz.pdf\n"
           "Content-Transfer-Encoding: base64\n\n" +
           content.toBase64() + "\n--b1--\n";
}

void AcceptSigner(TSealpostTestRequests& requests, QString* note = nullptr) {
    requests.Expect(TSealpostRequestKind::AcceptSigner, [note](TSealpostRequest& r) {
        auto& request = r.As<TAcceptSignerRequest>();
        if (note)
            *note = request.Note;
        request.Accepted = true;
    });
}

} // namespace

// A table of the shapes received mail takes, each made by openssl from one entity, opened as
// Bob: what covered the content, the signer, the text and the attachment byte for byte under
// its name.
TEST_F(SmimeTest, OpensTheShapesMailProgramsSend) {
    BecomeUser(*Bob);
    const QByteArray content = BinaryContent();
    WriteTestFile(Dir + "/entity.mime", Entity(content));
    const QString sign = "smime -sign -md sha256 -signer " + Dir + "/alice.pem -inkey " + Dir + "/alice.key";
    const QString headers = " -from alice@example.org -to bob@example.org -subject Zahlen";
    // cms, not smime, encrypts: the older command knows no EC recipients.
    const QString encrypt = "cms -encrypt -aes256" + headers;
    const struct {
        const char* Shape;
        QStringList Steps; // each reads the previous output (the entity first)
        bool Encrypted;
        bool Signed;
    } cases[] = {
        {"multipart/signed inside enveloped-data", {sign, encrypt + " BOB"}, true, true},
        {"opaque signed-data inside enveloped-data", {sign + " -nodetach", encrypt + " BOB"}, true, true},
        {"streamed", {sign + " -stream", encrypt + " -stream BOB"}, true, true},
        {"signed only, multipart/signed", {sign + headers}, false, true},
        {"signed only, opaque", {sign + " -nodetach" + headers}, false, true},
        {"enveloped only", {encrypt + " BOB"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shape);
        QString input = Dir + "/entity.mime";
        for (QString step : c.Steps) {
            const QString output = Dir + "/step.out";
            QStringList args = QProcess::splitCommand(step) << "-in" << input << "-out" << output;
            // The recipient's certificate comes last.
            if (args.removeAll("BOB"))
                args << Dir + "/bob.pem";
            OpenSsl(args);
            input = Dir + "/message.eml";
            QFile::remove(input);
            QFile::rename(output, input);
        }
        TSealpostTestRequests requests;
        if (c.Signed)
            AcceptSigner(requests);
        TSealpostSmimeOpenOptions options;
        options.DestFolder = MakeTestDir("dest");
        const TSealpostSmimeOpenResult result = OpenSmimeFile(input, options);
        EXPECT_TRUE(requests.Done());
        EXPECT_EQ(result.Encrypted, c.Encrypted);
        EXPECT_EQ(result.Signed, c.Signed);
        EXPECT_FALSE(result.SignerMismatch);
        EXPECT_EQ(result.SignerEmail, c.Signed ? QStringLiteral("alice@example.org") : QString());
        EXPECT_EQ(result.FromAddress, QStringLiteral("alice@example.org"));
        EXPECT_EQ(result.Subject, QStringLiteral("Zahlen"));
        ASSERT_EQ(result.Texts.size(), 1);
        EXPECT_EQ(result.Texts[0].Text, QStringLiteral("Grüße aus dem Test"));
        ASSERT_EQ(result.Attachments.size(), 1);
        EXPECT_EQ(result.Attachments[0].Name, AttachmentName);
        EXPECT_EQ(result.Attachments[0].FileName, options.DestFolder + u'/' + AttachmentName);
        EXPECT_TRUE(ReadTestFile(result.Attachments[0].FileName) == content);
        EXPECT_EQ(Entries(options.DestFolder), QStringList{AttachmentName});
    }
}

// Files rather than mail: a .p7m alone (DER, base64 or PEM) holding a file or a MIME entity,
// a detached X.p7s beside X, and an encrypted message forwarded inside another one.
TEST_F(SmimeTest, OpensFilesAndForwardedMessages) {
    BecomeUser(*Bob);
    const QByteArray content = BinaryContent();
    WriteTestFile(Dir + "/report.pdf", content);
    WriteTestFile(Dir + "/entity.mime", Entity(content));
    const QStringList signer{"-signer", Dir + "/alice.pem", "-inkey", Dir + "/alice.key", "-md", "sha256"};
    // report.pdf signed and encrypted as a file, DER.
    OpenSsl(QStringList{"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-in", Dir + "/report.pdf",
                        "-out", Dir + "/signed.der"} +
            signer);
    OpenSsl({"cms", "-encrypt", "-aes256", "-binary", "-inform", "DER", "-outform", "DER", "-in",
             Dir + "/signed.der", "-out", Dir + "/report.pdf.p7m", Dir + "/bob.pem"});
    // The entity enveloped, as base64 and as PEM.
    OpenSsl({"cms", "-encrypt", "-aes256", "-outform", "DER", "-in", Dir + "/entity.mime", "-out",
             Dir + "/entity.der", Dir + "/bob.pem"});
    WriteTestFile(Dir + "/smime.p7m", ReadTestFile(Dir + "/entity.der").toBase64(QByteArray::Base64Encoding));
    OpenSsl({"cms", "-encrypt", "-aes256", "-outform", "PEM", "-in", Dir + "/entity.mime", "-out",
             Dir + "/pem.p7m", Dir + "/bob.pem"});
    // A detached signature over report.pdf.
    OpenSsl(QStringList{"cms", "-sign", "-binary", "-outform", "DER", "-in", Dir + "/report.pdf", "-out",
                        Dir + "/report.pdf.p7s"} +
            signer);
    // An encrypted message forwarded as message/rfc822 inside a plain one.
    OpenSsl({"cms", "-encrypt", "-aes256", "-from", "alice@example.org", "-in", Dir + "/entity.mime", "-out",
             Dir + "/inner.eml", Dir + "/bob.pem"});
    WriteTestFile(Dir + "/forwarded.eml",
                  "From: carol@example.org\nTo: bob@example.org\nSubject: Fwd\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"fw\"\n\n--fw\nContent-Type: text/plain\n\n"
                  "See below.\n--fw\nContent-Type: message/rfc822\n\n" +
                      ReadTestFile(Dir + "/inner.eml") + "\n--fw--\n");

    const struct {
        const char* File;
        bool Signed;
        bool Encrypted;
        QStringList Texts;
        QString Attachment;
    } cases[] = {
        {"report.pdf.p7m", true, true, {}, "report.pdf"},
        {"smime.p7m", false, true, {"Grüße aus dem Test"}, AttachmentName},
        {"pem.p7m", false, true, {"Grüße aus dem Test"}, AttachmentName},
        {"report.pdf.p7s", true, false, {}, "report.pdf"},
        // The plain text beside the encrypted message was not encrypted.
        {"forwarded.eml", false, false, {"See below.", "Grüße aus dem Test"}, AttachmentName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TSealpostTestRequests requests;
        if (c.Signed)
            AcceptSigner(requests);
        TSealpostSmimeOpenOptions options;
        options.DestFolder = MakeTestDir("dest");
        const TSealpostSmimeOpenResult result = OpenSmimeFile(Dir + u'/' + QLatin1String(c.File), options);
        EXPECT_EQ(result.Signed, c.Signed);
        EXPECT_EQ(result.Encrypted, c.Encrypted);
        QStringList texts;
        for (const TSealpostSmimeText& text : result.Texts)
            texts << text.Text;
        EXPECT_EQ(texts, c.Texts);
        ASSERT_EQ(result.Attachments.size(), 1);
        EXPECT_EQ(result.Attachments[0].Name, c.Attachment);
        EXPECT_TRUE(result.Attachments[0].Cover.Encrypted || !c.Encrypted);
        EXPECT_TRUE(ReadTestFile(result.Attachments[0].FileName) == content);
    }
}

// What Sealpost writes, it opens: as the recipient and as the sender, with the sender check of
// containers: a Digital ID marked "Always trust" asks nothing.
TEST_F(SmimeTest, OpensWhatItWrites) {
    const QString file = Dir + u'/' + AttachmentName;
    WriteTestFile(file, BinaryContent());
    TSealpostSmimeMessage message;
    message.To = {QString(), QStringLiteral("bob@example.org")};
    message.Text = QStringLiteral("Hallo Bob");
    message.AttachmentPath = file;
    {
        TSealpostTestRequests requests;
        WriteSmimeMessageFile(message, Capi(*Bob), nullptr, Dir + "/sent.eml");
    }
    for (const TTestCertPtr* who : {Bob, Alice}) {
        BecomeUser(*who);
        AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
        TSealpostTestRequests requests; // no question: the signer is trusted always
        const TSealpostSmimeOpenResult result = OpenSmimeFile(Dir + "/sent.eml");
        EXPECT_TRUE(result.Encrypted && result.Signed);
        EXPECT_EQ(result.SignerThumbprint, (*Alice)->Thumbprint());
        ASSERT_EQ(result.Texts.size(), 1);
        EXPECT_EQ(result.Texts[0].Text, QStringLiteral("Hallo Bob\r\n"));
        ASSERT_EQ(result.Attachments.size(), 1);
        EXPECT_TRUE(ReadTestFile(result.Attachments[0].FileName) == BinaryContent());
    }
}

// A signature by someone else than the From address: the signer warning names both, and comes
// even for a Digital ID trusted always.
TEST_F(SmimeTest, ASignerWhoIsNotTheSenderIsNamed) {
    BecomeUser(*Bob);
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    WriteTestFile(Dir + "/entity.mime", Entity("x"));
    OpenSsl({"smime", "-sign", "-signer", Dir + "/alice.pem", "-inkey", Dir + "/alice.key", "-from",
             "boss@example.org", "-in", Dir + "/entity.mime", "-out", Dir + "/spoof.eml"});
    TSealpostTestRequests requests;
    QString note;
    AcceptSigner(requests, &note);
    const TSealpostSmimeOpenResult result = OpenSmimeFile(Dir + "/spoof.eml");
    EXPECT_TRUE(result.SignerMismatch);
    EXPECT_TRUE(note.contains("boss@example.org") && note.contains("alice@example.org"))
        << note.toStdString();

    // Declined, nothing is kept.
    TSealpostTestRequests declining;
    declining.Expect(TSealpostRequestKind::AcceptSigner);
    TSealpostSmimeOpenOptions options;
    options.DestFolder = MakeTestDir("declined");
    EXPECT_THROW(OpenSmimeFile(Dir + "/spoof.eml", options), EAbort);
    EXPECT_TRUE(Entries(options.DestFolder).isEmpty());
}

// Hostile input is refused before anything is written, or kept inside the destination folder.
TEST_F(SmimeTest, HostileInputIsRefused) {
    BecomeUser(*Bob);
    const QByteArray plainHead = "From: alice@example.org\nMIME-Version: 1.0\n";
    const auto withName = [&](const QByteArray& name) {
        return plainHead + "Content-Type: application/octet-stream; name=\"" + name +
               "\"\nContent-Transfer-Encoding: base64\n\neA==\n";
    };
    QByteArray nested = plainHead;
    for (int i = 0; i < 60; ++i)
        nested += "Content-Type: multipart/mixed; boundary=\"n" + QByteArray::number(i) + "\"\n\n--n" +
                  QByteArray::number(i) + "\n";
    nested += "Content-Type: text/plain\n\ndeep\n";
    // A signature that does not match: the signed text changed after signing.
    WriteTestFile(Dir + "/entity.mime", Entity("payload"));
    QByteArray tampered = OpenSsl({"smime", "-sign", "-signer", Dir + "/alice.pem", "-inkey",
                                   Dir + "/alice.key", "-in", Dir + "/entity.mime"});
    tampered.replace("Grüße", "Grüsse");
    // Truncated base64 of an encrypted message.
    const QByteArray encrypted =
        OpenSsl({"cms", "-encrypt", "-aes256", "-in", Dir + "/entity.mime", Dir + "/bob.pem"});
    const QByteArray truncated = encrypted.left(encrypted.size() * 2 / 3);

    const struct {
        const char* Case;
        QByteArray Message;
        const char* Says;    // the error; nullptr: opens
        const char* SavedAs; // the one file in the destination folder
    } cases[] = {
        {"../ escape", withName("../../x.txt"), nullptr, "x.txt"},
        {"absolute name", withName("/etc/cron.d/job"), nullptr, "job"},
        {"backslashes", withName("..\\\\..\\\\win.ini"), nullptr, "win.ini"},
        {"name '..'", withName(".."), "", nullptr},
        {"right-to-left override", withName("fdp\xE2\x80\xAE.exe"), "", nullptr},
        {"huge nesting", nested, "nested more than", nullptr},
        {"truncated base64", truncated, "", nullptr},
        {"signature does not match", tampered, "does not match", nullptr},
        {"no MIME at all", QByteArray("\x01\x02garbage\n", 11), "neither an S/MIME", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const QString outside = MakeTestDir("outside");
        const QString dest = outside + "/dest";
        QDir().mkpath(dest);
        WriteTestFile(outside + "/hostile.eml", c.Message);
        TSealpostTestRequests requests;
        TSealpostSmimeOpenOptions options;
        options.DestFolder = dest;
        QString error;
        try {
            OpenSmimeFile(outside + "/hostile.eml", options);
        } catch (const Exception& e) {
            error = e.ClassName() + ": " + e.Message();
        }
        if (c.Says) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.Says))) << error.toStdString();
            EXPECT_TRUE(Entries(dest).isEmpty());
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(Entries(dest), QStringList{QString::fromUtf8(c.SavedAs)});
        }
        EXPECT_EQ(Entries(outside), (QStringList{"dest", "hostile.eml"}));
    }
}
