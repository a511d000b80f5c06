#include "CertsFixture.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

TProcessResult Certs(const QStringList& args) {
    return RunProcess(BuiltProgram("sealpost-certs"), args);
}

TProcessResult OpenSsl(const QStringList& args) {
    const TProcessResult result = RunProcess("openssl", args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err.constData();
    return result;
}

QString OpenSslThumbprint(const QString& pemFile) {
    const QString out =
        QString::fromLatin1(OpenSsl({"x509", "-in", pemFile, "-noout", "-fingerprint", "-sha1"}).Out);
    return out.section('=', 1).trimmed().remove(':').toUpper();
}

QStringList StoreThumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    QStringList result;
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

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
    WriteTestFile(Dir + "/chain.pem", Pki->Intermediate->Pem() + Pki->Root->Pem());
    OpenSsl({"pkcs12", "-export", "-in", Dir + "/user.pem", "-inkey", Dir + "/user.key", "-certfile",
             Dir + "/chain.pem", "-out", Dir + "/user.p12", "-passout", "pass:s3cret"});
    WriteTestFile(Dir + "/right", "s3cret\n");
    WriteTestFile(Dir + "/wrong", "nope\n");

    const TProcessResult wrong = Certs({"import", Dir + "/user.p12", "--password-file", Dir + "/wrong"});
    EXPECT_NE(wrong.ExitCode, 0);
    EXPECT_TRUE(wrong.Err.contains("wrong password")) << wrong.Err.constData();
    EXPECT_TRUE(StoreThumbprints(StoreMy).isEmpty()); // nothing half-imported

    const TProcessResult ok = Certs({"import", Dir + "/user.p12", "--password-file", Dir + "/right"});
    ASSERT_EQ(ok.ExitCode, 0) << ok.Err.constData();
    EXPECT_TRUE(ok.Err.contains("Not imported: root certificate")); // a root is the user's decision

    const QString thumbprint = OpenSslThumbprint(Dir + "/user.pem");
    const TProcessResult list = Certs({"list", "MY"});
    ASSERT_EQ(list.ExitCode, 0);
    const QString row = QString::fromUtf8(list.Out).split('\n').filter(thumbprint).value(0);
    EXPECT_EQ(row.split('\t').value(1), "pkcs@example.org");
    EXPECT_EQ(row.split('\t').value(2), "Test Intermediate CA");
    EXPECT_EQ(row.split('\t').value(4), "Yes");
    TCapiCertificatePtr cert;
    FindCertificate(StoreMy, thumbprint, cert);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->HasPrivateKey());

    // The exported certificate is the imported one.
    const TProcessResult exported = Certs({"export", thumbprint.toLower()});
    ASSERT_EQ(exported.ExitCode, 0);
    EXPECT_EQ(exported.Out, user->Pem());
}

TEST_F(CertsCliTest, ImportsPemAndDerIntoTheAddressBookOrTheNamedStore) {
    const auto pemUser = Pki->User("Pem", "pem@example.org");
    const auto derUser = Pki->User("Der", "der@example.org");
    WriteTestFile(Dir + "/pem.pem", pemUser->Pem());
    WriteTestFile(Dir + "/der.cer", derUser->Der());
    WriteTestFile(Dir + "/both.pem", pemUser->Pem() + pemUser->KeyPem());
    EXPECT_EQ(Certs({"import", Dir + "/pem.pem"}).ExitCode, 0);
    EXPECT_EQ(Certs({"import", Dir + "/der.cer", "--store", "TrustedPeople"}).ExitCode, 0);
    EXPECT_EQ(StoreThumbprints(StoreAddressBook), QStringList{pemUser->Thumbprint()});
    EXPECT_EQ(StoreThumbprints(StoreTrustedPeople), QStringList{derUser->Thumbprint()});
    EXPECT_EQ(Certs({"import", Dir + "/both.pem"}).ExitCode, 0);
    EXPECT_EQ(StoreThumbprints(StoreMy), QStringList{pemUser->Thumbprint()});

    WriteTestFile(Dir + "/junk.txt", "hello");
    const TProcessResult junk = Certs({"import", Dir + "/junk.txt"});
    EXPECT_EQ(junk.ExitCode, 1);
    EXPECT_TRUE(junk.Err.contains("holds no certificate"));
    EXPECT_EQ(Certs({"import", Dir + "/missing.pem"}).ExitCode, 1);
    EXPECT_EQ(Certs({"import", Dir + "/pem.pem", "--store", "../etc"}).ExitCode, 1);
    EXPECT_EQ(Certs({"frobnicate"}).ExitCode, 2);
}

TEST_F(CertsCliTest, CreateTrustDeleteAndUnknownThumbprints) {
    const TProcessResult created =
        Certs({"create-self-signed", "--email", "me@example.org", "--name", "Me Myself", "--days", "30"});
    ASSERT_EQ(created.ExitCode, 0) << created.Err.constData();
    const QString thumbprint =
        QRegularExpression("[0-9A-F]{40}").match(QString::fromUtf8(created.Out)).captured(0);
    ASSERT_FALSE(thumbprint.isEmpty());
    EXPECT_EQ(NumberOfTrusted_My_Certificates(), 1);

    WriteTestFile(Dir + "/me.pem", Certs({"export", thumbprint, "--store", "MY"}).Out);
    const QString text =
        QString::fromLatin1(OpenSsl({"x509", "-in", Dir + "/me.pem", "-noout", "-text"}).Out);
    EXPECT_TRUE(text.contains("Public-Key: (3072 bit)"));
    EXPECT_TRUE(text.contains("sha256WithRSAEncryption"));
    EXPECT_TRUE(text.contains("E-mail Protection"));
    EXPECT_TRUE(text.contains("email:me@example.org"));
    EXPECT_EQ(OpenSslThumbprint(Dir + "/me.pem"), thumbprint);
    EXPECT_EQ(Certs({"create-self-signed", "--email", "not-an-address"}).ExitCode, 1);

    const auto other = TTestPki().User("Other", "other@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(other));
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "always"}).ExitCode, 0);
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmAlwaysTrust);
    const TProcessResult never = Certs({"trust", other->Thumbprint(), "never"});
    EXPECT_TRUE(never.Out.contains("No (Never)"));
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmNeverTrust);
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "inherit"}).ExitCode, 0);
    EXPECT_EQ(TDigitalID(StoreAddressBook, Capi(other)).GetTrustMode(), tmInheritFromIssuer);
    EXPECT_EQ(Certs({"trust", other->Thumbprint(), "sometimes"}).ExitCode, 2);

    const QString unknown(40, 'B');
    for (const QStringList& args :
         {QStringList{"export", unknown}, QStringList{"delete", unknown, "--store", "MY"},
          QStringList{"trust", unknown, "always"}}) {
        const TProcessResult result = Certs(args);
        EXPECT_EQ(result.ExitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(result.Err.contains("no certificate with thumbprint"));
    }
    EXPECT_EQ(Certs({"delete", other->Thumbprint()}).ExitCode, 2); // the store must be named
    EXPECT_EQ(Certs({"delete", other->Thumbprint(), "--store", "AddressBook"}).ExitCode, 0);
    EXPECT_TRUE(StoreThumbprints(StoreAddressBook).isEmpty());
}

} // namespace
