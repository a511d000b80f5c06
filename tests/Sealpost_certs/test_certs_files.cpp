// sealpost-certs on the files of other exporters and on its own: PKCS#12 files of older tools,
// Digital IDs exported with their key, deletion with the trust decisions, large imports,
// damaged stores, and the privacy of our folders.

#include "CertsFixture.h"
#include "SealpostOptions.h"
#include "ZelLXUtils.h"

#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/stat.h>

namespace {

TProcessResult Certs(const QStringList& args) {
    return RunProcess(BuiltProgram("sealpost-certs"), WithKeyPassphrase(args));
}

TProcessResult OpenSsl(const QStringList& args) {
    const TProcessResult result = RunProcess("openssl", args);
    EXPECT_EQ(result.ExitCode, 0) << args.join(' ').toStdString() << '\n' << result.Err.constData();
    return result;
}

std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}

QStringList StoreThumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    QStringList result;
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

int ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

class CertsFilesTest : public CertsTest {
protected:
    void SetUp() override {
        CertsTest::SetUp();
        Dir = MakeTestDir("files");
        WriteTestFile(Dir + "/password", "s3cret\n");
        QFile::setPermissions(Dir + "/password", QFile::ReadOwner | QFile::WriteOwner);
        WriteTestFile(Dir + "/wrong", "nope\n");
        QFile::setPermissions(Dir + "/wrong", QFile::ReadOwner | QFile::WriteOwner);
    }
    // A PKCS#12 file of the user's Digital ID with its chain, made by openssl with `options`.
    QString MakePkcs12(const TTestCertPtr& user, const QString& name, const QStringList& options) {
        WriteTestFile(Dir + "/user.pem", user->Pem());
        WriteTestFile(Dir + "/user.key", user->KeyPem());
        WriteTestFile(Dir + "/chain.pem", Pki->Intermediate->Pem());
        const QString file = Dir + "/" + name;
        OpenSsl(QStringList{"pkcs12", "-export", "-in", Dir + "/user.pem", "-inkey", Dir + "/user.key",
                            "-certfile", Dir + "/chain.pem", "-out", file, "-passout", "pass:s3cret"} +
                options);
        return file;
    }
    QString Dir;
};

