// Digital IDs from the directory: settings, the lookup and its judgement, adding to the address
// book, progress and cancel.

#include "DirectoryFixture.h"
#include "SealpostSenderCheck.h"
#include "ZelLdap.h"

#include <QThread>

#include <atomic>
#include <map>

namespace {

// Matches by thumbprint and returns a pointer into the lookup passed in, so it ends with that
// lookup or when the lookup is assigned anew; nullptr says the certificate was not returned.
const TDirectoryDigitalID* Find(const TDirectoryLookup& lookup, const TTestCertPtr& cert) {
    for (const TDirectoryDigitalID& id : lookup.DigitalIDs)
        if (id.Thumbprint == cert->Thumbprint())
            return &id;
    return nullptr;
}

TEST_F(DirectoryTest, JudgesEveryCertificateOfTheAddress) {
    ASSERT_TRUE(Server->IsRunning());
    Requests.Expect(TSealpostRequestKind::Progress);
    const TDirectoryLookup lookup = LookUpDigitalIDs(QStringLiteral("ALICE@example.org"), Settings());
    EXPECT_EQ(lookup.Server, Server->LdapUrl());
    EXPECT_FALSE(lookup.Truncated);
    // Fit ones first, the one valid longest at the top; the one in both entries once.
    ASSERT_EQ(lookup.DigitalIDs.size(), 7);
    // Seven come from two entries: six values under Alice and two under Alice AD, less one because
    // Fit is in both. FitLonger leads Fit since it ends after 730 days instead of 365.
    EXPECT_EQ(lookup.DigitalIDs[0].Thumbprint, Certs->FitLonger->Thumbprint());
    EXPECT_EQ(lookup.DigitalIDs[1].Thumbprint, Certs->Fit->Thumbprint());
    EXPECT_EQ(lookup.FitDigitalIDs().size(), 2);

    // Why is a piece of the expected reason, not the whole text. ChainValid is kept apart from Fit
    // because a certificate can chain to the trusted root and still be unfit, as the signing-only
    // one does.
    const struct {
        TTestCertPtr Cert;
        bool Fit;
        bool ChainValid;
        const char* Why;
    } cases[] = {
        {Certs->Fit, true, true, ""},
        {Certs->FitLonger, true, true, ""},
        {Certs->SigningOnly, false, true, "key"},
        {Certs->NoEmailProtection, false, true, "not meant for e-mail protection"},
        {Certs->Other, false, true, "it is the Digital ID of mallory@example.org, not of ALICE@example.org"},
        {Certs->Expired, false, false, "it expired on"},
        {Certs->UnknownRoot, false, false, "authority you do not trust"},
    };
    for (const auto& c : cases) {
        const TDirectoryDigitalID* id = Find(lookup, c.Cert);
        ASSERT_NE(id, nullptr) << c.Why;
        EXPECT_EQ(id->Fit, c.Fit) << c.Why << ": " << id->UnfitReason.toStdString();
        EXPECT_EQ(id->ChainValid, c.ChainValid) << c.Why << ": " << id->ChainText.toStdString();
        EXPECT_TRUE(id->UnfitReason.contains(QString::fromLatin1(c.Why))) << id->UnfitReason.toStdString();
        // An empty Why is contained in whatever text comes back, so for the fit rows this line is
        // what proves that no reason was given.
        EXPECT_EQ(id->Fit, id->UnfitReason.isEmpty());
        EXPECT_FALSE(id->InAddressBook);
    }
    const TDirectoryDigitalID* fit = Find(lookup, Certs->Fit);
    EXPECT_EQ(fit->Name, QStringLiteral("Alice Example"));
    // The address comes back as it was asked for, in capitals, although the certificate spells it
    // in lower case.
    EXPECT_EQ(fit->EmailAddress, QStringLiteral("ALICE@example.org"));
    EXPECT_EQ(fit->Issuer, Capi(Pki->Intermediate)->GetInfo(ZelCapi::InfoSubjectSimpleName));
    EXPECT_EQ(fit->ValidTo, Capi(Certs->Fit)->ValidToDate());
    // Alice AD has another mail address, so this entry can only have been reached through its
    // smtp: proxy address.
    EXPECT_EQ(Find(lookup, Certs->FitLonger)->Entry, QStringLiteral("cn=Alice AD,") + Server->Suffix);
}

TEST_F(DirectoryTest, ReadsSmimeCertificatesAndCountsWhatIsNone) {
    ASSERT_TRUE(Server->IsRunning());
    const TDirectoryLookup lookup = LookUpDigitalIDs(QStringLiteral("bob@example.org"), Settings());
    // Bob's entry has no plain certificates, only S/MIME values: one real certificate and the
    // bytes "no certificate", which are counted as unreadable and do not spoil the rest of the
    // lookup.
    ASSERT_EQ(lookup.DigitalIDs.size(), 1);
    EXPECT_TRUE(lookup.DigitalIDs[0].Fit) << lookup.DigitalIDs[0].UnfitReason.toStdString();
    EXPECT_EQ(lookup.Unreadable, 1);
}

TEST_F(DirectoryTest, AddsAFitDigitalIDToTheAddressBookAndRefusesTheOthers) {
    ASSERT_TRUE(Server->IsRunning());
    const QString alice = QStringLiteral("alice@example.org");
    TDirectoryLookup lookup = LookUpDigitalIDs(alice, Settings());
    EXPECT_EQ(AddDigitalIDFromDirectory(*Find(lookup, Certs->Fit)), Certs->Fit->Thumbprint());
    const std::unique_ptr<TDigitalID> preferred =
        GetPreferredDigitalIDByEmailAddress(alice, StoreAddressBook);
    ASSERT_NE(preferred, nullptr);
    EXPECT_EQ(preferred->Thumbprint, Certs->Fit->Thumbprint());

    for (const TTestCertPtr& unfit : {Certs->SigningOnly, Certs->Other, Certs->Expired, Certs->UnknownRoot}) {
        try {
            AddDigitalIDFromDirectory(*Find(lookup, unfit));
            ADD_FAILURE() << "an unfit Digital ID was added";
        } catch (const EZelUserError& error) {
            EXPECT_TRUE(error.Message().contains(Find(lookup, unfit)->UnfitReason))
                << error.Message().toStdString();
        }
        // The refusal must leave the store untouched, not only raise the error.
        EXPECT_FALSE(ThumbprintInStore(StoreAddressBook, unfit->Thumbprint()));
    }
    // InAddressBook tells how things stood at the time of the lookup, so a new lookup is needed to
    // see the addition.
    lookup = LookUpDigitalIDs(alice, Settings());
    EXPECT_TRUE(Find(lookup, Certs->Fit)->InAddressBook);

    // "Never trust" given since the lookup counts when it is added.
    AddCertificateToStore(StoreDisallowed, Capi(Certs->FitLonger));
    try {
        AddDigitalIDFromDirectory(*Find(lookup, Certs->FitLonger));
        ADD_FAILURE() << "a Digital ID marked Never trust was added";
    } catch (const EZelUserError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("never to trust")))
            << error.Message().toStdString();
    }
}

