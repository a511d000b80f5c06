// sealpost-cli with a private key protected by a passphrase: read from a passphrase file, never
// from the command line; containers it writes are read by `openssl cms` with the key that
// `openssl pkcs8` decrypts.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostTestRequests.h"

namespace {

TProcessResult CliWithoutTerminal(const QStringList& args) {
    // Without a controlling terminal, so that nothing waits for typing.
    return RunProcess("setsid", QStringList{"-w", BuiltProgram("sealpost-cli")} + args);
}

TProcessResult OpenSsl(const QStringList& args) {
    const TProcessResult r = RunProcess("openssl", args);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    return r;
}

QString OwnerOnlyFile(const QString& fileName, const QByteArray& line) {
    WriteTestFile(fileName, line + '\n');
    QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
    return fileName;
}

} // namespace

class CliKeyPassphraseTest : public ContainersTest {
protected:
    // Protects the current user's key under `passphrase`.
    static void ProtectMyKey(const TTestCertPtr& user, const QByteArray& passphrase) {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, [&](TSealpostRequest& request) {
            auto& asked = request.As<TKeyPassphraseRequest>();
            asked.Passphrase = TCapiSecret(passphrase.constData(), size_t(passphrase.size()));
            asked.Confirmation = asked.Passphrase.Copy();
            asked.Given = true;
        });
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
        ASSERT_EQ(my.ProtectKeys({user->Thumbprint()}).size(), 1);
    }
};

TEST_F(CliKeyPassphraseTest, ProtectedKeySignsAndDecryptsAndOpenSslReadsTheContainer) {
    const QByteArray passphrase = "unusual-passphrase-7431";
    ProtectMyKey(*Alice, passphrase);
    const QString right = OwnerOnlyFile(Dir + "/right", passphrase);
    const QString wrong = OwnerOnlyFile(Dir + "/wrong", "not it");
    WriteTestFile(Dir + "/data.txt", "for bob's eyes");
    const QString container = Dir + "/data.txt.sealpost";

    // No passphrase to be had: refused, nothing written.
    TProcessResult r = CliWithoutTerminal({"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("--passphrase-file")) << Describe(r);
    EXPECT_FALSE(FileExists(container));
    r = CliWithoutTerminal(
        {"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes", "--passphrase-file", wrong});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("is not correct")) << Describe(r);
    EXPECT_FALSE(FileExists(container));

    r = CliWithoutTerminal(
        {"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes", "--passphrase-file", right});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    ASSERT_TRUE(FileExists(container));

    // The sender can open what he sent: `openssl cms` with the key `openssl pkcs8` decrypts.
    const QString keyFile = CapiStoreFolder(StoreMy) + u'/' + (*Alice)->Thumbprint() + ".key";
    WriteTestFile(Dir + "/alice.pem", (*Alice)->Pem());
    OpenSsl({"pkcs8", "-in", keyFile, "-passin", "file:" + right, "-out", Dir + "/alice-key.pem"});
    OpenSsl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", container, "-recip", Dir + "/alice.pem",
             "-inkey", Dir + "/alice-key.pem", "-out", Dir + "/signed.der"});
    OpenSsl({"cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", Dir + "/signed.der", "-out",
             Dir + "/payload"});
    EXPECT_TRUE(ReadTestFile(Dir + "/payload").contains("for bob's eyes"));

    // Opening it again decrypts with the protected key; the passphrase comes from the file.
    const QString dest = MakeTestDir("key-dest");
    r = CliWithoutTerminal(
        {"extract", container, "--dest", dest, "--accept-signer", "--passphrase-file", right});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.txt"), "for bob's eyes");
    // A container for someone else never asks for the key.
    const QString forCarol = WriteRaw("carol.sealpost", "x", *Bob, {*Carol});
    r = CliWithoutTerminal({"extract", forCarol, "--dest", dest, "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_FALSE(r.Err.contains("--passphrase-file")) << Describe(r);

    // The passphrase was written nowhere: not in the stores, the settings, the logs or the cache.
    const TProcessResult grep = RunProcess("grep", {"-rlF", passphrase, "--exclude=right", TestProfileDir()});
    EXPECT_TRUE(grep.Out.isEmpty()) << Describe(grep);
}
