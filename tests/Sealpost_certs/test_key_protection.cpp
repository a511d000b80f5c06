// Private keys of "MY" at rest: encrypted under the user's passphrase, asked through the
// request interface, kept for the run, remembered in the Secret Service on request.

#include "CertsFixture.h"
#include "SealpostDialogRequests.h"
#include "SealpostDigitalIDFiles.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostPassphraseFrm.h"
#include "SealpostTestRequests.h"
#include "ZelCapiKeys.h"
#include "ZelModalTestScript.h"
#include "ZelSecretService.h"
#include "ZelTestKeyring.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>

#include <openssl/evp.h>

#include <sys/stat.h>

namespace {

QString KeyFileOf(const QString& thumbprint) {
    return CapiStoreFolder(StoreMy) + u'/' + thumbprint + QStringLiteral(".key");
}

TSealpostTestRequests::TStep Give(const QByteArray& passphrase, const QByteArray& confirmation) {
    return [=](TSealpostRequest& request) {
        auto& asked = request.As<TKeyPassphraseRequest>();
        asked.Passphrase = TCapiSecret(passphrase.constData(), size_t(passphrase.size()));
        asked.Confirmation = TCapiSecret(confirmation.constData(), size_t(confirmation.size()));
        asked.Given = true;
    };
}

TSealpostTestRequests::TStep Give(const QByteArray& passphrase) {
    return Give(passphrase, passphrase);
}

// Checks what kind of passphrase request came, then answers it.
TSealpostTestRequests::TStep Expecting(bool newPassphrase, bool retry, TSealpostTestRequests::TStep answer) {
    return [=](TSealpostRequest& request) {
        const auto& asked = request.As<TKeyPassphraseRequest>();
        EXPECT_EQ(asked.NewPassphrase, newPassphrase) << asked.Text.toStdString();
        EXPECT_EQ(asked.Retry, retry) << asked.Text.toStdString();
        if (answer)
            answer(request);
    };
}

TProcessResult Certs(const QStringList& args) {
    // Without a controlling terminal: nothing can be typed, so nothing waits for it.
    return RunProcess(QStringLiteral("setsid"),
                      QStringList{QStringLiteral("-w"), BuiltProgram("sealpost-certs")} + args);
}

std::string Describe(const TProcessResult& r) {
    return ("exit " + QByteArray::number(r.ExitCode) + "\nout: " + r.Out + "\nerr: " + r.Err).toStdString();
}

QString PassphraseFile(const QString& name, const QByteArray& line, QFile::Permissions permissions) {
    const QString file = TestProfileDir() + u'/' + name;
    QFile::remove(file);
    WriteTestFile(file, line + '\n');
    QFile::setPermissions(file, permissions);
    return file;
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

bool SameKey(EVP_PKEY* a, EVP_PKEY* b) {
    return a && b && EVP_PKEY_eq(a, b) == 1;
}

class KeyProtectionTest : public CertsTest {
protected:
    void SetUp() override {
        CertsTest::SetUp();
        Dir = MakeTestDir(QStringLiteral("keys"));
        Me = Pki->User(QStringLiteral("Me"), QStringLiteral("me@example.org"));
    }

    // Adds my Digital ID to "MY" with its key under `passphrase`, in a run of its own.
    void AddProtected(const QByteArray& passphrase) {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, Give(passphrase));
        AddCertificateToStore(StoreMy, Capi(Me, true));
    }

    TCapiCertificatePtr Mine() const {
        TCapiCertificatePtr cert;
        FindCertificate(StoreMy, Me->Thumbprint(), cert);
        return cert;
    }

    QString Dir;
    TTestCertPtr Me;
};

} // namespace