TEST_F(DirectoryTest, HostileAndImplausibleAddresses) {
    ASSERT_TRUE(Server->IsRunning());
    for (const char* hostile : {"*@example.org", "alice@example.org)(mail=*", "*)(mail=*@x"})
        EXPECT_TRUE(LookUpDigitalIDs(QString::fromLatin1(hostile), Settings()).DigitalIDs.isEmpty())
            << hostile;
    // A lone star, a name without @, a space and a trailing NUL do not make an address: they raise
    // an error instead of giving an empty result, which would look like a person who is not
    // listed.
    for (const QString& implausible :
         {QStringLiteral("*"), QStringLiteral("alice"), QStringLiteral("a b@example.org"),
          QStringLiteral("a@example.org") + QChar(0)})
        EXPECT_THROW(LookUpDigitalIDs(implausible, Settings()), EZelUserError) << implausible.toStdString();
}

TEST_F(DirectoryTest, SimpleBindWithThePasswordGivenOrNone) {
    ASSERT_TRUE(Server->IsRunning());
    TDirectorySettings settings = Settings();
    settings.Urls = {Server->LdapsUrl()};
    settings.Bind = TDirectoryBind::Simple;
    settings.BindDn = Server->ReaderDn();
    const TCapiSecret right =
        TCapiSecret(TTestSlapd::ReaderPassword().constData(), TTestSlapd::ReaderPassword().size());
    EXPECT_EQ(LookUpDigitalIDs(QStringLiteral("bob@example.org"), settings, &right).DigitalIDs.size(), 1);

    const TCapiSecret wrong = TCapiSecret::FromText(QStringLiteral("not the password"));
    try {
        LookUpDigitalIDs(QStringLiteral("bob@example.org"), settings, &wrong);
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const EZelLdapError& error) {
        EXPECT_EQ(error.Failure, TZelLdapFailure::BindFailed);
        EXPECT_TRUE(error.Message().contains(Server->LdapsUrl())) << error.Message().toStdString();
        EXPECT_FALSE(error.Message().contains(QStringLiteral("not the password")));
    }
    // No keyring runs in the tests: no password is found, and the error says where it belongs.
    try {
        LookUpDigitalIDs(QStringLiteral("bob@example.org"), settings);
        ADD_FAILURE() << "a simple bind went without a password";
    } catch (const EZelUserError& error) {
        EXPECT_TRUE(error.Message().contains(Server->ReaderDn())) << error.Message().toStdString();
    }
}

