#pragma once

// Stores with the test PKI, Alice (EC) as "My Digital ID", Bob (EC) and Rita (RSA) in the
// address book, files saved as PEM for the openssl tool, and helpers to run it.

#include "../Sealpost_certs/CertsFixture.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "SealpostTestRequests.h"

#include <QDir>

inline std::string Describe(const TProcessResult& r) {
    return (r.Out + r.Err).toStdString();
}

// A binary file's bytes: every byte value, and line breaks of both kinds.
inline QByteArray BinaryContent(qsizetype size = 3000) {
    QByteArray bytes;
    for (qsizetype i = 0; i < size; ++i)
        bytes += char((i * 7 + i / 256) & 0xFF);
    return bytes + "\r\n\n\r";
}

class SmimeTest : public CertsTest {
protected:
    static void SetUpTestSuite() {
        CertsTest::SetUpTestSuite();
        Alice = new TTestCertPtr(Pki->User("Alice", "alice@example.org"));
        Bob = new TTestCertPtr(Pki->User("Bob", "bob@example.org"));
        Rita = new TTestCertPtr(Pki->User("Rita", "rita@example.org", -1, 365, TTestKeyType::Rsa2048));
    }
    static void TearDownTestSuite() {
        delete Alice;
        delete Bob;
        delete Rita;
        CertsTest::TearDownTestSuite();
    }
    void SetUp() override {
        CertsTest::SetUp();
        Dir = MakeTestDir(QStringLiteral("work"));
        for (const auto& [name, cert] : {std::pair{"alice", Alice}, {"bob", Bob}, {"rita", Rita}})
            SavePem(**cert, Dir + u'/' + QLatin1String(name));
        SavePem(*Pki->Root, Dir + QStringLiteral("/root"));
        BecomeUser(*Alice);
        AddCertificateToStore(StoreAddressBook, Capi(*Bob));
        AddCertificateToStore(StoreAddressBook, Capi(*Rita));
    }

    static void SavePem(const TTestCert& cert, const QString& base) {
        WriteTestFile(base + ".pem", cert.Pem());
        WriteTestFile(base + ".key", cert.KeyPem());
    }

    // Runs openssl; fails the test when it fails.
    QByteArray OpenSsl(const QStringList& args, const QByteArray& input = {}) {
        const TProcessResult r = RunProcess(QStringLiteral("openssl"), args, input);
        EXPECT_EQ(r.ExitCode, 0) << args.join(u' ').toStdString() << ": " << Describe(r);
        return r.Out;
    }

    static QStringList Entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QString Dir;
    static inline TTestCertPtr* Alice = nullptr;
    static inline TTestCertPtr* Bob = nullptr;
    static inline TTestCertPtr* Rita = nullptr;
};
