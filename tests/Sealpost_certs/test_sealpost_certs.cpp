/*
 * Runs the sealpost-certs program as a process of its own and checks its exit code, stdout and
 * stderr, then reads the certificate stores in the test process to see what the command really
 * did. The openssl tool is the independent counterpart: it makes the PKCS#12 files to import and
 * recomputes thumbprints and certificate text from what is exported. The cases rely on one scheme
 * of exit codes: 0 for success, 1 for a well-formed command that cannot be carried out, 2 for a
 * command line that is itself wrong. Commands within a test often build on the stores left by the
 * ones before, so their order matters.
 */
#include "CertsFixture.h"
#include "SealpostDigitalIDFiles.h"
#include "ZelLXVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// The arguments go through WithKeyPassphrase before the program starts. What that adds must not
// read as a command or an operand: the empty argument list below still has to end in "missing
// COMMAND".
TProcessResult Certs(const QStringList& args) {
    return RunProcess(BuiltProgram("sealpost-certs"), WithKeyPassphrase(args));
}

// EXPECT_EQ does not stop the caller, so after a failing openssl the test goes on with whatever
// output there is. The failure is already recorded, together with openssl's own error text.
TProcessResult OpenSsl(const QStringList& args) {
    const TProcessResult result = RunProcess("openssl", args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err.constData();
    return result;
}

// Brings openssl's fingerprint into the form the program prints. openssl writes a label, "=" and
// colon-separated bytes, so "...=0A:1B:2C" and a line end become "0A1B2C": section() takes what
// follows the first "=", trimmed() drops the line end and remove() the colons.
QString OpenSslThumbprint(const QString& pemFile) {
    const QString out =
        QString::fromLatin1(OpenSsl({"x509", "-in", pemFile, "-noout", "-fingerprint", "-sha1"}).Out);
    return out.section('=', 1).trimmed().remove(':').toUpper();
}

// Opens the store afresh on each call, and read-only, so the result shows what the child process
// wrote. The list covers the whole store, so comparing it with a one-element list also proves that
// nothing else was added.
QStringList StoreThumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    QStringList result;
    // The collection counts from 1, as CAPICOM does, so the last valid index is Count() itself.
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

// Adds a scratch folder to the store set-up of CertsTest. GoogleTest builds a new fixture object
// for each test, so Dir is set again every time.
class CertsCliTest : public CertsTest {
protected:
    void SetUp() override {
        CertsTest::SetUp();
        Dir = MakeTestDir("cli");
    }
    QString Dir;
};

TEST_F(CertsCliTest, ImportsPkcs12MadeByOpenSsl) {
    const auto user = Pki->User("Pkcs User", "pkcs@example.org");
    WriteTestFile(Dir + "/user.pem", user->Pem());
    WriteTestFile(Dir + "/user.key", user->KeyPem());
    // The chain holds the root as well as the intermediate, so the .p12 carries a root certificate
    // that the import has to report and leave out.
    WriteTestFile(Dir + "/chain.pem", Pki->Intermediate->Pem() + Pki->Root->Pem());
    OpenSsl({"pkcs12", "-export", "-in", Dir + "/user.pem", "-inkey", Dir + "/user.key", "-certfile",
             Dir + "/chain.pem", "-out", Dir + "/user.p12", "-passout", "pass:s3cret"});
    // The file ends in a line break while the .p12 was made with "s3cret" alone, so the import
    // works only if the line end is not taken as part of the password.
    WriteTestFile(Dir + "/right", "s3cret\n");
    QFile::setPermissions(Dir + "/right", QFile::ReadOwner | QFile::WriteOwner);
    WriteTestFile(Dir + "/wrong", "nope\n");
    QFile::setPermissions(Dir + "/wrong", QFile::ReadOwner | QFile::WriteOwner);

    // The wrong password comes first, while MY is still empty. After the successful import an
    // empty store could no longer show that the failed attempt left nothing behind.
    const TProcessResult wrong = Certs({"import", Dir + "/user.p12", "--password-file", Dir + "/wrong"});
    EXPECT_NE(wrong.ExitCode, 0);
    EXPECT_TRUE(wrong.Err.contains("is not correct")) << wrong.Err.constData();
    EXPECT_TRUE(StoreThumbprints(StoreMy).isEmpty()); // nothing half-imported

    const TProcessResult ok = Certs({"import", Dir + "/user.p12", "--password-file", Dir + "/right"});
    // Stops here on failure, because everything below looks for the imported certificate.
    ASSERT_EQ(ok.ExitCode, 0) << ok.Err.constData();
    EXPECT_TRUE(ok.Err.contains("Not imported: root certificate")); // a root is the user's decision

    const QString thumbprint = OpenSslThumbprint(Dir + "/user.pem");
    const TProcessResult list = Certs({"list", "MY"});
    ASSERT_EQ(list.ExitCode, 0);
    // Picks the line that holds the thumbprint. value(0) gives an empty string when there is none,
    // and value(n) does the same for a missing column, so a missing row fails the comparisons
    // instead of indexing out of range.
    const QString row = QString::fromUtf8(list.Out).split('\n').filter(thumbprint).value(0);
    EXPECT_EQ(row.split('\t').value(1), "pkcs@example.org");
    EXPECT_EQ(row.split('\t').value(2), "Test Intermediate CA");
    EXPECT_EQ(row.split('\t').value(4), "Yes");
    TCapiCertificatePtr cert;
    FindCertificate(StoreMy, thumbprint, cert);
    // The pointer is checked before it is used: a null one would crash the test program at
    // HasPrivateKey().
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->HasPrivateKey());

    // The exported certificate is the imported one.
    const TProcessResult exported = Certs({"export", thumbprint.toLower()});
    // The thumbprint was passed in lower case, while the store and openssl helper give it in upper
    // case, so this also proves that the lookup ignores letter case.
    ASSERT_EQ(exported.ExitCode, 0);
    EXPECT_EQ(exported.Out, user->Pem());
}

