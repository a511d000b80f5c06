#include "AutomationFixture.h"

#include "SealpostCache.h"
#include "SealpostContainerWrite.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelLXListView.h"
#include "ZelMessageDlg.h"
#include "ZelTestMailSink.h"

#include <QCheckBox>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QLabel>

#include <sys/stat.h>

namespace {

// A file in its own folder, and the container for Bob made from it, alone in another folder
// (the extracted file lands beside the container).
struct TContainer {
    QString Source;
    QString Container;
    QString Folder;
};

} // namespace

class AutomationObjectTest : public AutomationTest {
protected:
    TContainer Encrypted(const QString& name, const QByteArray& content) {
        const QString source = MakeTestDir(QStringLiteral("source")) + u'/' + name;
        WriteTestFile(source, content);
        Create_EncryptedFileForRecipient(source, QStringLiteral("bob@example.org"));
        return Moved(source);
    }
    TContainer SignedOnly(const QString& name, const QByteArray& content) {
        const QString source = MakeTestDir(QStringLiteral("source")) + u'/' + name;
        WriteTestFile(source, content);
        TZelTestModalScript script;
        script.ExpectMessage(QStringLiteral("create"), mrYes);
        PromptTo_Create_SignedFile(source);
        EXPECT_TRUE(script.Done());
        return Moved(source);
    }
    static TContainer Moved(const QString& source) {
        TContainer c;
        c.Source = source;
        c.Folder = MakeTestDir(QStringLiteral("inbox"));
        c.Container = c.Folder + u'/' + QFileInfo(source).fileName() + SealpostExtension;
        EXPECT_TRUE(QFile::rename(source + SealpostExtension, c.Container));
        return c;
    }
    static auto AcceptSigner(QString* prompt = nullptr) {
        return [prompt](QDialog& d) {
            if (prompt)
                *prompt = d.findChild<QLabel*>(QStringLiteral("PromptLbl"))->text();
            return ZelPressButton(d, QStringLiteral("Yes"));
        };
    }
};

// The description answered on the bus is the one the program carries: its four methods with
// their arguments, and the library's identifiers as annotations.
TEST_F(AutomationObjectTest, IntrospectionShowsTheInterfaceFromTheProgramsResources) {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 SealpostAppBusName, QStringLiteral("--object-path"), SealpostAppObjectPath,
                 QStringLiteral("--xml")});
    ASSERT_TRUE(QTest::qWaitFor([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, 30000));
    const QString xml = QString::fromUtf8(gdbus.readAllStandardOutput());
    for (const char* part :
         {"<interface name=\"Sealpost.ISealpostApp\">", "<method name=\"EncryptFileAndSendEmail\">",
          "<method name=\"ExtractFileFromSealpostFile\">",
          "<arg name=\"ExpectEncryption\" type=\"b\" direction=\"in\">",
          "<arg name=\"RetVal\" type=\"b\" direction=\"out\"/>", "<method name=\"EncryptFileForRecip\">",
          "name=\"Sealpost.Library.Version\" value=\"1.0\"",
          "value=\"{5A1E7C20-3B94-4D6F-8E21-9C0B7A4D2E61}\""})
        EXPECT_TRUE(xml.contains(QLatin1String(part))) << part << "\n" << xml.toStdString();
    QFile shipped(QStringLiteral(SEALPOST_SOURCE_DIR "/data/Sealpost.ISealpostApp.xml"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(SealpostAppIntrospectionXml(), shipped.readAll());
}

// A trusted Digital ID answers True; an address whose only Digital ID is not trusted, and one
// without any, answer False; through both clients.
TEST_F(AutomationObjectTest, HasTrustedDigitalID) {
    const TTestCertPtr rogue = MakeRogue();
    AddCertificateToStore(StoreAddressBook, Capi(rogue));
    const auto answer = [](const QString& address) {
        const QDBusMessage reply = QtCall(QStringLiteral("HasTrustedDigitalID"), {address});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), QStringLiteral("b"));
        return reply.arguments().value(0).toBool();
    };
    EXPECT_TRUE(answer(QStringLiteral("BOB@example.org")));
    EXPECT_FALSE(answer(QStringLiteral("rogue@example.org")));
    EXPECT_FALSE(answer(QStringLiteral("nobody@example.org")));
    const TGdbusResult viaGdbus =
        Gdbus(QStringLiteral("HasTrustedDigitalID"), {GVariantText("rogue@example.org")});
    EXPECT_EQ(viaGdbus.ExitCode, 0) << viaGdbus.Err.toStdString();
    EXPECT_EQ(viaGdbus.Out, QStringLiteral("(false,)"));
}

