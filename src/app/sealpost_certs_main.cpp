// sealpost-certs: lists, imports, exports, deletes and creates Digital IDs in the user's
// certificate stores, and sets their trust.

#include "SealpostDigitalIDFiles.h"
#include "ZelCapi.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelProgramResources.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SCertsUsage,
                   "Usage: sealpost-certs COMMAND ...\n"
                   "  list [STORE]                         list a store (default: MY and AddressBook)\n"
                   "  import FILE [--store S] [--password-file F]\n"
                   "                                       import PKCS#12, PEM or DER; into MY with a\n"
                   "                                       private key, else into AddressBook\n"
                   "  export THUMBPRINT [--store S]        print a certificate as PEM\n"
                   "  delete THUMBPRINT --store S          delete a certificate from a store\n"
                   "  create-self-signed --email A [--name N] [--days D]\n"
                   "                                       create a Digital ID (RSA 3072, SHA-256) in MY\n"
                   "  trust THUMBPRINT always|never|inherit\n"
                   "Stores: MY, AddressBook, TrustedPeople, Disallowed, Root, CA.\n");
ZEL_RESOURCESTRING(SCertsError, "sealpost-certs: %s");
ZEL_RESOURCESTRING(SCertsUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(SCertsBadArguments, "wrong arguments for \"%s\"");
ZEL_RESOURCESTRING(SCertsCannotRead, "cannot read the file %s");
ZEL_RESOURCESTRING(SCertsNotCertificate, "the file %s holds no certificate (PKCS#12, PEM or DER expected)");
ZEL_RESOURCESTRING(SCertsWrongPassword, "wrong password for %s");
ZEL_RESOURCESTRING(SCertsNoPassword,
                   "the file %s needs a password: give --password-file or run on a terminal");
ZEL_RESOURCESTRING(SCertsPkcs12Failed,
                   "cannot read %s: it may use an obsolete encryption; export it again with a current tool");
ZEL_RESOURCESTRING(SCertsKeyWithoutCert, "the private key in %s belongs to none of its certificates");
ZEL_RESOURCESTRING(SCertsPasswordPrompt, "Password for %s: ");
ZEL_RESOURCESTRING(SCertsImported, "Imported %s into %s");
ZEL_RESOURCESTRING(SCertsSkippedRoot,
                   "Not imported: root certificate %s (%s); import it with --store Root to trust it");
ZEL_RESOURCESTRING(SCertsUnknownThumbprint, "no certificate with thumbprint %s in %s");
ZEL_RESOURCESTRING(SCertsDeleted, "Deleted %s from %s");
ZEL_RESOURCESTRING(SCertsBadDays, "the number of days must be between 1 and 36500");
ZEL_RESOURCESTRING(SCertsCreated, "Created %s for %s in MY (trusted: Always trust)");
ZEL_RESOURCESTRING(SCertsTrustSet, "%s: %s");
ZEL_RESOURCESTRING(SCertsListHeader, "Thumbprint\tE-mail\tIssuer\tValid to\tTrusted");
ZEL_RESOURCESTRING(SCertsStoreHeader, "[%s]");
ZEL_RESOURCESTRING(SCertsAllStores, "all stores");

struct UsageError {
    QString Message;
};

class TCertsError : public Exception {
public:
    using Exception::Exception;
};

QTextStream& Out() {
    static QTextStream out(stdout);
    return out;
}

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

// Options "--name value"; the rest are positional.
struct TArgs {
    QStringList Positional;
    QHash<QString, QString> Options;
};

TArgs ParseArgs(const QStringList& args, const QString& command, const QStringList& known) {
    TArgs result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg.startsWith(QLatin1String("--"))) {
            if (!known.contains(arg) || i + 1 >= args.size())
                throw UsageError{Format(SCertsBadArguments, {command})};
            result.Options.insert(arg, args[++i]);
        } else {
            result.Positional << arg;
        }
    }
    return result;
}

QString DateText(TDateTime value) {
    return DateTimeToQt(value).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void ListStore(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    TCapiCertificates& certificates = store.Certificates();
    Out() << Format(SCertsStoreHeader, {store.Name()}) << '\n' << SCertsListHeader.Text() << '\n';
    for (int i = 1; i <= certificates.Count(); ++i) {
        const TCapiCertificatePtr cert = certificates.Item(i);
        const TDigitalID id(store.Name(), cert);
        Out() << id.Thumbprint << '\t' << id.EmailAddress << '\t' << id.Issuer << '\t' << DateText(id.ValidTo)
              << '\t' << id.GetTrustedText() << '\n';
    }
    Out().flush();
}

QByteArray ReadPasswordFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw TCertsError(Format(SCertsCannotRead, {fileName}));
    QByteArray password = file.readAll();
    const qsizetype newline = password.indexOf('\n');
    if (newline >= 0)
        password.truncate(newline);
    if (password.endsWith('\r'))
        password.chop(1);
    return password;
}

