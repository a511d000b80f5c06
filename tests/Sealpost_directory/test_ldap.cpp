// The LDAP search of the platform against a real slapd on 127.0.0.1.

#include "ZelLdap.h"
#include "ZelTestPki.h"
#include "ZelTestSlapd.h"
#include "ZelTestSupport.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Checks what a search gives back: the entries, the server that answered, truncation and the kind
// of failure. The fixture fills one slapd once for the suite, and its helpers build connection and
// search descriptions that the tests alter before they hand them to ZelLdapSearch. Escaping and
// URL checks are called as plain functions and need no server. The tests with a silent server
// still take the CA file and base DN from the shared slapd.
const QStringList CertAttributes{QStringLiteral("userCertificate;binary"),
                                 QStringLiteral("userSMIMECertificate")};

class LdapTest : public ::testing::Test {
protected:
    // Runs once before the first fixture test. The order is fixed: slapd is constructed from the
    // PKI, and the LDIF needs both the server's suffix and the DER bytes of Alice's certificate.
    static void SetUpTestSuite() {
        Pki = new TTestPki;
        Server = new TTestSlapd(*Pki);
        Alice = Pki->User(QStringLiteral("Alice"), QStringLiteral("alice@example.org"));
        const QString suffix = Server->Suffix;
        QByteArray ldif =
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Alice"), {QStringLiteral("alice@example.org")},
                                   {Alice->Der()}) +
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Bob"), {QStringLiteral("bob@example.org")}, {}, {},
                                   {QStringLiteral("smtp:robert@example.org")}) +
            // An address made of the characters a filter is built of.
            TTestSlapd::PersonLdif(suffix, QStringLiteral("Odd"), {QStringLiteral("o*d(d)\\@example.org")},
                                   {});
        // Five entries share one address and one certificate. One search then finds more than the
        // limits tested below allow, and equal certificate sizes make the byte limit predictable.
        for (int i = 0; i < 5; ++i)
            ldif += TTestSlapd::PersonLdif(suffix, QStringLiteral("Team %1").arg(i),
                                           {QStringLiteral("team@example.org")}, {Alice->Der()});
        QString error;
        ASSERT_TRUE(Server->Add(ldif, &error)) << error.toStdString();
    }
    // The server goes before the PKI it was constructed from. Alice is static, so without the
    // reset her certificate would stay held until static objects are destroyed at exit.
    static void TearDownTestSuite() {
        delete Server;
        delete Pki;
        Alice.reset();
    }

    static TZelLdapConnection Connection(const QString& url) {
        TZelLdapConnection connection;
        connection.Urls = {url};
        connection.CaFile = Server->CaFile();
        return connection;
    }
    static TZelLdapSearch Search(const QString& address, int timeLimit = 10) {
        TZelLdapSearch search;
        search.BaseDn = Server->Suffix;
        search.Filter = ZelLdapFilterFor(QStringLiteral("(|(mail=%s)(proxyAddresses=smtp:%s))"), address);
        search.Attributes = CertAttributes;
        search.TimeLimitSeconds = timeLimit;
        return search;
    }
    // Runs a search that must fail and returns a copy of the error, so the caller can check its
    // fields. An exception of another type passes through and fails the test.
    static EZelLdapError FailureOf(const TZelLdapConnection& connection, const TZelLdapSearch& search) {
        try {
            ZelLdapSearch(connection, search);
        } catch (const EZelLdapError& error) {
            return error;
        }
        // ADD_FAILURE works in a function that returns a value, where a fatal assertion would not
        // compile. The error returned next is only a filler; the test has already failed, even if
        // the caller expects SearchFailed.
        ADD_FAILURE() << "the search did not fail";
        return EZelLdapError(TZelLdapFailure::SearchFailed, {}, {});
    }

    // These are static because googletest makes a new fixture object for each test, while the
    // server is to be started once.
    static inline TTestPki* Pki = nullptr;
    static inline TTestSlapd* Server = nullptr;
    static inline TTestCertPtr Alice;
};