TEST_F(KeyProtectionTest, KeyIsWrittenAsScryptPbes2AndOpenSslDecryptsIt) {
    {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, [](TSealpostRequest& request) {
            EXPECT_TRUE(request.Text.contains("me@example.org")) << request.Text.toStdString();
            Expecting(true, false, Give("correct horse"))(request);
        });
        AddCertificateToStore(StoreMy, Capi(Me, true));
        // The passphrase just chosen serves for the rest of the run.
        ASSERT_TRUE(Mine());
        EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key()));
    }
    const QString keyFile = KeyFileOf(Me->Thumbprint());
    const QByteArray pem = ReadTestFile(keyFile);
    EXPECT_TRUE(pem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << pem.left(60).constData();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const TProcessResult parsed = RunProcess("openssl", {"asn1parse", "-in", keyFile});
    ASSERT_EQ(parsed.ExitCode, 0) << Describe(parsed);
    // PBES2 with scrypt (N = 2^14, r = 8, p = 1, a 16-byte salt) and AES-256-CBC.
    const QStringList lines = QString::fromLatin1(parsed.Out).split('\n');
    const auto has = [&](const QString& part) {
        return !lines.filter(part).isEmpty();
    };
    EXPECT_TRUE(has(":PBES2") && has(":scrypt") && has(":aes-256-cbc")) << parsed.Out.constData();
    const qsizetype at = lines.indexOf(lines.filter(":scrypt").value(0));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(lines.value(at + 2).contains("l=  16 prim: OCTET STRING")) << parsed.Out.constData();
    EXPECT_TRUE(lines.value(at + 3).endsWith("INTEGER           :4000")) << parsed.Out.constData();
    EXPECT_TRUE(lines.value(at + 4).endsWith("INTEGER           :08")) << parsed.Out.constData();
    EXPECT_TRUE(lines.value(at + 5).endsWith("INTEGER           :01")) << parsed.Out.constData();

    const QString right = PassphraseFile("right", "correct horse", OwnerOnly);
    const TProcessResult plain = RunProcess("openssl", {"pkcs8", "-in", keyFile, "-passin", "file:" + right});
    ASSERT_EQ(plain.ExitCode, 0) << Describe(plain);
    EXPECT_EQ(plain.Out, Me->KeyPem());
    const QString wrong = PassphraseFile("wrong", "battery staple", OwnerOnly);
    EXPECT_NE(RunProcess("openssl", {"pkcs8", "-in", keyFile, "-passin", "file:" + wrong}).ExitCode, 0);
}

// The key was protected before new passphrases had to be long: its short passphrase still opens it.
TEST_F(KeyProtectionTest, WrongPassphraseIsAskedAgainAndTheRightOneServesTheWholeRun) {
    AddProtected("s3cret phrase");
    const QString keyFile = KeyFileOf(Me->Thumbprint());
    WriteTestFile(keyFile, CapiEncryptKeyPem(Me->Key(), TCapiSecret("s3cret", 6)));
    ::chmod(QFile::encodeName(keyFile).constData(), 0600);
    TSealpostKeyPassphrases run;
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::KeyPassphrase, Expecting(false, false, Give("wrong")))
        .Expect(TSealpostRequestKind::KeyPassphrase, Expecting(false, true, Give("s3cret")));
    const TCapiCertificatePtr mine = Mine();
    ASSERT_TRUE(mine && mine->HasPrivateKey() && mine->IsKeyProtected());
    EXPECT_TRUE(SameKey(mine->PrivateKey(), Me->Key()));
    EXPECT_TRUE(requests.Done());
    // Read again (every operation reads the store anew): opened without asking.
    EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key()));
    EXPECT_EQ(requests.Asked.size(), 2);
}

TEST_F(KeyProtectionTest, WrongPassphrasesAreAskedABoundedNumberOfTimesThenTheKeyStaysLocked) {
    AddProtected("s3cret phrase");
    TSealpostKeyPassphrases run;
    TSealpostTestRequests requests;
    for (int i = 0; i < TSealpostKeyPassphrases::MaxAttempts; ++i)
        requests.Expect(TSealpostRequestKind::KeyPassphrase, Give("nope"));
    try {
        Mine()->PrivateKey();
        ADD_FAILURE() << "the key opened";
    } catch (const EZelUserError& e) {
        EXPECT_TRUE(e.Message().contains("is not correct")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("me@example.org")) << e.Message().toStdString();
    }
    // Without anyone to ask, a protected key cannot be opened.
    ICapiKeyPassphrases* previous = CapiSetKeyPassphrases(nullptr);
    try {
        Mine()->PrivateKey();
        ADD_FAILURE() << "the key opened";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), ZelCapi::ResultKeyLocked);
    }
    CapiSetKeyPassphrases(previous);
}