QByteArray PromptPassword(const QString& fileName) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        throw TCertsError(Format(SCertsNoPassword, {fileName}));
    std::fputs(Format(SCertsPasswordPrompt, {fileName}).toLocal8Bit().constData(), tty);
    std::fflush(tty);
    termios old{};
    const bool isTerminal = tcgetattr(fileno(tty), &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    char buffer[1024] = {};
    const bool ok = std::fgets(buffer, sizeof buffer, tty) != nullptr;
    if (isTerminal)
        tcsetattr(fileno(tty), TCSAFLUSH, &old);
    std::fputs("\n", tty);
    std::fclose(tty);
    QByteArray password(buffer);
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!ok)
        throw TCertsError(Format(SCertsNoPassword, {fileName}));
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return password;
}

struct TParsedFile {
    QList<TCapiCertificatePtr> Certificates; // the one with the key first
    EVP_PKEY* Key = nullptr;
    ~TParsedFile() { EVP_PKEY_free(Key); }
};

struct TPasswordSource {
    QString File;
    QString PasswordFile;
    QByteArray Get() const {
        return PasswordFile.isEmpty() ? PromptPassword(File) : ReadPasswordFile(PasswordFile);
    }
};

int PemPassword(char* buffer, int size, int, void* user) {
    const auto* source = static_cast<const TPasswordSource*>(user);
    QByteArray password = source->Get();
    const int n = int(qMin<qsizetype>(password.size(), size));
    memcpy(buffer, password.constData(), size_t(n));
    OPENSSL_cleanse(password.data(), size_t(password.size()));
    return n;
}

bool ParsePkcs12(const QByteArray& bytes, const TPasswordSource& source, TParsedFile& parsed) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
    if (!p12)
        return false;
    struct Free {
        PKCS12* P;
        ~Free() { PKCS12_free(P); }
    } freeP12{p12};
    QByteArray password = source.Get();
    const char* pass = password.constData();
    if (!PKCS12_verify_mac(p12, pass, int(password.size()))) {
        if (!(password.isEmpty() && PKCS12_verify_mac(p12, nullptr, 0)))
            throw TCertsError(Format(SCertsWrongPassword, {source.File}));
        pass = nullptr;
    }
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    EVP_PKEY* key = nullptr;
    const bool ok = PKCS12_parse(p12, pass, &key, &cert, &ca) == 1;
    OPENSSL_cleanse(password.data(), size_t(password.size()));
    if (!ok)
        throw TCertsError(Format(SCertsPkcs12Failed, {source.File}));
    parsed.Key = key;
    if (cert) {
        parsed.Certificates << std::make_shared<TCapiCertificate>(cert, key);
        X509_free(cert);
    }
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        parsed.Certificates << std::make_shared<TCapiCertificate>(sk_X509_value(ca, i));
    sk_X509_pop_free(ca, X509_free);
    return true;
}

void ParseFile(const QString& fileName, const TPasswordSource& source, TParsedFile& parsed) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw TCertsError(Format(SCertsCannotRead, {fileName}));
    const QByteArray bytes = file.readAll();
    if (ParsePkcs12(bytes, source, parsed))
        return;
    if (bytes.contains("-----BEGIN")) {
        {
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                parsed.Certificates << std::make_shared<TCapiCertificate>(cert);
                X509_free(cert);
            }
            BIO_free(bio);
        }
        if (bytes.contains("PRIVATE KEY-----")) {
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            parsed.Key =
                PEM_read_bio_PrivateKey(bio, nullptr, PemPassword, const_cast<TPasswordSource*>(&source));
            BIO_free(bio);
            if (!parsed.Key)
                throw TCertsError(Format(SCertsWrongPassword, {fileName}));
        }
        ERR_clear_error();
    } else {
        try {
            parsed.Certificates << TCapiCertificate::FromEncoded(bytes);
        } catch (const EOleSysError&) {
        }
    }
    if (parsed.Certificates.isEmpty())
        throw TCertsError(Format(SCertsNotCertificate, {fileName}));
    if (parsed.Key) {
        // The certificate the key belongs to goes first, and carries the key.
        qsizetype owner = -1;
        for (qsizetype i = 0; i < parsed.Certificates.size() && owner < 0; ++i)
            if (X509_check_private_key(parsed.Certificates[i]->Handle(), parsed.Key) == 1)
                owner = i;
        ERR_clear_error();
        if (owner < 0)
            throw TCertsError(Format(SCertsKeyWithoutCert, {fileName}));
        const TCapiCertificatePtr withKey =
            std::make_shared<TCapiCertificate>(parsed.Certificates[owner]->Handle(), parsed.Key);
        parsed.Certificates.removeAt(owner);
        parsed.Certificates.prepend(withKey);
    }
}