TEST(LdapFilter, EscapesWhatWouldChangeTheFilter) {
    // A special character becomes a backslash and two hex digits, so "(" (0x28) turns into \28.
    // Letters outside ASCII stay as they are.
    const struct {
        QString Value;
        QString Escaped;
    } cases[] = {
        {QStringLiteral("alice@example.org"), QStringLiteral("alice@example.org")},
        {QStringLiteral("*"), QStringLiteral("\\2a")},
        {QStringLiteral("("), QStringLiteral("\\28")},
        {QStringLiteral(")"), QStringLiteral("\\29")},
        {QStringLiteral("\\"), QStringLiteral("\\5c")},
        {QString(QChar(0)) + QStringLiteral("x"), QStringLiteral("\\00x")},
        {QStringLiteral("a*)(mail=*"), QStringLiteral("a\\2a\\29\\28mail=\\2a")},
        {QStringLiteral("x\r\n"), QStringLiteral("x\\0d\\0a")},
        {QStringLiteral("jörg@example.org"), QStringLiteral("jörg@example.org")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelLdapEscapeFilterValue(c.Value), c.Escaped) << c.Value.toStdString();
    // Both places must get the escaped value; escaping only the first would leave the
    // proxyAddresses part open to change.
    EXPECT_EQ(
        ZelLdapFilterFor(QStringLiteral("(|(mail=%s)(proxyAddresses=smtp:%s))"), QStringLiteral("*)(cn=*")),
        QStringLiteral("(|(mail=\\2a\\29\\28cn=\\2a)(proxyAddresses=smtp:\\2a\\29\\28cn=\\2a))"));
    // A "%s" in the value is not replaced again.
    EXPECT_EQ(ZelLdapFilterFor(QStringLiteral("(mail=%s)"), QStringLiteral("%s")),
              QStringLiteral("(mail=%s)"));
}

TEST(LdapFilter, TakesOnlyServerUrls) {
    EXPECT_TRUE(ZelLdapIsSearchUrl(QStringLiteral("ldap://ldap.example.org")));
    EXPECT_TRUE(ZelLdapIsSearchUrl(QStringLiteral("ldaps://ldap.example.org:1636/")));
    // The last one has a host but also carries a base, scope and filter, which belong in
    // TZelLdapSearch and not in the URL.
    for (const char* bad : {"", "ldap.example.org", "http://ldap.example.org", "ldapi:///", "ldap://",
                            "ldap://h/dc=example,dc=org??sub?(objectClass=*)"})
        EXPECT_FALSE(ZelLdapIsSearchUrl(QString::fromLatin1(bad))) << bad;
}

TEST_F(LdapTest, FindsCertificatesOverEveryKindOfConnection) {
    ASSERT_TRUE(Server->IsRunning());
    const struct {
        QString Url;
        bool StartTls;
    } cases[] = {{Server->LdapUrl(), false}, {Server->LdapUrl(), true}, {Server->LdapsUrl(), false}};
    for (const auto& c : cases) {
        TZelLdapConnection connection = Connection(c.Url);
        connection.StartTls = c.StartTls;
        // The entry holds the address in small letters; the capitals check that the match ignores
        // case.
        const TZelLdapResult result = ZelLdapSearch(connection, Search(QStringLiteral("ALICE@example.org")));
        // Fatal, because Entries[0] is read below and an empty list would make that read invalid.
        ASSERT_EQ(result.Entries.size(), 1) << c.Url.toStdString();
        EXPECT_EQ(result.Server, c.Url);
        EXPECT_FALSE(result.Truncated);
        EXPECT_EQ(result.Entries[0].Dn, QStringLiteral("cn=Alice,") + Server->Suffix);
        // The attribute was requested as userCertificate;binary but is read by its plain name, so
        // Values has to find it without the option.
        EXPECT_EQ(result.Entries[0].Values(QStringLiteral("userCertificate")),
                  QList<QByteArray>{Alice->Der()});
    }
    // The other address of the default filter.
    EXPECT_EQ(ZelLdapSearch(Connection(Server->LdapUrl()), Search(QStringLiteral("robert@example.org")))
                  .Entries.size(),
              1);
}

TEST_F(LdapTest, HostileAddressesDoNotChangeTheFilter) {
    ASSERT_TRUE(Server->IsRunning());
    const TZelLdapConnection connection = Connection(Server->LdapUrl());
    for (const char* hostile : {"*", "*@example.org", "alice@example.org)(mail=*", "*)(|(mail=*", "\\2a"}) {
        const TZelLdapResult result = ZelLdapSearch(connection, Search(QString::fromLatin1(hostile)));
        EXPECT_TRUE(result.Entries.isEmpty()) << hostile;
    }
    // A NUL neither ends the filter's text nor lets what follows it act.
    EXPECT_TRUE(ZelLdapSearch(connection, Search(QStringLiteral("a") + QChar(0) + QStringLiteral(")(mail=*")))
                    .Entries.isEmpty());
    // The address that is made of those characters is found as it is, and alone.
    const TZelLdapResult odd = ZelLdapSearch(connection, Search(QStringLiteral("o*d(d)\\@example.org")));
    ASSERT_EQ(odd.Entries.size(), 1);
    EXPECT_EQ(odd.Entries[0].Dn, QStringLiteral("cn=Odd,") + Server->Suffix);
}

TEST_F(LdapTest, SimpleBindNeedsTheRightPasswordAndTls) {
    ASSERT_TRUE(Server->IsRunning());
    TZelLdapConnection connection = Connection(Server->LdapsUrl());
    connection.Bind = TZelLdapBind::Simple;
    connection.BindDn = Server->ReaderDn();
    connection.Password =
        TCapiSecret(TTestSlapd::ReaderPassword().constData(), TTestSlapd::ReaderPassword().size());
    EXPECT_EQ(ZelLdapSearch(connection, Search(QStringLiteral("alice@example.org"))).Entries.size(), 1);

    // Only the password changes after the bind that worked, so the failure can come from nothing
    // else.
    connection.Password = TCapiSecret::FromText(QStringLiteral("wrong"));
    const EZelLdapError wrong = FailureOf(connection, Search(QStringLiteral("alice@example.org")));
    EXPECT_EQ(wrong.Failure, TZelLdapFailure::BindFailed);
    EXPECT_EQ(wrong.Server, Server->LdapsUrl());
    EXPECT_TRUE(wrong.Message().contains(Server->LdapsUrl())) << wrong.Message().toStdString();
    EXPECT_TRUE(wrong.Message().contains(QStringLiteral("Invalid credentials")))
        << wrong.Message().toStdString();
    // The password tried is itself the word "wrong", so this checks that the message does not give
    // it away. The message text must therefore not use that word for anything else.
    EXPECT_FALSE(wrong.Message().contains(QStringLiteral("wrong")));

    // Over ldap:// the password would travel in the clear: refused before anything is sent;
    // with StartTLS it goes.
    connection = Connection(Server->LdapUrl());
    // Connection() returned a fresh description, so the bind fields have to be filled in again.
    connection.Bind = TZelLdapBind::Simple;
    connection.BindDn = Server->ReaderDn();
    connection.Password =
        TCapiSecret(TTestSlapd::ReaderPassword().constData(), TTestSlapd::ReaderPassword().size());
    EXPECT_EQ(FailureOf(connection, Search(QStringLiteral("alice@example.org"))).Failure,
              TZelLdapFailure::Insecure);
    // StartTls is the only difference between the refused search and this one.
    connection.StartTls = true;
    EXPECT_EQ(ZelLdapSearch(connection, Search(QStringLiteral("alice@example.org"))).Entries.size(), 1);
}

TEST_F(LdapTest, AServerCertificateOfAnUnknownAuthorityIsRefused) {
    ASSERT_TRUE(Server->IsRunning());
    // This PKI has its own root, which did not issue slapd's certificate.
    const TTestPki other;
    const QString otherCa = MakeTestDir(QStringLiteral("ca")) + QStringLiteral("/other.pem");
    WriteTestFile(otherCa, other.Root->Pem());
    for (const bool startTls : {false, true}) {
        TZelLdapConnection connection = Connection(startTls ? Server->LdapUrl() : Server->LdapsUrl());
        connection.StartTls = startTls;
        connection.CaFile = otherCa;
        const EZelLdapError error = FailureOf(connection, Search(QStringLiteral("alice@example.org")));
        // A failed certificate check has no failure kind of its own: it counts as Unreachable,
        // both with ldaps and with StartTLS.
        EXPECT_EQ(error.Failure, TZelLdapFailure::Unreachable) << error.Message().toStdString();
        EXPECT_TRUE(error.Message().contains(connection.Urls[0])) << error.Message().toStdString();
    }
}

TEST_F(LdapTest, ASilentServerEndsAtTheTimeLimitAndIsNamed) {
    const TTestSilentServer silent;
    const struct {
        QString Url;
        bool StartTls;
    } cases[] = {{silent.Url(), false}, {silent.Url(), true}, {silent.Url(QStringLiteral("ldaps")), false}};
    // StartTLS waits for the reply to its request and ldaps for the handshake, both before a
    // search can be sent, so the limit has to cover those steps as well.
    for (const auto& c : cases) {
        TZelLdapConnection connection = Connection(c.Url);
        connection.StartTls = c.StartTls;
        QElapsedTimer clock;
        clock.start();
        const EZelLdapError error = FailureOf(connection, Search(QStringLiteral("alice@example.org"), 2));
        // Bounded by the limit (with room for a slow machine), not by the server.
        EXPECT_LT(clock.elapsed(), 8000) << c.Url.toStdString();
        EXPECT_EQ(error.Failure, TZelLdapFailure::TimedOut) << error.Message().toStdString();
        EXPECT_EQ(error.Server, c.Url);
        EXPECT_TRUE(error.Message().contains(c.Url)) << error.Message().toStdString();
    }
}

TEST_F(LdapTest, TheFirstReplicaThatAnswersServes) {
    ASSERT_TRUE(Server->IsRunning());
    const TTestSilentServer silent;
    const QString closed = QStringLiteral("ldap://127.0.0.1:") + QString::number(ZelFreeTcpPort());
    TZelLdapConnection connection = Connection(closed);
    // The closed port and the silent server come first, so an answer from slapd shows that both a
    // refused connection and a timeout lead on to the next URL.
    connection.Urls = {closed, silent.Url(), Server->LdapUrl()};
    const TZelLdapResult result = ZelLdapSearch(connection, Search(QStringLiteral("alice@example.org"), 6));
    EXPECT_EQ(result.Server, Server->LdapUrl());
    EXPECT_EQ(result.Entries.size(), 1);

    // None answers: the error names the last one tried.
    connection.Urls = {closed, silent.Url()};
    const EZelLdapError error = FailureOf(connection, Search(QStringLiteral("alice@example.org"), 2));
    EXPECT_EQ(error.Server, silent.Url());
}

TEST_F(LdapTest, ACancelFromAnotherThreadEndsTheWait) {
    const TTestSilentServer silent;
    // Atomic, because the other thread writes it while the search reads it. The search holds only
    // a pointer, so the flag has to outlive the call.
    std::atomic<bool> cancel{false};
    TZelLdapSearch search = Search(QStringLiteral("alice@example.org"), 60);
    search.Cancel = &cancel;
    std::thread canceller([&cancel] {
        QThread::msleep(300);
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    // A cancel ends in EAbort and not in EZelLdapError, so callers can tell it from a failure.
    EXPECT_THROW(ZelLdapSearch(Connection(silent.Url()), search), EAbort);
    // Destroying a thread that is still joinable terminates the program, and this one refers to
    // the local flag.
    canceller.join();
    // Far below the limit of 60 seconds, so it was the cancel that ended the wait.
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST_F(LdapTest, TakesNoMoreThanItsLimits) {
    ASSERT_TRUE(Server->IsRunning());
    TZelLdapSearch search = Search(QStringLiteral("team@example.org"));
    EXPECT_EQ(ZelLdapSearch(Connection(Server->LdapUrl()), search).Entries.size(), 5);
    search.MaxEntries = 3;
    TZelLdapResult result = ZelLdapSearch(Connection(Server->LdapUrl()), search);
    EXPECT_EQ(result.Entries.size(), 3);
    EXPECT_TRUE(result.Truncated);
    // Lifts the entry limit well above five, so that only the byte limit can act.
    search.MaxEntries = 100;
    // With a certificate of n bytes, two entries use up the 2n allowed and the third does not fit.
    search.MaxBytes = Alice->Der().size() * 2;
    result = ZelLdapSearch(Connection(Server->LdapUrl()), search);
    EXPECT_EQ(result.Entries.size(), 2);
    EXPECT_TRUE(result.Truncated);
}

TEST_F(LdapTest, ErrorsOfTheSearchNameServerAndReason) {
    ASSERT_TRUE(Server->IsRunning());
    TZelLdapSearch search = Search(QStringLiteral("alice@example.org"));
    // This base lies outside the suffix that slapd serves.
    search.BaseDn = QStringLiteral("dc=nowhere,dc=example");
    const EZelLdapError noBase = FailureOf(Connection(Server->LdapUrl()), search);
    EXPECT_EQ(noBase.Failure, TZelLdapFailure::SearchFailed);
    EXPECT_TRUE(noBase.Message().contains(Server->LdapUrl()));
    EXPECT_TRUE(noBase.Message().contains(QStringLiteral("No such object")))
        << noBase.Message().toStdString();

    search = Search(QStringLiteral("alice@example.org"));
    search.Filter = QStringLiteral("(mail=");
    EXPECT_EQ(FailureOf(Connection(Server->LdapUrl()), search).Failure, TZelLdapFailure::SearchFailed);
    // The search still has the broken filter, yet BadUrl is expected: the URL is judged first.
    EXPECT_EQ(FailureOf(Connection(QStringLiteral("http://example.org")), search).Failure,
              TZelLdapFailure::BadUrl);
}

} // namespace