// EncryptFileForRecip writes FILE.sealpost for the address, readable by Bob.
TEST_F(AutomationObjectTest, EncryptFileForRecipWritesTheContainer) {
    const QString file = Dir + QStringLiteral("/report.txt");
    WriteTestFile(file, "numbers");
    const TGdbusResult result =
        Gdbus(QStringLiteral("EncryptFileForRecip"), {GVariantText(file), GVariantText("bob@example.org")});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Out, QStringLiteral("()"));
    ASSERT_TRUE(QFile::exists(file + SealpostExtension));
    BecomeUser(*Bob);
    EXPECT_EQ(ReadTestFile(ExtractAccepting(file + SealpostExtension, MakeTestDir(QStringLiteral("bob")))),
              QByteArray("numbers"));
}

// A FIFO or a device is refused before it is opened (opening a FIFO would wait for a writer
// for good), so the call fails at once and the next call is answered.
TEST_F(AutomationObjectTest, EncryptFileForRecipRefusesWhatIsNoPlainFile) {
    const QString fifo = Dir + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& file : {fifo, QStringLiteral("/dev/zero")}) {
        const QDBusMessage refused =
            QtCall(QStringLiteral("EncryptFileForRecip"), {file, QStringLiteral("bob@example.org")});
        ASSERT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("only plain files")))
            << refused.errorMessage().toStdString();
    }
    EXPECT_FALSE(QFile::exists(fifo + SealpostExtension));
    const QDBusMessage next =
        QtCall(QStringLiteral("HasTrustedDigitalID"), {QStringLiteral("bob@example.org")});
    EXPECT_EQ(next.arguments().value(0), QVariant(true)) << next.errorMessage().toStdString();
}

// A late-bound client gives the container alone: the signer warning asks the usual extract
// question, and an unencrypted container asks first; the file lands beside the container.
TEST_F(AutomationObjectTest, ContainerPathAloneAsksTheDefaultQuestions) {
    const TContainer c = SignedOnly(QStringLiteral("plain.txt"), "not secret");
    QString prompt;
    bool signerWarningOwnButton = false;
    QWidget* privacyWarningOwner = &HiddenMainForm;
    TZelTestModalScript script;
    script
        .Expect(QStringLiteral("TSealpostSignerWarningForm"),
                [&](QDialog& d) {
                    signerWarningOwnButton = static_cast<TZelFormLX&>(d).TaskBarButton();
                    return AcceptSigner(&prompt)(d);
                })
        .Expect(QStringLiteral("ZelMessageDlg"), [&](QDialog& d) {
            EXPECT_TRUE(ZelDialogText(d).contains(QStringLiteral("PRIVACY WARNING")));
            privacyWarningOwner = d.parentWidget();
            return ZelPressResult(d, mrYes);
        });
    const TGdbusResult result =
        Gdbus(QStringLiteral("ExtractFileFromSealpostFile"), {GVariantText(c.Container)});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Do you want to extract the file:")))
        << prompt.toStdString();
    EXPECT_EQ(ReadTestFile(c.Folder + QStringLiteral("/plain.txt")), QByteArray("not secret"));
    // No main window is shown: each dialog is a window of its own, with its own taskbar button.
    EXPECT_TRUE(signerWarningOwnButton);
    EXPECT_EQ(privacyWarningOwner, nullptr);
}

// The full form: the caller's question replaces the usual one, and ExpectEncryption False
// takes an unencrypted container without asking.
TEST_F(AutomationObjectTest, FullFormUsesTheCallersPromptAndExpectation) {
    const TContainer c = SignedOnly(QStringLiteral("plain.txt"), "not secret");
    QString prompt;
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSignerWarningForm"), AcceptSigner(&prompt));
    const QDBusMessage reply = QtCall(QStringLiteral("ExtractFileFromSealpostFile"),
                                      {c.Container, QStringLiteral("Accept the invoice?"), false});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(prompt, QStringLiteral("Accept the invoice?"));
    EXPECT_TRUE(QFile::exists(c.Folder + QStringLiteral("/plain.txt")));
}

// Cancelling the signer warning fails the call with the abort's message; nothing is written.
TEST_F(AutomationObjectTest, CancelledSignerWarningFailsAndExtractsNothing) {
    const TContainer c = Encrypted(QStringLiteral("secret.txt"), "secret");
    const auto before = FolderSnapshot(c.Folder);
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSignerWarningForm"), [](QDialog&) { return int(mrCancel); });
    const TGdbusResult result = Gdbus(QStringLiteral("ExtractFileFromSealpostFile"),
                                      {GVariantText(c.Container), GVariantText(""), QStringLiteral("true")});
    EXPECT_NE(result.ExitCode, 0);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(result.Err.contains(QStringLiteral("Sealpost.Error.Unexpected: ") + EAbort().Message()))
        << result.Err.toStdString();
    EXPECT_EQ(FolderSnapshot(c.Folder), before);
}