bool IsCa(const TCapiCertificatePtr& cert) {
    return X509_check_ca(cert->Handle()) > 0;
}
bool IsSelfSigned(const TCapiCertificatePtr& cert) {
    return X509_self_signed(cert->Handle(), 0) == 1;
}

int Import(const TArgs& args) {
    if (args.Positional.size() != 1)
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("import")})};
    TPasswordSource source{args.Positional[0], args.Options.value(QStringLiteral("--password-file"))};
    TParsedFile parsed;
    ParseFile(source.File, source, parsed);
    const QString forced = args.Options.value(QStringLiteral("--store"));
    if (!forced.isEmpty())
        CapiCanonicalStoreName(forced);

    // Plan every addition first, so a failure leaves nothing half-imported.
    struct TPlan {
        QString Store;
        TCapiCertificatePtr Cert;
    };
    QList<TPlan> plan;
    for (qsizetype i = 0; i < parsed.Certificates.size(); ++i) {
        const TCapiCertificatePtr& cert = parsed.Certificates[i];
        const bool isOwn = i == 0 && cert->HasPrivateKey();
        if (parsed.Key && !isOwn) {
            // The chain that came with a Digital ID: intermediates serve validation; a root is
            // a trust decision left to the user.
            if (IsSelfSigned(cert)) {
                Err() << Format(SCertsSkippedRoot,
                                {cert->Thumbprint(), cert->GetInfo(ZelCapi::InfoSubjectSimpleName)})
                      << '\n';
                continue;
            }
            plan << TPlan{IsCa(cert) ? StoreCA : (forced.isEmpty() ? StoreAddressBook : forced), cert};
            continue;
        }
        plan << TPlan{
            !forced.isEmpty() ? CapiCanonicalStoreName(forced) : (isOwn ? StoreMy : StoreAddressBook), cert};
    }
    QList<TPlan> added;
    try {
        for (const TPlan& step : plan) {
            TCapiCertificatePtr existing;
            FindCertificate(step.Store, step.Cert->Thumbprint(), existing);
            AddCertificateToStore(step.Store, step.Cert);
            if (!existing)
                added << step;
        }
    } catch (...) {
        for (const TPlan& step : added) {
            try {
                RemoveCertificateFromStore(step.Store, step.Cert->Thumbprint());
            } catch (const Exception&) {
            }
        }
        throw;
    }
    for (const TPlan& step : plan)
        Out() << Format(SCertsImported, {step.Cert->Thumbprint(), CapiCanonicalStoreName(step.Store)})
              << '\n';
    return 0;
}

const QStringList& SearchStores() {
    static const QStringList stores{StoreMy,         StoreAddressBook, StoreTrustedPeople,
                                    StoreDisallowed, StoreCA,          StoreRoot};
    return stores;
}

// The certificate and the store it was found in.
TCapiCertificatePtr FindIn(const QString& thumbprint, const QString& storeName, QString& foundIn) {
    const QStringList stores = storeName.isEmpty() ? SearchStores() : QStringList{storeName};
    for (const QString& store : stores) {
        TCapiCertificatePtr cert;
        FindCertificate(store, thumbprint, cert);
        if (cert) {
            foundIn = CapiCanonicalStoreName(store);
            return cert;
        }
    }
    throw TCertsError(Format(SCertsUnknownThumbprint,
                             {thumbprint, storeName.isEmpty() ? SCertsAllStores.Text() : storeName}));
}

int Export(const TArgs& args) {
    if (args.Positional.size() != 1)
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("export")})};
    QString foundIn;
    const TCapiCertificatePtr cert =
        FindIn(args.Positional[0], args.Options.value(QStringLiteral("--store")), foundIn);
    Out() << QString::fromLatin1(cert->ToPem());
    return 0;
}

