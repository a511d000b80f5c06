/*
 * Exercises the certificate stores, chain verification with its kept results, the clock override,
 * base64 conversion and the certificate dialog, working on real store folders on disk. The fixture
 * clears those folders and redirects OpenSSL's anchor variables before each of its tests, so a
 * test trusts just what it puts in place itself, through a store object or by writing files.
 * Verification tests fill the stores, move an overridden clock so that results can be kept, then
 * change something and ask IsValid again. The concurrency test starts this same binary twice; the
 * CapiChild test does the adding in those processes and skips itself in an ordinary run.
 */
#include "ZelCapi.h"
#include "ZelCertificateDialog.h"
#include "ZelClock.h"
#include "ZelExceptions.h"
#include "ZelModalTestScript.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Each call makes a new object, so check flags or extra intermediates set on one do not carry over
// to another made from the same test certificate. The key is passed on only when asked for.
TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

// Opens the store afresh for every addition and lets errors through to the caller, which is how
// CodeOf can observe a refused certificate.
void AddTo(const QString& storeName, const TCapiCertificatePtr& cert) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadWrite);
    store.Add(*cert);
}

// Reads through a store object of its own, so the list shows what has reached the disk, in the
// store's order, and not what an already open store remembers.
QStringList Thumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    QStringList result;
    // Items are numbered from 1, so the loop includes Count() itself.
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

// Turns a thrown EOleSysError into its code; 0 means that nothing was thrown. Exceptions of other
// types pass through and fail the test.
qint32 CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EOleSysError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The structure is zeroed first, so a path that cannot be examined gives 0, which matches none of
// the modes expected here.
int ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type: a directory's 040700 becomes 0700.
    return int(st.st_mode & 0777);
}

// One PKI serves the whole suite, while the stores are emptied before each test. Tests may
// therefore share issuers but must add whatever they want trusted.
class CapiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Pki = new TTestPki; }
    static void TearDownTestSuite() { delete Pki; }
    // Runs before each test and is also called by hand between the cases of the kept-results test,
    // so it has to work on stores that are already filled.
    void SetUp() override {
        const QString stores = SpecialFolder(0x001A) + QStringLiteral("/Halvane/CertStores");
        if (DirectoryExists(stores))
            RemoveTree(stores);
        // System anchors stay out of the tests' verification.
        qputenv("SSL_CERT_DIR", QFile::encodeName(MakeTestDir(QStringLiteral("anchors"))));
        // OpenSSL looks for default anchors both in a hashed directory and in a bundle file, so
        // both variables are redirected. Two tests below put a root of their own into one of these
        // places.
        qputenv("SSL_CERT_FILE", QFile::encodeName(TestProfileDir() + QStringLiteral("/no-anchors.pem")));
    }
    // Static because the suite-level functions are, and because the capture-free lambdas in the
    // tests reach it without an object.
    static TTestPki* Pki;
};
TTestPki* CapiTest::Pki = nullptr;

// Covers order, duplicates, removal and the layout on disk in one run, each step building on the
// store the previous one left.
TEST_F(CapiTest, StoreKeepsOrderOfAdditionAcrossOpensAndRemovals) {
    const auto a = Pki->User("Zed", "zed@example.org");
    const auto b = Pki->User("Amy", "amy@example.org");
    const auto c = Pki->User("Max", "max@example.org");
    AddTo("AddressBook", Capi(a));
    AddTo("AddressBook", Capi(b));
    AddTo("AddressBook", Capi(c));
    AddTo("AddressBook", Capi(b)); // adding again keeps one copy in its place
    EXPECT_EQ(Thumbprints("AddressBook"), (QStringList{a->Thumbprint(), b->Thumbprint(), c->Thumbprint()}));

    TCapiStore store;
    // Opened in lower case, the store is still the same one and reports its usual spelling.
    store.Open(ZelCapi::StoreLocationCurrentUser, "addressbook", ZelCapi::StoreOpenReadWrite);
    EXPECT_EQ(store.Name(), "AddressBook");
    // The object passed is new and was never added itself, so the match is by certificate and not
    // by object.
    store.Remove(*Capi(b));
    EXPECT_EQ(Thumbprints("AddressBook"), (QStringList{a->Thumbprint(), c->Thumbprint()}));
    // A second removal is an error with its own code, not a silent success.
    EXPECT_EQ(CodeOf([&] { store.Remove(*Capi(b)); }), ZelCapi::ResultNotFound);

    const QString folder = CapiStoreFolder("AddressBook");
    // Only the owner may enter the folder, as private keys can lie in such folders too.
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_TRUE(QFile::exists(folder + "/" + a->Thumbprint() + ".cer"));
    // The file holds the plain DER encoding under the thumbprint's name. WriteIntoStore below
    // relies on this layout to imitate another process.
    QFile file(folder + "/" + a->Thumbprint() + ".cer");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), a->Der());
}