// A container renamed so that its name no longer shows the enclosed file's: the file is
// written under its own name, then the call fails with the assertion of this module.
TEST_F(AutomationObjectTest, RenamedContainerWritesTheFileThenFailsTheAssertion) {
    const TContainer c = Encrypted(QStringLiteral("invoice.txt"), "total");
    const QString renamed = c.Folder + QStringLiteral("/forwarded.txt") + SealpostExtension;
    ASSERT_TRUE(QFile::rename(c.Container, renamed));
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSignerWarningForm"), AcceptSigner());
    const QDBusMessage reply = QtCall(QStringLiteral("ExtractFileFromSealpostFile"), {renamed});
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("Sealpost.Error.Unexpected"));
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("SealpostAppImpl")))
        << reply.errorMessage().toStdString();
    EXPECT_EQ(ReadTestFile(c.Folder + QStringLiteral("/invoice.txt")), QByteArray("total"));
}

// A path from a client is outside input: it must be full and plain, the container must not be
// a symbolic link, and a link planted at the extracted file's name is replaced, never written
// through.
TEST_F(AutomationObjectTest, ClientPathsAreCheckedAndNoLinkIsFollowed) {
    const TContainer c = Encrypted(QStringLiteral("data.txt"), "payload");
    const QString link = MakeTestDir(QStringLiteral("links")) + QStringLiteral("/data.txt.sealpost");
    ASSERT_TRUE(QFile::link(c.Container, link));
    const QString dotted = c.Folder + QStringLiteral("/../inbox/data.txt.sealpost");
    for (const QString& bad : {QStringLiteral("data.txt.sealpost"), dotted, link, c.Folder}) {
        const QDBusMessage reply = QtCall(QStringLiteral("ExtractFileFromSealpostFile"), {bad});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << bad.toStdString();
        EXPECT_FALSE(QFile::exists(QFileInfo(link).path() + QStringLiteral("/data.txt")));
    }
    EXPECT_FALSE(QFile::exists(c.Folder + QStringLiteral("/data.txt")));

    const QString outside = MakeTestDir(QStringLiteral("outside")) + QStringLiteral("/victim");
    WriteTestFile(outside, "keep");
    ASSERT_TRUE(QFile::link(outside, c.Folder + QStringLiteral("/data.txt")));
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSignerWarningForm"), AcceptSigner());
    const QDBusMessage reply = QtCall(QStringLiteral("ExtractFileFromSealpostFile"), {c.Container});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(ReadTestFile(outside), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(c.Folder + QStringLiteral("/data.txt")).isSymLink());
    EXPECT_EQ(ReadTestFile(c.Folder + QStringLiteral("/data.txt")), QByteArray("payload"));
}

// A failure that carries a system or service result code names it in the error; a method or
// argument list the object does not offer is the bus's own error.
TEST_F(AutomationObjectTest, ErrorNamesCarryResultCodes) {
    const QDBusMessage missing = QtCall(QStringLiteral("ExtractFileFromSealpostFile"),
                                        {Dir + QStringLiteral("/missing.txt.sealpost")});
    EXPECT_EQ(missing.errorName(), QStringLiteral("Sealpost.Error.Code0x80070002"));
    EXPECT_FALSE(missing.errorMessage().isEmpty());
    EXPECT_EQ(QtCall(QStringLiteral("HasTrustedDigitalID"), {1}).errorName(),
              QDBusError::errorString(QDBusError::InvalidArgs));
    EXPECT_EQ(QtCall(QStringLiteral("Delete"), {}).errorName(),
              QDBusError::errorString(QDBusError::UnknownMethod));
}

// Calls run one at a time: a call that arrives while another one's dialog is open is answered
// only after that dialog has closed.
TEST_F(AutomationObjectTest, CallsRunOneAtATime) {
    const TContainer c = Encrypted(QStringLiteral("first.txt"), "1");
    bool secondAnsweredDuringDialog = true;
    QDBusPendingCall second = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSignerWarningForm"), [&](QDialog& d) {
        second = Start(QStringLiteral("HasTrustedDigitalID"), {QStringLiteral("bob@example.org")});
        QTest::qWait(500); // the dialog's event loop goes on while it is open
        secondAnsweredDuringDialog = second.isFinished();
        return ZelPressButton(d, QStringLiteral("Yes"));
    });
    const QDBusMessage first = QtCall(QStringLiteral("ExtractFileFromSealpostFile"), {c.Container});
    EXPECT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    EXPECT_FALSE(secondAnsweredDuringDialog);
    const QDBusMessage answer = Wait(second);
    EXPECT_EQ(answer.arguments().value(0), QVariant(true));
}

