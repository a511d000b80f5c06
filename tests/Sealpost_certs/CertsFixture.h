#pragma once

// Empty certificate stores with the test PKI's root in "Root" and its intermediate in "CA",
// and no system trust anchors.

#include "SealpostOptions.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

inline TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

// The passphrase file for the private keys that the programs write to "MY" (only the user may
// read it).
inline QString KeyPassphraseFile() {
    const QString file = TestProfileDir() + QStringLiteral("/key-passphrase");
    if (!QFile::exists(file)) {
        WriteTestFile(file, "test key passphrase\n");
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
    return file;
}

// The arguments of a sealpost-certs command that may write or open a private key of "MY", with
// the passphrase file.
inline QStringList WithKeyPassphrase(const QStringList& args) {
    static const QStringList commands{QStringLiteral("import"), QStringLiteral("create-self-signed"),
                                      QStringLiteral("export")};
    if (args.isEmpty() || !commands.contains(args[0]))
        return args;
    QStringList result = args;
    result.insert(1, QStringLiteral("--passphrase-file"));
    result.insert(2, KeyPassphraseFile());
    return result;
}

inline void ClearCertStores() {
    const QString stores = SpecialFolder(CSIDL_APPDATA) + QStringLiteral("/Halvane/CertStores");
    if (DirectoryExists(stores))
        RemoveTree(stores);
    qputenv("SSL_CERT_DIR", QFile::encodeName(MakeTestDir(QStringLiteral("anchors"))));
    qputenv("SSL_CERT_FILE", QFile::encodeName(TestProfileDir() + QStringLiteral("/no-anchors.pem")));
}

class CertsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Pki = new TTestPki; }
    static void TearDownTestSuite() {
        delete Pki;
        Pki = nullptr;
    }
    void SetUp() override {
        ClearCertStores();
        AddCertificateToStore(StoreRoot, Capi(Pki->Root));
        AddCertificateToStore(StoreCA, Capi(Pki->Intermediate));
    }
    // Makes `user` the only Digital ID of "MY" and My Digital ID.
    static void BecomeUser(const TTestCertPtr& user) {
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
        const TCapiCertificates all = my.Certificates();
        for (int i = 1; i <= all.Count(); ++i)
            my.Remove(*all.Item(i));
        AddCertificateToStore(StoreMy, Capi(user, true));
        Options()->SetMyCertificateThumbprint(user->Thumbprint());
    }
    static inline TTestPki* Pki = nullptr;
};