// Characters, not bytes, are counted; the first problem is named.
TEST(NewPassphraseRule, FirstProblemOfAPassphraseAndItsConfirmation) {
    const struct {
        QString Passphrase, Confirmation;
        TNewPassphraseProblem Expected;
    } cases[] = {
        {"", "", TNewPassphraseProblem::Empty},
        {"", "whatever long", TNewPassphraseProblem::Empty},
        {"seven77", "seven77", TNewPassphraseProblem::TooShort},
        {"äöüäöüä", "äöüäöüä", TNewPassphraseProblem::TooShort}, // 7 characters, 14 bytes
        {"eight888", "", TNewPassphraseProblem::NotConfirmed},
        {"eight888", "eight889", TNewPassphraseProblem::Differ},
        {"eight888", "eight888", TNewPassphraseProblem::None},
        {"äöüäöüäö", "äöüäöüäö", TNewPassphraseProblem::None},
        {"😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀", TNewPassphraseProblem::None}, // surrogate pairs
        {"       ", "       ", TNewPassphraseProblem::TooShort},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckNewPassphrase(c.Passphrase, c.Confirmation), c.Expected) << c.Passphrase.toStdString();
        EXPECT_EQ(
            CheckNewPassphrase(TCapiSecret::FromText(c.Passphrase), TCapiSecret::FromText(c.Confirmation)),
            c.Expected)
            << c.Passphrase.toStdString();
        EXPECT_EQ(NewPassphraseProblemText(c.Expected).isEmpty(), c.Expected == TNewPassphraseProblem::None);
    }
    EXPECT_TRUE(NewPassphraseProblemText(TNewPassphraseProblem::TooShort).contains("at least 8 characters"));
    EXPECT_TRUE(NewPassphraseRuleText().contains("at least 8 characters"));
}

TEST_F(KeyProtectionTest, ANewPassphraseIsTypedTwiceAlikeLongEnoughAndNeverEmpty) {
    TSealpostKeyPassphrases run;
    TSealpostTestRequests requests;
    requests
        .Expect(TSealpostRequestKind::KeyPassphrase,
                Expecting(true, false, Give("one one one", "two two two")))
        .Expect(TSealpostRequestKind::KeyPassphrase, Expecting(true, true, Give("seven77")))
        .Expect(TSealpostRequestKind::KeyPassphrase, Expecting(true, true, Give("three three")));
    AddCertificateToStore(StoreMy, Capi(Me, true));
    // The rule is stated from the first question on; each question again says why.
    EXPECT_TRUE(requests.Texts.value(0).contains("at least 8 characters"))
        << requests.Texts.value(0).toStdString();
    EXPECT_TRUE(requests.Texts.value(1).startsWith("The two passphrases differ"))
        << requests.Texts.value(1).toStdString();
    EXPECT_TRUE(requests.Texts.value(2).startsWith("The passphrase is too short"))
        << requests.Texts.value(2).toStdString();
    const QByteArray pem = ReadTestFile(KeyFileOf(Me->Thumbprint()));
    EVP_PKEY* opened = CapiDecryptKeyPem(pem, TCapiSecret("three three", 11));
    EXPECT_TRUE(SameKey(opened, Me->Key()));
    EVP_PKEY_free(opened);
    EXPECT_EQ(CapiDecryptKeyPem(pem, TCapiSecret("seven77", 7)), nullptr);

    // Asked for three times without an acceptable answer: nothing is written.
    ClearCertStores();
    TSealpostTestRequests empty;
    for (int i = 0; i < TSealpostKeyPassphrases::MaxAttempts; ++i)
        empty.Expect(TSealpostRequestKind::KeyPassphrase, Give(""));
    EXPECT_THROW(AddCertificateToStore(StoreMy, Capi(Me, true)), EZelUserError);
    EXPECT_TRUE(empty.Texts.value(1).startsWith("A passphrase cannot be empty"))
        << empty.Texts.value(1).toStdString();
    EXPECT_FALSE(Mine());
}