// The same certificate goes with its key into two stores, and only the MY folder gets a .key file.
TEST_F(CapiTest, PrivateKeyStaysBesideCertificateOfMyOnly) {
    const auto me = Pki->User("Me", "me@example.org");
    AddTo("MY", Capi(me, true));
    AddTo("TrustedPeople", Capi(me, true));
    const QString key = CapiStoreFolder("MY") + "/" + me->Thumbprint() + ".key";
    ASSERT_TRUE(QFile::exists(key));
    // The key file is readable and writable by its owner alone.
    EXPECT_EQ(ModeOf(key), 0600);
    EXPECT_FALSE(QFile::exists(CapiStoreFolder("TrustedPeople") + "/" + me->Thumbprint() + ".key"));

    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, "MY", ZelCapi::StoreOpenReadOnly);
    // The thumbprint is given in lower case to show that the search ignores case.
    const TCapiCertificates found =
        store.Certificates().Find(ZelCapi::FindSha1Hash, me->Thumbprint().toLower());
    ASSERT_EQ(found.Count(), 1);
    EXPECT_TRUE(found.Item(1)->HasPrivateKey());
    // Forty digits are the right length for a SHA-1 value, so this is a well-formed search without
    // a match: it gives an empty collection, not an error.
    EXPECT_EQ(store.Certificates().Find(ZelCapi::FindSha1Hash, QString(40, u'0')).Count(), 0);

    // A key that belongs to another certificate is refused.
    const auto other = Pki->User("Other", "other@example.org");
    EXPECT_EQ(CodeOf([&] { AddTo("MY", std::make_shared<TCapiCertificate>(other->Cert(), me->Key())); }),
              ZelCapi::ResultKeyMismatch);
    // A refused addition must leave no certificate file behind, or the store would list it without
    // its key.
    EXPECT_FALSE(QFile::exists(CapiStoreFolder("MY") + "/" + other->Thumbprint() + ".cer"));
}

// Each kind of misuse has its own code, and a store object whose Open failed can still be opened
// properly afterwards.
TEST_F(CapiTest, ErrorsCarryResultCodes) {
    TCapiStore store;
    // Store names become folder names, so a name that would climb out of the stores' folder is
    // rejected as an argument.
    EXPECT_EQ(CodeOf([&] { store.Open(ZelCapi::StoreLocationCurrentUser, "../x", 0); }),
              ZelCapi::ResultInvalidArg);
    EXPECT_EQ(CodeOf([&] { store.Open(1, "MY", 0); }), ZelCapi::ResultInvalidArg);
    store.Open(ZelCapi::StoreLocationCurrentUser, "CA", ZelCapi::StoreOpenReadOnly);
    EXPECT_EQ(store.Certificates().Count(), 0); // a store never written reads as empty
    // With numbering from 1 and a count of 0, even the first item is out of range.
    EXPECT_EQ(CodeOf([&] { store.Certificates().Item(1); }), ZelCapi::ResultInvalidArg);
    // The store was opened read-only above, so the addition is denied whatever the certificate.
    EXPECT_EQ(CodeOf([&] { store.Add(*Capi(Pki->Root)); }), ZelCapi::ResultAccessDenied);

    // A damaged certificate file is left out (and reported as a warning), not an error of the
    // whole store.
    AddTo("CA", Capi(Pki->Intermediate));
    const QString file = CapiStoreFolder("CA") + "/" + Pki->Intermediate->Thumbprint() + ".cer";
    // Overwrites the file the store has just written, keeping its name, so only the content is
    // wrong.
    WriteTestFile(file, "garbage");
    TCapiStore again;
    again.Open(ZelCapi::StoreLocationCurrentUser, "CA", ZelCapi::StoreOpenReadOnly);
    EXPECT_EQ(again.Certificates().Count(), 0);
    // The file name still carries the thumbprint, but that alone does not make the certificate
    // found.
    EXPECT_FALSE(again.FindByThumbprint(Pki->Intermediate->Thumbprint()));
}

