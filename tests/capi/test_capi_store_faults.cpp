// Stores under attack and at scale: damaged entries, private folders, many certificates at once.

#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

TCapiCertificatePtr Capi(const TTestCertPtr& cert, bool withKey = false) {
    return std::make_shared<TCapiCertificate>(cert->Cert(), withKey ? cert->Key() : nullptr);
}

QStringList Thumbprints(TCapiStore& store) {
    QStringList result;
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

QStringList Thumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    return Thumbprints(store);
}

int ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

// The warnings the process gives while it lives.
class TWarnings {
public:
    TWarnings() { FPrevious = qInstallMessageHandler(Handler); }
    ~TWarnings() {
        qInstallMessageHandler(FPrevious);
        Collected().clear();
    }
    static QStringList& Collected() {
        static QStringList warnings;
        return warnings;
    }

private:
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            Collected() << text;
    }
    QtMessageHandler FPrevious;
};

class CapiStoreFaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Pki = new TTestPki; }
    static void TearDownTestSuite() {
        delete Pki;
        Pki = nullptr;
    }
    void SetUp() override {
        const QString halvane = SpecialFolder(0x001A) + QStringLiteral("/Halvane");
        if (DirectoryExists(halvane))
            RemoveTree(halvane);
        qputenv("SSL_CERT_DIR", QFile::encodeName(MakeTestDir(QStringLiteral("anchors"))));
        qputenv("SSL_CERT_FILE", QFile::encodeName(TestProfileDir() + QStringLiteral("/no-anchors.pem")));
    }
    static inline TTestPki* Pki = nullptr;
};

// A junk certificate, a certificate that cannot be read (a folder by its name) and a junk key
// beside a good certificate of "MY" are left out, each reported once; everything else works.
TEST_F(CapiStoreFaultsTest, DamagedEntriesAreLeftOutAndReportedOnce) {
    const auto bob = Pki->User("Bob", "bob@example.org");
    const auto carol = Pki->User("Carol", "carol@example.org");
    const auto me = Pki->User("Me", "me@example.org");
    const auto spoiled = Pki->User("Spoiled", "spoiled@example.org");
    TCapiStore book;
    book.Open(ZelCapi::StoreLocationCurrentUser, "AddressBook", ZelCapi::StoreOpenReadWrite);
    book.Add(*Capi(bob));
    TCapiStore my;
    my.Open(ZelCapi::StoreLocationCurrentUser, "MY", ZelCapi::StoreOpenReadWrite);
    my.Add(*Capi(me, true));
    my.Add(*Capi(spoiled, true));

    const QString bookFolder = CapiStoreFolder("AddressBook");
    const QString myFolder = CapiStoreFolder("MY");
    const QString junk(40, u'A');
    const QString unreadable(40, u'C');
    WriteTestFile(bookFolder + "/" + junk + ".cer", "not a certificate at all");
    ASSERT_TRUE(QDir().mkpath(bookFolder + "/" + unreadable + ".cer"));
    WriteTestFile(myFolder + "/" + junk + ".cer", QByteArray(300, '\xff'));
    WriteTestFile(myFolder + "/" + spoiled->Thumbprint() + ".key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    book.Add(*Capi(carol)); // a store with damaged entries still takes new ones

    const TWarnings warnings;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Thumbprints("AddressBook"), (QStringList{bob->Thumbprint(), carol->Thumbprint()}));
        EXPECT_EQ(Thumbprints("MY"), QStringList{me->Thumbprint()});
        TCapiStore store;
        store.Open(ZelCapi::StoreLocationCurrentUser, "AddressBook", ZelCapi::StoreOpenReadOnly);
        EXPECT_TRUE(store.FindByThumbprint(carol->Thumbprint()));
        EXPECT_FALSE(store.FindByThumbprint(junk));
        EXPECT_FALSE(store.FindByThumbprint(unreadable));
        EXPECT_EQ(store.Certificates().Find(ZelCapi::FindSha1Hash, bob->Thumbprint()).Count(), 1);
        store.Open(ZelCapi::StoreLocationCurrentUser, "MY", ZelCapi::StoreOpenReadOnly);
        const TCapiCertificatePtr mine = store.FindByThumbprint(me->Thumbprint());
        ASSERT_TRUE(mine);
        EXPECT_TRUE(mine->HasPrivateKey());
        EXPECT_FALSE(store.FindByThumbprint(spoiled->Thumbprint()));
    }
    // Four damaged entries, each reported once, by its file, however often the stores are read.
    const QStringList& seen = TWarnings::Collected();
    ASSERT_EQ(seen.size(), 4) << seen.join('\n').toStdString();
    EXPECT_EQ(seen.filter(junk + ".cer").size(), 2);
    EXPECT_EQ(seen.filter(unreadable + ".cer").size(), 1);
    EXPECT_EQ(seen.filter(spoiled->Thumbprint() + ".key").size(), 1);

    // The damaged entries can still be removed.
    my.Remove(*Capi(spoiled));
    EXPECT_FALSE(QFile::exists(myFolder + "/" + spoiled->Thumbprint() + ".key"));
}

