// sealpost-cli on stores with damaged entries: the good entries keep working.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CliFixture.h"

class CliDamagedStoreTest : public ContainersTest {};

// A junk certificate in the address book, a junk one and a junk key in MY: the address book,
// has-id and encryption still see Bob, and signing still finds Alice's key.
TEST_F(CliDamagedStoreTest, JunkEntriesLeaveTheGoodOnesWorking) {
    const QString junk(40, u'D');
    WriteTestFile(CapiStoreFolder(StoreAddressBook) + "/" + junk + ".cer", "junk");
    WriteTestFile(CapiStoreFolder(StoreMy) + "/" + junk + ".cer", QByteArray(64, '\0'));
    const auto spoiled = Pki->User("Spoiled", "spoiled@example.org");
    AddCertificateToStore(StoreMy, Capi(spoiled, true));
    WriteTestFile(CapiStoreFolder(StoreMy) + "/" + spoiled->Thumbprint() + ".key", "junk");

    TProcessResult r = Cli({"has-id", "bob@example.org"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains((*Bob)->Thumbprint().toUtf8())) << Describe(r);
    EXPECT_TRUE(r.Err.contains(junk.toUtf8() + ".cer")) << Describe(r);

    WriteTestFile(Dir + "/data.txt", "data");
    r = Cli({"encrypt", Dir + "/data.txt", "--to", "bob@example.org", "--yes"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(FileExists(Dir + "/data.txt.sealpost"));

    BecomeUser(*Bob);
    const QString dest = MakeTestDir("damaged-dest");
    r = Cli({"extract", Dir + "/data.txt.sealpost", "--dest", dest, "--yes", "--accept-signer"});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(dest + "/data.txt"), "data");
}