TEST_F(CertsCliTest, ImportsPemAndDerIntoTheAddressBookOrTheNamedStore) {
    const auto pemUser = Pki->User("Pem", "pem@example.org");
    const auto derUser = Pki->User("Der", "der@example.org");
    WriteTestFile(Dir + "/pem.pem", pemUser->Pem());
    WriteTestFile(Dir + "/der.cer", derUser->Der());
    // The same certificate as pem.pem, now followed by its private key. The key is what makes the
    // import choose MY instead of the address book.
    WriteTestFile(Dir + "/both.pem", pemUser->Pem() + pemUser->KeyPem());
    EXPECT_EQ(Certs({"import", Dir + "/pem.pem"}).ExitCode, 0);
    EXPECT_EQ(Certs({"import", Dir + "/der.cer", "--store", "TrustedPeople"}).ExitCode, 0);
    // Without --store a certificate that comes alone goes to the address book; with it, only to
    // the store named. Each list has exactly one entry, so neither import reached the other's
    // store.
    EXPECT_EQ(StoreThumbprints(StoreAddressBook), QStringList{pemUser->Thumbprint()});
    EXPECT_EQ(StoreThumbprints(StoreTrustedPeople), QStringList{derUser->Thumbprint()});
    EXPECT_EQ(Certs({"import", Dir + "/both.pem"}).ExitCode, 0);
    EXPECT_EQ(StoreThumbprints(StoreMy), QStringList{pemUser->Thumbprint()});

    WriteTestFile(Dir + "/junk.txt", "hello");
    const TProcessResult junk = Certs({"import", Dir + "/junk.txt"});
    // A file that cannot be used, like the missing one below, gives 1, since the command line was
    // in order. The bad store name and the unknown command after them give 2.
    EXPECT_EQ(junk.ExitCode, 1);
    EXPECT_TRUE(junk.Err.contains("holds no certificate"));
    EXPECT_EQ(Certs({"import", Dir + "/missing.pem"}).ExitCode, 1);
    EXPECT_EQ(Certs({"import", Dir + "/pem.pem", "--store", "../etc"}).ExitCode, 2); // no such store
    EXPECT_EQ(Certs({"frobnicate"}).ExitCode, 2);

    // "--store=S" is "--store S"; after "--" nothing is an option.
    const auto other = Pki->User("Other", "other@example.org");
    WriteTestFile(Dir + "/other.pem", other->Pem());
    EXPECT_EQ(Certs({"import", "--store=Disallowed", "--", Dir + "/other.pem"}).ExitCode, 0);
    EXPECT_EQ(StoreThumbprints(StoreDisallowed), QStringList{other->Thumbprint()});
    // MY holds one's own Digital IDs only; a Digital ID goes nowhere else.
    const TProcessResult intoMy = Certs({"import", Dir + "/other.pem", "--store", "my"});
    // The lower-case "my" is accepted as a store name: an unknown name would have ended with 2.
    // The refusal is about the content, a certificate without its key.
    EXPECT_EQ(intoMy.ExitCode, 1);
    EXPECT_TRUE(intoMy.Err.contains("comes without its private key")) << intoMy.Err.constData();
    const TProcessResult elsewhere = Certs({"import", Dir + "/both.pem", "--store", "AddressBook"});
    EXPECT_EQ(elsewhere.ExitCode, 1);
    EXPECT_TRUE(elsewhere.Err.contains("it goes into MY")) << elsewhere.Err.constData();
    // Both stores still hold just the entry from the earlier imports, so neither refused import
    // added anything.
    EXPECT_EQ(StoreThumbprints(StoreMy), QStringList{pemUser->Thumbprint()});
    EXPECT_EQ(StoreThumbprints(StoreAddressBook), QStringList{pemUser->Thumbprint()});
}

