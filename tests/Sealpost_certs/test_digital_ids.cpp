/*
 * Checks Digital ID records and lists in the test's own process: which certificates get listed,
 * which one is preferred for an address, how trust follows store membership, and how records are
 * found, extracted and removed. Apart from the naming test, each test makes certificates, puts
 * them into a store, and reads them back through TDigitalIDList, TDigitalID or the look-up
 * functions. Certificates issued by the fixture's Pki chain to a trusted root, while those of a
 * second TTestPki do not. Expectations by index rely on a list keeping the order in which
 * certificates were added to the store.
 */
#include "CertsFixture.h"
#include "ZelClock.h"

#include <QDateTime>
#include <QLocale>

namespace {

// Gives the message of the Exception thrown by the call, or a null string if it returns normally,
// so comparing with a non-empty text also fails when nothing was thrown. Exceptions of other types
// pass through to the test framework.
QString ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// Asks the store itself, not a TDigitalID, so trust changes are checked by where the certificate
// really lies.
bool InStore(const QString& store, const QString& thumbprint) {
    TCapiCertificatePtr cert;
    FindCertificate(store, thumbprint, cert);
    return cert != nullptr;
}

TTestCertPtr UserExpiring(TTestPki& pki, const QString& email, qint64 notAfter) {
    TTestCertSpec spec;
    spec.CommonName = email.section('@', 0, 0);
    spec.SanEmail = email;
    spec.NotAfterTime = notAfter;
    return MakeTestCert(spec, pki.Intermediate.get());
}

using DigitalIDTest = CertsTest;

TEST_F(DigitalIDTest, ListSkipsCertificatesWithoutEmailAndMarksOnlyTrustedAsPreferred) {
    TTestPki stranger;
    const auto good = Pki->User("Good", "good@example.org");
    const auto noMail = Pki->User("No Mail", "");
    const auto untrusted = stranger.User("Untrusted", "untrusted@example.org");
    const auto expired = Pki->User("Expired", "expired@example.org", -30, -1);
    for (const auto& cert : {good, noMail, untrusted, expired})
        AddCertificateToStore(StoreAddressBook, Capi(cert));

    TDigitalIDList all;
    all.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    // Four certificates went in and the one without an address is dropped, so the indexes close
    // up: 0 is good, 1 untrusted, 2 expired. The assertion stops the test before a shorter list is
    // indexed.
    ASSERT_EQ(all.Count(), 3);
    EXPECT_EQ(all.Items(0)->Thumbprint, good->Thumbprint());
    EXPECT_EQ(all.Items(0)->StoreName, "AddressBook");
    EXPECT_EQ(all.Items(0)->Issuer, "Test Intermediate CA");
    EXPECT_TRUE(all.Items(0)->Preferred);
    EXPECT_FALSE(all.Items(1)->Preferred); // untrusted, even as the only one of its address
    EXPECT_FALSE(all.Items(2)->Preferred); // expired
    // Addresses are matched without regard to letter case, as the next test shows, so the null
    // result here comes from the missing trust and not from the capitals.
    EXPECT_EQ(all.FindPreferredByEmail("UNTRUSTED@example.org"), nullptr);
    // Comparing pointers shows that the look-up returns the list's own record, not a copy, and
    // that a lower-case thumbprint matches too.
    EXPECT_EQ(all.FindByThumbprint(untrusted->Thumbprint().toLower()), all.Items(1));
    EXPECT_EQ(all.FindByThumbprint(noMail->Thumbprint()), nullptr);

    TDigitalIDList trusted;
    trusted.LoadFromStore(StoreAddressBook, true, ZelCapi::InfoSubjectEmailName);
    ASSERT_EQ(trusted.Count(), 1);
    EXPECT_EQ(trusted.Items(0)->Thumbprint, good->Thumbprint());
}

TEST_F(DigitalIDTest, PreferredIsTheLatestExpiryAndTheFirstOnATie) {
    // A hundred days ahead keeps all five certificates valid, so only their expiry times and their
    // order can decide which is preferred.
    const qint64 base = QDateTime::currentSecsSinceEpoch() + 100 * 86400;
    const auto first = UserExpiring(*Pki, "pat@example.org", base);
    const auto tie = UserExpiring(*Pki, "Pat@Example.org", base);
    const auto later = UserExpiring(*Pki, "PAT@example.ORG", base + 60);
    const auto sameTieOther = UserExpiring(*Pki, "kim@example.org", base);
    const auto sameTieSecond = UserExpiring(*Pki, "kim@example.org", base);
    // The later one is held back: the list must first settle the ties without it, then react when
    // it arrives.
    for (const auto& cert : {first, tie, sameTieOther, sameTieSecond})
        AddCertificateToStore(StoreAddressBook, Capi(cert));

    TDigitalIDList list;
    list.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    EXPECT_EQ(list.FindPreferredByEmail("pat@EXAMPLE.org")->Thumbprint, first->Thumbprint());
    EXPECT_EQ(list.FindPreferredByEmail("kim@example.org")->Thumbprint, sameTieOther->Thumbprint());

    // A later expiry takes the place whatever its letter case or position.
    AddCertificateToStore(StoreAddressBook, Capi(later));
    // The list is not reloaded, so Add itself has to move the preferred mark from the first record
    // to this one. The copy put into the store serves the look-up by store name further down.
    list.Add(new TDigitalID(StoreAddressBook, Capi(later)));
    int preferred = 0;
    // Counts the marked records of this address only, since kim's preferred record is in the list
    // as well. A result of 2 would mean that the former holder kept its mark.
    for (int i = 0; i < list.Count(); ++i)
        preferred += list.Items(i)->Preferred &&
                     list.Items(i)->EmailAddress.compare("pat@example.org", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(preferred, 1);
    EXPECT_EQ(list.FindPreferredByEmail("pat@example.org")->Thumbprint, later->Thumbprint());

    const auto found = GetPreferredDigitalIDByEmailAddress("Pat@example.org", StoreAddressBook);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Thumbprint, later->Thumbprint());
    EXPECT_TRUE(found->Preferred);
}

TEST_F(DigitalIDTest, TrustModesFollowStoreMembership) {
    TTestPki stranger;
    const auto cert = stranger.User("Stranger", "stranger@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(cert));
    // This one record is used throughout the test: its trust mode has to be read from the stores
    // at each call, as they also change behind its back below.
    TDigitalID id(StoreAddressBook, Capi(cert));
    EXPECT_EQ(id.GetTrustMode(), tmInheritFromIssuer);
    EXPECT_FALSE(id.IsTrusted());
    EXPECT_EQ(id.GetTrustedText(), "No");
    EXPECT_EQ(GetPreferredDigitalIDByEmailAddress("stranger@example.org", StoreAddressBook), nullptr);

    // The chain is still untrusted; membership in "TrustedPeople" alone makes the certificate
    // trusted and lets it be preferred.
    id.SetTrustMode(tmAlwaysTrust);
    EXPECT_TRUE(InStore(StoreTrustedPeople, cert->Thumbprint()));
    EXPECT_TRUE(id.IsTrusted());
    EXPECT_EQ(id.GetTrustedText(), "Yes (Always)");
    EXPECT_TRUE(GetPreferredDigitalIDByEmailAddress("stranger@example.org", StoreAddressBook));

    // In both stores: "TrustedPeople" wins.
    AddCertificateToStore(StoreDisallowed, Capi(cert));
    EXPECT_EQ(id.GetTrustMode(), tmAlwaysTrust);

    id.SetTrustMode(tmInheritFromIssuer); // removes it from both
    EXPECT_FALSE(InStore(StoreTrustedPeople, cert->Thumbprint()));
    EXPECT_FALSE(InStore(StoreDisallowed, cert->Thumbprint()));

    id.SetTrustMode(tmAlwaysTrust);
    id.SetTrustMode(tmNeverTrust); // out of "TrustedPeople" before going into "Disallowed"
    EXPECT_FALSE(InStore(StoreTrustedPeople, cert->Thumbprint()));
    EXPECT_TRUE(InStore(StoreDisallowed, cert->Thumbprint()));
    EXPECT_EQ(id.GetTrustMode(), tmNeverTrust);
    EXPECT_EQ(id.GetTrustedText(), "No (Never)");

    // A valid chain still loses to "Never trust".
    const auto good = Pki->User("Good", "good@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(good));
    TDigitalID goodID(StoreAddressBook, Capi(good));
    EXPECT_EQ(goodID.GetTrustedText(), "Yes");
    goodID.SetTrustMode(tmNeverTrust);
    EXPECT_FALSE(goodID.IsTrusted());

    // Modes run from 0 to 2, so 3 and -1 are the nearest values outside the range, and the message
    // must name the offending one.
    EXPECT_EQ(ErrorOf([&] { id.SetTrustMode(3); }), "Internal Error: Unexpected Trust Mode (3).");
    EXPECT_EQ(ErrorOf([&] { GetTrustModeDescription(-1); }), "Internal Error: Unexpected Trust Mode (-1).");
    EXPECT_EQ(GetTrustModeDescription(0), "Inherit from issuer");
    EXPECT_EQ(GetTrustModeDescription(1), "Always trust");
    EXPECT_EQ(GetTrustModeDescription(2), "Never trust");
}

TEST_F(DigitalIDTest, RepeatedLoadsFollowTrustChangesMadeHereAndElsewhere) {
    TTestPki stranger;
    const auto good = Pki->User("Good", "good@example.org");
    const auto other = stranger.User("Other", "other@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(good));
    AddCertificateToStore(StoreAddressBook, Capi(other));
    // Each call loads a new list, so whatever is reused between calls is kept outside the list
    // object.
    const auto trusted = [] {
        TDigitalIDList list;
        list.LoadFromStore(StoreAddressBook, true, ZelCapi::InfoSubjectEmailName);
        QStringList emails;
        for (int i = 0; i < list.Count(); ++i)
            emails << list.Items(i)->EmailAddress;
        return emails;
    };
    // The trust each record was listed with, in store order.
    const auto listedTexts = [] {
        TDigitalIDList list;
        list.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
        QStringList texts;
        for (int i = 0; i < list.Count(); ++i) {
            // The text and flag noted at loading are what a list shows; the flag is compared with
            // a trust check made now, which catches a stale kept result.
            texts << list.Items(i)->ListedTrustedText();
            EXPECT_EQ(list.Items(i)->ListedTrusted, list.Items(i)->IsTrusted());
        }
        return texts;
    };
    // Written as another process (the certificate tool, say) would: the file alone.
    const auto fileOf = [](const QString& storeName, const TTestCertPtr& cert) {
        // A store entry is a file named after the thumbprint. Writing or removing it directly
        // bypasses the store functions, so the change can be noticed only from the folder.
        return CapiStoreFolder(storeName) + "/" + cert->Thumbprint() + ".cer";
    };
    // Chain results are kept only once the stores' change times lie in the past: moving the
    // clock lets them get there, so unchanged loads are answered from kept results.
    TZelClockOverride clock;
    const auto settle = [&clock] {
        clock.Advance(std::chrono::milliseconds(250));
    };
    settle();
    EXPECT_EQ(trusted(), QStringList{"good@example.org"});
    // Nothing changed since the load above, so this one may be answered from kept results and must
    // give the same list.
    EXPECT_EQ(trusted(), QStringList{"good@example.org"});

    // Changed through our own code and without moving the clock: the very next load must already
    // show it.
    TDigitalID(StoreAddressBook, Capi(good)).SetTrustMode(tmNeverTrust);
    EXPECT_EQ(trusted(), QStringList{});
    EXPECT_EQ(listedTexts(), (QStringList{"No (Never)", "No"}));
    settle();
    // Two changes from outside at once: other gains "always" despite its untrusted chain, and good
    // loses its "never", falling back to its valid chain. Both are listed again.
    WriteTestFile(fileOf(StoreTrustedPeople, other), other->Der());
    QFile::remove(fileOf(StoreDisallowed, good));
    EXPECT_EQ(trusted(), (QStringList{"good@example.org", "other@example.org"}));
    EXPECT_EQ(listedTexts(), (QStringList{"Yes", "Yes (Always)"}));
    settle();
    WriteTestFile(fileOf(StoreDisallowed, good), good->Der());
    EXPECT_EQ(trusted(), QStringList{"other@example.org"});
    // Removed right after the load that saw it, before the clock moves, so two changes of the same
    // store lie close together.
    QFile::remove(fileOf(StoreDisallowed, good));
    settle();
    EXPECT_EQ(trusted(), (QStringList{"good@example.org", "other@example.org"}));
    // Without the intermediate the chain of good no longer reaches its root. The other stays
    // trusted because "TrustedPeople" does not depend on a chain.
    QFile::remove(fileOf(StoreCA, Pki->Intermediate));
    EXPECT_EQ(trusted(), QStringList{"other@example.org"});
    EXPECT_FALSE(TDigitalID(StoreAddressBook, Capi(good)).IsTrusted());
}

TEST_F(DigitalIDTest, DeletedCertificateIsNoLongerTrusted) {
    const auto cert = Pki->User("Gone", "gone@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(cert));
    TDigitalID id(StoreAddressBook, Capi(cert));
    EXPECT_TRUE(id.IsTrusted());
    id.RemoveFromStore(StoreAddressBook);
    id.RemoveFromStore(StoreAddressBook); // absent: nothing happens
    EXPECT_FALSE(id.CertificateIsValid());
    EXPECT_FALSE(id.IsTrusted());
    TCapiCertificatePtr found;
    id.GetCertificate(QString(), found);
    EXPECT_EQ(found, nullptr);
    // With its certificate gone the record has nothing to copy, and the call must fail loudly
    // instead of seeming to grant trust.
    EXPECT_THROW(id.CopyToStore(StoreTrustedPeople), EAssertionFailed);
    EXPECT_THROW(AddCertificateToStore(StoreAddressBook, nullptr), EAssertionFailed);
}

TEST_F(DigitalIDTest, LookUpsHandOutOwnedRecords) {
    const auto mine = Pki->User("Me", "me@example.org");
    // The temporary PKI ends with this statement; the certificate lives on through its own
    // pointer.
    const auto untrustedMine = TTestPki().User("Other Me", "otherme@example.org");
    AddCertificateToStore(StoreMy, Capi(mine, true));
    AddCertificateToStore(StoreMy, Capi(untrustedMine, true));
    AddCertificateToStore(StoreMy, Capi(Pki->User("No Mail", ""), false));

    // The last argument demands trust: the untrusted certificate below is found with false and
    // gives null with true.
    auto found = GetDigitalIDByThumbprint(mine->Thumbprint().toLower(), StoreMy, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->EmailAddress, "me@example.org");
    TCapiCertificatePtr cert;
    found->GetCertificate(QString(), cert);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->HasPrivateKey());
    EXPECT_EQ(GetDigitalIDByThumbprint(untrustedMine->Thumbprint(), StoreMy, true), nullptr);
    EXPECT_TRUE(GetDigitalIDByThumbprint(untrustedMine->Thumbprint(), StoreMy, false));
    EXPECT_EQ(GetDigitalIDByThumbprint(QString(40, 'A'), StoreMy, false), nullptr);
    // MY holds three certificates, but one is untrusted and one has no address, which leaves one.
    EXPECT_EQ(NumberOfTrusted_My_Certificates(), 1);

    TDigitalIDList list;
    list.LoadFromStore(StoreMy, false, ZelCapi::InfoSubjectEmailName);
    // Extract hands the record over to the caller. The list shrinks from two to one and must also
    // forget it as the preferred record of its address.
    auto taken = list.Extract(list.FindPreferredByEmail("me@example.org"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FindPreferredByEmail("me@example.org"), nullptr);
}

TEST_F(DigitalIDTest, CertSubjectEmailName) {
    const auto named = Capi(Pki->User("Ann Smith", "ann@example.org"));
    TTestCertSpec bare;
    bare.SanEmail = "bare@example.org";
    const auto unnamed = Capi(MakeTestCert(bare, Pki->Intermediate.get()));
    const auto noMail = Capi(Pki->User("Only Name", ""));

    EXPECT_EQ(CertSubjectEmailName(named, true), "ann@example.org");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(CertSubjectEmailName(named, false), "Ann Smith, ann@example.org");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(CertSubjectEmailName(named, false), "Ann Smith; ann@example.org");
    // The default locale belongs to the whole process, so it is put back before later tests can
    // inherit the German one.
    QLocale::setDefault(QLocale::system());
    // Without a common name there is nothing to join, so the address stands alone with no
    // separator.
    EXPECT_EQ(CertSubjectEmailName(unnamed, false), "bare@example.org");
    EXPECT_EQ(CertSubjectEmailName(noMail, true), QString("Only Name") + LocaleListSeparator() + " ");
    EXPECT_THROW(CertSubjectEmailName(nullptr, true), EAssertionFailed);
}

} // namespace

// A Digital ID whose key usage or extended key usage excludes e-mail encryption is listed, but
// never preferred: it is neither offered nor used as a recipient, and says why.
TEST_F(DigitalIDTest, DigitalIDsUnfitForEncryptionAreListedButNeverPreferred) {
    // The first two cases each fail on one side only: the server allows key encipherment but has
    // the wrong extended usage, and the signer has the e-mail usage but a key for signatures only.
    // Key agreement counts as encryption, and "anyExtendedKeyUsage" covers e-mail.
    const struct {
        const char* Email;
        QByteArray KeyUsage;
        QByteArray ExtendedKeyUsage;
        bool Fit;
    } cases[] = {
        {"server@example.org", "critical,digitalSignature,keyEncipherment", "serverAuth", false},
        {"signonly@example.org", "critical,digitalSignature", "emailProtection", false},
        {"agree@example.org", "critical,keyAgreement", "emailProtection", true},
        {"any@example.org", "critical,keyEncipherment", "anyExtendedKeyUsage", true},
        {"plain@example.org", "", "", true},
    };
    for (const auto& c : cases) {
        TTestCertSpec spec;
        spec.CommonName = QString::fromLatin1(c.Email);
        spec.SanEmail = QString::fromLatin1(c.Email);
        spec.KeyUsage = c.KeyUsage;
        spec.ExtendedKeyUsage = c.ExtendedKeyUsage;
        AddCertificateToStore(StoreAddressBook, Capi(MakeTestCert(spec, Pki->Intermediate.get())));
    }
    TDigitalIDList list;
    list.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    // The loop pairs record i with case i, which needs every case listed and in the order added; a
    // different count would pair them wrongly or run past the table.
    ASSERT_EQ(list.Count(), int(std::size(cases)));
    for (int i = 0; i < list.Count(); ++i) {
        const TDigitalID* id = list.Items(i);
        const bool fit = cases[i].Fit;
        // Trust and fitness are separate: all five are trusted and each address occurs once, so
        // only the key usage can keep a record from being preferred.
        EXPECT_TRUE(id->IsTrusted()) << cases[i].Email;
        EXPECT_EQ(id->Preferred, fit) << cases[i].Email;
        EXPECT_EQ(id->UnfitForEncryption.isEmpty(), fit) << cases[i].Email;
        EXPECT_EQ(GetPreferredDigitalIDByEmailAddress(cases[i].Email, StoreAddressBook) != nullptr, fit)
            << cases[i].Email;
    }
    EXPECT_TRUE(list.Items(0)->UnfitForEncryption.contains("not meant for e-mail protection"));
    EXPECT_TRUE(list.Items(1)->UnfitForEncryption.contains("key usage does not allow encryption"));
}
