// sealpost-certs: lists, imports, exports, deletes and creates Digital IDs in the user's
// certificate stores, and sets their trust.

#include "SealpostAppNames.h"
#include "SealpostCliCommands.h"
#include "SealpostCliExit.h"
#include "SealpostCliRequests.h"
#include "SealpostCliStream.h"
#include "SealpostDigitalIDFiles.h"
#include "SealpostDirectory.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostTerminalPassphrase.h"
#include "ZelCapi.h"
#include "ZelCapiComUtils.h"
#include "ZelCapiWipe.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXCommandLine.h"
#include "ZelLXTerminal.h"
#include "ZelLXVersion.h"
#include "ZelProgramResources.h"
#include "ZelSecretService.h"
#include "ZelTrxResDll.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <termios.h>
#include <unistd.h>

namespace {

// Usage() joins this head, the short lines that Commands() attaches to each form of a command, and
// the tail. The long texts below are printed one at a time, for "help COMMAND" or "COMMAND
// --help".
ZEL_RESOURCESTRING(SCertsUsageHead, "Usage: sealpost-certs COMMAND ...\n");
ZEL_RESOURCESTRING(SCertsListLine, "list a store (default: MY and AddressBook)");
ZEL_RESOURCESTRING(SCertsImportLine, "import PKCS#12, PEM or DER; into MY with a\n"
                                     "private key, else into AddressBook");
ZEL_RESOURCESTRING(SCertsExportLine, "print a certificate as PEM, or write it to F");
ZEL_RESOURCESTRING(SCertsExportWithKeyLine, "write a Digital ID of MY with its private\n"
                                            "key and chain to F as PKCS#12");
ZEL_RESOURCESTRING(SCertsDeleteLine, "delete a certificate from a store");
ZEL_RESOURCESTRING(SCertsCreateLine, "create a Digital ID (RSA 3072, SHA-256) in MY");
ZEL_RESOURCESTRING(SCertsProtectLine, "encrypt the private keys of MY kept without a\n"
                                      "passphrase (all of them, or one)");
ZEL_RESOURCESTRING(SCertsLookupLine, "find the Digital IDs of an address in the\n"
                                     "organisation's directory (LDAP)");
ZEL_RESOURCESTRING(SCertsHelpLine, "describe a command");
ZEL_RESOURCESTRING(SCertsUsageTail,
                   "Stores: MY, AddressBook, TrustedPeople, Disallowed, Root, CA.\n"
                   "The private keys in MY are encrypted under your passphrase. It is asked for on the\n"
                   "terminal (without echo), or read from the first line of the file P given with\n"
                   "--passphrase-file, which only you may read; never from the command line.\n"
                   "Every command takes --help and --version; \"--\" ends the options.\n");
ZEL_RESOURCESTRING(SCertsListHelp, "Usage: sealpost-certs list [STORE] [--format=table|tsv]\n"
                                   "Lists the certificates of a store, or of MY and AddressBook.\n"
                                   "With --format=tsv: one tab-separated row per certificate (store,\n"
                                   "thumbprint, e-mail, issuer, valid to, trusted), without headings.\n"
                                   "Stores: MY, AddressBook, TrustedPeople, Disallowed, Root, CA.\n");
ZEL_RESOURCESTRING(SCertsImportHelp,
                   "Usage: sealpost-certs import FILE [--store S] [--password-file F] [--passphrase-file P]\n"
                   "Imports a PKCS#12, PEM or DER file. A Digital ID (a certificate with its private\n"
                   "key, which must carry an e-mail address) goes into MY, its private key encrypted\n"
                   "under a passphrase you choose (typed twice); the certificate authorities that came\n"
                   "with it go into CA; roots are left to you. Other certificates go into AddressBook,\n"
                   "or into the store S.\n"
                   "  --store S            the store for certificates without a private key\n"
                   "  --password-file F    read the file's password from the first line of F\n"
                   "                       (otherwise it is asked for on the terminal)\n"
                   "  --passphrase-file P  read the passphrase for the private key from the first\n"
                   "                       line of P, which only you may read\n");
ZEL_RESOURCESTRING(SCertsExportHelp,
                   "Usage: sealpost-certs export THUMBPRINT [--store S] [--out F]\n"
                   "       sealpost-certs export THUMBPRINT --with-key --out F [--password-file P]\n"
                   "                             [--passphrase-file K]\n"
                   "Prints a certificate as PEM, or writes it to the new file F. With --with-key,\n"
                   "writes your Digital ID from MY with its private key, and the certificate\n"
                   "authorities of CA it chains to, to the new file F as PKCS#12 (AES-256, only you\n"
                   "may read it), protected by a password asked for twice on the terminal.\n"
                   "  --store S            look only in the store S (otherwise in all)\n"
                   "  --out F              write to the new file F\n"
                   "  --with-key           export the Digital ID with its private key\n"
                   "  --password-file P    read the password from the first line of P\n"
                   "  --passphrase-file K  read the passphrase of your private key from the first\n"
                   "                       line of K, which only you may read\n");
ZEL_RESOURCESTRING(SCertsDeleteHelp,
                   "Usage: sealpost-certs delete THUMBPRINT --store S\n"
                   "Deletes a certificate from the store S. Deleting from AddressBook or MY also\n"
                   "deletes its trust (TrustedPeople, Disallowed) once it is in neither of them.\n");
ZEL_RESOURCESTRING(SCertsCreateHelp,
                   "Usage: sealpost-certs create-self-signed --email A [--name N] [--days D]\n"
                   "                                         [--passphrase-file P]\n"
                   "Creates a personal Digital ID (RSA 3072, SHA-256) for the address A in MY and\n"
                   "marks it \"Always trust\". Its private key is encrypted under a passphrase you\n"
                   "choose (typed twice).\n"
                   "  --name N             the name in the certificate (default: the address)\n"
                   "  --days D             valid for D days, 1 to 36500 (default: 1095)\n"
                   "  --passphrase-file P  read the passphrase from the first line of P, which only\n"
                   "                       you may read\n");
ZEL_RESOURCESTRING(SCertsProtectHelp,
                   "Usage: sealpost-certs protect [THUMBPRINT] [--passphrase-file P]\n"
                   "Encrypts the private keys of MY that are kept without a passphrase (written before\n"
                   "keys were protected), or the key of the Digital ID THUMBPRINT, under a passphrase\n"
                   "you choose (typed twice). Each key file is replaced only once its encrypted form is\n"
                   "on disk and has been read back, so an interrupted run never loses a key.\n"
                   "  --passphrase-file P  read the passphrase from the first line of P, which only\n"
                   "                       you may read\n");
ZEL_RESOURCESTRING(SCertsTrustHelp, "Usage: sealpost-certs trust THUMBPRINT always|never|inherit\n"
                                    "Sets the trust of a certificate in AddressBook or MY.\n");
ZEL_RESOURCESTRING(SCertsLookupHelp,
                   "Usage: sealpost-certs lookup ADDRESS [--directory URL] [--import]\n"
                   "Looks the address up in the organisation's directory (the server of Tools > Mail\n"
                   "Settings, Directory) and lists each Digital ID found there: thumbprint, e-mail,\n"
                   "issuer, valid to, and whether it is fit (it names the address, chains to a root you\n"
                   "trust and may encrypt) or why not.\n"
                   "  --directory URL  ask this server (ldap:// or ldaps://) instead of the set ones\n"
                   "  --import         add the fit Digital IDs to AddressBook\n"
                   "Exit code 0 when a fit Digital ID was found, 1 when none was or the lookup failed.\n");
ZEL_RESOURCESTRING(SCertsHelpHelp, "Usage: sealpost-certs help [COMMAND]\n"
                                   "Describes a command, or lists them all.\n");
ZEL_RESOURCESTRING(SCertsVersion, "sealpost-certs %s");
// Handed to CliRun() in main(); the other messages do not carry the program's name themselves.
ZEL_RESOURCESTRING(SCertsError, "sealpost-certs: %s");
ZEL_RESOURCESTRING(SCertsUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(SCertsMissingCommand, "missing COMMAND");
ZEL_RESOURCESTRING(SCertsMissingOption, "missing option \"%s\" for \"%s\"");
ZEL_RESOURCESTRING(SCertsBadTrust, "unknown trust \"%s\": always, never or inherit expected");
ZEL_RESOURCESTRING(SCertsCannotRead, "cannot read the file %s");
ZEL_RESOURCESTRING(SCertsNotCertificate, "the file %s holds no certificate (PKCS#12, PEM or DER expected)");
ZEL_RESOURCESTRING(SCertsWrongPassword, "wrong password for %s");
ZEL_RESOURCESTRING(SCertsNoPassword,
                   "the file %s needs a password: give --password-file or run on a terminal");
ZEL_RESOURCESTRING(SCertsKeyWithoutCert, "the private key in %s belongs to none of its certificates");
ZEL_RESOURCESTRING(SCertsDigitalIDGoesToMy,
                   "the file %s holds a Digital ID with its private key: it goes into MY, not into %s");
ZEL_RESOURCESTRING(SCertsPasswordPrompt, "Password for %s: ");
ZEL_RESOURCESTRING(SCertsNewPasswordPrompt, "New password for %s: ");
ZEL_RESOURCESTRING(SCertsRepeatPasswordPrompt, "The same password again: ");
ZEL_RESOURCESTRING(SCertsPasswordsDiffer, "the passwords differ; nothing was written");
ZEL_RESOURCESTRING(SCertsEmptyPassword, "the password for %s is empty; a Digital ID needs one");
ZEL_RESOURCESTRING(SCertsWithKeyNeedsOut, "\"--with-key\" needs \"--out F\"");
ZEL_RESOURCESTRING(SCertsOnlyMyHasKeys, "a Digital ID with its private key is kept in MY only, not in %s");
ZEL_RESOURCESTRING(SCertsNoPrivateKey, "the certificate %s in MY has no private key");
ZEL_RESOURCESTRING(SCertsExportFailed, "the Digital ID %s could not be written as PKCS#12");
ZEL_RESOURCESTRING(SCertsExported, "Exported %s to %s");
ZEL_RESOURCESTRING(SCertsImported, "Imported %s into %s");
ZEL_RESOURCESTRING(SCertsSkippedRoot,
                   "Not imported: root certificate %s (%s); import it with --store Root to trust it");
ZEL_RESOURCESTRING(SCertsSkippedOther,
                   "Not imported: certificate %s (%s); import it on its own to add it to a store");
ZEL_RESOURCESTRING(SCertsUnknownThumbprint, "no certificate with thumbprint %s in %s");
ZEL_RESOURCESTRING(SCertsDeleted, "Deleted %s from %s");
ZEL_RESOURCESTRING(SCertsBadDays, "the number of days must be between 1 and 36500");
ZEL_RESOURCESTRING(SCertsCreated, "Created %s for %s in MY (trusted: Always trust)");
ZEL_RESOURCESTRING(SCertsTrustSet, "%s: %s");
// The columns are in the order of the fields that ListStore() builds, so a change to one needs the
// same change in the other.
ZEL_RESOURCESTRING(SCertsListHeader, "Thumbprint\tE-mail\tIssuer\tValid to\tTrusted");
ZEL_RESOURCESTRING(SCertsStoreHeader, "[%s]");
ZEL_RESOURCESTRING(SCertsAllStores, "all stores");
ZEL_RESOURCESTRING(SCertsUnknownStore, "unknown store \"%s\"; the stores are %s");
ZEL_RESOURCESTRING(SCertsUnknownFormat, "unknown format \"%s\"; the formats are table and tsv");
ZEL_RESOURCESTRING(SCertsProtected, "Protected the private key of %s");
ZEL_RESOURCESTRING(SCertsAlreadyProtected, "The private key of %s is protected already");
ZEL_RESOURCESTRING(SCertsNothingToProtect, "Every private key in MY is protected already");
ZEL_RESOURCESTRING(SCertsCancelled, "cancelled");
// Same bond as above, here with the fields that Lookup() builds.
ZEL_RESOURCESTRING(SCertsLookupHeader, "Thumbprint\tE-mail\tIssuer\tValid to\tFit");
ZEL_RESOURCESTRING(SCertsLookupServer, "Directory %s:");
ZEL_RESOURCESTRING(SCertsLookupFit, "fit");
ZEL_RESOURCESTRING(SCertsLookupUnfit, "not fit: %s");
ZEL_RESOURCESTRING(SCertsLookupNothing, "the directory %s holds no Digital ID for %s");
ZEL_RESOURCESTRING(SCertsLookupNoneFit, "none of the Digital IDs the directory holds for %s is fit");
ZEL_RESOURCESTRING(SCertsLookupTruncated,
                   "The directory holds more than one lookup takes: only part of it is shown.");
ZEL_RESOURCESTRING(SCertsLookupUnreadable, "Left out: %d values that are no certificate.");
ZEL_RESOURCESTRING(SCertsLookupAlready, "%s is in AddressBook already");

// A command that was understood but could not be done. A mistake in the command line itself is an
// ECliUsageError instead, which can carry the help text of the command.
class TCertsError : public Exception {
public:
    using Exception::Exception;
};

TCliStream& Out() {
    return CliOut();
}

TCliStream& Err() {
    return CliErr();
}

QString DateText(TDateTime value) {
    return DateTimeToQt(value).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Rows of a store: under a heading with the store's name and the column names, or (`tsv`) as
// bare tab-separated rows that begin with the store's name. Names come from certificates, so
// every field is made safe for the terminal and cannot split its row.
void ListStore(const QString& storeName, bool tsv) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    TCapiCertificates& certificates = store.Certificates();
    // Headings are for people only. A tsv reader gets the store's name in each row instead, so the
    // rows of several stores can follow one another and still be told apart.
    if (!tsv)
        Out() << Format(SCertsStoreHeader, {store.Name()}) << '\n' << SCertsListHeader.Text() << '\n';
    // The collection counts from 1, so the last item is Count() itself.
    for (int i = 1; i <= certificates.Count(); ++i) {
        const TCapiCertificatePtr cert = certificates.Item(i);
        const TDigitalID id(store.Name(), cert);
        // Five fields in the order of SCertsListHeader; tsv puts the store's name in front and so
        // has six.
        QStringList fields{id.Thumbprint, id.EmailAddress, id.Issuer, DateText(id.ValidTo),
                           id.GetTrustedText()};
        if (tsv)
            fields.prepend(store.Name());
        // Cleaned before the join, so the tabs added by the join are the ones that separate the
        // columns.
        for (QString& field : fields)
            field = TerminalSafeField(field);
        Out() << fields.join(u'\t') << '\n';
    }
    Out().flush();
}

// The password of a file, from the first line of a file that only the user may read and
// change (as the passphrase file).
QByteArray ReadPasswordFile(const QString& fileName) {
    // The result is a plain copy that nothing here wipes. The callers hold it in an object whose
    // destructor does.
    const TCapiSecret password = ReadPassphraseFile(fileName);
    return QByteArray(password.Data(), qsizetype(password.Size()));
}

// Talks to the controlling terminal and not to standard input and output, so the prompt works
// while these are redirected, as in "export ... > cert.pem". The answer comes back without its
// line end, and the caller has to wipe it.
QByteArray PromptPassword(const QString& fileName, const ZelResString& prompt = SCertsPasswordPrompt) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    // There is no terminal to ask on, for example in a scheduled job. The message points to
    // --password-file as the way out.
    if (!tty)
        throw TCertsError(Format(SCertsNoPassword, {fileName}));
    std::fputs(Format(prompt, {fileName}).toLocal8Bit().constData(), tty);
    // The prompt has no line end, so it could otherwise stay in the buffer. C also requires a
    // flush between writing to and reading from the same stream.
    std::fflush(tty);
    termios old{};
    // The old settings are kept so that they can be put back. If they cannot be read, echo is left
    // alone in both places.
    const bool isTerminal = tcgetattr(fileno(tty), &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        // Only the echo goes. Line editing stays on, so Backspace works and the read ends at
        // Enter. TCSAFLUSH also drops what was typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    char buffer[1024] = {};
    // At most 1023 bytes are taken, which leaves room for the closing zero. The result is only
    // remembered here: the terminal has to be restored before an exception may leave.
    const bool ok = std::fgets(buffer, sizeof buffer, tty) != nullptr;
    if (isTerminal)
        tcsetattr(fileno(tty), TCSAFLUSH, &old);
    // The user's Enter was not echoed, so without this the next output would continue on the
    // prompt's line.
    std::fputs("\n", tty);
    std::fclose(tty);
    // The bytes are copied out first, then the stack buffer is wiped. This comes before the check
    // of ok, so it happens on a failed read too.
    QByteArray password(buffer);
    CapiSecureWipe(buffer, sizeof buffer);
    // End of input, such as Ctrl+D at the empty prompt, is treated like having no terminal. An
    // Enter alone is not a failure and gives an empty password.
    if (!ok)
        throw TCertsError(Format(SCertsNoPassword, {fileName}));
    // Removes line ends only: "abc \r\n" becomes "abc " with its space, since a space may belong
    // to the password.
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return password;
}

// Says where a password would come from without fetching it. Each call of Get() reads the file
// again or asks again, so call it once and keep the result.
struct TPasswordSource {
    QString File;
    QString PasswordFile;
    QByteArray Get() const {
        return PasswordFile.isEmpty() ? PromptPassword(File) : ReadPasswordFile(PasswordFile);
    }
};

// A PEM or DER file: its certificates and the private key, if any.
void ParseFile(const QString& fileName, const QByteArray& bytes, const TPasswordSource& source,
               TCertificateFileContents& parsed) {
    // The password goes in as a callback and not as a value, so that nobody is asked before the
    // reader wants one. The switch has no default, which lets the compiler point out a result that
    // is added later and not handled.
    switch (ReadCertificateFile(
        bytes, [&source] { return source.Get(); }, parsed)) {
    case TCertificateFileResult::Read:
        return;
    case TCertificateFileResult::NotCertificate:
        throw TCertsError(Format(SCertsNotCertificate, {fileName}));
    case TCertificateFileResult::WrongPassword:
        throw TCertsError(Format(SCertsWrongPassword, {fileName}));
    case TCertificateFileResult::KeyWithoutCertificate:
        throw TCertsError(Format(SCertsKeyWithoutCert, {fileName}));
    }
}

// The options every command takes.
const QCommandLineOption& HelpOption() {
    // Built on first use and shared: the program's own parser and the parser of each command in
    // Run() both take it.
    static const QCommandLineOption option(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    return option;
}
const QCommandLineOption& VersionOption() {
    static const QCommandLineOption option(QStringList{QStringLiteral("version"), QStringLiteral("v")});
    return option;
}
// The description stays empty because the help texts are written out in full as resource strings
// above.
QCommandLineOption ValueOption(const QString& name, const QString& valueName) {
    return QCommandLineOption(name, QString(), valueName);
}
// The commands only declare this option. Run() finds it by its name and passes the file on before
// the command starts, so the name here and the one in Run() must stay the same.
QCommandLineOption PassphraseFileOption() {
    return ValueOption(QStringLiteral("passphrase-file"), QStringLiteral("P"));
}

void ShowVersion() {
    Out() << Format(SCertsVersion, {FullVerToStr(1, GetFullVer(QCoreApplication::applicationFilePath()))})
          << '\n';
}

// What runs one command: its help, its options besides --help and --version, and what it does
// with the parsed command line.
struct TCommandRun {
    // Points to one of the strings above, which live as long as the program; nothing owns or frees
    // it.
    const ZelResString* Help;
    QList<QCommandLineOption> Options;
    // The return value becomes the result of Run(). Failures are reported by throwing and not by a
    // code, except in Lookup(), which also returns CliExitFailed.
    int (*Work)(const TZelCommandLine&);
};
using TCommand = TCliCommand<TCommandRun>;

// Refuses only a missing option, together with the help of the command; what the value may be is
// for the caller to judge.
QString RequiredValue(const TZelCommandLine& line, const TCommand& command, const QString& option) {
    const QString value = line.Value(option);
    if (!line.IsSet(option))
        throw ECliUsageError(Format(SCertsMissingOption, {QStringLiteral("--") + option, command.Name}),
                             command.Run.Help);
    return value;
}

// What was left out goes to the error stream and what was placed to the output, so a script that
// reads the output sees only certificates that are now in a store.
void ReportImport(const TCertificateImport& result) {
    for (const TCapiCertificatePtr& cert : result.LeftOut) {
        const QString name = TerminalSafe(cert->GetInfo(ZelCapi::InfoSubjectSimpleName));
        // Self-signed means a root here, which gets its own advice: trusting a root has to be
        // asked for with --store Root.
        const bool root = IsSelfSigned(cert);
        Err() << Format(root ? SCertsSkippedRoot : SCertsSkippedOther, {cert->Thumbprint(), name}) << '\n';
    }
    for (const auto& [store, cert] : result.Placed)
        Out() << Format(SCertsImported, {cert->Thumbprint(), store}) << '\n';
}

// Declared ahead because Import() uses it, while its definition needs SearchStores() further down.
QString KnownStore(const QString& name);

// Three ways through: PKCS#12 goes to ImportDigitalIDFromFile(), a PEM or DER file with a private
// key to ImportDigitalID(), and certificates alone to ImportCertificates(). Only the last uses the
// chosen store; the first two call intoMy() to refuse a store other than MY.
int Import(const TZelCommandLine& line) {
    const QString fileName = line.Positional({QStringLiteral("FILE")})[0];
    const QString forced = line.Value(QStringLiteral("store"));
    // Checked before the file is opened, so a misspelt store fails before a password is asked for.
    const QString store = KnownStore(forced.isEmpty() ? StoreAddressBook : forced);
    const TPasswordSource source{fileName, line.Value(QStringLiteral("password-file"))};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw TCertsError(Format(SCertsCannotRead, {fileName}));
    const QByteArray bytes = file.readAll();
    file.close();
    // Tests forced as well as store, because store is AddressBook when no option was given, and
    // that must not count as a wrong choice. "--store my" passes, since KnownStore() has turned it
    // into the spelling of StoreMy; "--store CA" throws.
    const auto intoMy = [&] {
        if (!forced.isEmpty() && store != StoreMy)
            throw TCertsError(Format(SCertsDigitalIDGoesToMy, {fileName, store}));
    };

    // A Digital ID takes the way the Your Digital ID dialog takes, with the same rules.
    if (IsPkcs12(bytes)) {
        // Comes before the password, so nobody types one for an import that is refused anyway.
        intoMy();
        QByteArray password = source.Get();
        // Wipes the password when the block is left, also by an exception from the import. It is
        // declared after the password it refers to, so it is destroyed first and the reference is
        // still good.
        struct TCleanse {
            QByteArray& Bytes;
            ~TCleanse() { CapiSecureWipe(Bytes); }
        } cleanse{password};
        ReportImport(ImportDigitalIDFromFile(fileName, password));
        return 0;
    }
    TCertificateFileContents parsed;
    ParseFile(fileName, bytes, source, parsed);
    if (parsed.HasKey) {
        intoMy();
        // The first certificate is taken as the one the key belongs to and the rest as its chain,
        // so this relies on the order in which ReadCertificateFile() fills the list. Only the bare
        // file name is passed along.
        ReportImport(ImportDigitalID(parsed.Certificates[0], parsed.Certificates.mid(1),
                                     QFileInfo(fileName).fileName()));
        return 0;
    }
    ReportImport(ImportCertificates(store, parsed.Certificates, QFileInfo(fileName).fileName()));
    return 0;
}

// Does two jobs: it is the list of store names accepted on the command line, and the order in
// which FindIn() searches. A certificate that is both in MY and in CA is therefore found in MY.
const QStringList& SearchStores() {
    static const QStringList stores{StoreMy,         StoreAddressBook, StoreTrustedPeople,
                                    StoreDisallowed, StoreCA,          StoreRoot};
    return stores;
}

// A store named on the command line, in its canonical spelling. Only the stores Sealpost uses
// are taken: a misspelt name must not list, search or create a store of its own.
QString KnownStore(const QString& name) {
    // Upper and lower case do not matter: a name typed as "addressbook" comes back as
    // StoreAddressBook. Callers can then compare the result directly with the Store constants.
    for (const QString& store : SearchStores())
        if (store.compare(name, Qt::CaseInsensitive) == 0)
            return store;
    throw ECliUsageError(Format(SCertsUnknownStore, {name, SearchStores().join(QStringLiteral(", "))}));
}

// The certificate and the store it was found in.
TCapiCertificatePtr FindIn(const QString& thumbprint, const QString& storeName, QString& foundIn) {
    // An empty name means that no store was given, and all known stores are searched in turn. A
    // given name is checked first, so a misspelt one is a usage error and not a failed search.
    const QStringList stores = storeName.isEmpty() ? SearchStores() : QStringList{KnownStore(storeName)};
    for (const QString& store : stores) {
        TCapiCertificatePtr cert;
        FindCertificate(store, thumbprint, cert);
        // The first match ends the search. foundIn is set only here; if nothing matches, the
        // function throws, so callers never get an empty certificate.
        if (cert) {
            foundIn = CapiCanonicalStoreName(store);
            return cert;
        }
    }
    throw TCertsError(Format(SCertsUnknownThumbprint,
                             {thumbprint, storeName.isEmpty() ? SCertsAllStores.Text() : storeName}));
}

int List(const TZelCommandLine& line) {
    // STORE may be left out, so the list can be empty and must be tested before given[0] is used.
    const QStringList given = line.Positional({QStringLiteral("STORE")}, 1);
    const QString format =
        line.IsSet(QStringLiteral("format")) ? line.Value(QStringLiteral("format")) : QStringLiteral("table");
    // Tested before the first store is opened, so a wrong format prints no rows. The comparison is
    // exact: "TSV" is refused.
    if (format != QLatin1String("table") && format != QLatin1String("tsv"))
        throw ECliUsageError(Format(SCertsUnknownFormat, {format}), &SCertsListHelp);
    const QStringList stores =
        given.isEmpty() ? QStringList{StoreMy, StoreAddressBook} : QStringList{KnownStore(given[0])};
    for (const QString& store : stores)
        ListStore(store, format == QLatin1String("tsv"));
    return 0;
}

// Bytes that are wiped when they go.
struct TSecret {
    QByteArray Bytes;
    ~TSecret() { CapiSecureWipe(Bytes); }
};

// The password of a new file: from the password file, or typed twice on the terminal.
void NewPassword(const QString& fileName, const QString& passwordFile, TSecret& password) {
    // A password from a file is read once. Typing it twice is there to catch a slip on a terminal
    // that shows no echo.
    if (!passwordFile.isEmpty()) {
        password.Bytes = ReadPasswordFile(passwordFile);
    } else {
        password.Bytes = PromptPassword(fileName, SCertsNewPasswordPrompt);
        // The repetition is a TSecret too, so it is wiped at the end of the block and also when
        // the difference throws.
        const TSecret again{PromptPassword(fileName, SCertsRepeatPasswordPrompt)};
        if (again.Bytes != password.Bytes)
            throw TCertsError(SCertsPasswordsDiffer.Text());
    }
    // Stands after both branches, so an empty first line in the file is refused just like an empty
    // answer.
    if (password.Bytes.isEmpty())
        throw TCertsError(Format(SCertsEmptyPassword, {fileName}));
}

// Everything that can be refused without the user is checked first: the output name, the store,
// the certificate and its key. Then the key is opened, then the new password is asked for, and the
// file is created last, so a failure on the way leaves no file behind.
int ExportDigitalID(const TZelCommandLine& line, const QString& thumbprint) {
    const QString outFile = line.Value(QStringLiteral("out"));
    if (!line.IsSet(QStringLiteral("out")))
        throw ECliUsageError(SCertsWithKeyNeedsOut.Text(), &SCertsExportHelp);
    const QString store = line.Value(QStringLiteral("store"));
    // "--store MY" is allowed though it changes nothing, because the search below looks in MY in
    // any case.
    if (!store.isEmpty() && KnownStore(store) != StoreMy)
        throw TCertsError(Format(SCertsOnlyMyHasKeys, {store}));
    TCapiCertificatePtr cert;
    FindCertificate(StoreMy, thumbprint, cert);
    if (!cert)
        throw TCertsError(Format(SCertsUnknownThumbprint, {thumbprint, StoreMy}));
    if (!cert->HasPrivateKey())
        throw TCertsError(Format(SCertsNoPrivateKey, {cert->Thumbprint()}));
    // A protected key is opened before the new file's password is asked for.
    cert->PrivateKey();
    TSecret password;
    NewPassword(outFile, line.Value(QStringLiteral("password-file")), password);
    // Only the user may read the file, and an existing file is never overwritten.
    const QByteArray p12 = DigitalIDAsPkcs12(cert, DigitalIDChainFromCA(cert), password.Bytes);
    // An empty result means that the encoding failed. It has to be caught before the next step,
    // which would otherwise create an empty file.
    if (p12.isEmpty())
        throw TCertsError(Format(SCertsExportFailed, {cert->Thumbprint()}));
    ZelCreateFileExclusive(outFile, p12, 0600);
    Out() << Format(SCertsExported, {cert->Thumbprint(), outFile}) << '\n';
    return 0;
}

int Export(const TZelCommandLine& line) {
    const QString thumbprint = line.Positional({QStringLiteral("THUMBPRINT")})[0];
    // Branches off before the search below, since a certificate found in another store would be of
    // no use here: only MY holds private keys.
    if (line.IsSet(QStringLiteral("with-key")))
        return ExportDigitalID(line, thumbprint);
    QString foundIn;
    const TCapiCertificatePtr cert = FindIn(thumbprint, line.Value(QStringLiteral("store")), foundIn);
    // The PEM text goes to one place only. With --out nothing is printed; without it the output is
    // the bare PEM text and can be redirected to a file. An existing file is not replaced.
    if (line.IsSet(QStringLiteral("out")))
        ZelCreateFileExclusive(line.Value(QStringLiteral("out")), cert->ToPem());
    else
        Out() << QString::fromLatin1(cert->ToPem());
    return 0;
}

// What the directory holds for an address; with --import, the fit Digital IDs go into
// AddressBook. Everything shown comes from the directory, so each field is made safe.
int Lookup(const TZelCommandLine& line) {
    const QString address = line.Positional({QStringLiteral("ADDRESS")})[0];
    TDirectorySettings settings = GetDirectorySettings();
    // Replaces the servers in this local copy for this one lookup; the other settings stay as
    // configured.
    if (line.IsSet(QStringLiteral("directory")))
        settings.Urls = {line.Value(QStringLiteral("directory"))};
    const TDirectoryLookup lookup = LookUpDigitalIDs(address, settings);
    // An empty answer ends here with its own message and exit code, before a heading is printed
    // over no rows.
    if (lookup.DigitalIDs.isEmpty()) {
        Err() << Format(SCertsLookupNothing, {lookup.Server, lookup.Address}) << '\n';
        return CliExitFailed;
    }
    Out() << Format(SCertsLookupServer, {lookup.Server}) << '\n' << SCertsLookupHeader.Text() << '\n';
    for (const TDirectoryDigitalID& id : lookup.DigitalIDs) {
        // In the order of SCertsLookupHeader. An unfit Digital ID is listed too, with the reason
        // in the last column, so the user sees why it cannot be used.
        QStringList fields{id.Thumbprint, id.EmailAddress, id.Issuer, DateText(id.ValidTo),
                           id.Fit ? SCertsLookupFit.Text() : Format(SCertsLookupUnfit, {id.UnfitReason})};
        for (QString& field : fields)
            field = TerminalSafeField(field);
        Out() << fields.join(u'\t') << '\n';
    }
    // The two remarks go to the error stream, so the output holds nothing but the server line, the
    // heading and the rows.
    if (lookup.Truncated)
        Err() << SCertsLookupTruncated.Text() << '\n';
    if (lookup.Unreadable > 0)
        Err() << Format(SCertsLookupUnreadable, {lookup.Unreadable}) << '\n';
    const QList<TDirectoryDigitalID> fit = lookup.FitDigitalIDs();
    // Decides the exit code before --import is looked at, so a script can use a plain lookup to
    // test whether there is a fit Digital ID. Three found and none fit still means failure.
    if (fit.isEmpty()) {
        Err() << Format(SCertsLookupNoneFit, {lookup.Address}) << '\n';
        return CliExitFailed;
    }
    if (!line.IsSet(QStringLiteral("import")))
        return CliExitDone;
    for (const TDirectoryDigitalID& id : fit) {
        // Being there already is reported and skipped, and the command still succeeds, so it can
        // be repeated without harm.
        if (id.InAddressBook) {
            Out() << Format(SCertsLookupAlready, {id.Thumbprint}) << '\n';
            continue;
        }
        Out() << Format(SCertsImported, {AddDigitalIDFromDirectory(id), StoreAddressBook}) << '\n';
    }
    return CliExitDone;
}

// Commands() needs the addresses of these functions, while some of them look themselves up through
// FindCommand() and so through Commands(). Declaring them first breaks the circle.
int Delete(const TZelCommandLine& line);
int CreateSelfSigned(const TZelCommandLine& line);
int Protect(const TZelCommandLine& line);
int Trust(const TZelCommandLine& line);
int Help(const TZelCommandLine& line);

// The one table behind the usage text, the search for a command and the parsing of its options.
// Each entry holds the name, the argument forms with their short lines, and the TCommandRun with
// help, options and function. A new command needs an entry here; an option that is missing from
// its entry is not declared to the parser, even if the function reads it. The list is built once
// and does not change, so pointers into it stay good.
const QList<TCommand>& Commands() {
    static const QList<TCommand> commands{
        {QStringLiteral("list"),
         {{QStringLiteral("[STORE]"), &SCertsListLine}},
         {&SCertsListHelp, {ValueOption(QStringLiteral("format"), QStringLiteral("F"))}, List}},
        {QStringLiteral("import"),
         {{QStringLiteral("FILE [--store S] [--password-file F] [--passphrase-file P]"), &SCertsImportLine}},
         {&SCertsImportHelp,
          {ValueOption(QStringLiteral("store"), QStringLiteral("S")),
           ValueOption(QStringLiteral("password-file"), QStringLiteral("F")), PassphraseFileOption()},
          Import}},
        {QStringLiteral("export"),
         {{QStringLiteral("THUMBPRINT [--store S] [--out F]"), &SCertsExportLine},
          {QStringLiteral("THUMBPRINT --with-key --out F [--password-file F] [--passphrase-file P]"),
           &SCertsExportWithKeyLine}},
         {&SCertsExportHelp,
          {ValueOption(QStringLiteral("store"), QStringLiteral("S")),
           ValueOption(QStringLiteral("out"), QStringLiteral("F")),
           QCommandLineOption(QStringLiteral("with-key")),
           ValueOption(QStringLiteral("password-file"), QStringLiteral("P")), PassphraseFileOption()},
          Export}},
        {QStringLiteral("delete"),
         {{QStringLiteral("THUMBPRINT --store S"), &SCertsDeleteLine}},
         {&SCertsDeleteHelp, {ValueOption(QStringLiteral("store"), QStringLiteral("S"))}, Delete}},
        {QStringLiteral("create-self-signed"),
         {{QStringLiteral("--email A [--name N] [--days D] [--passphrase-file P]"), &SCertsCreateLine}},
         {&SCertsCreateHelp,
          {ValueOption(QStringLiteral("email"), QStringLiteral("A")),
           ValueOption(QStringLiteral("name"), QStringLiteral("N")),
           ValueOption(QStringLiteral("days"), QStringLiteral("D")), PassphraseFileOption()},
          CreateSelfSigned}},
        {QStringLiteral("protect"),
         {{QStringLiteral("[THUMBPRINT] [--passphrase-file P]"), &SCertsProtectLine}},
         {&SCertsProtectHelp, {PassphraseFileOption()}, Protect}},
        {QStringLiteral("trust"),
         {{QStringLiteral("THUMBPRINT always|never|inherit"), nullptr}},
         {&SCertsTrustHelp, {}, Trust}},
        {QStringLiteral("lookup"),
         {{QStringLiteral("ADDRESS [--directory URL] [--import]"), &SCertsLookupLine}},
         {&SCertsLookupHelp,
          {ValueOption(QStringLiteral("directory"), QStringLiteral("URL")),
           QCommandLineOption(QStringLiteral("import"))},
          Lookup}},
        {QStringLiteral("help"),
         {{QStringLiteral("[COMMAND]"), &SCertsHelpLine}},
         {&SCertsHelpHelp, {}, Help}},
    };
    return commands;
}

// Serves "--help" without a command, "help" without an argument, and CliRun(), which gets the
// function itself.
QString Usage() {
    return SCertsUsageHead.Text() + CliUsageList(Commands(), 39) + SCertsUsageTail.Text();
}

// Gives null for an unknown name, which Run() and Help() check. Delete() and CreateSelfSigned()
// use the result directly because they pass their own names, so renaming an entry in the table
// means changing the name there too.
const TCommand* FindCommand(const QString& name) {
    return FindCliCommand(Commands(), name);
}

int Delete(const TZelCommandLine& line) {
    const QString thumbprint = line.Positional({QStringLiteral("THUMBPRINT")})[0];
    const QString store =
        RequiredValue(line, *FindCommand(QStringLiteral("delete")), QStringLiteral("store"));
    QString foundIn;
    const TCapiCertificatePtr cert = FindIn(thumbprint, store, foundIn);
    // Uses the thumbprint as the certificate gives it and not as it was typed. cert is still
    // needed below, after its entry in the store is gone.
    RemoveCertificateFromStore(foundIn, cert->Thumbprint());
    Out() << Format(SCertsDeleted, {cert->Thumbprint(), foundIn}) << '\n';
    // The trust decisions go with the last of the Digital ID's places, as they do when the main
    // window deletes an entry of the address book.
    if (foundIn != StoreAddressBook && foundIn != StoreMy)
        return 0;
    // One remaining place is enough to keep the trust decisions. With the certificate in both
    // AddressBook and MY, deleting it from AddressBook ends here, and a later deletion from MY
    // goes on to the loop below.
    for (const QString& holder : {StoreAddressBook, StoreMy}) {
        TCapiCertificatePtr still;
        FindCertificate(holder, cert->Thumbprint(), still);
        if (still)
            return 0;
    }
    for (const QString& trust : {StoreTrustedPeople, StoreDisallowed}) {
        TCapiCertificatePtr decision;
        FindCertificate(trust, cert->Thumbprint(), decision);
        // Usually at most one decision exists, and with inherited trust there may be none, so a
        // missing entry is passed over and is not an error.
        if (!decision)
            continue;
        RemoveCertificateFromStore(trust, cert->Thumbprint());
        Out() << Format(SCertsDeleted, {cert->Thumbprint(), trust}) << '\n';
    }
    return 0;
}

int CreateSelfSigned(const TZelCommandLine& line) {
    // The result is not used: the call is there to have the parser check that no positional
    // argument was given.
    line.Positional({});
    const QString email =
        RequiredValue(line, *FindCommand(QStringLiteral("create-self-signed")), QStringLiteral("email"));
    // Starts as true because toInt() runs only when --days is given. Text such as "abc", or a
    // number too large for an int, sets it to false; without the option the 1095 days stand.
    bool ok = true;
    const int days =
        line.IsSet(QStringLiteral("days")) ? line.Value(QStringLiteral("days")).toInt(&ok) : 1095;
    if (!ok)
        throw TCertsError(SCertsBadDays.Text());
    // The same Digital ID the Your Digital ID dialog creates, marked "Always trust" since no
    // issuer vouches for it.
    const QString name = line.IsSet(QStringLiteral("name")) ? line.Value(QStringLiteral("name")) : email;
    const QString thumbprint = CreatePersonalDigitalID(email, name, days);
    Out() << Format(SCertsCreated, {thumbprint, email}) << '\n';
    return 0;
}

// Encrypts the plain private keys of MY: one Digital ID's, or all of them.
int Protect(const TZelCommandLine& line) {
    const QStringList args = line.Positional({QStringLiteral("THUMBPRINT")}, 1);
    TCapiStore store;
    // Opened for writing because ProtectKeys() below replaces the stored keys.
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
    // Both branches only collect thumbprints, and the encryption happens in a single call at the
    // end. The difference is in what counts as an error: a named certificate must exist and have a
    // key, while the search through MY passes over whatever does not qualify.
    QStringList plain;
    if (!args.isEmpty()) {
        const TCapiCertificatePtr cert = store.FindByThumbprint(args[0]);
        if (!cert)
            throw TCertsError(Format(SCertsUnknownThumbprint, {args[0], StoreMy}));
        if (!cert->HasPrivateKey())
            throw TCertsError(Format(SCertsNoPrivateKey, {cert->Thumbprint()}));
        // The wanted state is already there, so this is a success and no passphrase has to be
        // chosen.
        if (cert->IsKeyProtected()) {
            Out() << Format(SCertsAlreadyProtected, {cert->Thumbprint()}) << '\n';
            return 0;
        }
        plain << cert->Thumbprint();
    } else {
        const TCapiCertificates& certificates = store.Certificates();
        for (int i = 1; i <= certificates.Count(); ++i)
            if (const TCapiCertificatePtr cert = certificates.Item(i);
                cert->HasPrivateKey() && !cert->IsKeyProtected())
                plain << cert->Thumbprint();
        // Returns before ProtectKeys(), so with nothing to do it is not called with an empty list.
        if (plain.isEmpty()) {
            Out() << SCertsNothingToProtect.Text() << '\n';
            return 0;
        }
    }
    // ProtectKeys() runs once, before the first round of the loop. The lines name the thumbprints
    // it returns and not the ones that were asked for.
    for (const QString& thumbprint : store.ProtectKeys(plain))
        Out() << Format(SCertsProtected, {thumbprint}) << '\n';
    return 0;
}

int Trust(const TZelCommandLine& line) {
    const QStringList args =
        line.Positional({QStringLiteral("THUMBPRINT"), QStringLiteral("always|never|inherit")});
    // "Always" and "ALWAYS" work as well; the error message below shows the word as it was typed.
    const QString word = args[1].toLower();
    // -1 stands for an unknown word, which requires that none of the mode constants is negative.
    const int mode = word == QLatin1String("always")    ? tmAlwaysTrust
                     : word == QLatin1String("never")   ? tmNeverTrust
                     : word == QLatin1String("inherit") ? tmInheritFromIssuer
                                                        : -1;
    if (mode < 0)
        throw ECliUsageError(Format(SCertsBadTrust, {args[1]}), &SCertsTrustHelp);
    QString foundIn;
    TCapiCertificatePtr cert;
    // Does not use FindIn(), which would also search the stores that hold the trust decisions and
    // the authorities. Trust is set only for an entry of AddressBook or MY, and AddressBook wins
    // if both have it.
    for (const QString& store : {StoreAddressBook, StoreMy}) {
        FindCertificate(store, args[0], cert);
        if (cert) {
            foundIn = store;
            break;
        }
    }
    if (!cert)
        throw TCertsError(
            Format(SCertsUnknownThumbprint, {args[0], StoreAddressBook + QStringLiteral(", ") + StoreMy}));
    const TDigitalID id(foundIn, cert);
    id.SetTrustMode(mode);
    // The text is read after the change, so the line shows the trust as it now is and not the word
    // that was given.
    Out() << Format(SCertsTrustSet, {id.Thumbprint, id.GetTrustedText()}) << '\n';
    return 0;
}

// "help" alone lists all commands, "help export" prints the same text as "export --help", and an
// unknown name is a usage error as it is in Run().
int Help(const TZelCommandLine& line) {
    const QStringList args = line.Positional({QStringLiteral("COMMAND")}, 1);
    if (args.isEmpty()) {
        Out() << Usage();
        return 0;
    }
    const TCommand* command = FindCommand(args[0]);
    if (!command)
        throw ECliUsageError(Format(SCertsUnknownCommand, {args[0]}));
    Out() << command->Run.Help->Text();
    return 0;
}

// Parses in two steps. For "export AB12 --out f.pem" the first step finds "export" and leaves the
// remaining three words alone; the second parses these with the options that the table gives for
// export. Help and version are answered at either level, and only then does the command's function
// run.
int Run(const QStringList& argv, TCliRequests& requests) {
    // The program's own options end at the command; the command parses the rest.
    TZelCommandLine program(QString(), {HelpOption(), VersionOption()}, true);
    program.Parse(argv);
    // Tested before --version, so help wins if both are given; the order is the same for a command
    // below.
    if (program.IsSet(QStringLiteral("help"))) {
        Out() << Usage();
        return 0;
    }
    if (program.IsSet(QStringLiteral("version"))) {
        ShowVersion();
        return 0;
    }
    const QStringList positional = program.Positional();
    if (positional.isEmpty())
        throw ECliUsageError(SCertsMissingCommand.Text());
    const TCommand* command = FindCommand(positional[0]);
    if (!command)
        throw ECliUsageError(Format(SCertsUnknownCommand, {positional[0]}));
    // Begins only now because the catch needs a known command to attach its help text to.
    try {
        const TCommandRun& run = command->Run;
        TZelCommandLine line(command->Name, run.Options + QList{HelpOption(), VersionOption()});
        line.Parse(positional.mid(1));
        // Comes before the function is called, and it is the function that asks for its arguments.
        // "delete --help" therefore works without a thumbprint or a store.
        if (line.IsSet(QStringLiteral("help"))) {
            Out() << run.Help->Text();
            return 0;
        }
        if (line.IsSet(QStringLiteral("version"))) {
            ShowVersion();
            return 0;
        }
        // The option is queried only if the command declares it, since asking a parser for an
        // option it does not know is a mistake in itself.
        const bool takesPassphraseFile =
            std::any_of(run.Options.cbegin(), run.Options.cend(), [](const QCommandLineOption& option) {
                return option.names().contains(QStringLiteral("passphrase-file"));
            });
        // Must be set before the function runs, because that is where private keys are opened or
        // encrypted. main() has put this same requests object in force for the whole run.
        if (takesPassphraseFile && line.IsSet(QStringLiteral("passphrase-file")))
            requests.Passphrase.PassphraseFile = line.Value(QStringLiteral("passphrase-file"));
        return run.Work(line);
    } catch (const EZelUsageError& e) {
        // An error in the options becomes a usage error that carries the help of this command
        // instead of the general list.
        throw ECliUsageError(e.Message(), command->Run.Help);
    }
}

} // namespace

// The order matters. Core dumps are dealt with before a secret can exist, the application is named
// before the translation is loaded, and the translation is in place before a message can appear.
// The objects are destroyed in reverse, so scope ends while requests and passphrases still exist.
int main(int argc, char* argv[]) {
    // Passphrases and private keys are in memory: no core file may hold them.
    ZelKeepSecretsOutOfCoreDumps();
    QCoreApplication app(argc, argv);
    SealpostNameApplication();
    // The translation the user chose, checked against this build, before any message.
    StartTranslationOnTerminal();
    // The passphrase of the private keys lives here for the run, and is wiped at its end.
    TSealpostKeyPassphrases passphrases;
    TCliRequests requests;
    const TSealpostRequestScope scope(requests);
    // The lambda takes requests by reference, so a passphrase file that Run() enters there reaches
    // the object that scope was given. mid(1) drops the program's own name.
    return CliRun({SCertsError, &SCertsCancelled, Usage},
                  [&requests] { return Run(QCoreApplication::arguments().mid(1), requests); });
}
