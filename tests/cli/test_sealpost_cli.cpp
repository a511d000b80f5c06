// sealpost-cli end to end: the built program on stores made by the test PKI.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"
#include "SealpostCache.h"
#include "ZelTestMailSink.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

// Runs the built programs as separate processes and judges them by exit code, stdout, stderr and
// the files and mails they leave. Exit code 0 means done, 1 means a failure, a negative answer or
// a question that no flag answered, and 2 means a command line that could not be parsed. Tests
// start as Alice, who makes the containers; BecomeUser then switches to a recipient, so the order
// of these steps matters. A typical test runs a command without the answering flag, checks that
// nothing was written, then repeats it with the flag. Tests that count waiting files empty the
// cache first, because their counts are absolute.
class CliTest : public ContainersTest {};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    // In turn: no command, an unknown command, encrypt without --to, extract without a container,
    // one file too many for sign, and an unknown option for test. None of the named files is
    // created, so code 2 instead of 1 also shows that parsing fails before a file is looked for.
    for (const QStringList& args :
         {QStringList{}, QStringList{"frobnicate"}, QStringList{"encrypt", "f"}, QStringList{"extract"},
          QStringList{"sign", "a", "b"}, QStringList{"test", "c", "--bogus"}}) {
        const TProcessResult r = Cli(args);
        EXPECT_EQ(r.ExitCode, 2) << Describe(r);
        EXPECT_TRUE(r.Err.contains("Usage: sealpost-cli")) << Describe(r);
    }
}

// The windowless programs link no window system library and run without a display.
TEST_F(CliTest, CommandLineProgramsNeedNoDisplay) {
    for (const QString program : {"sealpost-cli", "sealpost-certs"}) {
        // ldd lists indirect dependencies too, so a window library pulled in through another
        // library is caught as well.
        const TProcessResult libraries = RunProcess("/usr/bin/ldd", {BuiltProgram(program)});
        ASSERT_EQ(libraries.ExitCode, 0) << Describe(libraries);
        // Guards the two checks below: with empty or unrelated ldd output they would pass without
        // having tested anything.
        EXPECT_TRUE(libraries.Out.contains("libQt6Core")) << Describe(libraries);
        EXPECT_FALSE(libraries.Out.contains("libQt6Gui")) << Describe(libraries);
        EXPECT_FALSE(libraries.Out.contains("libQt6Widgets")) << Describe(libraries);
    }
    // The child process inherits this process's environment, so the variables are removed here and
    // the old values kept for the tests that follow.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // has-id needs Bob's certificate to be found, so exit code 0 shows that the program did real
    // work without a display and did not merely start.
    const TProcessResult r = Cli({"has-id", "bob@example.org"});
    // Put back before the result is checked, so the environment is restored whatever the outcome.
    qputenv("QT_QPA_PLATFORM", platform);
    // An unset DISPLAY reads as an empty array; setting it then would leave a variable that exists
    // but names no display.
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
}

