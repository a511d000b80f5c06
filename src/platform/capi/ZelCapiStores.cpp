// The stores: their folders, reading and writing their certificates and keys, and the store
// objects.

#include "ZelCapiInternal.h"

#include "ZelCapiFiles.h"
#include "ZelCapiKeys.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelShellFolders.h"

#include <QFile>
#include <QSet>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <dirent.h>
#include <mutex>
#include <unistd.h>

using namespace ZelCapiInternal;

namespace {

QString OrderFile(const QString& folder) {
    return folder + QStringLiteral("/.order");
}
QString KeyFile(const QString& folder, const QString& thumb) {
    return folder + u'/' + thumb + QStringLiteral(".key");
}

QString EnvOr(const char* variable, const char* fallback) {
    const QByteArray value = qgetenv(variable);
    return QFile::decodeName(value.isEmpty() ? QByteArray(fallback) : value);
}

QString SystemAnchorFile() {
    return EnvOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
}

// The thumbprints listed in a folder's ".order" file.
QStringList ReadOrderFile(const QString& folder) {
    QStringList order;
    QSet<QString> seen;
    QByteArray bytes;
    if (CapiReadFile(OrderFile(folder), bytes)) {
        for (const QByteArray& line : bytes.split('\n')) {
            const QString thumb = NormalizeThumbprint(QString::fromLatin1(line.trimmed()));
            if (!thumb.isEmpty() && !seen.contains(thumb)) {
                seen.insert(thumb);
                order << thumb;
            }
        }
    }
    return order;
}

// The thumbprints of a folder in store order: ".order" (as read already, `stored`) first, then
// certificate files it lacks (by name).
QStringList ReadOrderWith(const QString& folder, const QStringList& stored) {
    QStringList order = stored;
    const QSet<QString> seen(order.cbegin(), order.cend());
    // A plain directory read: no per-entry status, which matters for large stores.
    QStringList extra;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const qsizetype length = qsizetype(std::strlen(entry->d_name));
            if (length != 44 || std::strcmp(entry->d_name + 40, ".cer") != 0)
                continue;
            const QString thumb = QString::fromLatin1(entry->d_name, 40);
            if (NormalizeThumbprint(thumb) == thumb && !seen.contains(thumb))
                extra << thumb;
        }
        ::closedir(dir);
    }
    extra.sort();
    return order + extra;
}

void WriteOrder(const QString& folder, const QStringList& order) {
    QByteArray bytes;
    for (const QString& thumb : order)
        bytes += thumb.toLatin1() + '\n';
    CapiAtomicWriteFile(OrderFile(folder), bytes, 0600);
}

// A key file as it is on disk: a plain key is read at once, an encrypted one is kept sealed
// until it is used.
struct TKeyFile {
    bool Exists = false;
    PKeyPtr Plain;
    QByteArray Sealed;
};

TKeyFile ReadKeyFile(const QString& fileName) {
    TKeyFile result;
    QByteArray bytes;
    if (!CapiReadFile(fileName, bytes))
        return result;
    result.Exists = true;
    if (CapiIsEncryptedKeyPem(bytes)) {
        result.Sealed = bytes;
        return result;
    }
    result.Plain.reset(CapiReadPlainKeyPem(bytes));
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (!result.Plain)
        throw EOleSysError(Format(SCapiBadKey, {fileName}), ZelCapi::ResultBadEncoding);
    return result;
}

// Reads one certificate of a store folder; null when its file is absent.
TCapiCertificatePtr ReadStoreCertificate(const QString& folder, const QString& thumb, bool withKey) {
    QByteArray der;
    const QString fileName = CertFile(folder, thumb);
    if (!CapiReadFile(fileName, der))
        return nullptr;
    X509Ptr cert = ParseDer(der);
    if (!cert)
        throw EOleSysError(Format(SCapiBadCertificate, {fileName}), ZelCapi::ResultBadEncoding);
    const TKeyFile key = withKey ? ReadKeyFile(KeyFile(folder, thumb)) : TKeyFile();
    if (!key.Sealed.isEmpty())
        return TCapiCertificate::WithSealedKey(cert.get(), key.Sealed);
    return std::make_shared<TCapiCertificate>(cert.get(), key.Plain.get());
}

// ReadStoreCertificate, with a damaged or unreadable entry reported and taken as absent.
TCapiCertificatePtr ReadStoreEntry(const QString& folder, const QString& thumb, bool withKey) {
    try {
        return ReadStoreCertificate(folder, thumb, withKey);
    } catch (const EOleSysError& error) {
        ReportSkippedEntry(error.Message());
        return nullptr;
    }
}