// Follows the fallbacks for names and e-mail addresses by leaving out one source after another:
// common name, then organization, then the e-mail address.
TEST_F(CapiTest, InfoKindsNamesAndDates) {
    TTestCertSpec san;
    san.CommonName = "Carol Cert";
    san.SanEmail = "carol@example.org";
    san.SubjectEmail = "carol.subject@example.org";
    san.KeyType = TTestKeyType::Rsa2048;
    const auto carol = Capi(MakeTestCert(san, Pki->Intermediate.get()));
    EXPECT_EQ(carol->GetInfo(ZelCapi::InfoSubjectSimpleName), "Carol Cert");
    EXPECT_EQ(carol->GetInfo(ZelCapi::InfoIssuerSimpleName), "Test Intermediate CA");
    EXPECT_EQ(carol->GetInfo(ZelCapi::InfoSubjectEmailName), "carol@example.org"); // subjectAltName first
    // The length is in bits.
    EXPECT_EQ(carol->PublicKey().Length(), 2048);
    // Both addresses are listed, the one from subjectAltName ahead of the one from the subject.
    EXPECT_EQ(carol->EmailAddresses(), (QStringList{"carol@example.org", "carol.subject@example.org"}));

    TTestCertSpec subjectOnly;
    subjectOnly.SubjectEmail = "dave@example.org";
    subjectOnly.Organization = "Dave Inc";
    const auto dave = Capi(MakeTestCert(subjectOnly, Pki->Intermediate.get()));
    EXPECT_EQ(dave->GetInfo(ZelCapi::InfoSubjectEmailName), "dave@example.org");
    EXPECT_EQ(dave->GetInfo(ZelCapi::InfoSubjectSimpleName), "Dave Inc"); // no CN: O

    TTestCertSpec bare;
    bare.SanEmail = "erin@example.org";
    const auto erin = Capi(MakeTestCert(bare, Pki->Intermediate.get()));
    EXPECT_EQ(erin->GetInfo(ZelCapi::InfoSubjectSimpleName), "erin@example.org"); // no name: the e-mail name
    const auto noMail = Capi(Pki->User("Nobody", ""));
    // A certificate without an address gives an empty string and does not throw.
    EXPECT_EQ(noMail->GetInfo(ZelCapi::InfoSubjectEmailName), "");

    // Validity dates in local time, to the second of what the certificate says.
    const auto user = Capi(Pki->User("Dated", "dated@example.org", -2, 10));
    const QDateTime from = DateTimeToQt(user->ValidFromDate());
    const QDateTime to = DateTimeToQt(user->ValidToDate());
    // The five seconds allow for the time between making the certificate and this comparison.
    EXPECT_LE(qAbs(from.secsTo(QDateTime::currentDateTime().addDays(-2))), 5);
    EXPECT_LE(qAbs(to.secsTo(QDateTime::currentDateTime().addDays(10))), 5);
}

// Adds the parts of the chain one at a time, so each expected change of the result has a single
// cause.
TEST_F(CapiTest, IsValidVerifiesTheChainAgainstRootAndCA) {
    const auto user = Capi(Pki->User("User", "user@example.org"));
    TCapiCertificateStatus& status = user->IsValid();
    EXPECT_EQ(&status, &user->IsValid()); // the same status object every time
    EXPECT_TRUE(status.CheckFlag() & ZelCapi::CheckOnlineRevocationStatus);
    // The change is made through the reference and read back through a new IsValid call, which
    // works because both reach the same object. The checks of this user below run without the
    // online revocation flag.
    status.SetCheckFlag(status.CheckFlag() & ~ZelCapi::CheckOnlineRevocationStatus);
    EXPECT_EQ(user->IsValid().CheckFlag() & ZelCapi::CheckOnlineRevocationStatus, 0);

    EXPECT_FALSE(user->IsValid().Result()); // nothing trusted yet
    AddTo("Root", Capi(Pki->Root));
    EXPECT_FALSE(user->IsValid().Result()); // the intermediate is missing
    // Extra intermediates only close the gap between the leaf and the root; the trust still comes
    // from the Root store filled above.
    user->SetExtraIntermediates({Capi(Pki->Intermediate)});
    EXPECT_TRUE(user->IsValid().Result()); // intermediate given with a message
    // Cleared again so that the next success can come only from the CA store.
    user->SetExtraIntermediates({});
    AddTo("CA", Capi(Pki->Intermediate));
    EXPECT_TRUE(user->IsValid().Result());
    // Leaf, intermediate and root.
    EXPECT_EQ(user->BuildChain().size(), 3);

    // This one ended a day ago and the next starts in two days; their chain is otherwise the one
    // just accepted, so the dates alone decide.
    EXPECT_FALSE(Capi(Pki->User("Old", "old@example.org", -30, -1))->IsValid().Result());
    EXPECT_FALSE(Capi(Pki->User("Future", "future@example.org", 2, 30))->IsValid().Result());
    // A second PKI whose root was put into no store.
    TTestPki other;
    EXPECT_FALSE(Capi(other.User("Stranger", "stranger@example.org"))->IsValid().Result());
}

