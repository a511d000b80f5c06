/*
 * Builds once per test suite a certificate authority, a second one that is not trusted, a running
 * LDAP server and a set of certificates, then loads the server with people holding them. Before
 * each test the certificate stores are emptied and given the first authority's root and
 * intermediate, so judgements start from the same trust. A test takes its connection settings from
 * the fixture, runs a lookup against the shared server and compares thumbprints with the
 * certificates kept here. The shared objects are static and not rebuilt between tests, so entries
 * added to the server stay until the suite ends.
 */
#pragma once

// A directory for the address book's tests: a slapd filled with people whose certificates come
// from the test PKI, fit and unfit, and empty certificate stores that trust the PKI's root.

#include "SealpostDirectory.h"
#include "SealpostTestRequests.h"
#include "ZelCapiComUtils.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"
#include "ZelTestSlapd.h"
#include "ZelTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

// Only the certificate is handed over, without its key, so the result can be stored or compared
// but not used to sign or decrypt.
inline TCapiCertificatePtr Capi(const TTestCertPtr& cert) {
    return std::make_shared<TCapiCertificate>(cert->Cert());
}

// The certificates the directory holds, by what they are.
struct TDirectoryCerts {
    TTestCertPtr Fit, FitLonger, SigningOnly, NoEmailProtection, Other, Expired, UnknownRoot, BobSmime;
};

class DirectoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pki = new TTestPki;
        Stranger = new TTestPki;
        Server = new TTestSlapd(*Pki);
        Certs = new TDirectoryCerts;
        // Signs with the intermediate of the PKI passed in, and counts validity in days from
        // today: the defaults run from yesterday for a year, while -400 and -10 give a certificate
        // that ended ten days ago.
        const auto user = [](const TTestPki& pki, const QString& email, const QByteArray& keyUsage,
                             const QByteArray& extendedKeyUsage, int notBefore = -1, int notAfter = 365) {
            TTestCertSpec spec;
            spec.CommonName = QStringLiteral("Alice Example");
            spec.SanEmail = email;
            spec.KeyUsage = keyUsage;
            spec.ExtendedKeyUsage = extendedKeyUsage;
            spec.NotBeforeDays = notBefore;
            spec.NotAfterDays = notAfter;
            return MakeTestCert(spec, pki.Intermediate.get());
        };
        const QByteArray both = "critical,digitalSignature,keyEncipherment";
        const QString alice = QStringLiteral("alice@example.org");
        Certs->Fit = user(*Pki, alice, both, "emailProtection");
        // Written with other capitals than the address searched for, so it is fit only if
        // addresses compare without regard to case; 730 days make it outlast Fit's 365.
        Certs->FitLonger = user(*Pki, QStringLiteral("Alice@Example.ORG"), both, "emailProtection", -1, 730);
        Certs->SigningOnly = user(*Pki, alice, "critical,digitalSignature", "emailProtection");
        Certs->NoEmailProtection = user(*Pki, alice, both, "clientAuth");
        Certs->Other = user(*Pki, QStringLiteral("mallory@example.org"), both, "emailProtection");
        Certs->Expired = user(*Pki, alice, both, "emailProtection", -400, -10);
        Certs->UnknownRoot = user(*Stranger, alice, both, "emailProtection");
        Certs->BobSmime = Pki->User(QStringLiteral("Bob"), QStringLiteral("bob@example.org"));
        const QString suffix = Server->Suffix;
        const QByteArray ldif =
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Alice"), {alice},
                                   {Certs->Fit->Der(), Certs->SigningOnly->Der(),
                                    Certs->NoEmailProtection->Der(), Certs->Other->Der(),
                                    Certs->Expired->Der(), Certs->UnknownRoot->Der()}) +
            // The same person as Active Directory keeps her: found by her other address.
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Alice AD"),
                                   {QStringLiteral("a.example@example.org")},
                                   {Certs->FitLonger->Der(), Certs->Fit->Der()}, {},
                                   {QStringLiteral("smtp:alice@example.org")}) +
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Bob"), {QStringLiteral("bob@example.org")}, {},
                                   {Certs->BobSmime->Der(), "no certificate"});
        QString error;
        ASSERT_TRUE(Server->Add(ldif, &error)) << error.toStdString();
    }
    static void TearDownTestSuite() {
        // The server goes before the PKI it was constructed from.
        delete Server;
        delete Certs;
        delete Stranger;
        delete Pki;
    }
    void SetUp() override {
        const QString stores = SpecialFolder(CSIDL_APPDATA) + QStringLiteral("/Halvane/CertStores");
        if (DirectoryExists(stores))
            RemoveTree(stores);
        // OpenSSL reads its default trust anchors from these two variables; pointing them into the
        // test's own folders keeps the machine's root certificates out of the verdicts.
        qputenv("SSL_CERT_DIR", QFile::encodeName(MakeTestDir(QStringLiteral("anchors"))));
        qputenv("SSL_CERT_FILE", QFile::encodeName(TestProfileDir() + QStringLiteral("/no-anchors.pem")));
        AddCertificateToStore(StoreRoot, Capi(Pki->Root));
        AddCertificateToStore(StoreCA, Capi(Pki->Intermediate));
    }

    static TDirectorySettings Settings() {
        TDirectorySettings settings;
        settings.Urls = {Server->LdapUrl()};
        settings.BaseDn = Server->Suffix;
        settings.CaFile = Server->CaFile();
        return settings;
    }

    // Answers the lookups' Progress requests (a test that looks at them installs its own).
    TSealpostTestRequests Requests;

    static inline TTestPki* Pki = nullptr;
    static inline TTestPki* Stranger = nullptr;
    static inline TTestSlapd* Server = nullptr;
    static inline TDirectoryCerts* Certs = nullptr;
};