TEST_F(CliTest, ArgumentsAreParsedStrictlyAndErrorsNameTheArgument) {
    // Each row is run as it stands. Rows with code 0 show that --version and --help win even after
    // a command whose required arguments are absent, as in "encrypt --version". Rows with code 2
    // must name the offending argument, or the one that is missing.
    const struct {
        QStringList Args;
        int Code;
        QByteArray Stream; // what stdout or stderr must hold
    } cases[] = {
        {{"--version"}, 0, "sealpost-cli 1.0.0"},
        {{"encrypt", "--version"}, 0, "sealpost-cli 1.0.0"},
        {{"--help"}, 0, "Usage: sealpost-cli"},
        {{"help", "extract"}, 0, "Usage: sealpost-cli"},
        {{"extract", "--help"}, 0, "Usage: sealpost-cli"},
        {{"help", "frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"encrypt", "f", "--to"}, 2, "missing value after \"--to\""},
        {{"encrypt", "f", "--bogus", "--to", "a@b"}, 2, "unknown option \"--bogus\" for \"encrypt\""},
        {{"sign", "f", "--yes=1"}, 2, "--yes"},
        {{"sign", "a", "b"}, 2, "unexpected argument \"b\" for \"sign\""},
        {{"has-id", "--to", "a@b"}, 2, "unknown option \"--to\" for \"has-id\""},
        {{"test"}, 2, "CONTAINER"},
        {{"encrypt", "f"}, 2, "--to"},
    };
    for (const auto& c : cases) {
        const TProcessResult r = Cli(c.Args);
        EXPECT_EQ(r.ExitCode, c.Code) << Describe(r);
        // Requested text belongs on stdout and complaints on stderr, so the expected code picks
        // the stream: "--help" is searched for in Out, "test" without a container in Err.
        EXPECT_TRUE((c.Code == 0 ? r.Out : r.Err).contains(c.Stream)) << Describe(r);
    }
}

// An answer comes from its own flag only, never from another flag or from an option's value;
// "--opt=value" and "--" work as usual.
TEST_F(CliTest, EachQuestionIsAnsweredByItsOwnFlagOnly) {
    WriteTestFile(Dir + "/data.txt", "data");
    // The value of --to is "--yes": an address, not the answer Yes.
    TProcessResult r = Cli({"encrypt", Dir + "/data.txt", "--to", "--yes"});
    // Code 1, not 2: the command line is well formed because --to took "--yes" as its value, and
    // the run fails only afterwards.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_FALSE(r.Out.contains("Created")) << Describe(r);
    EXPECT_FALSE(FileExists(Dir + "/data.txt.sealpost"));
    // Another question's flag does not answer this one.
    r = Cli({"encrypt", Dir + "/data.txt", "--to=bob@example.org", "--ignore-cert-issue"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r); // not an option of encrypt
    r = Cli({"encrypt", Dir + "/data.txt", "--to=bob@example.org"});
    // Same command without the foreign option: it now parses, so the code drops from 2 to 1 and
    // the unanswered question is what stops it.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --yes to answer Yes.")) << Describe(r);
    // After "--" the path counts as a plain argument. This run also makes the container that the
    // extract steps below need.
    r = Cli({"encrypt", "--to=bob@example.org", "--yes", "--", Dir + "/data.txt"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(FileExists(Dir + "/data.txt.sealpost"));

    // The container is encrypted for Bob, so the extraction has to run with his keys.
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("flags-dest");
    // Three flags that answer other questions are given, and the signer question must still stay
    // open.
    r = Cli({"extract", Dir + "/data.txt.sealpost", "--dest=" + dest, "--yes", "--allow-unencrypted",
             "--ignore-cert-issue"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --accept-signer to accept it.")) << Describe(r);
    // The refused run must leave the folder empty; otherwise the next extraction would meet an
    // existing file and need --yes as well.
    EXPECT_TRUE(Entries(dest).isEmpty());
    // --accept-signer is enough by itself here: the container is encrypted and no file is in the
    // way.
    r = Cli({"extract", Dir + "/data.txt.sealpost", "--dest=" + dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.txt"), "data");
}

TEST_F(CliTest, EncryptThenExtractAsRecipient) {
    // 70001 is odd, so the data does not divide evenly into blocks of an even size, and a lost or
    // padded tail shows up when the extracted file is compared.
    WriteTestFile(Dir + "/data.bin", QByteArray(70001, 'q'));
    TProcessResult r = Cli({"encrypt", Dir + "/data.bin", "--to", "bob@example.org"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Sealpost asks: Do you want to create the file:")) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --yes to answer Yes.")) << Describe(r);
    // An unanswered question counts as a refusal, so no output may exist yet.
    EXPECT_FALSE(FileExists(Dir + "/data.bin.sealpost"));

    r = Cli({"encrypt", Dir + "/data.bin", "--to", "bob@example.org", "--yes"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Created " + (Dir + "/data.bin.sealpost").toUtf8()));

    r = Cli({"has-id", "bob@example.org"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains((*Bob)->Thumbprint().toUtf8()));
    r = Cli({"has-id", "nobody@example.org"});
    // A negative answer to has-id is a result, not an error: the code is 1, yet the text is
    // expected on stdout.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Out.contains("nobody@example.org has no trusted Digital ID"));

    BecomeUser(*Bob);
    const QString dest = MakeTestDir("cli-dest");
    r = Cli({"extract", Dir + "/data.bin.sealpost", "--dest", dest});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Sealpost asks: Do you want to extract the file:\n  data.bin")) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Signed by: alice@example.org")) << Describe(r);
    // The question comes before any output: neither the file nor a temporary folder may be left in
    // the destination.
    EXPECT_TRUE(Entries(dest).isEmpty());

    r = Cli({"extract", Dir + "/data.bin.sealpost", "--dest", dest, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.bin"), QByteArray(70001, 'q'));
    EXPECT_TRUE(r.Out.contains("signed by alice@example.org; encrypted")) << Describe(r);
    // The exact listing also proves that the extraction's temporary folder is gone.
    EXPECT_EQ(Entries(dest), QStringList{"data.bin"});

    // An existing file is replaced only with --yes.
    WriteTestFile(dest + "/data.bin", "mine");
    // The signer is accepted here, so the only thing left to stop the run is the file that already
    // exists.
    r = Cli({"extract", Dir + "/data.bin.sealpost", "--dest", dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("exists already; give --yes to replace it")) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.bin"), "mine");
    // The refused replacement must clean up after itself too, not just spare the old file.
    EXPECT_EQ(Entries(dest), QStringList{"data.bin"});
    r = Cli({"extract", Dir + "/data.bin.sealpost", "--dest", dest, "--accept-signer", "--yes"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    // The size is enough to tell the files apart: "mine" has 4 bytes, the extracted data 70001.
    EXPECT_EQ(ReadTestFile(dest + "/data.bin").size(), 70001);

    // Carol is not a recipient. Both flags from the successful run are given, so the missing key
    // is what makes this one fail.
    BecomeUser(*Carol);
    r = Cli({"extract", Dir + "/data.bin.sealpost", "--dest", dest, "--accept-signer", "--yes"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("You do not have the appropriate Digital ID")) << Describe(r);
}

TEST_F(CliTest, SignTestAndUnencryptedExtract) {
    WriteTestFile(Dir + "/note.txt", "signed note");
    TProcessResult r = Cli({"sign", Dir + "/note.txt", "--yes"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    BecomeUser(*Bob);
    // Puts Alice among the people Bob trusts. The test command below still asks about her Digital
    // ID until --accept-signer is given.
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));

    r = Cli({"test", Dir + "/note.txt.sealpost"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Do you accept the Digital ID for:\n  note.txt.sealpost")) << Describe(r);
    r = Cli({"test", Dir + "/note.txt.sealpost", "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Signature is valid: note.txt.sealpost was signed by alice@example.org"))
        << Describe(r);

    const QString dest = MakeTestDir("cli-plain");
    r = Cli({"extract", Dir + "/note.txt.sealpost", "--dest", dest});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    // The note is signed but not encrypted, which raises a question of its own with its own flag.
    EXPECT_TRUE(r.Err.contains("PRIVACY WARNING")) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --allow-unencrypted to answer Yes.")) << Describe(r);
    // No --accept-signer is given in this run: at this point --allow-unencrypted alone lets the
    // extraction through.
    r = Cli({"extract", Dir + "/note.txt.sealpost", "--dest", dest, "--allow-unencrypted"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/note.txt"), "signed note");

    // A tampered container fails with the certificate service's message.
    QByteArray bytes = ReadTestFile(Dir + "/note.txt.sealpost");
    // XOR with 1 flips the lowest bit, so the byte is certain to change while the length stays the
    // same. The result is saved under a new name and the good container is left alone.
    bytes[bytes.size() - 2] = char(bytes[bytes.size() - 2] ^ 1);
    WriteTestFile(Dir + "/bad.txt.sealpost", bytes);
    r = Cli({"test", Dir + "/bad.txt.sealpost", "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("signature does not match")) << Describe(r);
}

TEST_F(CliTest, CertificateIssuesNeedTheirOwnFlag) {
    const TTestCertPtr rogue = MakeRogue();
    // Built directly by the test, not by the program, so that a signer with a bad certificate can
    // be used. Alice is the recipient, so no change of user is needed.
    const QString container =
        WriteRaw("r.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=r.txt\r\n", "r"),
                 rogue, {*Alice});
    const QString dest = MakeTestDir("cli-rogue");
    // Accepting who signed does not excuse a faulty certificate: the self-signed one must still be
    // reported.
    TProcessResult r = Cli({"extract", container, "--dest", dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("The sender's Digital ID is not valid: it is self-signed")) << Describe(r);
    r = Cli({"extract", container, "--dest", dest, "--accept-signer", "--ignore-cert-issue"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
}

TEST_F(CliTest, NoMyDigitalIDIsExplained) {
    TCapiStore my;
    my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
    // Takes away Alice's own certificate, so there is nothing left to sign with. The recipient is
    // valid and --yes is given, which leaves this as the cause of the failure.
    my.Remove(*Capi(*Alice));
    WriteTestFile(Dir + "/x.txt", "x");
    const TProcessResult r = Cli({"encrypt", Dir + "/x.txt", "--to", "bob@example.org", "--yes"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("No usable My Digital ID")) << Describe(r);
}

// Two senders at once deliver the files waiting for one address between them, each file once,
// and each reports the files it sent itself.
TEST_F(CliTest, ParallelSendersReportTheWaitingFilesTheySentThemselves) {
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    // The counts below are exact, so files left over in the cache would spoil them.
    RemoveTree(Options()->GetCacheFolder(QString()));
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    const int waiting = 8;
    const QString invitations = MakeTestDir("invitations") + "/";
    // Carol's certificate is not in the address book yet, so w0.txt to w7.txt are put in the cache
    // to wait for her.
    for (int i = 0; i < waiting; ++i) {
        WriteTestFile(Dir + QStringLiteral("/w%1.txt").arg(i), "waiting");
        QString out;
        EncryptFileForEmailRecipient(Dir + QStringLiteral("/w%1.txt").arg(i), "carol@example.org", mine.get(),
                                     nullptr, invitations, out, "");
    }
    ASSERT_EQ(NumberOfCachedFiles("carol@example.org"), waiting);
    // Added only now, with the cache full, so that both senders find her Digital ID and waiting
    // files to deliver.
    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    WriteTestFile(Dir + "/now.txt", "now");
    QProcess senders[2];
    // Both processes are started before either is waited for; otherwise the first would empty the
    // cache alone and nothing would compete.
    for (QProcess& sender : senders)
        sender.start(BuiltProgram("sealpost-cli"),
                     {"send", Dir + "/now.txt", "--to", "carol@example.org", "--accept-signer"});
    int reported = 0;
    static const QRegularExpression sentWaiting(QStringLiteral("sent the (\\d+) files that were waiting"));
    for (QProcess& sender : senders) {
        ASSERT_TRUE(sender.waitForFinished(120000));
        const QString out = QString::fromUtf8(sender.readAllStandardOutput());
        EXPECT_EQ(sender.exitCode(), 0) << out.toStdString() << sender.readAllStandardError().toStdString();
        // Without a match the captured text is empty and toInt gives 0, so a sender that found
        // nothing left adds nothing. Reports of 5 and 3 are as good as 8 and 0; only the sum is
        // fixed.
        reported += sentWaiting.match(out).captured(1).toInt();
    }
    // A file claimed by both senders would push the sum above 8, and one claimed by neither would
    // leave it below.
    EXPECT_EQ(reported, waiting);
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    EXPECT_EQ(sink.Received().size(), waiting + 2); // the waiting files, now.txt from each sender
}

TEST_F(CliTest, SendMailsAtOnceAndReportsSentOrInvitedPerAddress) {
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    RemoveTree(Options()->GetCacheFolder(QString()));
    WriteTestFile(Dir + "/report.doc", "cli report");

    TProcessResult r = Cli({"send", Dir + "/report.doc", "--to", "bob@example.org; carol@example.org"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("bob@example.org: sent report.doc")) << Describe(r);
    EXPECT_TRUE(r.Out.contains("carol@example.org: no Digital ID yet; report.doc waits in the cache"))
        << Describe(r);
    // Both addresses get a mail: Bob the file, Carol an invitation. They arrive in the order of
    // the address list.
    ASSERT_EQ(sink.Received().size(), 2);
    EXPECT_EQ(TTestMailSink::To(sink.Message(0)), "bob@example.org");
    EXPECT_EQ(TTestMailSink::To(sink.Message(1)), "carol@example.org");
    EXPECT_TRUE(FileExists(Options()->GetCacheFolder("carol@example.org") + "report.doc.sealpost"));

    // A trailing separator names nobody more.
    r = Cli({"send", Dir + "/report.doc", "--to", "bob@example.org;"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("bob@example.org: sent report.doc")) << Describe(r);
    // One more than before: the empty item after the semicolon caused no mail.
    EXPECT_EQ(sink.Received().size(), 3);

    // Carol's Digital ID arrives: the waiting file goes along, after the signer question.
    AddCertificateToStore(StoreAddressBook, Capi(*Carol));
    r = Cli({"send", Dir + "/report.doc", "--to", "carol@example.org"});
    // The new file goes out, but the waiting container must be opened before it can be sent on,
    // and that raises the signer question. With no answer the run ends with 1 and the file keeps
    // waiting.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Out.contains("carol@example.org: sent report.doc")) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Do you want to extract the file:")) << Describe(r);
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 1);
    r = Cli({"send", Dir + "/report.doc", "--to", "carol@example.org", "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("carol@example.org: sent the 1 files that were waiting")) << Describe(r);
    EXPECT_EQ(NumberOfCachedFiles("carol@example.org"), 0);
    // Three mails from the first two runs, one from the run that left the signer question open,
    // and two from the last: report.doc again and the waiting file.
    EXPECT_EQ(sink.Received().size(), 6);

    r = Cli({"send", Dir + "/missing.doc", "--to", "bob@example.org"});
    // A file that does not exist is a failure of the job, code 1; leaving out --to below is a
    // usage error, code 2.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("missing.doc does not exist")) << Describe(r);
    r = Cli({"send", Dir + "/report.doc"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
}

// One address of three fails: the others are sent all the same, each address is reported, and
// the exit code says something failed. The invitation that was refused keeps its cached file.
TEST_F(CliTest, SendGoesOnAfterAFailedAddressAndReportsEach) {
    TTestMailSink sink;
    ASSERT_TRUE(sink.Running());
    RemoveTree(Options()->GetCacheFolder(QString()));
    WriteTestFile(Dir + "/report.doc", "cli report");

    TProcessResult r = Cli({"send", Dir + "/report.doc", "--to",
                            "\"Bob Demo\" <bob@example.org>, refused@example.org, carol@example.org"});
    // Two of the three addresses were served, but a single failure is enough to turn the exit code
    // to 1.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Out.contains("bob@example.org: sent report.doc")) << Describe(r);
    EXPECT_TRUE(r.Out.contains("carol@example.org: no Digital ID yet; report.doc waits in the cache"))
        << Describe(r);
    EXPECT_TRUE(r.Err.contains("refused@example.org: not sent: One or more recipients were invalid"))
        << Describe(r);
    const QString kept = Options()->GetCacheFolder("refused@example.org") + "report.doc.sealpost";
    EXPECT_TRUE(r.Err.contains(
        ("refused@example.org: the file waits in the cache of unsent files all the same: " + kept).toUtf8()))
        << Describe(r);
    EXPECT_TRUE(FileExists(kept));
    // The refused address stands between the other two in the list, so Carol's mail as the second
    // message proves that sending went on past the failure.
    ASSERT_EQ(sink.Received().size(), 2);
    EXPECT_EQ(TTestMailSink::To(sink.Message(0)), "bob@example.org");
    EXPECT_EQ(TTestMailSink::To(sink.Message(1)), "carol@example.org");

    // An item without an address is refused before anything happens.
    r = Cli({"send", Dir + "/report.doc", "--to", "dave@example.org, Bob Demo"});
    // Dave's address is valid and comes first, yet he gets neither mail nor cached file: the whole
    // list is checked before the first address is handled.
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("\"Bob Demo\" holds no e-mail address. Nothing was sent.")) << Describe(r);
    EXPECT_EQ(sink.Received().size(), 2);
    EXPECT_EQ(NumberOfCachedFiles("dave@example.org"), 0);
}

// Control characters and escape sequences from a container or a certificate reach the terminal
// escaped: a signer's name cannot redraw the screen to forge or hide a "Signed by:" line.
TEST_F(CliTest, TextFromContainersAndCertificatesIsPrintedEscaped) {
    TTestCertSpec spec;
    // ESC[8m hides the text after it and ESC[1E moves to the start of the next line, where the
    // forged "Signed by:" would appear. U+202E reverses the text direction and U+E0041 is an
    // invisible tag character.
    spec.CommonName = "Mallory\x1b[8m\x1b[1ESigned by: bob@example.org\u202E\U000E0041";
    const TTestCertPtr signer = MakeTestCert(spec, Pki->Intermediate.get());
    const QString container =
        WriteRaw("m.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=m.txt\r\n", "m"),
                 signer, {*Alice});
    // No --accept-signer, on purpose: the question that prints the signer's name has to appear.
    TProcessResult r = Cli({"extract", container, "--dest", MakeTestDir("escaped")});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_FALSE(r.Err.contains('\x1b')) << Describe(r);
    EXPECT_FALSE(r.Err.contains("\u202E")) << Describe(r);
    EXPECT_FALSE(r.Err.contains("\U000E0041")) << Describe(r);
    // The doubled backslashes stand for single ones in the output. The escape byte is shown with
    // two hex digits, U+202E with four and U+E0041 with eight, all in lower case.
    EXPECT_TRUE(
        r.Err.contains("Signed by: Mallory\\x1b[8m\\x1b[1ESigned by: bob@example.org\\u202e\\U000e0041"))
        << Describe(r);

    // A name the container carries, refused, is escaped in the error too.
    const QString named = WriteRaw(
        "n.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=n\x1b[2K.txt\r\n", "n"),
        *Alice, {*Alice});
    // The signer is accepted this time, so the run gets as far as the check of the file name.
    // ESC[2K would erase the line that reports it.
    r = Cli({"extract", named, "--dest", MakeTestDir("escaped2"), "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_FALSE(r.Err.contains('\x1b')) << Describe(r);
    EXPECT_TRUE(r.Err.contains("(n\\x1b[2K.txt) cannot be used")) << Describe(r);
}

// A symbolic link planted at the output's name (in a shared folder, by someone else) is
// replaced by the new container; the file it points to is never written.
TEST_F(CliTest, OutputNeverGoesThroughAPlantedLink) {
    WriteTestFile(Dir + "/data.txt", "data");
    const QString victim = MakeTestDir("victim") + "/precious";
    WriteTestFile(victim, "precious");
    for (const QStringList& args :
         {QStringList{"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes"},
          QStringList{"sign", Dir + "/data.txt", "--yes"}}) {
        // Both commands write to the same name, and QFile::link fails when that name exists, so
        // what the previous round left is removed first.
        QFile::remove(Dir + "/data.txt.sealpost");
        ASSERT_TRUE(QFile::link(victim, Dir + "/data.txt.sealpost"));
        const TProcessResult r = Cli(args);
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        EXPECT_EQ(ReadTestFile(victim), "precious");
        // The victim being intact is not enough: the name itself must now be a regular file, not
        // the old link.
        EXPECT_FALSE(QFileInfo(Dir + "/data.txt.sealpost").isSymLink());
        // QFileInfo reports the size of a link's target, and "precious" has 8 bytes, so more than
        // 100 means a real container.
        EXPECT_GT(QFileInfo(Dir + "/data.txt.sealpost").size(), 100);
    }
}

// What a killed extraction left in the destination (its private folder with part of the file)
// is removed by the next one; a folder of an extraction still running stays.
TEST_F(CliTest, ExtractRemovesWhatAKilledRunLeft) {
    WriteTestFile(Dir + "/data.txt", "data");
    ASSERT_EQ(Cli({"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes"}).ExitCode, 0);
    BecomeUser(*Bob);
    const QString dest = MakeTestDir("leftovers");
    // A process id that is no longer running: a child that has ended.
    const pid_t ended = ::fork();
    // The child leaves with _exit so that it runs none of the test program's exit handlers and
    // does not flush its copied buffers.
    if (ended == 0)
        ::_exit(0);
    // Waiting also reaps the child. Until then it would remain as a zombie whose process id still
    // exists.
    ASSERT_EQ(WaitForChild(ended), 0);
    const QString stale = QStringLiteral("/.sealpost-extract-%1-AbCdEf").arg(ended);
    // Uses the id of the test process itself, which is alive during the whole extraction, so this
    // folder must count as in use.
    const QString running =
        QStringLiteral("/.sealpost-extract-%1-XyZxYz").arg(QCoreApplication::applicationPid());
    WriteTestFile(dest + stale + "/.secret.txt.tmp-1", "half of the plain text");
    WriteTestFile(dest + running + "/.other.tmp-1", "in progress");
    const TProcessResult r = Cli({"extract", Dir + "/data.txt.sealpost", "--dest", dest, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // mid(1) drops the leading slash, which belongs to the path and not to the entry's name.
    EXPECT_EQ(Entries(dest), QStringList({running.mid(1), "data.txt"}));
}

TEST_F(CliTest, SendTakesTheWayOfALargeFileFromItsFlags) {
    constexpr qint64 limit = 150'000;
    TTestMailSink sink(limit);
    ASSERT_TRUE(sink.Running());
    QByteArray content(400'000, Qt::Uninitialized);
    // A bare multiple of i would repeat every 256 bytes; i / 253 shifts the pattern. Bytes 0 and 1
    // are 0 and 239, while byte 256 is 1 and not 0 again.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919 + i / 253) & 0xFF);
    WriteTestFile(Dir + "/large.bin", content);

    // The settings ask: the command line cannot, and says what answers.
    TProcessResult r = Cli({"send", Dir + "/large.bin", "--to", "bob@example.org", "--mail-limit", "150 kB"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("Give --parts or --share")) << Describe(r);
    // The question about the way of sending must come before the first mail.
    EXPECT_TRUE(sink.Received().isEmpty());

    r = Cli({"send", Dir + "/large.bin", "--to", "bob@example.org", "--parts", "--mail-limit=150kB"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const QStringList arrived = sink.Received();
    // Base64 makes about 533,000 characters of the 400,000 bytes, which does not fit into three
    // mails of 150,000.
    ASSERT_GE(arrived.size(), 4);
    const QString parts = MakeTestDir("cli-sent-parts");
    // The parts are collected in one folder because extract is given only the first one, .001, and
    // has to find the others beside it.
    for (const QString& eml : arrived)
        TTestMailSink::SaveAttachment(TTestMailSink::Parse(eml), parts);
    BecomeUser(*Bob);
    r = Cli({"extract", parts + "/large.bin.sealpost.001", "--dest", parts, "--accept-signer"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(parts + "/large.bin"), content);

    // Two options that exclude each other, a limit that is no size, and a limit of 5 kB. The test
    // fixes only that each run fails with a message, not which failure code it returns.
    for (const QStringList& bad : {QStringList{"--parts", "--share"}, QStringList{"--mail-limit", "lots"},
                                   QStringList{"--mail-limit", "5 kB"}}) {
        r = Cli(QStringList{"send", Dir + "/large.bin", "--to", "bob@example.org"} + bad);
        EXPECT_NE(r.ExitCode, 0) << Describe(r);
        EXPECT_FALSE(r.Err.isEmpty()) << Describe(r);
    }
    // The refused runs must not have mailed anything, so the count is still that of the parts.
    EXPECT_EQ(sink.Received().size(), arrived.size());
}