// A failed check names its reason and the certificate of the chain it concerns, with the date
// that is out of range.
TEST_F(CapiTest, InvalidityNamesTheReasonAndTheDate) {
    // Makes a new certificate object for every question, so no answer depends on the status object
    // of an earlier one.
    const auto why = [](const TTestCertPtr& cert) {
        return Capi(cert)->IsValid().Invalidity();
    };
    const auto user = Pki->User("User", "user@example.org");
    EXPECT_EQ(why(user).Reason, TCapiInvalidReason::UntrustedIssuer); // nothing trusted yet
    TTestCertSpec selfSpec;
    selfSpec.CommonName = "Self";
    selfSpec.SubjectEmail = "self@example.org";
    // Without an issuer the certificate signs itself.
    const TTestCertPtr self = MakeTestCert(selfSpec, nullptr);
    // Told apart from an untrusted issuer because there is no issuer to add: the certificate
    // itself would have to be trusted.
    EXPECT_EQ(why(self).Reason, TCapiInvalidReason::SelfSigned);
    EXPECT_FALSE(why(self).OfIssuer);

    AddTo("Root", Capi(Pki->Root));
    AddTo("CA", Capi(Pki->Intermediate));
    EXPECT_EQ(why(user).Reason, TCapiInvalidReason::None);
    // Zero is X509_V_OK.
    EXPECT_EQ(why(user).VerifyError, 0);
    EXPECT_EQ(why(self).Reason, TCapiInvalidReason::SelfSigned); // still nobody vouches for it
    TTestPki other;
    EXPECT_EQ(why(other.User("Stranger", "stranger@example.org")).Reason,
              TCapiInvalidReason::UntrustedIssuer);

    const TTestCertPtr old = Pki->User("Old", "old@example.org", -30, -2);
    EXPECT_EQ(why(old).Reason, TCapiInvalidReason::Expired);
    EXPECT_FALSE(why(old).OfIssuer);
    // Both dates are read from the same certificate, so they can be compared exactly.
    EXPECT_EQ(why(old).Date, Capi(old)->ValidToDate());
    const TTestCertPtr future = Pki->User("Future", "future@example.org", 2, 30);
    EXPECT_EQ(why(future).Reason, TCapiInvalidReason::NotYetValid);
    // For a certificate not yet valid the date given is the start of its validity, not the end.
    EXPECT_EQ(why(future).Date, Capi(future)->ValidFromDate());

    // An authority of the chain expired: the date is its own.
    TTestCertSpec caSpec;
    // Valid from 60 to 3 days ago, while the certificate issued below keeps the default dates, so
    // only the authority is out of range.
    caSpec.CommonName = "Lapsed CA";
    caSpec.IsCa = true;
    caSpec.NotBeforeDays = -60;
    caSpec.NotAfterDays = -3;
    // keyCertSign is what lets OpenSSL accept it as an issuer; otherwise the check could end on a
    // reason other than the date.
    caSpec.KeyUsage = "critical,keyCertSign,cRLSign";
    caSpec.ExtendedKeyUsage.clear();
    const TTestCertPtr lapsed = MakeTestCert(caSpec, Pki->Root.get());
    // The lapsed authority has to be in the store, or the chain would break off and the reason
    // would be an untrusted issuer.
    AddTo("CA", Capi(lapsed));
    TTestCertSpec belowSpec;
    belowSpec.CommonName = "Below";
    belowSpec.SubjectEmail = "below@example.org";
    const TTestCertPtr below = MakeTestCert(belowSpec, lapsed.get());
    EXPECT_EQ(why(below).Reason, TCapiInvalidReason::Expired);
    // OfIssuer tells that the reason and date belong to a certificate above the one that was
    // checked.
    EXPECT_TRUE(why(below).OfIssuer);
    EXPECT_EQ(why(below).Date, Capi(lapsed)->ValidToDate());

    // An end entity that issues: not an authority.
    const TTestCertPtr fake = MakeTestCert(belowSpec, user.get());
    // With the false issuer in the CA store the chain can be built up to the root, so the check
    // fails on the issuer's role and not on a gap.
    AddTo("CA", Capi(user));
    EXPECT_EQ(why(fake).Reason, TCapiInvalidReason::NotAnAuthority);
}

