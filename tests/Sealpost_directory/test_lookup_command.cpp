// sealpost-certs lookup: what the directory holds for an address, and --import.

#include "DirectoryFixture.h"
#include "SealpostSenderCheck.h"

namespace {

// Runs the built sealpost-certs as a separate process and judges it by exit code, output and error
// text. The fixture saves the directory settings before each test and the program reads them for
// itself. After an import the test looks into the AddressBook store that the program wrote, so
// both must work on the same settings and stores.
TProcessResult SealpostCerts(const QStringList& args) {
    return RunProcess(BuiltProgram(QStringLiteral("sealpost-certs")), args);
}

class LookupCommandTest : public DirectoryTest {
protected:
    // With these settings saved, a lookup without --directory asks the test server.
    void SetUp() override {
        DirectoryTest::SetUp();
        SetDirectorySettings(Settings());
    }
};

TEST_F(LookupCommandTest, ListsWhatTheDirectoryHoldsAndImportsTheFitOnes) {
    ASSERT_TRUE(Server->IsRunning());
    TProcessResult result = SealpostCerts({QStringLiteral("lookup"), QStringLiteral("alice@example.org")});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.constData();
    const QStringList lines = QString::fromUtf8(result.Out).split(u'\n', Qt::SkipEmptyParts);
    // Two lines come before the results, the first naming the server; the seven certificates
    // follow from lines[2] on.
    ASSERT_EQ(lines.size(), 2 + 7) << result.Out.constData();
    EXPECT_TRUE(lines[0].contains(Server->LdapUrl()));
    // FitLonger has to head the results. Fields are separated by tabs, with the thumbprint first
    // and the verdict last.
    EXPECT_TRUE(
        lines[2].startsWith(Certs->FitLonger->Thumbprint() + QStringLiteral("\talice@example.org\t")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\tfit")));
    EXPECT_TRUE(result.Out.contains(Certs->Expired->Thumbprint().toLatin1() + "\talice@example.org\t"));
    EXPECT_TRUE(result.Out.contains("\tnot fit: it is not valid: it expired on")) << result.Out.constData();
    EXPECT_TRUE(result.Out.contains("\tnot fit: it is the Digital ID of mallory@example.org"))
        << result.Out.constData();
    // A lookup without --import must leave the store as it was.
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->Fit->Thumbprint()));

    result = SealpostCerts(
        {QStringLiteral("lookup"), QStringLiteral("alice@example.org"), QStringLiteral("--import")});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.constData();
    EXPECT_TRUE(result.Out.contains("Imported " + Certs->Fit->Thumbprint().toLatin1() + " into AddressBook"));
    EXPECT_TRUE(
        result.Out.contains("Imported " + Certs->FitLonger->Thumbprint().toLatin1() + " into AddressBook"));
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, Certs->Fit->Thumbprint()));
    EXPECT_TRUE(ThumbprintInStore(StoreAddressBook, Certs->FitLonger->Thumbprint()));
    // The expired certificate is listed with its reason but is not imported.
    EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, Certs->Expired->Thumbprint()));

    result = SealpostCerts(
        {QStringLiteral("lookup"), QStringLiteral("alice@example.org"), QStringLiteral("--import")});
    EXPECT_EQ(result.ExitCode, 0);
    // Importing again is no error: the exit code stays 0 and the output says the certificate is
    // there already.
    EXPECT_TRUE(result.Out.contains(Certs->Fit->Thumbprint().toLatin1() + " is in AddressBook already"));
}

TEST_F(LookupCommandTest, FailuresEndWithTheirReason) {
    ASSERT_TRUE(Server->IsRunning());
    const TTestSilentServer silent;
    TDirectorySettings settings = Settings();
    // One second keeps the silent case short, and the expected message "within 1 seconds" depends
    // on this number.
    settings.TimeLimitSeconds = 1;
    SetDirectorySettings(settings);
    // Exit code 1 means the lookup gave no result, which includes an address the directory does
    // not know. A missing argument gives 2, with an error text that names ADDRESS.
    const struct {
        QStringList Args;
        int ExitCode;
        QByteArray Err;
    } cases[] = {
        {{QStringLiteral("nobody@example.org")}, 1, "holds no Digital ID for nobody@example.org"},
        {{QStringLiteral("alice@example.org"), QStringLiteral("--directory"), silent.Url()},
         1,
         "did not answer within 1 seconds"},
        {{QStringLiteral("alice@example.org"), QStringLiteral("--directory"),
          QStringLiteral("http://example.org")},
         1,
         "is no directory address"},
        {{QStringLiteral("not-an-address")}, 1, "is no e-mail address"},
        {{}, 2, "ADDRESS"},
    };
    for (const auto& c : cases) {
        const TProcessResult result = SealpostCerts(QStringList{QStringLiteral("lookup")} + c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err.constData();
        EXPECT_TRUE(result.Err.contains(c.Err)) << result.Err.constData();
    }
}

} // namespace
