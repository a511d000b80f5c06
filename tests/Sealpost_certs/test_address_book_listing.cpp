// Address-book loads keep what they read of each certificate (and its chain result) by the
// SHA-256 of its bytes, in the cache folder, for later loads and other processes: a load that
// uses what was kept lists exactly what a load one certificate at a time lists.

#include "CertsFixture.h"
#include "ZelClock.h"

#include <QDir>

namespace {

QString Describe(const TDigitalID& id) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(id.StoreName, id.Thumbprint, id.EmailAddress, id.Issuer)
        .arg(id.ValidFrom, 0, 'f', 8)
        .arg(id.ValidTo, 0, 'f', 8)
        .arg(id.UnfitForEncryption)
        .arg(QString::number(int(id.ListedTrustMode)) + (id.ListedTrusted ? "+" : "-"))
        .arg(id.Preferred);
}

// The load as it lists.
QStringList Loaded(bool onlyTrusted) {
    TDigitalIDList list;
    list.LoadFromStore(StoreAddressBook, onlyTrusted, ZelCapi::InfoSubjectEmailName);
    QStringList rows;
    for (int i = 0; i < list.Count(); ++i)
        rows << Describe(*list.Items(i));
    return rows;
}

// The same store read one certificate at a time, each record judged on its own (its trust
// modes looked up and its chain checked anew).
QStringList OneByOne(bool onlyTrusted) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadOnly);
    TDigitalIDList list;
    for (int i = 1; i <= store.Certificates().Count(); ++i) {
        auto id = std::make_unique<TDigitalID>(StoreAddressBook, store.Certificates().Item(i));
        if (id->EmailAddress.isEmpty() || (onlyTrusted && !id->IsTrusted()))
            continue;
        list.Add(id.release());
    }
    QStringList rows;
    for (int i = 0; i < list.Count(); ++i)
        rows << Describe(*list.Items(i));
    return rows;
}

QString CacheFile() {
    return qEnvironmentVariable("XDG_CACHE_HOME") + "/Halvane/CertStores/AddressBook.listing";
}

QString FileOf(const QString& storeName, const TTestCertPtr& cert) {
    return CapiStoreFolder(storeName) + "/" + cert->Thumbprint() + ".cer";
}

// Chain results are kept only once the stores' change times lie in the past: the clock is moved
// past them.
void Settle(TZelClockOverride& clock) {
    clock.Advance(std::chrono::milliseconds(250));
}

using AddressBookListingTest = CertsTest;