// The command line refuses what the Your Digital ID dialog refuses, and adds nothing then.
TEST_F(CertsCliTest, RefusesADigitalIDWithoutAnEmailAddressLikeTheDialog) {
    // Only the common name is set. With neither SubjectEmail nor SanEmail filled in, the
    // certificate has no address to be found by.
    TTestCertSpec spec;
    spec.CommonName = "No Mail";
    const auto plain = MakeTestCert(spec, Pki->Intermediate.get());
    WriteTestFile(Dir + "/plain.pem", plain->Pem());
    WriteTestFile(Dir + "/plain.key", plain->KeyPem());
    // Certificate, key and issuer in one PEM file, so that the refusal is tested on the PEM route
    // as well as on the PKCS#12 route.
    WriteTestFile(Dir + "/both.pem", plain->Pem() + plain->KeyPem() + Pki->Intermediate->Pem());
    OpenSsl({"pkcs12", "-export", "-in", Dir + "/plain.pem", "-inkey", Dir + "/plain.key", "-out",
             Dir + "/plain.p12", "-passout", "pass:pw"});
    WriteTestFile(Dir + "/pw", "pw\n");
    QFile::setPermissions(Dir + "/pw", QFile::ReadOwner | QFile::WriteOwner);

    // Calls the import function directly, without the program, to hold both ways in to the same
    // message. Returning without an exception has to be reported by hand, since nothing else would
    // fail the test.
    try {
        ImportDigitalIDFile(Dir + "/plain.p12", "pw");
        ADD_FAILURE() << "the dialog's import took it";
    } catch (const EZelUserError& e) {
        EXPECT_TRUE(e.Message().contains("carries no e-mail address")) << e.Message().toStdString();
    }
    // Both files get the same answer: exit code 1, the reason on stderr and an empty stdout, so a
    // script never reads a report of something that was not imported.
    for (const QStringList& args : {QStringList{"import", Dir + "/plain.p12", "--password-file", Dir + "/pw"},
                                    QStringList{"import", Dir + "/both.pem"}}) {
        const TProcessResult result = Certs(args);
        EXPECT_EQ(result.ExitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(result.Err.contains("carries no e-mail address")) << result.Err.constData();
        EXPECT_TRUE(result.Out.isEmpty()) << result.Out.constData();
    }
    EXPECT_TRUE(StoreThumbprints(StoreMy).isEmpty());
    // The intermediate is in CA exactly once, although both.pem carries it too, and the refused
    // certificate did not end up beside it.
    EXPECT_EQ(StoreThumbprints(StoreCA), QStringList{Pki->Intermediate->Thumbprint()});
    EXPECT_TRUE(StoreThumbprints(StoreAddressBook).isEmpty());
}

TEST_F(CertsCliTest, HelpAndVersionEverywhere) {
    const QString version =
        "sealpost-certs " + FullVerToStr(1, GetFullVer(BuiltProgram("sealpost-certs"))) + "\n";
    // If no version could be read from the program file, both sides might agree on zeros and the
    // comparison would prove nothing.
    ASSERT_NE(version, "sealpost-certs 0.0.0\n");
    // Each row pairs a command line with the start of its stdout. Help and version win over the
    // other arguments: "trust -h x" lacks a trust word and "delete --version" lacks both
    // thumbprint and store, yet both succeed.
    const struct {
        QStringList Args;
        QString Out;
    } cases[] = {
        {{"--help"}, "Usage: sealpost-certs COMMAND"},
        {{"-h"}, "Usage: sealpost-certs COMMAND"},
        {{"help"}, "Usage: sealpost-certs COMMAND"},
        {{"import", "--help"}, "Usage: sealpost-certs import FILE"},
        {{"help", "import"}, "Usage: sealpost-certs import FILE"},
        {{"trust", "-h", "x"}, "Usage: sealpost-certs trust THUMBPRINT"},
        {{"--version"}, version},
        {{"delete", "--version"}, version},
    };
    for (const auto& c : cases) {
        const TProcessResult result = Certs(c.Args);
        EXPECT_EQ(result.ExitCode, 0) << c.Args.join(' ').toStdString();
        // Only the beginning is compared, so the rest of a help text can change freely.
        EXPECT_TRUE(QString::fromUtf8(result.Out).startsWith(c.Out))
            << c.Args.join(' ').toStdString() << ": " << result.Out.constData();
        EXPECT_TRUE(result.Err.isEmpty()) << result.Err.constData();
    }
}

// A usage error names what is wrong on stderr and exits with 2; nothing on stdout.
TEST_F(CertsCliTest, UsageErrorsNameTheBadArgument) {
    // Forty hexadecimal digits, the length of a SHA-1 thumbprint, so that the errors below come
    // from the other arguments.
    const QString thumbprint(40, 'B');
    // Err is the start of the message after the program's name. The files a.pem and b.pem are
    // never created: a missing file would give exit code 1, so getting 2 shows that the arguments
    // are checked before any file is opened.
    const struct {
        QStringList Args;
        QString Err;
    } cases[] = {
        {{}, "missing COMMAND"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"help", "frobnicate"}, "unknown command \"frobnicate\""},
        {{"--store", "MY", "list"}, "unknown option \"--store\""},
        {{"import"}, "missing FILE for \"import\""},
        {{"import", "a.pem", "b.pem"}, "unexpected argument \"b.pem\" for \"import\""},
        {{"import", "a.pem", "--force"}, "unknown option \"--force\" for \"import\""},
        {{"import", "a.pem", "--store"}, "missing value after \"--store\""},
        {{"list", "--help=yes"}, "\"--help\" takes no value"},
        {{"list", "MY", "CA"}, "unexpected argument \"CA\""},
        {{"export", thumbprint, "--", "--store"}, "unexpected argument \"--store\""},
        {{"delete", thumbprint}, "missing option \"--store\" for \"delete\""},
        {{"create-self-signed", "--name", "Me"}, "missing option \"--email\""},
        {{"trust", thumbprint}, "missing always|never|inherit for \"trust\""},
        {{"trust", thumbprint, "sometimes"}, "unknown trust \"sometimes\""},
        {{"list", "--format=csv"}, "unknown format \"csv\""},
    };
    for (const auto& c : cases) {
        const TProcessResult result = Certs(c.Args);
        EXPECT_EQ(result.ExitCode, 2) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(result.Err.startsWith(("sealpost-certs: " + c.Err).toUtf8()))
            << c.Args.join(' ').toStdString() << ": " << result.Err.constData();
        EXPECT_TRUE(result.Out.isEmpty()) << result.Out.constData();
    }

    // An option's value is the next argument, whatever it looks like: never a flag of its own.
    const TProcessResult valued = Certs({"export", thumbprint, "--store", "--help"});
    // Here "--help" is used up as the value of --store, so the outcome is an unknown store and not
    // the help text with exit code 0.
    EXPECT_EQ(valued.ExitCode, 2);
    EXPECT_TRUE(valued.Err.contains("unknown store \"--help\"")) << valued.Err.constData();
    EXPECT_TRUE(valued.Out.isEmpty());
    const TProcessResult dashed = Certs({"export", "--", "--help"});
    // After "--" the same word is an operand, so it is looked up as a thumbprint. The command line
    // is valid and finds nothing, hence 1 and not 2.
    EXPECT_EQ(dashed.ExitCode, 1);
    EXPECT_TRUE(dashed.Err.contains("no certificate with thumbprint --help")) << dashed.Err.constData();
}