QList<TCapiCertificatePtr> ReadSystemAnchors() {
    QList<TCapiCertificatePtr> result;
    QByteArray bytes;
    try {
        if (!CapiReadFile(SystemAnchorFile(), bytes))
            return result;
    } catch (const EOleSysError&) {
        return result;
    }
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        result << std::make_shared<TCapiCertificate>(cert);
        X509_free(cert);
    }
    return result;
}

// Bytes that are wiped when they go.
struct TSecretBytes {
    QByteArray Bytes;
    ~TSecretBytes() { OPENSSL_cleanse(Bytes.data(), size_t(Bytes.size())); }
};

// The private key in PEM form (PKCS#8, unencrypted).
TSecretBytes PrivateKeyPem(EVP_PKEY* key, const QString& thumb) {
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw EOleSysError(Format(SCapiKeyEncodeFailed, {thumb}), ZelCapi::ResultFail);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    if (n <= 0 || !data)
        throw EOleSysError(Format(SCapiKeyEncodeFailed, {thumb}), ZelCapi::ResultFail);
    return TSecretBytes{QByteArray(data, int(n))};
}

// The files one change of a store has added: unless kept, they go again (the last first), so
// that a change that fails half-way leaves the store as it was.
class TAddedFiles {
public:
    explicit TAddedFiles(const QString& folder) : FFolder(folder) {}
    TAddedFiles(const TAddedFiles&) = delete;
    TAddedFiles& operator=(const TAddedFiles&) = delete;
    ~TAddedFiles() {
        if (FFiles.isEmpty())
            return;
        for (auto it = FFiles.crbegin(); it != FFiles.crend(); ++it)
            ::unlink(QFile::encodeName(*it).constData());
        try {
            CapiSyncFolder(FFolder);
        } catch (const Exception&) {
            // The failure that brought us here is the one to report.
        }
    }
    void Append(const QString& fileName) { FFiles << fileName; }
    void Keep() { FFiles.clear(); }

private:
    QString FFolder;
    QStringList FFiles;
};

} // namespace

QString ZelCapiInternal::CertFile(const QString& folder, const QString& thumb) {
    return folder + u'/' + thumb + QStringLiteral(".cer");
}

QString ZelCapiInternal::SystemAnchorDir() {
    return EnvOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

QStringList ZelCapiInternal::ReadOrder(const QString& folder) {
    return ReadOrderWith(folder, ReadOrderFile(folder));
}

// A damaged or unreadable entry of a store is reported on the program's warning channel, once
// per process for each entry and failure, and left out: the rest of the store stays usable.
void ZelCapiInternal::ReportSkippedEntry(const QString& failure) {
    static std::mutex mutex;
    static QSet<QString> reported;
    const QString text = Format(SCapiEntrySkipped, {failure});
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (reported.contains(text))
            return;
        reported.insert(text);
    }
    qWarning("%s", qUtf8Printable(text));
}