// Declining the passphrase is the silent abort, and changes nothing: no Digital ID half-added,
// no key rewritten.
TEST_F(KeyProtectionTest, CancelLeavesEverythingAsItWas) {
    const QStringList before = QDir(CapiStoreFolder(StoreMy)).entryList(QDir::Files | QDir::Hidden);
    {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase);
        EXPECT_THROW(AddCertificateToStore(StoreMy, Capi(Me, true)), EAbort);
    }
    EXPECT_EQ(QDir(CapiStoreFolder(StoreMy)).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_FALSE(Mine());

    AddCertificateToStore(StoreMy, Capi(Me, true)); // nobody to ask: the key as it was, plain
    const QByteArray plain = ReadTestFile(KeyFileOf(Me->Thumbprint()));
    ASSERT_TRUE(plain.startsWith("-----BEGIN PRIVATE KEY-----"));
    {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase);
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
        EXPECT_THROW(my.ProtectKeys({Me->Thumbprint()}), EAbort);
    }
    EXPECT_EQ(ReadTestFile(KeyFileOf(Me->Thumbprint())), plain);

    ClearCertStores();
    AddProtected("s3cret phrase");
    TSealpostKeyPassphrases run;
    TSealpostTestRequests requests;
    requests.Expect(TSealpostRequestKind::KeyPassphrase);
    EXPECT_THROW(Mine()->PrivateKey(), EAbort);
}

// A key written before keys were protected is read without a question; protecting it replaces
// its file only once the encrypted key is on disk, so a rewrite that fails keeps the old key.
TEST_F(KeyProtectionTest, PlainKeysKeepWorkingAndAreProtectedWithoutRiskToThem) {
    AddCertificateToStore(StoreMy, Capi(Me, true)); // as keys were written before
    const QString keyFile = KeyFileOf(Me->Thumbprint());
    const QByteArray plain = ReadTestFile(keyFile);
    TSealpostKeyPassphrases run;
    TSealpostTestRequests requests;
    ASSERT_TRUE(Mine() && !Mine()->IsKeyProtected());
    EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key())); // no question asked

    // The rewrite fails half-way: files may not grow beyond a few bytes.
    const QStringList entries = QDir(CapiStoreFolder(StoreMy)).entryList(QDir::Files | QDir::Hidden);
    const int code = RunWithFileSizeLimit(64, [&] {
        struct TAnswer : ISealpostRequestHandler {
            void Answer(TSealpostRequest& request) override { Give("s3cret phrase")(request); }
        } answer;
        TSealpostRequestScope scope(answer);
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
        my.ProtectKeys({Me->Thumbprint()});
        return 0;
    });
    EXPECT_NE(code, 0);
    EXPECT_EQ(ReadTestFile(keyFile), plain);
    EXPECT_EQ(QDir(CapiStoreFolder(StoreMy)).entryList(QDir::Files | QDir::Hidden), entries);

    requests.Expect(TSealpostRequestKind::KeyPassphrase, Expecting(true, false, Give("s3cret phrase")));
    TCapiStore my;
    my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
    EXPECT_EQ(my.ProtectKeys({Me->Thumbprint()}), QStringList{Me->Thumbprint()});
    EXPECT_TRUE(ReadTestFile(keyFile).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    EXPECT_TRUE(Mine()->IsKeyProtected());
    EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key()));     // the passphrase is kept for the run
    EXPECT_TRUE(my.ProtectKeys({Me->Thumbprint()}).isEmpty()); // protected already: left alone
}