TEST_F(CertsCliTest, CreateTrustDeleteAndUnknownThumbprints) {
    const TProcessResult created =
        Certs({"create-self-signed", "--email", "me@example.org", "--name", "Me Myself", "--days", "30"});
    ASSERT_EQ(created.ExitCode, 0) << created.Err.constData();
    // Takes the first run of 40 upper-case hexadecimal digits from the report. captured(0) is
    // empty when there is no match, which the assertion below turns into a stop.
    const QString thumbprint =
        QRegularExpression("[0-9A-F]{40}").match(QString::fromUtf8(created.Out)).captured(0);
    ASSERT_FALSE(thumbprint.isEmpty());
    // A Digital ID made by the command counts as trusted at once, although it is self-signed and
    // no trust command was given.
    EXPECT_EQ(NumberOfTrusted_My_Certificates(), 1);

    // Exported to a file so that openssl can judge the key size, signature, purpose and address
    // without the program's own code taking part.
    WriteTestFile(Dir + "/me.pem", Certs({"export", thumbprint, "--store", "MY"}).Out);
    const QString text =
        QString::fromLatin1(OpenSsl({"x509", "-in", Dir + "/me.pem", "-noout", "-text"}).Out);
    EXPECT_TRUE(text.contains("Public-Key: (3072 bit)"));
    EXPECT_TRUE(text.contains("sha256WithRSAEncryption"));
    EXPECT_TRUE(text.contains("E-mail Protection"));
    EXPECT_TRUE(text.contains("email:me@example.org"));
    EXPECT_EQ(OpenSslThumbprint(Dir + "/me.pem"), thumbprint);
    EXPECT_EQ(Certs({"create-self-signed", "--email", "not-an-address"}).ExitCode, 1);

    // Comes from a PKI made just for this line, not from the fixture's, and goes into the store
    // directly, so the trust commands start from an entry the program did not make.
    const auto other = TTestPki().User("Other", "other@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(other));
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "always"}).ExitCode, 0);
    // A new TDigitalID is built for every check, because the mode was changed by another process
    // and an object made earlier need not show it.
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmAlwaysTrust);
    const TProcessResult never = Certs({"trust", other->Thumbprint(), "never"});
    EXPECT_TRUE(never.Out.contains("No (Never)"));
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmNeverTrust);
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "inherit"}).ExitCode, 0);
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmInheritFromIssuer);
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "sometimes"}).ExitCode, 2);

    const QString unknown(40, 'B');
    // All three command lines are complete and valid; only the certificate is missing, so each
    // ends with 1.
    for (const QStringList& args :
         {QStringList{"export", unknown}, QStringList{"delete", unknown, "--store", "MY"},
          QStringList{"trust", unknown, "always"}}) {
        const TProcessResult result = Certs(args);
        EXPECT_EQ(result.ExitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(result.Err.contains("no certificate with thumbprint"));
    }
    // This refusal must come before anything is deleted: the next command still has to find the
    // same certificate and succeed.
    EXPECT_EQ(Certs({"delete", other->Thumbprint()}).ExitCode, 2); // the store must be named
    EXPECT_EQ(Certs({"delete", other->Thumbprint(), "--store", "AddressBook"}).ExitCode, 0);
    EXPECT_TRUE(StoreThumbprints(StoreAddressBook).isEmpty());
}