// Checks the mapping by itself, without stores. A self-signed certificate at depth zero is the
// checked one itself, while one higher up is a root nobody trusts and counts as an untrusted
// issuer. Errors without a reason of their own, such as revocation, become Other.
TEST(CapiInvalidReason, OfOpenSslVerifyErrors) {
    const std::pair<int, TCapiInvalidReason> cases[] = {
        {X509_V_OK, TCapiInvalidReason::None},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TCapiInvalidReason::UntrustedIssuer},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TCapiInvalidReason::UntrustedIssuer},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TCapiInvalidReason::SelfSigned},
        {X509_V_ERR_CERT_HAS_EXPIRED, TCapiInvalidReason::Expired},
        {X509_V_ERR_CERT_NOT_YET_VALID, TCapiInvalidReason::NotYetValid},
        {X509_V_ERR_CA_MD_TOO_WEAK, TCapiInvalidReason::WeakAlgorithm},
        {X509_V_ERR_EE_KEY_TOO_SMALL, TCapiInvalidReason::WeakKey},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, TCapiInvalidReason::BadSignature},
        {X509_V_ERR_INVALID_PURPOSE, TCapiInvalidReason::UnfitForEmail},
        {X509_V_ERR_INVALID_CA, TCapiInvalidReason::NotAnAuthority},
        {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, TCapiInvalidReason::Malformed},
        {X509_V_ERR_CERT_REVOKED, TCapiInvalidReason::Other},
        {X509_V_ERR_UNSPECIFIED, TCapiInvalidReason::Other},
    };
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(CapiInvalidReasonOf(error), reason) << X509_verify_cert_error_string(error);
}

// Chain results are kept while the stores stay the same, once their folders' change times lie
// far enough in the past to tell a later change apart: moving the clock past them lets them get
// there, so the checks below are answered from kept results wherever nothing has changed.
void LetStoresSettle(TZelClockOverride& clock) {
    // No real time passes. The step works only because store checks read the overridden clock, and
    // it has to stay longer than the distance at which results begin to be kept.
    clock.Advance(std::chrono::milliseconds(250));
}

// Takes the same folder and file name that adding through a store would use, so the store picks
// the file up.
void WriteIntoStore(const QString& storeName, const TTestCertPtr& cert) {
    // As another process would: the file alone, not through this process's store object.
    WriteTestFile(CapiStoreFolder(storeName) + "/" + cert->Thumbprint() + ".cer", cert->Der());
}

// Each case gets a result kept, makes one change and expects the opposite result at once. A kept
// result that outlived its stores would show up as the old answer.
TEST_F(CapiTest, KeptChainResultsFollowEveryChangeOfTheStores) {
    struct TCase {
        const char* Name;
        std::function<void()> Before; // the stores before the change
        std::function<void()> Change;
        // Every change turns the result round, so only the starting value is stated; the later
        // checks expect its negation.
        bool ValidBefore;
    };
    const auto trustAll = [] {
        AddTo("Root", Capi(Pki->Root));
        AddTo("CA", Capi(Pki->Intermediate));
    };
    const auto removeFrom = [](const QString& storeName, const TTestCertPtr& cert) {
        TCapiStore store;
        store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadWrite);
        store.Remove(*Capi(cert));
    };
    // The cases pair changes made through a store object with the same changes made directly to
    // the files, since both must end a kept result.
    const QList<TCase> cases = {
        {"root added", [] { AddTo("CA", Capi(Pki->Intermediate)); }, [] { AddTo("Root", Capi(Pki->Root)); },
         false},
        {"CA removed", trustAll, [&] { removeFrom("CA", Pki->Intermediate); }, true},
        {"root removed", trustAll, [&] { removeFrom("Root", Pki->Root); }, true},
        {"root added by another process", [] { AddTo("CA", Capi(Pki->Intermediate)); },
         [] { WriteIntoStore("Root", Pki->Root); }, false},
        {"CA added by another process", [] { AddTo("Root", Capi(Pki->Root)); },
         [] { WriteIntoStore("CA", Pki->Intermediate); }, false},
        {"CA removed by another process", trustAll,
         [] { QFile::remove(CapiStoreFolder("CA") + "/" + Pki->Intermediate->Thumbprint() + ".cer"); }, true},
        {"stores removed by another process", trustAll,
         [] { RemoveTree(SpecialFolder(0x001A) + QStringLiteral("/Halvane/CertStores")); }, true},
        {"system anchor added", [] { AddTo("CA", Capi(Pki->Intermediate)); },
         [] {
             // Read when the case runs, because SetUp sets the variable anew before each one.
             const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
             char name[16];
             // OpenSSL finds anchors in a directory by file name: the subject hash in eight hex
             // digits, a dot and a running number. A hash of 0x1a2b3c gives 001a2b3c.0, and with
             // the final zero byte that is 11 of the 16 characters.
             std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(Pki->Root->Cert()));
             WriteTestFile(dir + "/" + QString::fromLatin1(name), Pki->Root->Pem());
         },
         false},
    };
    // One override spans all cases, so its steps add up: eight cases with two steps of 250 ms put
    // it 4 seconds ahead at the end.
    TZelClockOverride clock;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The framework calls this once for the whole test, so the loop has to clear the previous
        // case's stores itself.
        SetUp();
        // A new certificate for each case, as results are shared by thumbprint and one kept in an
        // earlier case could otherwise answer here.
        const auto user = Capi(Pki->User("User", "user@example.org"));
        c.Before();
        // Without this step the folder times would be too recent and the checks before the change
        // might not use a kept result at all.
        LetStoresSettle(clock);
        EXPECT_EQ(user->IsValid().Result(), c.ValidBefore);
        EXPECT_EQ(user->IsValid().Result(), c.ValidBefore); // now a kept result
        // A certificate object of its own, with the same thumbprint, shares the kept result.
        EXPECT_EQ(TCapiCertificate::FromEncoded(user->ToDer())->IsValid().Result(), c.ValidBefore);
        c.Change();
        // Asked without settling first: the change has to be noticed even when it has only just
        // happened.
        EXPECT_EQ(user->IsValid().Result(), !c.ValidBefore);
        LetStoresSettle(clock);
        EXPECT_EQ(user->IsValid().Result(), !c.ValidBefore);
        {
            // A scope reads the stores as they are when it begins.
            const TCapiVerifyScope scope;
            EXPECT_EQ(user->IsValid().Result(), !c.ValidBefore);
        }
    }
}