TEST_F(DirectoryTest, SettingsAreStoredAndChecked) {
    const TDirectorySettings defaults = GetDirectorySettings();
    EXPECT_FALSE(defaults.IsConfigured());
    EXPECT_EQ(defaults.Filter, QStringLiteral("(|(mail=%s)(proxyAddresses=smtp:%s))"));
    EXPECT_EQ(defaults.TimeLimitSeconds, 10);
    EXPECT_THROW(LookUpDigitalIDs(QStringLiteral("alice@example.org"), defaults), EZelUserError);

    TDirectorySettings settings;
    settings.Urls = {QStringLiteral("ldap://dc1.example.org"), QStringLiteral("ldaps://dc2.example.org:636")};
    settings.BaseDn = QStringLiteral("dc=example,dc=org");
    settings.Bind = TDirectoryBind::Simple;
    settings.BindDn = QStringLiteral("cn=reader,dc=example,dc=org");
    settings.StartTls = true;
    settings.CaFile = QStringLiteral("/etc/example/ca.pem");
    settings.Filter = QStringLiteral("(mail=%s)");
    settings.TimeLimitSeconds = 30;
    SetDirectorySettings(settings);
    const TDirectorySettings read = GetDirectorySettings();
    EXPECT_EQ(read.Urls, settings.Urls);
    EXPECT_EQ(read.BaseDn, settings.BaseDn);
    EXPECT_EQ(read.Bind, TDirectoryBind::Simple);
    EXPECT_EQ(read.BindDn, settings.BindDn);
    EXPECT_TRUE(read.StartTls);
    EXPECT_EQ(read.CaFile, settings.CaFile);
    EXPECT_EQ(read.Filter, settings.Filter);
    EXPECT_EQ(read.TimeLimitSeconds, 30);

    // Each change is made to a fresh copy of the valid settings above, so the error can come only
    // from that one change.
    const struct {
        const char* What;
        std::function<void(TDirectorySettings&)> Change;
    } bad[] = {
        {"a URL of another scheme",
         [](TDirectorySettings& s) {
             s.Urls = {QStringLiteral("http://example.org")};
         }},
        {"a URL with a search",
         [](TDirectorySettings& s) {
             // An LDAP URL may carry a base, scope and filter of its own; base and filter have
             // their own place in the settings, so such a URL is refused.
             s.Urls = {QStringLiteral("ldap://h/dc=x??sub?(cn=*)")};
         }},
        {"a filter without %s",
         [](TDirectorySettings& s) {
             // Without %s the search would not depend on the address and would match everyone with
             // mail.
             s.Filter = QStringLiteral("(mail=*)");
         }},
        {"a filter outside parentheses",
         [](TDirectorySettings& s) {
             s.Filter = QStringLiteral("mail=%s");
         }},
        {"no time",
         [](TDirectorySettings& s) {
             s.TimeLimitSeconds = 0;
         }},
        {"too much time",
         [](TDirectorySettings& s) {
             s.TimeLimitSeconds = 301;
         }},
        {"a login without a DN",
         [](TDirectorySettings& s) {
             s.BindDn.clear();
         }},
        {"a password in the clear",
         [](TDirectorySettings& s) {
             // The first URL is plain ldap, so without StartTLS a simple bind would send the
             // password unencrypted. One ldaps URL in the list does not make up for it.
             s.StartTls = false;
         }},
    };
    for (const auto& c : bad) {
        TDirectorySettings changed = settings;
        c.Change(changed);
        EXPECT_THROW(SetDirectorySettings(changed), EZelUserError) << c.What;
    }
    // A refused change must not replace the settings stored earlier.
    EXPECT_EQ(GetDirectorySettings().Urls, settings.Urls);
}

