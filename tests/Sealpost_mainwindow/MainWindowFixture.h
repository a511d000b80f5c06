#pragma once

// Certificate stores made afresh for every test, with the test PKI's root in "Root" and its
// intermediate in "CA" (no system trust anchors), an empty settings hive, and the program's
// UI hooks installed: certificate dialogs and the Your Digital ID dialog go through the modal
// seam, where the test's script drives them.

#include "SealpostChooseMyCertFrm.h"
#include "SealpostDialogRequests.h"
#include "SealpostOptions.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelModal.h"
#include "ZelModalTestScript.h"
#include "ZelRegHive.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

// The files of the test's profile (settings, data, the keyring's own encrypted file) that hold
// the text.
inline QStringList FilesHolding(const QByteArray& text) {
    QStringList found;
    QDirIterator it(TestProfileDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << file;
    }
    return found;
}

inline TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

// A certificate whose expiration is the given local date-time.
inline TTestCertPtr UserExpiringAt(const TTestPki& pki, const QString& email, const QDateTime& expiry) {
    TTestCertSpec spec;
    spec.CommonName = email.section(u'@', 0, 0);
    spec.SanEmail = email;
    spec.NotBeforeDays = -30;
    spec.NotAfterTime = expiry.toSecsSinceEpoch();
    return MakeTestCert(spec, pki.Intermediate.get());
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pki = new TTestPki;
        Other = new TTestPki; // its root is in no store: its users are not trusted
    }
    static void TearDownTestSuite() {
        delete Pki;
        delete Other;
        Pki = Other = nullptr;
    }
    void SetUp() override {
        // Each test starts without the stores and the cache of unsent files an earlier test in
        // the same process left (waiting files make rows of their own).
        for (const QString& left :
             {QStringLiteral("/Halvane/CertStores"), QStringLiteral("/Halvane/Sealpost/Cached")})
            if (const QString folder = SpecialFolder(CSIDL_APPDATA) + left; DirectoryExists(folder))
                RemoveTree(folder);
        qputenv("SSL_CERT_DIR", QFile::encodeName(MakeTestDir(QStringLiteral("anchors"))));
        qputenv("SSL_CERT_FILE", QFile::encodeName(TestProfileDir() + QStringLiteral("/no-anchors.pem")));
        QFile::remove(RegHiveCurrentUserFile());
        AddCertificateToStore(StoreRoot, Capi(Pki->Root));
        AddCertificateToStore(StoreCA, Capi(Pki->Intermediate));
    }
    void TearDown() override { Application().SetMainForm(nullptr); }
    // A trusted user of the test PKI in "AddressBook".
    TTestCertPtr AddContact(const QString& name, const QString& email, int notAfterDays = 365) {
        auto cert = Pki->User(name, email, -1, notAfterDays);
        AddCertificateToStore(StoreAddressBook, Capi(cert));
        return cert;
    }
    // A trusted Digital ID of the user's own in "MY".
    TTestCertPtr AddMine(const QString& name, const QString& email, int notAfterDays = 365) {
        auto cert = Pki->User(name, email, -1, notAfterDays);
        AddCertificateToStore(StoreMy, Capi(cert, true));
        return cert;
    }

    static inline TTestPki* Pki = nullptr;
    static inline TTestPki* Other = nullptr;
    // The program's questions are answered by its dialogs, driven by the test's modal script.
    TSealpostDialogRequestsScope Dialogs;
};