// The stand-in for a missing optional argument is checked around each short-form call: a
// broken one fails the call with the internal error and is restored.
TEST_F(AutomationObjectTest, BrokenEmptyParamFailsShortFormsAndIsRestored) {
    EmptyParam() = QVariant(42);
    const QDBusMessage reply =
        QtCall(QStringLiteral("ExtractFileFromSealpostFile"), {Dir + QStringLiteral("/x.sealpost")});
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Internal Error: EmptyParam is invalid."));
    EXPECT_TRUE(IsEmptyParamValue(EmptyParam()));
}

// The object's server ends when its last caller has left the bus.
TEST_F(AutomationObjectTest, FinishesWhenTheLastCallerLeaves) {
    bool finished = false;
    QObject::connect(Server.get(), &TZelAutomationServer::Finished, [&finished] { finished = true; });
    EXPECT_EQ(QtCall(QStringLiteral("HasTrustedDigitalID"), {QStringLiteral("bob@example.org")}).type(),
              QDBusMessage::ReplyMessage);
    QTest::qWait(300);
    EXPECT_FALSE(finished);
    QDBusConnection::disconnectFromBus(QStringLiteral("automation-client"));
    EXPECT_TRUE(QTest::qWaitFor([&finished] { return finished; }, 10000));
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(SealpostAppBusName).value());
}

// EncryptFileAndSendEmail mails at once with the caller's subject and body; the short form
// takes the program's texts. When files wait in the address's cache, the unsent-files dialog
// follows, set to send without the compose window and with its own taskbar button.
TEST_F(AutomationObjectTest, EncryptFileAndSendEmailMailsAndOffersWaitingFiles) {
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    RemoveTree(Options()->GetCacheFolder(QString()));
    const QString file = Dir + QStringLiteral("/plan.txt");
    WriteTestFile(file, "the plan");

    QDBusMessage reply = QtCall(QStringLiteral("EncryptFileAndSendEmail"),
                                {file, QStringLiteral("bob@example.org"), QStringLiteral("Our plan"),
                                 QStringLiteral("See attached.")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(sink.Received().size(), 1);
    const QJsonObject first = sink.Message(0);
    EXPECT_EQ(TTestMailSink::To(first), QStringLiteral("bob@example.org"));
    EXPECT_EQ(first[QStringLiteral("subject")].toString(), QStringLiteral("Our plan"));
    EXPECT_TRUE(first[QStringLiteral("body")].toString().startsWith(QStringLiteral("See attached.")));

    // Carol has no Digital ID yet: the file waits in her cache and she is invited.
    reply = QtCall(QStringLiteral("EncryptFileAndSendEmail"), {file, QStringLiteral("carol@example.org")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(NumberOfCachedFiles(QStringLiteral("carol@example.org")), 1);
    ASSERT_EQ(sink.Received().size(), 2);
    EXPECT_FALSE(sink.Message(1)[QStringLiteral("subject")].toString().isEmpty());

    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    bool sendImmediately = false, ownButton = false;
    int rows = 0;
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostUnsentCacheFilesForm"), [&](QDialog& d) {
        auto& form = static_cast<TSealpostUnsentCacheFilesForm&>(d);
        sendImmediately = form.SendImmediatelyBox->isChecked();
        ownButton = form.TaskBarButton();
        rows = form.FileListView->topLevelItemCount();
        return int(mrCancel);
    });
    reply = QtCall(QStringLiteral("EncryptFileAndSendEmail"), {file, QStringLiteral("carol@example.org")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(sendImmediately);
    EXPECT_TRUE(ownButton);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(sink.Received().size(), 3);
}

// Without an address the user chooses the recipient; cancelling that fails the call.
TEST_F(AutomationObjectTest, MissingAddressAsksForTheRecipient) {
    const QString file = Dir + QStringLiteral("/memo.txt");
    WriteTestFile(file, "memo");
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostSelectRecipientForm"), [](QDialog&) { return int(mrCancel); });
    const QDBusMessage reply = QtCall(QStringLiteral("EncryptFileForRecip"), {file, QString()});
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(reply.errorName(), QStringLiteral("Sealpost.Error.Unexpected"));
    EXPECT_FALSE(QFile::exists(file + SealpostExtension));
}