TEST_F(KeyProtectionTest, CertsProtectReadsThePassphraseFromAFileOnlyYouMayRead) {
    AddCertificateToStore(StoreMy, Capi(Me, true));
    const QString keyFile = KeyFileOf(Me->Thumbprint());
    const QByteArray plain = ReadTestFile(keyFile);

    // Others may neither read the file nor write a passphrase of their choosing into it.
    const QFile::Permissions refused[] = {OwnerOnly | QFile::ReadGroup, OwnerOnly | QFile::ReadOther,
                                          OwnerOnly | QFile::ReadGroup | QFile::ReadOther,
                                          OwnerOnly | QFile::WriteOther, OwnerOnly | QFile::WriteGroup};
    for (const QFile::Permissions permissions : refused) {
        const QString file = PassphraseFile("open", "s3cret phrase", permissions);
        const TProcessResult r = Certs({"protect", "--passphrase-file", file});
        EXPECT_EQ(r.ExitCode, 1) << Describe(r);
        EXPECT_TRUE(r.Err.contains("may be read or changed by other users")) << Describe(r);
        EXPECT_EQ(ReadTestFile(keyFile), plain);
    }
    // A passphrase longer than is taken is refused, never cut short; an empty or short one says so.
    for (const auto& [line, why] :
         {std::pair<QByteArray, const char*>{QByteArray(5000, 'p'), "longer than 4096"},
          {QByteArray(), "cannot be empty"},
          {"seven77", "too short: it needs at least 8 characters"}}) {
        const TProcessResult r =
            Certs({"protect", "--passphrase-file", PassphraseFile("odd", line, OwnerOnly)});
        EXPECT_EQ(r.ExitCode, 1) << Describe(r);
        EXPECT_TRUE(r.Err.contains(why)) << Describe(r);
        EXPECT_EQ(ReadTestFile(keyFile), plain);
    }
    // No file and no terminal: refused with the way out named.
    TProcessResult r = Certs({"protect"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("--passphrase-file")) << Describe(r);
    EXPECT_EQ(ReadTestFile(keyFile), plain);

    const QString right = PassphraseFile("right", "s3cret phrase", OwnerOnly);
    r = Certs({"protect", Me->Thumbprint().toLower(), "--passphrase-file", right});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Protected the private key of " + Me->Thumbprint().toLatin1())) << Describe(r);
    EXPECT_TRUE(ReadTestFile(keyFile).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    r = Certs({"protect", "--passphrase-file", right});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("protected already")) << Describe(r);

    // Opening the key: a wrong passphrase in the file fails at once, clearly; the right one serves.
    const QString wrong = PassphraseFile("wrong", "nope", OwnerOnly);
    const QString password = PassphraseFile("p12-password", "export pw", OwnerOnly);
    r = Certs({"export", Me->Thumbprint(), "--with-key", "--out", Dir + "/me.p12", "--password-file",
               password, "--passphrase-file", wrong});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Err.contains("is not correct")) << Describe(r);
    EXPECT_FALSE(QFile::exists(Dir + "/me.p12"));
    r = Certs({"export", Me->Thumbprint(), "--with-key", "--out", Dir + "/me.p12", "--password-file",
               password, "--passphrase-file", right});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);

    // Importing it again (after deleting it) asks for a new passphrase for the key.
    ASSERT_EQ(Certs({"delete", Me->Thumbprint(), "--store", "MY"}).ExitCode, 0);
    const QString other = PassphraseFile("other", "another one", OwnerOnly);
    r = Certs({"import", Dir + "/me.p12", "--password-file", password, "--passphrase-file", other});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const TProcessResult opened =
        RunProcess("openssl", {"pkcs8", "-in", keyFile, "-passin", "file:" + other});
    EXPECT_EQ(opened.ExitCode, 0) << Describe(opened);
    EXPECT_EQ(opened.Out, Me->KeyPem());

    // The passphrases are nowhere in the profile (stores, settings, logs) but in their own files.
    const TProcessResult grep = RunProcess(
        "grep", {"-rlF", "-e", "s3cret phrase", "-e", "another one", "-e", "export pw", "--exclude=right",
                 "--exclude=other", "--exclude=open", "--exclude=p12-password", TestProfileDir()});
    EXPECT_TRUE(grep.Out.isEmpty()) << Describe(grep);
}

// On a terminal the passphrase is typed without echo: a pseudo-terminal shows what the user
// would see.
TEST_F(KeyProtectionTest, CertsReadsThePassphraseFromTheTerminalWithoutEcho) {
    AddCertificateToStore(StoreMy, Capi(Me, true));
    // Answers each prompt that asks for a passphrase with the next line of its input.
    WriteTestFile(Dir + "/terminal.py", R"(import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
out, seen = b'', 0
def more(timeout):
    global out
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return False
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return False
    out += chunk
    return bool(chunk)
for answer in sys.stdin.read().splitlines():
    end = time.time() + 30
    while out.count(b'assphrase:') + out.count(b'again:') <= seen and time.time() < end:
        more(0.2)
    seen += 1
    time.sleep(0.2)
    os.write(fd, answer.encode() + b'\n')
while more(5):
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.WEXITSTATUS(status))
)");
    const TProcessResult r =
        RunProcess("python3", {Dir + "/terminal.py", BuiltProgram("sealpost-certs"), "protect"},
                   "typed-secret-91\ntyped-secret-91\n");
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(r.Out.contains("The same passphrase again:")) << Describe(r);
    EXPECT_TRUE(r.Out.contains("Protected the private key")) << Describe(r);
    EXPECT_FALSE(r.Out.contains("typed-secret")) << Describe(r);
    EVP_PKEY* opened =
        CapiDecryptKeyPem(ReadTestFile(KeyFileOf(Me->Thumbprint())), TCapiSecret("typed-secret-91", 15));
    EXPECT_TRUE(SameKey(opened, Me->Key()));
    EVP_PKEY_free(opened);
}

