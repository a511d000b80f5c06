// Containers read by openssl cms, and containers built by openssl cms opened by the program.

#include "ContainersFixture.h"

namespace {

void SavePem(const TTestCertPtr& cert, const QString& base) {
    WriteTestFile(base + ".pem", cert->Pem());
    WriteTestFile(base + ".key", cert->KeyPem());
}

std::string Describe(const TProcessResult& r) {
    return (r.Out + r.Err).toStdString();
}

} // namespace

TEST_F(ContainersTest, OpensslDecryptsAndVerifiesOurContainers) {
    WriteTestFile(Dir + "/odd.txt", "odd length");
    Create_EncryptedFileForRecipient(Dir + "/odd.txt", "bob@example.org");
    SavePem(*Bob, Dir + "/bob");
    SavePem(Pki->Root, Dir + "/root");
    TProcessResult r = RunProcess("openssl", {"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                              Dir + "/odd.txt.sealpost", "-recip", Dir + "/bob.pem", "-inkey",
                                              Dir + "/bob.key", "-out", Dir + "/signed.der"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // The signer's chain travels in the message: the root alone verifies it.
    r = RunProcess("openssl",
                   {"cms", "-verify", "-binary", "-inform", "DER", "-in", Dir + "/signed.der", "-CAfile",
                    Dir + "/root.pem", "-purpose", "any", "-out", Dir + "/payload.bin"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(ReadTestFile(Dir + "/payload.bin"),
              FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=odd.txt\r\n", "odd length"));
    r = RunProcess("openssl",
                   {"cms", "-cmsout", "-print", "-inform", "DER", "-in", Dir + "/odd.txt.sealpost"});
    EXPECT_TRUE(r.Out.contains("aes-256-cbc")) << Describe(r);
}

TEST_F(ContainersTest, ContainerBuiltByOpensslOpens) {
    SavePem(*Alice, Dir + "/alice");
    SavePem(*Bob, Dir + "/bob");
    const QByteArray content("made by openssl\0\1\2", 18);
    WriteTestFile(Dir + "/payload.bin",
                  FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=tool.dat\r\n", content));
    TProcessResult r =
        RunProcess("openssl", {"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-md", "sha256",
                               "-signer", Dir + "/alice.pem", "-inkey", Dir + "/alice.key", "-in",
                               Dir + "/payload.bin", "-out", Dir + "/signed.der"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    r = RunProcess("openssl", {"cms", "-encrypt", "-aes256", "-binary", "-outform", "DER", "-in",
                               Dir + "/signed.der", "-out", Dir + "/tool.dat.sealpost", Dir + "/bob.pem"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    BecomeUser(*Bob);
    EXPECT_EQ(ReadTestFile(ExtractAccepting(Dir + "/tool.dat.sealpost", MakeTestDir("interop"))), content);
}