QList<TCapiCertificatePtr> ZelCapiInternal::ReadStoreFolder(const QString& folder, bool withKeys) {
    QList<TCapiCertificatePtr> result;
    for (const QString& thumb : ReadOrder(folder))
        if (TCapiCertificatePtr cert = ReadStoreEntry(folder, thumb, withKeys))
            result << cert;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Store

void TCapiStore::Open(int location, const QString& storeName, int mode) {
    if (location != ZelCapi::StoreLocationCurrentUser)
        throw EOleSysError(Format(SCapiBadLocation, {location}), ZelCapi::ResultInvalidArg);
    const QString name = CapiCanonicalStoreName(storeName);
    const QString folder = CapiStoreFolder(name);
    if (mode == ZelCapi::StoreOpenReadWrite) {
        // Every folder of ours on the way is private: the list of stores and their contents
        // name the user's correspondents.
        const QString data = SpecialFolder(0x001A);
        CapiForcePrivateFolder(data + QStringLiteral("/Halvane"));
        CapiForcePrivateFolder(data + QStringLiteral("/Halvane/CertStores"));
        CapiForcePrivateFolder(folder);
    }
    FName = name;
    FFolder = folder;
    FMode = mode;
    FLoaded = false;
    FCertificates = TCapiCertificates();
}

void TCapiStore::CheckOpen() const {
    if (FMode < 0)
        throw EOleSysError(SCapiStoreNotOpen.Text(), ZelCapi::ResultFail);
}

void TCapiStore::CheckWritable() const {
    CheckOpen();
    if (FMode != ZelCapi::StoreOpenReadWrite)
        throw EOleSysError(Format(SCapiStoreReadOnly, {FName}), ZelCapi::ResultAccessDenied);
}

TCapiCertificates& TCapiStore::Certificates() {
    CheckOpen();
    if (!FLoaded) {
        QList<TCapiCertificatePtr> items = ReadStoreFolder(FFolder, IsMyStore(FName));
        if (IsRootStore(FName)) {
            QSet<QString> seen;
            for (const TCapiCertificatePtr& cert : items)
                seen.insert(cert->Thumbprint());
            for (const TCapiCertificatePtr& anchor : ReadSystemAnchors())
                if (!seen.contains(anchor->Thumbprint()))
                    items << anchor;
        }
        FCertificates = TCapiCertificates(std::move(items));
        FLoaded = true;
    }
    return FCertificates;
}

TCapiCertificatePtr TCapiStore::FindByThumbprint(const QString& thumbprint) const {
    CheckOpen();
    const QString thumb = NormalizeThumbprint(thumbprint);
    if (thumb.isEmpty())
        return nullptr;
    if (TCapiCertificatePtr cert = ReadStoreEntry(FFolder, thumb, IsMyStore(FName)))
        return cert;
    if (IsRootStore(FName)) {
        for (const TCapiCertificatePtr& anchor : ReadSystemAnchors())
            if (anchor->Thumbprint() == thumb)
                return anchor;
    }
    return nullptr;
}

void TCapiStore::Add(const TCapiCertificate& cert) {
    AddAll({&cert});
}

QStringList TCapiStore::Add(const QList<TCapiCertificatePtr>& certs) {
    QList<const TCapiCertificate*> all;
    all.reserve(certs.size());
    for (const TCapiCertificatePtr& cert : certs)
        all << cert.get();
    return AddAll(all);
}

QStringList TCapiStore::AddAll(const QList<const TCapiCertificate*>& certs) {
    CheckWritable();
    struct TEntry {
        const TCapiCertificate* Cert;
        QString Thumb;
        QByteArray Der;
    };
    QList<TEntry> entries;
    entries.reserve(certs.size());
    // Keys that "MY" does not hold yet: they are written under a passphrase chosen before
    // anything is written (declining it changes nothing). Other stores take no keys.
    QList<const TCapiCertificate*> newKeys;
    for (const TCapiCertificate* cert : certs) {
        const QString thumb = cert->Thumbprint();
        const QByteArray der = cert->ToDer();
        if (der.isEmpty())
            throw EOleSysError(Format(SCapiEncodeFailed, {thumb}), ZelCapi::ResultFail);
        entries.append({cert, thumb, der});
        if (!IsMyStore(FName) || !cert->HasPrivateKey() || QFile::exists(KeyFile(FFolder, thumb)))
            continue;
        if (!cert->IsKeyProtected() && X509_check_private_key(cert->Handle(), cert->PrivateKey()) != 1) {
            ERR_clear_error();
            throw EOleSysError(Format(SCapiKeyMismatch, {thumb}), ZelCapi::ResultKeyMismatch);
        }
        if (!cert->IsKeyProtected())
            newKeys << cert;
    }
    ICapiKeyPassphrases* passphrases = newKeys.isEmpty() ? nullptr : CapiKeyPassphrases();
    const TCapiSecret passphrase = passphrases ? passphrases->NewPassphrase(newKeys) : TCapiSecret();
    QStringList added;
    {
        const TTrustChange change(FName);
        TCapiFolderLock lock(FFolder);
        // What a change killed half-way left (a key among it, perhaps); every change holds the lock.
        ZelRemoveLeftTemporariesIn(FFolder);
        TAddedFiles files(FFolder);
        // The order is read once for the whole change and written once at its end, after every
        // certificate's file: a failure half-way leaves the order as it was.
        const QStringList stored = ReadOrderFile(FFolder);
        QStringList order = ReadOrderWith(FFolder, stored);
        QSet<QString> inOrder(order.cbegin(), order.cend());
        for (const TEntry& entry : std::as_const(entries)) {
            // The key goes first, so a certificate of "MY" never appears without it.
            const QString keyFile = KeyFile(FFolder, entry.Thumb);
            if (IsMyStore(FName) && entry.Cert->HasPrivateKey() && !QFile::exists(keyFile)) {
                files.Append(keyFile);
                if (entry.Cert->IsKeyProtected())
                    CapiAtomicWriteFile(keyFile, entry.Cert->SealedKey(), 0600);
                else if (passphrases)
                    CapiAtomicWriteFile(keyFile, CapiEncryptKeyPem(entry.Cert->PrivateKey(), passphrase),
                                        0600);
                else
                    CapiAtomicWriteFile(keyFile, PrivateKeyPem(entry.Cert->PrivateKey(), entry.Thumb).Bytes,
                                        0600);
            }
            if (!inOrder.contains(entry.Thumb)) {
                inOrder.insert(entry.Thumb);
                order << entry.Thumb;
            }
            const QString certFile = CertFile(FFolder, entry.Thumb);
            if (!QFile::exists(certFile)) {
                files.Append(certFile);
                CapiAtomicWriteFile(certFile, entry.Der, 0600);
                added << entry.Thumb;
            }
        }
        if (order != stored)
            WriteOrder(FFolder, order);
        CapiSyncFolder(FFolder);
        files.Keep();
    }
    FLoaded = false;
    if (passphrases)
        passphrases->KeysProtected(newKeys, passphrase);
    return added;
}

QStringList TCapiStore::ProtectKeys(const QStringList& thumbprints) {
    CheckWritable();
    if (!IsMyStore(FName))
        throw EOleSysError(Format(SCapiStoreReadOnly, {FName}), ZelCapi::ResultAccessDenied);
    // The plain keys, read before the passphrase is asked for.
    QList<TCapiCertificatePtr> plain;
    QList<const TCapiCertificate*> targets;
    for (const QString& thumbprint : thumbprints) {
        const QString thumb = NormalizeThumbprint(thumbprint);
        const TCapiCertificatePtr cert =
            thumb.isEmpty() ? nullptr : ReadStoreCertificate(FFolder, thumb, true);
        if (!cert || !cert->HasPrivateKey())
            throw EOleSysError(Format(SCapiNoKeyHere, {thumbprint, FName}), ZelCapi::ResultNotFound);
        if (!cert->IsKeyProtected()) {
            plain << cert;
            targets << cert.get();
        }
    }
    if (plain.isEmpty())
        return {};
    ICapiKeyPassphrases* passphrases = CapiKeyPassphrases();
    if (!passphrases)
        throw EOleSysError(Format(SCapiKeyLocked, {plain.first()->Thumbprint()}), ZelCapi::ResultKeyLocked);
    const TCapiSecret passphrase = passphrases->NewPassphrase(targets);
    QStringList result;
    {
        TCapiFolderLock lock(FFolder);
        for (const TCapiCertificatePtr& cert : std::as_const(plain)) {
            const QString thumb = cert->Thumbprint();
            const QByteArray sealed = CapiEncryptKeyPem(cert->PrivateKey(), passphrase);
            // The new file must give back this very key before it replaces the old one.
            PKeyPtr check(CapiDecryptKeyPem(sealed, passphrase));
            if (!check || EVP_PKEY_eq(check.get(), cert->PrivateKey()) != 1) {
                ERR_clear_error();
                throw EOleSysError(Format(SCapiKeyCheckFailed, {thumb}), ZelCapi::ResultFail);
            }
            CapiAtomicWriteFile(KeyFile(FFolder, thumb), sealed, 0600);
            result << thumb;
        }
        CapiSyncFolder(FFolder);
    }
    FLoaded = false;
    passphrases->KeysProtected(targets, passphrase);
    return result;
}

void TCapiStore::Remove(const TCapiCertificate& cert) {
    CheckWritable();
    const QString thumb = cert.Thumbprint();
    bool keyRemoved = false;
    {
        const TTrustChange change(FName);
        TCapiFolderLock lock(FFolder);
        // What a change killed half-way left (a key among it, perhaps); every change holds the lock.
        ZelRemoveLeftTemporariesIn(FFolder);
        if (!QFile::exists(CertFile(FFolder, thumb))) {
            if (IsRootStore(FName) && FindByThumbprint(thumb))
                throw EOleSysError(Format(SCapiSystemAnchor, {thumb}), ZelCapi::ResultAccessDenied);
            throw EOleSysError(Format(SCapiNotInStore, {thumb, FName}), ZelCapi::ResultNotFound);
        }
        // The certificate goes first, so a key never lingers as the only trace of a removal.
        CapiRemoveFile(CertFile(FFolder, thumb));
        keyRemoved = CapiRemoveFile(KeyFile(FFolder, thumb)) && IsMyStore(FName);
        QStringList order = ReadOrder(FFolder);
        order.removeAll(thumb);
        WriteOrder(FFolder, order);
        CapiSyncFolder(FFolder);
    }
    FLoaded = false;
    if (ICapiKeyPassphrases* passphrases = CapiKeyPassphrases(); keyRemoved && passphrases)
        passphrases->KeyRemoved(cert);
}
