#include "CertsFixture.h"
#include "SealpostFormPlacement.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "ZelLXUtils.h"

#include <QDir>
#include <QWidget>

namespace {

// Counts the requests to choose My Digital ID; no other request is expected.
class OptionsTest : public CertsTest, public ISealpostRequestHandler {
protected:
    void SetUp() override {
        CertsTest::SetUp();
        QFile::remove(RegHiveCurrentUserFile());
        Prompts = 0;
        OnPrompt = nullptr;
    }
    void Answer(TSealpostRequest& request) override {
        ASSERT_EQ(request.Kind, TSealpostRequestKind::ChooseMyDigitalID);
        const auto& choose = request.As<TChooseMyDigitalIDRequest>();
        EXPECT_TRUE(choose.InvitedEmail.isEmpty());
        EXPECT_TRUE(choose.InviterEmail.isEmpty());
        ++Prompts;
        if (OnPrompt)
            OnPrompt();
    }
    int Prompts = 0;
    std::function<void()> OnPrompt;
    TSealpostRequestScope Requests{*this};
};

TEST_F(OptionsTest, ThumbprintSetting) {
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), ""); // fresh account
    Options()->SetMyCertificateThumbprint("ABCDEF");
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), "ABCDEF");
    TZelRegistryLX reg;
    reg.OpenKeyLX("Software\\Halvane\\Sealpost", false);
    EXPECT_EQ(reg.GetDataType("MyCertificateThumbprint"), quint32(regSz));
}

TEST_F(OptionsTest, EnsureMyDigitalIDStoresTheOnlyTrustedOneSilently) {
    const auto me = Pki->User("Me", "me@example.org");
    AddCertificateToStore(StoreMy, Capi(me, true));
    AddCertificateToStore(StoreMy, Capi(TTestPki().User("Untrusted", "u@example.org"), true));
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 0);
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());

    // A stored thumbprint in lower case still matches.
    Options()->SetMyCertificateThumbprint(me->Thumbprint().toLower());
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 0);
}

TEST_F(OptionsTest, EnsureMyDigitalIDWithoutDigitalIDAbortsAfterTheDialog) {
    EXPECT_THROW(Options()->EnsureMyDigitalID(), EAbort);
    EXPECT_EQ(Prompts, 1);

    // The dialog installs a Digital ID: from then on it is used.
    const auto me = Pki->User("Me", "me@example.org");
    OnPrompt = [&] {
        AddCertificateToStore(StoreMy, Capi(me, true));
    };
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 2);
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), me->Thumbprint());
}

TEST_F(OptionsTest, EnsureMyDigitalIDAsksWhenTheChoiceIsMissingOrStale) {
    const auto one = Pki->User("One", "one@example.org");
    const auto two = Pki->User("Two", "two@example.org");
    AddCertificateToStore(StoreMy, Capi(one, true));
    AddCertificateToStore(StoreMy, Capi(two, true));

    EXPECT_THROW(Options()->EnsureMyDigitalID(), EAbort); // two to choose from, none chosen
    EXPECT_EQ(Prompts, 1);

    OnPrompt = [&] {
        Options()->SetMyCertificateThumbprint(two->Thumbprint());
    };
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 2);

    // The chosen one loses its trust: asked again.
    TDigitalID(StoreMy, Capi(two)).SetTrustMode(tmNeverTrust);
    OnPrompt = [&] {
        Options()->SetMyCertificateThumbprint(one->Thumbprint());
    };
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 3);

    // A Digital ID installed and chosen while the dialog is open counts from the next attempt.
    const auto three = Pki->User("Three", "three@example.org");
    Options()->SetMyCertificateThumbprint(QString(40, 'F'));
    OnPrompt = [&] {
        AddCertificateToStore(StoreMy, Capi(three, true));
        Options()->SetMyCertificateThumbprint(three->Thumbprint());
    };
    EXPECT_THROW(Options()->EnsureMyDigitalID(), EAbort);
    OnPrompt = nullptr;
    Options()->EnsureMyDigitalID();
    EXPECT_EQ(Prompts, 4);
}

TEST_F(OptionsTest, CacheFolders) {
    const QString cached = MakePath(GetAppDataDir()) + "Halvane/Sealpost/Cached/";
    EXPECT_EQ(Options()->GetCacheFolder(""), cached);
    EXPECT_TRUE(QDir(cached).exists());

    const QString folder = Options()->GetCacheFolder("Bob@Example.org");
    EXPECT_EQ(folder, cached + "Bob@Example.org/");
    EXPECT_TRUE(QDir(folder).exists());
    // Addresses compare without letter case: the existing folder is found again.
    EXPECT_EQ(Options()->GetCacheFolder("bob@example.ORG"), folder);
    EXPECT_EQ(QDir(cached).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // An address that is no plain folder name still gets one folder of its own, directly in
    // the cache and never outside it.
    const QStringList odd{"a/b@example.org", "a\\b", "c:d", ".", "..", "../x"};
    for (const QString& address : odd) {
        const QString name = Options()->GetCacheFolder(address).mid(cached.size()).chopped(1);
        EXPECT_FALSE(name.contains(u'/') || name == "." || name == "..") << name.toStdString();
        EXPECT_EQ(EmailAddressOfCacheFolder(name), address);
    }
    EXPECT_EQ(QDir(cached).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size(),
              1 + odd.size());
    EXPECT_FALSE(QDir(cached + "../x").exists());

    // "%" is written "%25"; a folder made before that, named after the address as it is, keeps
    // its files for the address.
    ASSERT_TRUE(QDir().mkpath(cached + "Old%Timer@example.org"));
    EXPECT_EQ(Options()->GetCacheFolder("old%timer@example.org"), cached + "Old%Timer@example.org/");
    EXPECT_EQ(Options()->GetCacheFolder("new%timer@example.org"), cached + "new%25timer@example.org/");
}

TEST_F(OptionsTest, FormPlacementUnderItsOwnKey) {
    QWidget form;
    form.setGeometry(50, 60, 320, 240);
    SaveFormPlacement(*Options(), "MainForm", &form);
    TZelRegistryLX reg;
    reg.OpenKeyLX("Software\\Halvane\\Sealpost\\MainForm", false);
    EXPECT_EQ(reg.GetDataSize("WindowPlacement"), 44);
    QWidget again;
    LoadFormPlacement(*Options(), "MainForm", &again);
    EXPECT_EQ(again.geometry(), QRect(50, 60, 320, 240));
    EXPECT_THROW(SaveFormPlacement(*Options(), "Main\\Form", &form), EZelInternalError);
}

} // namespace