// The stores do not change here, so only the passing of an end of validity can end the kept
// results.
TEST_F(CapiTest, KeptChainResultEndsWhenACertificateOfTheChainExpires) {
    TZelClockOverride clock;
    AddTo("Root", Capi(Pki->Root));
    AddTo("CA", Capi(Pki->Intermediate));
    // Expiring in two seconds: the leaf itself, or the intermediate above a long-lived leaf.
    TTestCertSpec leafSpec;
    leafSpec.SanEmail = "brief@example.org";
    // Zero days plus two seconds: the lifetime runs out two seconds after the certificate is made.
    leafSpec.NotAfterDays = 0;
    leafSpec.NotAfterSeconds = 2;
    const auto brief = Capi(MakeTestCert(leafSpec, Pki->Intermediate.get()));
    TTestCertSpec caSpec;
    caSpec.CommonName = "Brief CA";
    caSpec.IsCa = true;
    caSpec.KeyUsage = "critical,keyCertSign,cRLSign";
    caSpec.ExtendedKeyUsage = "";
    caSpec.NotAfterDays = 0;
    caSpec.NotAfterSeconds = 2;
    const TTestCertPtr briefCa = MakeTestCert(caSpec, Pki->Root.get());
    // The short-lived authority must be in the CA store for the two leaves below it to verify at
    // all.
    AddTo("CA", Capi(briefCa));
    TTestCertSpec belowSpec;
    belowSpec.SanEmail = "below@example.org";
    const auto below = Capi(MakeTestCert(belowSpec, briefCa.get()));
    const auto timeless = Capi(MakeTestCert(belowSpec, briefCa.get()));
    // Same issuer as the leaf above, but without the time check, so it shows that the expiry
    // counts only where dates are checked.
    timeless->IsValid().SetCheckFlag(ZelCapi::CheckDefault & ~ZelCapi::CheckTimeValidity);
    // This uses up a quarter second of the two, so the checks expecting success must follow within
    // about 1.75 seconds of real time.
    LetStoresSettle(clock);
    for (const auto& cert : {brief, below, timeless})
        EXPECT_TRUE(cert->IsValid().Result());
    // Three seconds take the clock past both two-second ends, while the long-lived leaf keeps its
    // own dates.
    clock.Advance(std::chrono::seconds(3));
    EXPECT_FALSE(brief->IsValid().Result());
    EXPECT_FALSE(below->IsValid().Result());
    EXPECT_TRUE(timeless->IsValid().Result()); // time is not checked for it
}