// Files of older exporters (RC2-40 or 3DES under a SHA-1 MAC) and files without a MAC import;
// without a MAC, a wrong password is still reported as one and adds nothing.
TEST_F(CertsFilesTest, ImportsPkcs12OfOlderExportersAndWithoutMac) {
    const struct {
        const char* Name;
        QStringList Options;
    } cases[] = {
        {"legacy.p12", {"-legacy"}},
        {"3des.p12", {"-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"}},
        {"nomac.p12", {"-nomac"}},
        {"legacy-nomac.p12", {"-legacy", "-nomac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearCertStores();
        AddCertificateToStore(StoreCA, Capi(Pki->Intermediate));
        const auto user = Pki->User("Old Exporter", "old@example.org");
        const QString file = MakePkcs12(user, c.Name, c.Options);
        if (c.Options.contains("-nomac")) {
            const TProcessResult wrong = Certs({"import", file, "--password-file", Dir + "/wrong"});
            EXPECT_EQ(wrong.ExitCode, 1) << Describe(wrong);
            EXPECT_TRUE(wrong.Err.contains("is not correct")) << Describe(wrong);
            EXPECT_TRUE(StoreThumbprints(StoreMy).isEmpty());
        }
        const TProcessResult r = Certs({"import", file, "--password-file", Dir + "/password"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        EXPECT_EQ(StoreThumbprints(StoreMy), QStringList{user->Thumbprint()});
        TCapiCertificatePtr cert;
        FindCertificate(StoreMy, user->Thumbprint(), cert);
        ASSERT_TRUE(cert);
        EXPECT_TRUE(cert->HasPrivateKey());
        EXPECT_EQ(StoreThumbprints(StoreCA), QStringList{Pki->Intermediate->Thumbprint()});
    }
}

// A Digital ID goes out with its key and chain as a PKCS#12 file of current strength that
// only the user may read, and comes back into a fresh profile as the same Digital ID.
TEST_F(CertsFilesTest, ExportsADigitalIDWithItsKeyAsModernPkcs12) {
    const auto user = Pki->User("Exported", "exported@example.org");
    const QString source = MakePkcs12(user, "source.p12", {});
    ASSERT_EQ(Certs({"import", source, "--password-file", Dir + "/password"}).ExitCode, 0);
    const QString out = Dir + "/out.p12";
    WriteTestFile(Dir + "/new-password", "n3w pass\n");
    QFile::setPermissions(Dir + "/new-password", QFile::ReadOwner | QFile::WriteOwner);

    const TProcessResult exported = Certs({"export", user->Thumbprint().toLower(), "--with-key", "--out", out,
                                           "--password-file", Dir + "/new-password"});
    ASSERT_EQ(exported.ExitCode, 0) << Describe(exported);
    EXPECT_EQ(ModeOf(out), 0600);

    const QString pem =
        QString::fromLatin1(OpenSsl({"pkcs12", "-in", out, "-nodes", "-passin", "pass:n3w pass"}).Out);
    EXPECT_TRUE(pem.contains("BEGIN PRIVATE KEY"));
    EXPECT_EQ(pem.count("BEGIN CERTIFICATE"), 2); // the Digital ID and the CA of "CA"
    EXPECT_TRUE(pem.contains(QString::fromLatin1(user->Pem()).trimmed()));
    EXPECT_TRUE(pem.contains(QString::fromLatin1(Pki->Intermediate->Pem()).trimmed()));
    const TProcessResult info =
        OpenSsl({"pkcs12", "-in", out, "-info", "-noout", "-passin", "pass:n3w pass"});
    const QString infoText = QString::fromLatin1(info.Out + info.Err);
    EXPECT_TRUE(infoText.contains("MAC: sha256")) << infoText.toStdString();
    EXPECT_EQ(infoText.count("PBES2, PBKDF2, AES-256-CBC"), 2) << infoText.toStdString();
    EXPECT_FALSE(infoText.contains("RC2")) << infoText.toStdString();
    EXPECT_NE(RunProcess("openssl", {"pkcs12", "-in", out, "-nodes", "-passin", "pass:nope"}).ExitCode, 0);

    // An existing file is never overwritten; the Digital ID is only for MY's own with a key.
    const TProcessResult again = Certs(
        {"export", user->Thumbprint(), "--with-key", "--out", out, "--password-file", Dir + "/new-password"});
    EXPECT_EQ(again.ExitCode, 1) << Describe(again);
    const auto stranger = Pki->User("Stranger", "stranger@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(stranger));
    const struct {
        QStringList Args;
        int Code;
        QByteArray Err;
    } refusals[] = {
        {{"export", user->Thumbprint(), "--with-key"}, 2, "--out"},
        {{"export", stranger->Thumbprint(), "--with-key", "--out", Dir + "/x.p12", "--password-file",
          Dir + "/new-password"},
         1,
         "no certificate with thumbprint"},
        {{"export", user->Thumbprint(), "--with-key", "--store", "AddressBook", "--out", Dir + "/x.p12",
          "--password-file", Dir + "/new-password"},
         1,
         "MY only"},
        {{"export", user->Thumbprint(), "--with-key", "--out", Dir + "/x.p12", "--password-file",
          TestProfileDir() + "/empty"},
         1,
         "is empty"},
    };
    WriteTestFile(TestProfileDir() + "/empty", "\n");
    QFile::setPermissions(TestProfileDir() + "/empty", QFile::ReadOwner | QFile::WriteOwner);
    for (const auto& refusal : refusals) {
        const TProcessResult r = Certs(refusal.Args);
        EXPECT_EQ(r.ExitCode, refusal.Code) << Describe(r);
        EXPECT_TRUE(r.Err.contains(refusal.Err)) << Describe(r);
    }
    EXPECT_FALSE(QFile::exists(Dir + "/x.p12"));

    // Into a fresh profile: the same Digital ID, with its key.
    ClearCertStores();
    const TProcessResult back = Certs({"import", out, "--password-file", Dir + "/new-password"});
    ASSERT_EQ(back.ExitCode, 0) << Describe(back);
    EXPECT_EQ(StoreThumbprints(StoreMy), QStringList{user->Thumbprint()});
    EXPECT_EQ(StoreThumbprints(StoreCA), QStringList{Pki->Intermediate->Thumbprint()});
    TCapiCertificatePtr cert;
    FindCertificate(StoreMy, user->Thumbprint(), cert);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->HasPrivateKey());
}

// Deleting a correspondent deletes the trust decided for him; a Digital ID still kept in the
// other of AddressBook and MY keeps its trust.
TEST_F(CertsFilesTest, DeleteTakesTheTrustDecisionsAlong) {
    const auto always = Pki->User("Always", "always@example.org");
    const auto never = Pki->User("Never", "never@example.org");
    const auto both = Pki->User("Both", "both@example.org");
    for (const auto& cert : {always, never, both})
        AddCertificateToStore(StoreAddressBook, Capi(cert));
    AddCertificateToStore(StoreMy, Capi(both, true));
    ASSERT_EQ(Certs({"trust", always->Thumbprint(), "always"}).ExitCode, 0);
    ASSERT_EQ(Certs({"trust", never->Thumbprint(), "never"}).ExitCode, 0);
    ASSERT_EQ(Certs({"trust", both->Thumbprint(), "always"}).ExitCode, 0);

    for (const auto& cert : {always, never, both}) {
        const TProcessResult r = Certs({"delete", cert->Thumbprint(), "--store", "AddressBook"});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    }
    EXPECT_TRUE(StoreThumbprints(StoreAddressBook).isEmpty());
    EXPECT_TRUE(StoreThumbprints(StoreDisallowed).isEmpty());
    EXPECT_EQ(StoreThumbprints(StoreTrustedPeople), QStringList{both->Thumbprint()});

    const TProcessResult last = Certs({"delete", both->Thumbprint(), "--store", "MY"});
    EXPECT_EQ(last.ExitCode, 0) << Describe(last);
    EXPECT_TRUE(last.Out.contains("from TrustedPeople")) << Describe(last);
    EXPECT_TRUE(StoreThumbprints(StoreTrustedPeople).isEmpty());
}

// One file of 1,500 certificates goes into the address book in one change of the store.
TEST_F(CertsFilesTest, ImportsManyCertificatesAtOnce) {
    const auto key = MakeTestKey(TTestKeyType::Ec256);
    QByteArray pem;
    QStringList expected;
    for (int i = 0; i < 1500; ++i) {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Person %1").arg(i);
        spec.SanEmail = QStringLiteral("person%1@example.org").arg(i);
        spec.SharedKey = key;
        const TTestCertPtr cert = MakeTestCert(spec, Pki->Intermediate.get());
        pem += cert->Pem();
        expected << cert->Thumbprint();
    }
    WriteTestFile(Dir + "/many.pem", pem);
    QElapsedTimer timer;
    timer.start();
    const TProcessResult r = Certs({"import", Dir + "/many.pem"});
    std::printf("[ figure   ] sealpost-certs import of 1500 certificates: %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(StoreThumbprints(StoreAddressBook), expected);
}

// A junk file in the address book and in MY spoils neither store for the command line.
TEST_F(CertsFilesTest, ListsStoresWithDamagedEntries) {
    const auto bob = Pki->User("Bob", "bob@example.org");
    const auto me = Pki->User("Me", "me@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(bob));
    AddCertificateToStore(StoreMy, Capi(me, true));
    const QString junk(40, u'E');
    WriteTestFile(CapiStoreFolder(StoreAddressBook) + "/" + junk + ".cer", "junk");
    WriteTestFile(CapiStoreFolder(StoreMy) + "/" + junk + ".cer", "junk");

    const TProcessResult list = Certs({"list"});
    ASSERT_EQ(list.ExitCode, 0) << Describe(list);
    EXPECT_TRUE(list.Out.contains(bob->Thumbprint().toLatin1())) << Describe(list);
    EXPECT_TRUE(list.Out.contains(me->Thumbprint().toLatin1())) << Describe(list);
    EXPECT_EQ(list.Err.count(junk.toLatin1() + ".cer"), 2) << Describe(list);
    const TProcessResult exported = Certs({"export", bob->Thumbprint()});
    EXPECT_EQ(exported.ExitCode, 0) << Describe(exported);
    EXPECT_EQ(exported.Out, bob->Pem());
}

// The application's cache names the user's correspondents: its folders are private, and those
// made open by an older version are closed.
TEST(CertsCacheFolders, ArePrivateAllTheWayDown) {
    const QString appData = MakePath(GetAppDataDir());
    const QString halvane = appData + "Halvane";
    ASSERT_TRUE(QDir().mkpath(halvane + "/Sealpost"));
    ::chmod(QFile::encodeName(halvane).constData(), 0755);
    ::chmod(QFile::encodeName(halvane + "/Sealpost").constData(), 0755);
    const QString folder = Options()->GetCacheFolder("bob@example.org");
    for (const QString& path : {halvane, halvane + "/Sealpost", halvane + "/Sealpost/Cached", folder})
        EXPECT_EQ(ModeOf(path), 0700) << path.toStdString();
}

} // namespace