int Delete(const TArgs& args) {
    const QString store = args.Options.value(QStringLiteral("--store"));
    if (args.Positional.size() != 1 || store.isEmpty())
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("delete")})};
    QString foundIn;
    const TCapiCertificatePtr cert = FindIn(args.Positional[0], store, foundIn);
    RemoveCertificateFromStore(foundIn, cert->Thumbprint());
    Out() << Format(SCertsDeleted, {cert->Thumbprint(), foundIn}) << '\n';
    return 0;
}

int CreateSelfSigned(const TArgs& args) {
    const QString email = args.Options.value(QStringLiteral("--email"));
    if (!args.Positional.isEmpty() || email.isEmpty())
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("create-self-signed")})};
    bool ok = true;
    const int days = args.Options.value(QStringLiteral("--days"), QStringLiteral("1095")).toInt(&ok);
    if (!ok)
        throw TCertsError(SCertsBadDays.Text());
    // The same Digital ID the Your Digital ID dialog creates, marked "Always trust" since no
    // issuer vouches for it.
    const QString thumbprint =
        CreatePersonalDigitalID(email, args.Options.value(QStringLiteral("--name"), email), days);
    Out() << Format(SCertsCreated, {thumbprint, email}) << '\n';
    return 0;
}

int Trust(const TArgs& args) {
    if (args.Positional.size() != 2)
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("trust")})};
    const QString word = args.Positional[1].toLower();
    const int mode = word == QLatin1String("always")    ? tmAlwaysTrust
                     : word == QLatin1String("never")   ? tmNeverTrust
                     : word == QLatin1String("inherit") ? tmInheritFromIssuer
                                                        : -1;
    if (mode < 0)
        throw UsageError{Format(SCertsBadArguments, {QStringLiteral("trust")})};
    QString foundIn;
    TCapiCertificatePtr cert;
    for (const QString& store : {StoreAddressBook, StoreMy}) {
        FindCertificate(store, args.Positional[0], cert);
        if (cert) {
            foundIn = store;
            break;
        }
    }
    if (!cert)
        throw TCertsError(Format(SCertsUnknownThumbprint,
                                 {args.Positional[0], StoreAddressBook + QStringLiteral(", ") + StoreMy}));
    const TDigitalID id(foundIn, cert);
    id.SetTrustMode(mode);
    Out() << Format(SCertsTrustSet, {id.Thumbprint, id.GetTrustedText()}) << '\n';
    return 0;
}

int Run(const QStringList& argv) {
    if (argv.isEmpty() || argv[0] == QLatin1String("--help") || argv[0] == QLatin1String("-h")) {
        Out() << SCertsUsage.Text();
        return argv.isEmpty() ? 2 : 0;
    }
    const QString command = argv[0];
    const QStringList rest = argv.mid(1);
    if (command == QLatin1String("list")) {
        const TArgs args = ParseArgs(rest, command, {});
        if (args.Positional.size() > 1)
            throw UsageError{Format(SCertsBadArguments, {command})};
        const QStringList stores =
            args.Positional.isEmpty() ? QStringList{StoreMy, StoreAddressBook} : args.Positional;
        for (const QString& store : stores)
            ListStore(store);
        return 0;
    }
    if (command == QLatin1String("import"))
        return Import(
            ParseArgs(rest, command, {QStringLiteral("--store"), QStringLiteral("--password-file")}));
    if (command == QLatin1String("export"))
        return Export(ParseArgs(rest, command, {QStringLiteral("--store")}));
    if (command == QLatin1String("delete"))
        return Delete(ParseArgs(rest, command, {QStringLiteral("--store")}));
    if (command == QLatin1String("create-self-signed"))
        return CreateSelfSigned(ParseArgs(
            rest, command, {QStringLiteral("--email"), QStringLiteral("--name"), QStringLiteral("--days")}));
    if (command == QLatin1String("trust"))
        return Trust(ParseArgs(rest, command, {}));
    throw UsageError{Format(SCertsUnknownCommand, {command})};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sealpost-certs"));
    InstallProgramResources();
    int result = 1;
    try {
        result = Run(QCoreApplication::arguments().mid(1));
    } catch (const UsageError& e) {
        Err() << Format(SCertsError, {e.Message}) << '\n' << SCertsUsage.Text();
        result = 2;
    } catch (const Exception& e) {
        Err() << Format(SCertsError, {e.Message()}) << '\n';
        result = 1;
    }
    Out().flush();
    Err().flush();
    return result;
}