// Chain checks go by the clock of the seam: moving it past a certificate's end or start of
// validity changes the result at once, kept results included, and the real time holds again
// once the override ends.
TEST_F(CapiTest, ChecksGoByTheClockOverrideWhileItLives) {
    using namespace std::chrono;
    AddTo("Root", Capi(Pki->Root));
    AddTo("CA", Capi(Pki->Intermediate));
    // Eleven days pass an end ten days away; six days pass a start five days away and stay well
    // before the end at thirty.
    const struct {
        const char* Name;
        TTestCertPtr Cert;
        hours Advance;
        bool ValidNow;
        TCapiInvalidReason Moved; // after the clock moved; None: valid
    } cases[] = {
        {"ends in ten days", Pki->User("Brief", "brief@example.org", -1, 10), hours(11 * 24), true,
         TCapiInvalidReason::Expired},
        {"starts in five days", Pki->User("Soon", "soon@example.org", 5, 30), hours(6 * 24), false,
         TCapiInvalidReason::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto cert = Capi(c.Cert);
        // Taken before the override exists, as the real time that the checks inside and after the
        // scope are measured against.
        const qint64 before = ZelNowSeconds();
        {
            TZelClockOverride clock;
            LetStoresSettle(clock);
            EXPECT_EQ(cert->IsValid().Result(), c.ValidNow);
            EXPECT_EQ(cert->IsValid().Result(), c.ValidNow); // now a kept result
            clock.Advance(c.Advance);
            // The seam itself must have moved by the full step, for the first case 11 * 24 hours
            // or 950400 seconds.
            EXPECT_GE(ZelNowSeconds(), before + duration_cast<seconds>(c.Advance).count());
            EXPECT_EQ(cert->IsValid().Result(), c.Moved == TCapiInvalidReason::None);
            EXPECT_EQ(cert->IsValid().Invalidity().Reason, c.Moved);
        }
        // A minute leaves room for a slow run and is still far from the days the override had
        // added.
        EXPECT_LT(ZelNowSeconds(), before + 60);
        // The clock has jumped back, so a result kept for the later time must not be used: the
        // first certificate is valid again and the second is once more too early.
        EXPECT_EQ(cert->IsValid().Result(), c.ValidNow);
    }
}

TEST(ZelClockTest, OverridesAddUpAndEachEndsWithItsScope) {
    using namespace std::chrono;
    // Gives the lead over the system clock in whole hours. The cast cuts towards zero and the two
    // clocks are read at slightly different moments, so an hour less a microsecond would count as
    // 0; the added minute prevents that.
    const auto hoursAhead = [] {
        return duration_cast<hours>(ZelNow() - system_clock::now() + minutes(1)).count();
    };
    EXPECT_EQ(hoursAhead(), 0);
    {
        TZelClockOverride outer;
        EXPECT_EQ(hoursAhead(), 0);
        outer.Advance(hours(1));
        {
            TZelClockOverride inner;
            inner.Advance(hours(2));
            // One hour from the outer override and two from the inner.
            EXPECT_EQ(hoursAhead(), 3);
        }
        // The end of the inner override takes back its own two hours and leaves the outer one's.
        EXPECT_EQ(hoursAhead(), 1);
    }
    EXPECT_EQ(hoursAhead(), 0);
}

// The Root store shows its own certificates first and OpenSSL's default anchors after them.
TEST_F(CapiTest, RootIncludesSystemAnchorsReadOnly) {
    TTestPki system;
    const QString bundle = TestProfileDir() + "/anchors.pem";
    WriteTestFile(bundle, system.Root->Pem());
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
    AddTo("Root", Capi(Pki->Root));
    EXPECT_EQ(Thumbprints("Root"), (QStringList{Pki->Root->Thumbprint(), system.Root->Thumbprint()}));
    TCapiStore root;
    root.Open(ZelCapi::StoreLocationCurrentUser, "Root", ZelCapi::StoreOpenReadWrite);
    EXPECT_TRUE(root.FindByThumbprint(system.Root->Thumbprint()));
    // The anchor comes from the bundle and not from the store's folder. Removing it is denied even
    // in a store opened for writing, and the code differs from the one for a certificate that is
    // not there.
    EXPECT_EQ(CodeOf([&] { root.Remove(*Capi(system.Root)); }), ZelCapi::ResultAccessDenied);
}

TEST_F(CapiTest, Base64LinesAndDecoding) {
    TCapiUtilities utilities;
    QByteArray data;
    // The products run up to 693 and are cut to one byte, so the data holds a zero byte and bytes
    // above 127 as well.
    for (int i = 0; i < 100; ++i)
        data.append(char(i * 7));
    const QString text = utilities.Base64Encode(data);
    const QStringList lines = text.split("\r\n");
    // 100 bytes make 34 groups of four characters. The text ends with a line break, so the split
    // gives an empty fourth element.
    ASSERT_EQ(lines.size(), 4); // 136 characters: 64 + 64 + 8, each line ended by CR LF
    EXPECT_EQ(lines[0].size(), 64);
    EXPECT_EQ(lines[2].size(), 8);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(utilities.Base64Encode({}), "");
    EXPECT_EQ(utilities.Base64Decode(text), data);
    QString broken = text;
    // Bare line feeds replace the CR LF pairs, and position 10 puts white space inside the third
    // group of four, so decoding has to skip it anywhere.
    broken.replace("\r\n", "\n").insert(10, "\r\n \t");
    EXPECT_EQ(utilities.Base64Decode(broken), data);
    // White space is skipped, but any other character outside the alphabet, such as this asterisk,
    // is an error.
    EXPECT_EQ(CodeOf([&] { utilities.Base64Decode("AB*D"); }), ZelCapi::ResultBadData);
    // Each character becomes two bytes, the low one first. The length is given because the literal
    // contains zero bytes and would otherwise end after the A.
    EXPECT_EQ(CapiBinaryStringFromText("Ab"), QByteArray("A\0b\0", 4));
}

// The certificate dialog of the UI layer, shown through the modal seam.
TEST_F(CapiTest, DisplayShowsTheCertificateThroughTheModalSeam) {
    AddTo("Root", Capi(Pki->Root));
    AddTo("CA", Capi(Pki->Intermediate));
    TTestCertSpec spec;
    spec.CommonName = "Shown";
    spec.SanEmail = "shown@example.org";
    spec.KeyType = TTestKeyType::Rsa2048;
    const auto cert = Capi(MakeTestCert(spec, Pki->Intermediate.get()));
    // Counts the runs of the handler, since its checks would prove nothing if the dialog never
    // opened.
    int shown = 0;
    TZelTestModalScript script;
    script.Expect("TCapiCertificateDialog", [&](QDialog& dialog) {
        // The cast is to a reference, so a dialog of another type throws here.
        auto& certDialog = dynamic_cast<TCapiCertificateDialog&>(dialog);
        EXPECT_TRUE(certDialog.FieldText("Subject").contains("CN=Shown"));
        EXPECT_TRUE(certDialog.FieldText("Issuer").contains("Test Intermediate CA"));
        EXPECT_TRUE(certDialog.FieldText("Key").contains("RSA"));
        EXPECT_TRUE(certDialog.FieldText("Key").contains("2048"));
        // The field separates the bytes with colons, which the stored thumbprint does not have.
        EXPECT_EQ(certDialog.FieldText("SHA1").remove(':'), cert->Thumbprint());
        // 32 bytes of two digits with 31 colons between them: 95 characters.
        EXPECT_EQ(certDialog.FieldText("SHA256").size(), 32 * 3 - 1);
        EXPECT_EQ(certDialog.FieldText("Email"), "shown@example.org");
        EXPECT_FALSE(certDialog.FieldText("Serial").isEmpty());
        // The tree starts at the root and not at the certificate shown.
        EXPECT_EQ(certDialog.ChainTree()->topLevelItem(0)->text(0), "Test Root CA");
        ++shown;
        return int(QDialog::Rejected);
    });
    ZelDisplayCertificate(cert);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(script.Done());
}

TEST_F(CapiTest, ConcurrentAddsFromTwoProcessesKeepEveryCertificate) {
    // Two writers add into one store at once through the lock; both lists survive.
    QList<TTestCertPtr> certs;
    for (int i = 0; i < 20; ++i)
        certs << Pki->User(QString("U%1").arg(i), QString("u%1@example.org").arg(i));
    const QString dir = MakeTestDir("concurrent");
    // The name begins with the half that adds the file: certificate 5 becomes 1-5.cer. Each child
    // so gets ten of the twenty.
    for (int i = 0; i < certs.size(); ++i)
        WriteTestFile(QString("%1/%2-%3.cer").arg(dir).arg(i % 2).arg(i), certs[i]->Der());
    QList<QProcess*> children;
    for (int half = 0; half < 2; ++half) {
        auto* child = new QProcess;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CAPI_CHILD_DIR", dir);
        env.insert("CAPI_CHILD_HALF", QString::number(half));
        // Hands down the data folder of this process, so that both children write into the store
        // read at the end.
        env.insert("CAPI_CHILD_DATA", SpecialFolder(0x001A));
        child->setProcessEnvironment(env);
        // The filter keeps the children to the adding test; without it each would run the whole
        // suite and start children of its own.
        child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CapiChild.*"});
        // Both are started before either is waited for, so that their additions overlap.
        children << child;
    }
    for (QProcess* child : children) {
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().constData();
        delete child;
    }
    // A smaller number would mean that one writer had overwritten the other's additions.
    EXPECT_EQ(Thumbprints("AddressBook").size(), certs.size());
}

// Runs in the child processes. It does not use the fixture, whose SetUp would delete the store
// that the other child is filling.
TEST(CapiChild, AddHalf) {
    const QString dir = qEnvironmentVariable("CAPI_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP();
    // Has to come before the first use of a store, so that its folder is looked up under the
    // parent's data folder.
    qputenv("XDG_DATA_HOME", qgetenv("CAPI_CHILD_DATA"));
    const QString half = qEnvironmentVariable("CAPI_CHILD_HALF");
    for (const QString& name : QDir(dir).entryList({half + "-*.cer"})) {
        QFile file(dir + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        AddTo("AddressBook", TCapiCertificate::FromEncoded(file.readAll()));
    }
}

} // namespace