// The form the program answers with: a new passphrase is typed twice alike before OK can be
// pressed; the keyring box shows only where a keyring answers.
TEST_F(KeyProtectionTest, PassphraseFormAsksTwiceForANewPassphrase) {
    TKeyPassphraseRequest request(QStringLiteral("Choose a passphrase"), QStringLiteral("me@example.org"),
                                  true, false, false);
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostPassphraseForm"), [](QDialog& dialog) {
        auto& form = static_cast<TSealpostPassphraseForm&>(dialog);
        EXPECT_FALSE(form.ConfirmEdit->isHidden());
        EXPECT_TRUE(form.RememberBox->isHidden());
        EXPECT_FALSE(form.OKBtn->isEnabled());
        // While OK waits, the line under the fields says why.
        const struct {
            const char* Passphrase;
            const char* Confirmation;
            const char* Hint;
        } steps[] = {
            {"", "", ""},
            {"short", "", "at least 8 characters"},
            {"short", "short", "at least 8 characters"},
            {"pässphrase", "", "Type the passphrase again"},
            {"pässphrase", "passphrase", "differ"},
        };
        for (const auto& step : steps) {
            form.PassphraseEdit->setText(QString::fromUtf8(step.Passphrase));
            form.ConfirmEdit->setText(QString::fromUtf8(step.Confirmation));
            EXPECT_FALSE(form.OKBtn->isEnabled()) << step.Passphrase << " / " << step.Confirmation;
            EXPECT_FALSE(form.HintLbl->isHidden());
            EXPECT_EQ(form.HintLbl->text().isEmpty(), !*step.Hint);
            EXPECT_TRUE(form.HintLbl->text().contains(QString::fromUtf8(step.Hint)))
                << form.HintLbl->text().toStdString();
        }
        form.ConfirmEdit->setText(QStringLiteral("pässphrase"));
        EXPECT_TRUE(form.OKBtn->isEnabled());
        EXPECT_TRUE(form.HintLbl->text().isEmpty());
        return ZelPressButton(dialog, QStringLiteral("OK"));
    });
    AnswerKeyPassphrase(request, false);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(request.Given);
    EXPECT_TRUE(request.Passphrase.Equals(TCapiSecret::FromText(QStringLiteral("pässphrase"))));
    EXPECT_TRUE(request.Confirmation.Equals(request.Passphrase));

    TKeyPassphraseRequest open(QStringLiteral("Enter"), QStringLiteral("me@example.org"), false, false, true);
    script.Expect(QStringLiteral("TSealpostPassphraseForm"), [](QDialog& dialog) {
        auto& form = static_cast<TSealpostPassphraseForm&>(dialog);
        EXPECT_TRUE(form.ConfirmEdit->isHidden());
        EXPECT_TRUE(form.HintLbl->isHidden());
        EXPECT_FALSE(form.RememberBox->isHidden());
        // An existing key's passphrase is taken as it is, however short.
        form.PassphraseEdit->setText(QStringLiteral("typed"));
        EXPECT_TRUE(form.OKBtn->isEnabled());
        form.RememberBox->setChecked(true);
        return ZelPressButton(dialog, QStringLiteral("Cancel"));
    });
    AnswerKeyPassphrase(open, false);
    EXPECT_FALSE(open.Given);
    EXPECT_FALSE(open.Remember);
    EXPECT_TRUE(open.Passphrase.IsEmpty());
}