// Our folders are private on the way down, and folders made open by an older version are
// closed when a store is opened for writing.
TEST_F(CapiStoreFaultsTest, StoreFoldersArePrivateAllTheWayDown) {
    const QString halvane = SpecialFolder(0x001A) + "/Halvane";
    ASSERT_TRUE(QDir().mkpath(halvane + "/CertStores/AddressBook"));
    for (const QString& folder : {halvane, halvane + "/CertStores", halvane + "/CertStores/AddressBook"})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (const QString store : {"AddressBook", "MY"}) {
        TCapiStore opened;
        opened.Open(ZelCapi::StoreLocationCurrentUser, store, ZelCapi::StoreOpenReadWrite);
    }
    for (const QString& folder :
         {halvane, halvane + "/CertStores", halvane + "/CertStores/AddressBook", halvane + "/CertStores/MY"})
        EXPECT_EQ(ModeOf(folder), 0700) << folder.toStdString();
}

// Many certificates in one change: the store's order is read once and written once, in the
// order given; certificates the store holds already keep their place.
TEST_F(CapiStoreFaultsTest, AddsManyCertificatesInOneChange) {
    const auto key = MakeTestKey(TTestKeyType::Ec256);
    QList<TCapiCertificatePtr> certs;
    QStringList expected;
    for (int i = 0; i < 1500; ++i) {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Person %1").arg(i);
        spec.SanEmail = QStringLiteral("person%1@example.org").arg(i);
        spec.SharedKey = key;
        const TTestCertPtr cert = MakeTestCert(spec, Pki->Intermediate.get());
        certs << Capi(cert);
        expected << cert->Thumbprint();
    }
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, "AddressBook", ZelCapi::StoreOpenReadWrite);
    store.Add(*certs[10]);
    QElapsedTimer timer;
    timer.start();
    QStringList added = store.Add(certs + QList{certs[3]});
    std::printf("[ figure   ] 1500 certificates added in one change: %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(added.size(), 1499);
    EXPECT_FALSE(added.contains(expected[10]));

    QStringList order = expected;
    order.move(10, 0);
    EXPECT_EQ(Thumbprints(store), order);
    EXPECT_EQ(QString::fromLatin1(ReadTestFile(CapiStoreFolder("AddressBook") + "/.order")),
              order.join('\n') + '\n');

    // All or nothing: a certificate that cannot go in keeps the others out as well.
    const auto other = Pki->User("Other", "other@example.org");
    const auto me = Pki->User("Me", "me@example.org");
    TCapiStore my;
    my.Open(ZelCapi::StoreLocationCurrentUser, "MY", ZelCapi::StoreOpenReadWrite);
    EXPECT_THROW(my.Add({Capi(me, true), std::make_shared<TCapiCertificate>(other->Cert(), me->Key())}),
                 EOleSysError);
    EXPECT_TRUE(Thumbprints("MY").isEmpty());
    EXPECT_TRUE(QDir(CapiStoreFolder("MY")).entryList(QDir::Files).filter(".cer").isEmpty());
}

} // namespace