TEST_F(AddressBookListingTest, KeptRecordsListExactlyWhatAFreshReadingLists) {
    TZelClockOverride clock;
    QFile::remove(CacheFile());
    TTestPki stranger;
    TTestCertSpec unfit;
    unfit.CommonName = "Signing Only";
    unfit.SanEmail = "signer@example.org";
    unfit.KeyUsage = "critical,digitalSignature";
    const QList<TTestCertPtr> certs{
        Pki->User("Good", "good@example.org"),
        Pki->User("Later", "good@example.org", -1, 400),
        Pki->User("Expired", "expired@example.org", -30, -1),
        Pki->User("Not Yet", "soon@example.org", 5, 30),
        stranger.User("Stranger", "stranger@example.org"),
        Pki->User("Disallowed", "never@example.org"),
        stranger.User("Always", "always@example.org"),
        Pki->User("No Mail", ""),
        MakeTestCert(unfit, Pki->Intermediate.get()),
    };
    for (const TTestCertPtr& cert : certs)
        AddCertificateToStore(StoreAddressBook, Capi(cert));
    AddCertificateToStore(StoreDisallowed, Capi(certs[5]));
    AddCertificateToStore(StoreTrustedPeople, Capi(certs[6]));
    // A damaged entry among them.
    const QString damaged = CapiStoreFolder(StoreAddressBook) + "/" + QString(40, 'A') + ".cer";
    WriteTestFile(damaged, "not a certificate");
    Settle(clock);

    const auto expectSame = [](const char* when) {
        SCOPED_TRACE(when);
        const QStringList fresh = OneByOne(false);
        EXPECT_EQ(fresh.size(), 8);
        EXPECT_EQ(Loaded(false), fresh);
        EXPECT_EQ(Loaded(true), OneByOne(true));
    };
    expectSame("first load: every certificate decoded and checked");
    ASSERT_TRUE(QFile::exists(CacheFile()));
    EXPECT_EQ(QFileInfo(CacheFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    expectSame("from the kept records");

    // Trust modes are never kept; chain results follow the stores they were read from.
    TDigitalID(StoreAddressBook, Capi(certs[0])).SetTrustMode(tmNeverTrust);
    TDigitalID(StoreAddressBook, Capi(certs[5])).SetTrustMode(tmInheritFromIssuer);
    expectSame("after trust changes");
    QFile::remove(FileOf(StoreCA, Pki->Intermediate));
    Settle(clock);
    expectSame("without the intermediate");
    WriteTestFile(FileOf(StoreCA, Pki->Intermediate), Pki->Intermediate->Der());
    AddCertificateToStore(StoreRoot, Capi(stranger.Root));
    AddCertificateToStore(StoreCA, Capi(stranger.Intermediate));
    Settle(clock);
    expectSame("with the stranger's chain trusted");

    // A certificate's file replaced by other bytes, and a damaged cache file, are read anew.
    WriteTestFile(FileOf(StoreAddressBook, certs[1]), certs[2]->Der());
    expectSame("with a file changed under its name");
    for (const QByteArray& bytes : {QByteArray("garbage"), QByteArray()}) {
        WriteTestFile(CacheFile(), bytes);
        expectSame("with a damaged cache");
    }
    QFile cache(CacheFile());
    ASSERT_TRUE(cache.open(QIODevice::ReadWrite));
    cache.resize(cache.size() / 2);
    cache.close();
    expectSame("with a cut cache");
}

// A store of hundreds is worked on by several threads: the listing keeps the store's order,
// passes over damaged entries wherever they lie, and still lists what a reading one at a time
// lists, at first and after a change of the stores.
TEST_F(AddressBookListingTest, ALargeStoreListsInOrderWhateverThreadsWorkOnIt) {
    TZelClockOverride clock;
    QFile::remove(CacheFile());
    TTestPki stranger;
    const auto key = MakeTestKey(TTestKeyType::Ec256);
    QList<TCapiCertificatePtr> certs;
    for (int i = 0; i < 400; ++i) {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Person %1").arg(i);
        spec.SanEmail = QStringLiteral("person%1@example.org").arg(i % 350);
        spec.NotAfterDays = i % 9 == 4 ? -1 : 365 + i % 5;
        spec.SharedKey = key;
        certs << Capi(MakeTestCert(spec, i % 7 == 3 ? stranger.Intermediate.get() : Pki->Intermediate.get()));
    }
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadWrite);
    store.Add(certs);
    for (const int damaged : {0, 137, 399})
        WriteTestFile(CapiStoreFolder(StoreAddressBook) + "/" + certs[damaged]->Thumbprint() + ".cer",
                      "damaged");
    WriteTestFile(CapiStoreFolder(StoreAddressBook) + "/" + certs[200]->Thumbprint() + ".cer", "");
    Settle(clock);

    const QStringList fresh = OneByOne(false);
    EXPECT_EQ(fresh.size(), 396);
    EXPECT_EQ(Loaded(false), fresh);
    EXPECT_EQ(Loaded(false), fresh) << "from the kept records";
    AddCertificateToStore(StoreRoot, Capi(stranger.Root));
    AddCertificateToStore(StoreCA, Capi(stranger.Intermediate));
    Settle(clock);
    const QStringList trusted = OneByOne(true);
    EXPECT_EQ(Loaded(true), trusted);
    EXPECT_EQ(Loaded(false), OneByOne(false));
}

} // namespace