// The program answers the request with its form: a Digital ID file brought in keeps its key
// under the passphrase typed twice there.
TEST_F(KeyProtectionTest, ImportedDigitalIDFileKeepsItsKeyUnderThePassphraseChosenInTheForm) {
    WriteTestFile(Dir + "/me.pem", Me->Pem() + Me->KeyPem());
    const QString password = PassphraseFile("p12", "file password", OwnerOnly);
    ASSERT_EQ(RunProcess("openssl", {"pkcs12", "-export", "-in", Dir + "/me.pem", "-out", Dir + "/me.p12",
                                     "-passout", "file:" + password})
                  .ExitCode,
              0);
    TSealpostKeyPassphrases run;
    TSealpostDialogRequestsScope dialogs;
    TZelTestModalScript script;
    script.Expect(QStringLiteral("TSealpostPassphraseForm"), [](QDialog& dialog) {
        auto& form = static_cast<TSealpostPassphraseForm&>(dialog);
        EXPECT_TRUE(form.MessageLbl->text().contains("me@example.org"));
        form.PassphraseEdit->setText(QStringLiteral("chosen one"));
        form.ConfirmEdit->setText(QStringLiteral("chosen one"));
        return ZelPressButton(dialog, QStringLiteral("OK"));
    });
    EXPECT_EQ(ImportDigitalIDFile(Dir + "/me.p12", "file password"), Me->Thumbprint());
    EXPECT_TRUE(script.Done());
    EVP_PKEY* opened =
        CapiDecryptKeyPem(ReadTestFile(KeyFileOf(Me->Thumbprint())), TCapiSecret("chosen one", 10));
    EXPECT_TRUE(SameKey(opened, Me->Key()));
    EVP_PKEY_free(opened);
}

TEST_F(KeyProtectionTest, TheSecretServiceRemembersThePassphraseOnRequest) {
    {
        // No Secret Service: no keyring box, and no error.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, [](TSealpostRequest& request) {
            EXPECT_FALSE(request.As<TKeyPassphraseRequest>().CanRemember);
            Give("s3cret phrase")(request);
            request.As<TKeyPassphraseRequest>().Remember = true;
        });
        AddCertificateToStore(StoreMy, Capi(Me, true));
    }
    TTestKeyring keyring;
    if (!keyring.Ready)
        GTEST_SKIP() << "gnome-keyring-daemon could not serve on a private session bus";
    {
        // Opened once, with "remember" ticked.
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, [](TSealpostRequest& request) {
            EXPECT_TRUE(request.As<TKeyPassphraseRequest>().CanRemember);
            Give("s3cret phrase")(request);
            request.As<TKeyPassphraseRequest>().Remember = true;
        });
        EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key()));
    }
    {
        // The next run finds it in the keyring and asks nothing.
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        EXPECT_TRUE(SameKey(Mine()->PrivateKey(), Me->Key()));
        EXPECT_TRUE(requests.Asked.isEmpty());
    }
    TCapiSecret stored;
    ASSERT_EQ(
        ZelSecretLookup("org.halvane.Sealpost.KeyPassphrase", {{"thumbprint", Me->Thumbprint()}}, stored),
        TZelSecretLookup::Found);
    EXPECT_TRUE(stored.Equals(TCapiSecret("s3cret phrase", 13)));
    // Not ticked: nothing is kept there.
    const TTestCertPtr other = Pki->User(QStringLiteral("Other"), QStringLiteral("other@example.org"));
    {
        TSealpostKeyPassphrases run;
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::KeyPassphrase, Give("different"));
        AddCertificateToStore(StoreMy, Capi(other, true));
    }
    EXPECT_EQ(
        ZelSecretLookup("org.halvane.Sealpost.KeyPassphrase", {{"thumbprint", other->Thumbprint()}}, stored),
        TZelSecretLookup::NotFound);

    // Removing the Digital ID from another store keeps what is remembered; deleting it from
    // "MY" takes the passphrase out of the keyring with the key.
    {
        TSealpostKeyPassphrases run;
        AddCertificateToStore(StoreAddressBook, Capi(Me, false));
        RemoveCertificateFromStore(StoreAddressBook, Me->Thumbprint());
        EXPECT_EQ(
            ZelSecretLookup("org.halvane.Sealpost.KeyPassphrase", {{"thumbprint", Me->Thumbprint()}}, stored),
            TZelSecretLookup::Found);
        RemoveCertificateFromStore(StoreMy, Me->Thumbprint());
    }
    EXPECT_EQ(
        ZelSecretLookup("org.halvane.Sealpost.KeyPassphrase", {{"thumbprint", Me->Thumbprint()}}, stored),
        TZelSecretLookup::NotFound);
}