TEST_F(DirectoryTest, ProgressReportsAndCancelEndsTheLookup) {
    const TTestSilentServer silent;
    TDirectorySettings settings = Settings();
    settings.Urls = {silent.Url()};
    // The server never answers, so only cancelling can end the lookup early; a minute leaves room
    // to tell that from running out of time.
    settings.TimeLimitSeconds = 60;

    // Reported on this thread: the time passing toward the limit, until the user cancels.
    {
        int reports = 0;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, [&reports](TSealpostRequest& request) {
            // Called with milliseconds: the limit of 60 seconds arrives as 60000. The answers are
            // true, true, false, so the third report cancels and no fourth may follow.
            request.As<TProgressRequest>().Update = [&reports](quint64 done, quint64 total) {
                EXPECT_EQ(total, 60'000u);
                EXPECT_LE(done, total);
                return ++reports < 3;
            };
        });
        EXPECT_THROW(LookUpDigitalIDs(QStringLiteral("alice@example.org"), settings), EAbort);
        EXPECT_EQ(reports, 3);
    }
    // Run beside the asking thread, as the window does it, and cancelled from there.
    {
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Progress, [](TSealpostRequest& request) {
            // Run gets the lookup as a function and decides where it runs. An exception must not
            // leave a QThread's function, so it is caught in the worker and thrown again on the
            // asking thread, where LookUpDigitalIDs ends with it.
            request.As<TProgressRequest>().Run = [](const TProgressRequest::TWork& work) {
                std::atomic<bool> cancelled{false};
                std::exception_ptr error;
                const QThread* caller = QThread::currentThread();
                std::unique_ptr<QThread> worker(QThread::create([&] {
                    try {
                        EXPECT_NE(QThread::currentThread(), caller);
                        // Here cancelling means throwing EAbort out of the progress callback,
                        // which returns nothing, unlike Update with its true or false.
                        work([&cancelled](quint64, quint64) {
                            if (cancelled)
                                throw EAbort();
                        });
                    } catch (...) {
                        error = std::current_exception();
                    }
                }));
                worker->start();
                QThread::msleep(300);
                cancelled = true;
                // Ten seconds are well under the lookup's limit of 60, so a finished worker shows
                // that the cancel took effect. Waiting also has to come before error is read,
                // because the worker writes it without a lock.
                EXPECT_TRUE(worker->wait(10000));
                if (error)
                    std::rethrow_exception(error);
            };
        });
        EXPECT_THROW(LookUpDigitalIDs(QStringLiteral("alice@example.org"), settings), EAbort);
    }
}

} // namespace

// By name (Find in Directory): the name filter finds the entry, each certificate is judged for
// the address it names; the name goes into the filter escaped, so it never widens the search.
TEST_F(DirectoryTest, LooksPeopleUpByNameWithTheNameFilter) {
    ASSERT_TRUE(Server->IsRunning());
    // The spaces around the name are removed, and the lookup's Address holds the trimmed name,
    // while the Address of a Digital ID is the one it was judged for.
    const TDirectoryLookup bob = LookUpDigitalIDsByName(QStringLiteral("  Bob "), Settings());
    ASSERT_EQ(bob.DigitalIDs.size(), 1);
    EXPECT_EQ(bob.Address, QStringLiteral("Bob"));
    EXPECT_EQ(bob.DigitalIDs.at(0).Thumbprint, Certs->BobSmime->Thumbprint());
    EXPECT_EQ(bob.DigitalIDs.at(0).Address, QStringLiteral("bob@example.org"));
    EXPECT_TRUE(bob.DigitalIDs.at(0).Fit) << bob.DigitalIDs.at(0).UnfitReason.toStdString();

    // Alice's entry holds Mallory's Digital ID too: found by name, it is judged for Mallory.
    const TDirectoryLookup alice = LookUpDigitalIDsByName(QStringLiteral("Alice"), Settings());
    EXPECT_GE(alice.FitDigitalIDs().size(), 1);
    for (const TDirectoryDigitalID& id : alice.DigitalIDs) {
        if (id.Thumbprint == Certs->Other->Thumbprint()) {
            EXPECT_EQ(id.Address, QStringLiteral("mallory@example.org"));
        }
    }

    // Taken literally, none of these is the name of a person in the directory. Used raw, "Alice*"
    // would find both Alice and Alice AD.
    for (const char* hostile : {"*", "Alice*", "*)(cn=*", "Bob)(|(cn=*"})
        EXPECT_TRUE(LookUpDigitalIDsByName(QString::fromLatin1(hostile), Settings()).DigitalIDs.isEmpty())
            << hostile;
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("Al\nice")})
        EXPECT_THROW(LookUpDigitalIDsByName(bad, Settings()), EZelUserError) << bad.toStdString();

    TDirectorySettings byMail = Settings();
    byMail.NameFilter = QStringLiteral("(mail=%s)");
    EXPECT_EQ(LookUpDigitalIDsByName(QStringLiteral("bob@example.org"), byMail).DigitalIDs.size(), 1);
    // The parentheses rule for Filter holds for NameFilter too.
    byMail.NameFilter = QStringLiteral("cn=%s");
    EXPECT_THROW(CheckDirectorySettings(byMail), EZelUserError);
}