// A misspelt store is an error, never an empty list or a new store of its own.
TEST_F(CertsCliTest, StoresMustBeKnown) {
    // The folder that holds one subfolder per store. The end of the test looks here for folders
    // named after the misspelt stores.
    const QString storeRoot = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("Halvane/CertStores");
    const QString pem = Dir + "/other.pem";
    WriteTestFile(pem, TTestPki().User("Other", "other@example.org")->Pem());
    // One row for each command that takes a store. The file to import does exist, so the store
    // name is the only thing wrong with it.
    for (const QStringList& args :
         {QStringList{"list", "AdressBook"}, QStringList{"import", pem, "--store", "Trusted"},
          QStringList{"export", QString(40, 'B'), "--store", "my2"},
          QStringList{"delete", QString(40, 'B'), "--store", "Friends"}}) {
        const TProcessResult result = Certs(args);
        EXPECT_EQ(result.ExitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(result.Err.contains("unknown store")) << result.Err.constData();
        EXPECT_TRUE(result.Err.contains("MY, AddressBook, TrustedPeople, Disallowed, CA, Root"));
    }
    for (const char* folder : {"AdressBook", "Trusted", "my2", "Friends"})
        EXPECT_FALSE(QFileInfo::exists(storeRoot + "/" + folder)) << folder;
    // Store names keep taking any letter case.
    EXPECT_EQ(Certs({"list", "addressbook"}).ExitCode, 0);
}

// Rows for scripts: no headings, the store first; certificate text cannot forge or split a row.
TEST_F(CertsCliTest, ListsTabSeparatedRowsSafely) {
    TTestCertSpec spec;
    spec.CommonName = "Mallory";
    // The address holds a tab, which would split a field, an escape sequence that clears a
    // terminal, and a line break, which would start a forged row.
    spec.SanEmail = QString("mallory@example.org\t\x1b[2Jforged\nrow");
    const TTestPki pki;
    const auto mallory = MakeTestCert(spec, pki.Intermediate.get());
    AddCertificateToStore(StoreAddressBook, Capi(mallory));
    const TProcessResult created = Certs({"create-self-signed", "--email", "me@example.org"});
    ASSERT_EQ(created.ExitCode, 0) << created.Err.constData();

    // No store is named, so the rows come from more than one: MY first, then the address book.
    const TProcessResult tsv = Certs({"list", "--format", "tsv"});
    ASSERT_EQ(tsv.ExitCode, 0) << tsv.Err.constData();
    const QStringList rows = QString::fromUtf8(tsv.Out).split('\n', Qt::SkipEmptyParts);
    // A line break passed through as it is would make three rows of these two.
    ASSERT_EQ(rows.size(), 2) << tsv.Out.constData();
    EXPECT_TRUE(rows[0].startsWith("MY\t"));
    // Six fields, the store name and five columns. Mallory's row must have six as well; a raw tab
    // in the address would make it seven.
    EXPECT_EQ(rows[0].split('\t').size(), 6);
    EXPECT_TRUE(rows[1].startsWith("AddressBook\t" + mallory->Thumbprint() + "\t"));
    EXPECT_EQ(rows[1].split('\t').size(), 6) << rows[1].toStdString();
    // Each control character becomes a backslash, "x" and two hexadecimal digits: tab gives \x09,
    // escape \x1b and line break \x0a. The printable rest, such as "[2J", stays as it is.
    EXPECT_TRUE(rows[1].contains("mallory@example.org\\x09\\x1b[2Jforged\\x0arow")) << rows[1].toStdString();
    EXPECT_FALSE(tsv.Out.contains('\x1b'));

    // The table keeps its headings, with the same safe fields.
    const TProcessResult table = Certs({"list", "AddressBook"});
    ASSERT_EQ(table.ExitCode, 0);
    EXPECT_TRUE(table.Out.startsWith("[AddressBook]\nThumbprint\t"));
    EXPECT_FALSE(table.Out.contains('\x1b'));
    // Three lines: the store in brackets, the headings and Mallory's one row.
    EXPECT_EQ(QString::fromUtf8(table.Out).split('\n', Qt::SkipEmptyParts).size(), 3);
}

// Every line reaches the terminal escaped, not only the listings: here a file name of the user's
// own that holds an escape sequence.
TEST_F(CertsCliTest, ReportsAreSafeForTheTerminal) {
    const TProcessResult created = Certs({"create-self-signed", "--email", "me@example.org"});
    ASSERT_EQ(created.ExitCode, 0) << created.Err.constData();
    const QString thumbprint =
        QRegularExpression("[0-9A-F]{40}").match(QString::fromUtf8(created.Out)).captured(0);
    WriteTestFile(Dir + "/password", "s3cret pass\n");
    QFile::setPermissions(Dir + "/password", QFile::ReadOwner | QFile::WriteOwner);
    // In a terminal that understands it, this sequence sets the window title: ESC ] 0 ; starts it
    // and the BEL character, \x07, ends it.
    const QString out = Dir + "/id\x1b]0;forged\x07.p12";

    const TProcessResult exported =
        Certs({"export", thumbprint, "--with-key", "--out", out, "--password-file", Dir + "/password"});
    ASSERT_EQ(exported.ExitCode, 0) << exported.Err.constData();
    // The file on disk keeps its raw name. Escaping belongs to the printed report only and must
    // not reach the path that is opened.
    EXPECT_TRUE(QFileInfo::exists(out));
    EXPECT_TRUE(exported.Out.contains("/id\\x1b]0;forged\\x07.p12")) << exported.Out.constData();
    EXPECT_FALSE(exported.Out.contains('\x1b'));
    EXPECT_FALSE(exported.Out.contains('\x07'));
}

} // namespace
