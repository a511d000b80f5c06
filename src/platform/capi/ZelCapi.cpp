#include "ZelCapi.h"

#include "ZelCapiFiles.h"
#include "ZelCapiKeys.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelShellFolders.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

ZEL_RESOURCESTRING(SCapiBadStoreName, "The certificate store name \"%s\" is not valid.");
ZEL_RESOURCESTRING(SCapiBadLocation, "Certificate store location %d is not supported.");
ZEL_RESOURCESTRING(SCapiStoreNotOpen, "The certificate store is not open.");
ZEL_RESOURCESTRING(SCapiStoreReadOnly, "The certificate store \"%s\" is open for reading only.");
ZEL_RESOURCESTRING(SCapiBadCertificate, "The file %s does not hold a valid certificate.");
ZEL_RESOURCESTRING(SCapiBadKey, "The file %s does not hold a valid private key.");
ZEL_RESOURCESTRING(SCapiNotEncoded, "The data is not a certificate in DER or PEM encoding.");
ZEL_RESOURCESTRING(SCapiIndexRange, "The index %d is out of range (1 to %d).");
ZEL_RESOURCESTRING(SCapiBadFindType, "Find type %d is not supported.");
ZEL_RESOURCESTRING(SCapiNotInStore, "The certificate %s is not in the store \"%s\".");
ZEL_RESOURCESTRING(SCapiSystemAnchor,
                   "The certificate %s is one of the system's trust anchors and cannot be removed here.");
ZEL_RESOURCESTRING(SCapiBadBase64, "The text is not valid Base64.");
ZEL_RESOURCESTRING(SCapiKeyMismatch, "The private key does not belong to the certificate %s.");
ZEL_RESOURCESTRING(SCapiEncodeFailed, "The certificate %s cannot be encoded.");
ZEL_RESOURCESTRING(SCapiKeyEncodeFailed, "The private key of the certificate %s cannot be encoded.");
ZEL_RESOURCESTRING(SCapiEntrySkipped, "A certificate store entry is left out: %s");
ZEL_RESOURCESTRING(SCapiKeyLocked,
                   "The private key of the Digital ID %s is protected by a passphrase, and there is no way "
                   "to ask for it here.");
ZEL_RESOURCESTRING(SCapiNoKeyHere, "The certificate %s has no private key in the store \"%s\".");
ZEL_RESOURCESTRING(SCapiKeyCheckFailed,
                   "The encrypted private key of the certificate %s did not read back as the key; the "
                   "plain key was kept.");

const char* const StandardStores[] = {"MY", "AddressBook", "TrustedPeople", "Disallowed", "Root", "CA"};

QString OrderFile(const QString& folder) {
    return folder + QStringLiteral("/.order");
}
QString CertFile(const QString& folder, const QString& thumb) {
    return folder + u'/' + thumb + QStringLiteral(".cer");
}
QString KeyFile(const QString& folder, const QString& thumb) {
    return folder + u'/' + thumb + QStringLiteral(".key");
}

bool IsMyStore(const QString& name) {
    return name == QLatin1String("MY");
}
bool IsRootStore(const QString& name) {
    return name == QLatin1String("Root");
}

// A thumbprint in its file-name form: 40 upper-case hex digits, or empty when it is not one.
QString NormalizeThumbprint(const QString& text) {
    QString result;
    result.reserve(40);
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        const char16_t u = c.toUpper().unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return {};
        result.append(QChar(u));
    }
    return result.size() == 40 ? result : QString();
}

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct PKeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

X509Ptr DecodeDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    if (cert && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        cert.reset();
    return cert;
}

// Decoding a certificate is costly in OpenSSL 3.0 (its public key goes through the provider
// decoders), and every store look-up reads its files anew. The decoded form of the exact
// same bytes is therefore reused: the key is the whole DER encoding, so a changed, added or
// removed file is always seen as it is on disk; only the decoding work is saved.
class TDecodedCertificates {
public:
    X509Ptr Decode(const QByteArray& der) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            auto it = FDecoded.constFind(der);
            if (it != FDecoded.constEnd()) {
                X509_up_ref(it.value());
                return X509Ptr(it.value());
            }
        }
        X509Ptr cert = DecodeDer(der);
        if (!cert)
            return cert;
        std::lock_guard<std::mutex> lock(FMutex);
        if (FDecoded.size() >= MaxEntries)
            Clear();
        X509_up_ref(cert.get());
        FDecoded.insert(der, cert.get());
        return cert;
    }
    ~TDecodedCertificates() { Clear(); }

private:
    void Clear() {
        for (X509* cert : std::as_const(FDecoded))
            X509_free(cert);
        FDecoded.clear();
    }
    static constexpr qsizetype MaxEntries = 50000;
    std::mutex FMutex;
    QHash<QByteArray, X509*> FDecoded;
};

X509Ptr ParseDer(const QByteArray& der) {
    static TDecodedCertificates decoded;
    return decoded.Decode(der);
}

QString HexUpper(const unsigned char* data, unsigned size) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), int(size)).toHex().toUpper());
}

QString AsnToString(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return {};
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return result;
}

QString NameEntry(const X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    return AsnToString(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

QStringList SanEmails(X509* cert) {
    QStringList result;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return result;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL)
            result << AsnToString(name->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    return result;
}

QString SimpleName(const X509_NAME* name, const QString& email) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        const QString text = NameEntry(name, nid);
        if (!text.isEmpty())
            return text;
    }
    return email;
}

QString NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(n));
}

TDateTime AsnTimeToDateTime(const ASN1_TIME* time) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(time, &tm))
        return 0;
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                        QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    return DateTimeFromQt(utc);
}

QString EnvOr(const char* variable, const char* fallback) {
    const QByteArray value = qgetenv(variable);
    return QFile::decodeName(value.isEmpty() ? QByteArray(fallback) : value);
}

QString SystemAnchorDir() {
    return EnvOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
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
QStringList ReadOrder(const QString& folder, const QStringList& stored) {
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

QStringList ReadOrder(const QString& folder) {
    return ReadOrder(folder, ReadOrderFile(folder));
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

// A damaged or unreadable entry of a store is reported on the program's warning channel, once
// per process for each entry and failure, and left out: the rest of the store stays usable.
void ReportSkippedEntry(const QString& failure) {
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

// ReadStoreCertificate, with a damaged or unreadable entry reported and taken as absent.
TCapiCertificatePtr ReadStoreEntry(const QString& folder, const QString& thumb, bool withKey) {
    try {
        return ReadStoreCertificate(folder, thumb, withKey);
    } catch (const EOleSysError& error) {
        ReportSkippedEntry(error.Message());
        return nullptr;
    }
}

QList<TCapiCertificatePtr> ReadStoreFolder(const QString& folder, bool withKeys) {
    QList<TCapiCertificatePtr> result;
    for (const QString& thumb : ReadOrder(folder))
        if (TCapiCertificatePtr cert = ReadStoreEntry(folder, thumb, withKeys))
            result << cert;
    return result;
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

struct StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

} // namespace

// ---------------------------------------------------------------------------------------------

QString CapiCanonicalStoreName(const QString& storeName) {
    for (const char* standard : StandardStores)
        if (storeName.compare(QLatin1String(standard), Qt::CaseInsensitive) == 0)
            return QLatin1String(standard);
    bool plain = !storeName.isEmpty() && storeName.size() <= 64 && storeName[0] != u'.';
    for (QChar c : storeName) {
        const char16_t u = c.unicode();
        plain = plain && ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          u == '_' || u == '-' || u == '.');
    }
    if (!plain)
        throw EOleSysError(Format(SCapiBadStoreName, {storeName}), ZelCapi::ResultInvalidArg);
    return storeName;
}

QString CapiStoreFolder(const QString& storeName) {
    return SpecialFolder(0x001A) + QStringLiteral("/Halvane/CertStores/") + CapiCanonicalStoreName(storeName);
}

QByteArray CapiBinaryStringFromText(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// ---------------------------------------------------------------------------------------------
// Validity
//
// A chain check depends on the certificate, the check flags, the trust anchors ("Root" and the
// system's folder), the intermediates ("CA") and the current time. The anchors and
// intermediates are read once and kept, with the results of the checks made against them,
// for as long as the stores' stamp stays the same: a counter raised by every change of a store
// in this process, and the identity and change times of the folders, which every added,
// replaced or removed file changes (also when another process makes the change). A result is
// kept with the span of time in which it holds, so a certificate never stays valid past the
// end of its chain's validity, nor invalid past a start of validity still to come.

namespace {

using TX509Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

std::atomic<quint64> StoreGeneration{0};

void StoresChanged() {
    StoreGeneration.fetch_add(1);
}

struct TFolderStamp {
    QString Path;
    bool Exists = false;
    quint64 Device = 0, Inode = 0;
    qint64 ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
    bool operator==(const TFolderStamp&) const = default;

    explicit TFolderStamp(const QString& path) : Path(path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        Exists = true;
        Device = quint64(st.st_dev);
        Inode = quint64(st.st_ino);
        ModifiedSec = st.st_mtim.tv_sec;
        ModifiedNsec = st.st_mtim.tv_nsec;
        ChangedSec = st.st_ctim.tv_sec;
        ChangedNsec = st.st_ctim.tv_nsec;
    }

    // A change in the same tick of the file system's clock as the last one would leave the
    // times as they are; only times far enough in the past tell every later change apart.
    bool Settled(const timespec& now) const {
        if (!Exists)
            return true;
        // Whole seconds only: a file system that keeps coarse times.
        const bool coarse = ModifiedNsec == 0 && ChangedNsec == 0;
        const qint64 margin = coarse ? 2'000'000'000LL : 100'000'000LL;
        const qint64 nowNs = qint64(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
        const qint64 latest = std::max(ModifiedSec * 1'000'000'000LL + ModifiedNsec,
                                       ChangedSec * 1'000'000'000LL + ChangedNsec);
        return nowNs - latest > margin;
    }
};

struct TTrustStamp {
    quint64 Generation;
    TFolderStamp Root, CA, Anchors;
    bool operator==(const TTrustStamp&) const = default;

    TTrustStamp()
        : Generation(StoreGeneration.load()), Root(CapiStoreFolder(QStringLiteral("Root"))),
          CA(CapiStoreFolder(QStringLiteral("CA"))), Anchors(SystemAnchorDir()) {}
    bool Settled() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return Root.Settled(now) && CA.Settled(now) && Anchors.Settled(now);
    }
};

// Seconds since the epoch of an ASN.1 time; `fallback` when it cannot be read.
qint64 AsnTimeSeconds(const ASN1_TIME* time, qint64 fallback) {
    tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return fallback;
    return qint64(timegm(&parts));
}

constexpr qint64 TimeMin = std::numeric_limits<qint64>::min();
constexpr qint64 TimeMax = std::numeric_limits<qint64>::max();
constexpr qsizetype MaxKeptResults = 200000;

// Anchors from "Root" and the system folder; intermediates from "CA".
void ReadTrustEnvironment(X509_STORE* trusted, QList<TCapiCertificatePtr>& intermediates, qint64& nextStart,
                          QByteArray& storesDigest) {
    const QList<TCapiCertificatePtr> roots = ReadStoreFolder(CapiStoreFolder(QStringLiteral("Root")), false);
    for (const TCapiCertificatePtr& root : roots)
        X509_STORE_add_cert(trusted, root->Handle());
    const QByteArray anchorDir = QFile::encodeName(SystemAnchorDir());
    if (QDir(SystemAnchorDir()).exists())
        X509_STORE_load_path(trusted, anchorDir.constData());
    intermediates = ReadStoreFolder(CapiStoreFolder(QStringLiteral("CA")), false);
    // What a check read from the stores, for results kept beyond this process.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const TCapiCertificatePtr& root : roots)
        digest.addData(QCryptographicHash::hash(root->ToDer(), QCryptographicHash::Sha256));
    digest.addData(QByteArrayView("CA"));
    for (const TCapiCertificatePtr& ca : intermediates)
        digest.addData(QCryptographicHash::hash(ca->ToDer(), QCryptographicHash::Sha256));
    storesDigest = digest.result();
    // The earliest start of validity still to come among the stores' certificates: a chain
    // that fails now may hold from then on.
    const qint64 now = qint64(::time(nullptr));
    nextStart = TimeMax;
    for (const QList<TCapiCertificatePtr>* list :
         {&roots, const_cast<const QList<TCapiCertificatePtr>*>(&intermediates)})
        for (const TCapiCertificatePtr& cert : *list)
            if (const qint64 start = AsnTimeSeconds(X509_get0_notBefore(cert->Handle()), TimeMax);
                start > now)
                nextStart = std::min(nextStart, start);
}

thread_local const TCapiVerifyScope::TEnvironment* CurrentVerifyEnvironment = nullptr;

// The outcome of one chain check and the span of time (seconds, both ends included) in which
// it holds.
struct TValidity {
    bool Valid = false;
    qint64 From = TimeMin;
    qint64 Until = TimeMax;
    TCapiInvalidity Why; // when not valid
};

} // namespace

struct TCapiVerifyScope::TEnvironment {
    TX509Store Trusted{X509_STORE_new(), X509_STORE_free};
    QList<TCapiCertificatePtr> Intermediates;
    qint64 NextStart = TimeMax;
    TTrustStamp Stamp;
    // Whether results against this environment may be kept for later checks.
    bool Keep = false;
    mutable std::mutex Mutex;
    mutable QHash<QPair<QByteArray, int>, TValidity> Results;
    QByteArray StoresDigest;

    TEnvironment() {
        Keep = Stamp.Settled();
        ReadTrustEnvironment(Trusted.get(), Intermediates, NextStart, StoresDigest);
        // Something changed while the stores were read: this reading serves, but is not kept.
        Keep = Keep && TTrustStamp() == Stamp;
    }

    // The SHA-256 of everything a chain check against this environment reads: the stores'
    // certificates, every file of the system's anchor folder (looked into by name during a
    // check) and the library's version. Empty when it cannot be told (the stores changed
    // meanwhile): then no result is kept beyond this process.
    QByteArray Digest() const {
        std::call_once(FDigestOnce, [this] {
            QCryptographicHash digest(QCryptographicHash::Sha256);
            digest.addData(StoresDigest);
            digest.addData(QByteArrayView(OpenSSL_version(OPENSSL_FULL_VERSION_STRING)));
            const QDir anchors(SystemAnchorDir());
            for (const QString& name :
                 anchors.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
                QByteArray bytes;
                bool read = false;
                try {
                    read = CapiReadFile(anchors.filePath(name), bytes);
                } catch (const Exception&) {
                }
                digest.addData(QFile::encodeName(name) + (read ? '\1' : '\0'));
                digest.addData(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            }
            if (Keep && TTrustStamp() == Stamp)
                FDigest = digest.result();
        });
        return FDigest;
    }

private:
    mutable std::once_flag FDigestOnce;
    mutable QByteArray FDigest;
};

namespace {

// The environment of the stores as they are now: the one kept while the stamp holds, else a
// new reading (kept when the stores have settled).
std::shared_ptr<const TCapiVerifyScope::TEnvironment> CurrentTrustEnvironment() {
    static std::mutex mutex;
    static std::shared_ptr<const TCapiVerifyScope::TEnvironment> kept;
    {
        const TTrustStamp stamp;
        std::lock_guard<std::mutex> lock(mutex);
        if (kept && kept->Stamp == stamp)
            return kept;
    }
    auto fresh = std::make_shared<const TCapiVerifyScope::TEnvironment>();
    std::lock_guard<std::mutex> lock(mutex);
    kept = fresh->Keep ? fresh : nullptr;
    return fresh;
}

} // namespace

TCapiVerifyScope::TCapiVerifyScope()
    : FEnvironment(CurrentTrustEnvironment()), FOuter(CurrentVerifyEnvironment) {
    CurrentVerifyEnvironment = FEnvironment.get();
}

TCapiVerifyScope::~TCapiVerifyScope() {
    CurrentVerifyEnvironment = FOuter;
}

const TCapiVerifyScope::TEnvironment* TCapiVerifyScope::Current() {
    return CurrentVerifyEnvironment;
}

namespace {

// Marks a change of a store that chain checks read, once it is over (or has failed half-way).
class TTrustChange {
public:
    explicit TTrustChange(const QString& storeName)
        : FTrust(storeName == QLatin1String("Root") || storeName == QLatin1String("CA")) {}
    ~TTrustChange() {
        if (FTrust)
            StoresChanged();
    }
    TTrustChange(const TTrustChange&) = delete;
    TTrustChange& operator=(const TTrustChange&) = delete;

private:
    bool FTrust;
};

} // namespace

namespace {

TValidity VerifyChainIn(const TCapiVerifyScope::TEnvironment& environment, const TCapiCertificate& cert,
                        int checkFlag, QList<TCapiCertificatePtr>* chain) {
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    for (const TCapiCertificatePtr& ca : environment.Intermediates)
        sk_X509_push(untrusted.get(), ca->Handle());
    for (const TCapiCertificatePtr& extra : cert.ExtraIntermediates())
        sk_X509_push(untrusted.get(), extra->Handle());

    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    const qint64 now = qint64(::time(nullptr));
    TValidity result;
    if (!X509_STORE_CTX_init(ctx.get(), environment.Trusted.get(), cert.Handle(), untrusted.get())) {
        result.From = result.Until = now;
        return result;
    }
    const bool checkTime = checkFlag & ZelCapi::CheckTimeValidity;
    if (!checkTime)
        X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME);
    ERR_set_mark();
    result.Valid = X509_verify_cert(ctx.get()) == 1;
    ERR_pop_to_mark();
    if (!result.Valid) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        result.Why.VerifyError = error;
        result.Why.Reason = CapiInvalidReasonOf(error);
        X509* concerned = X509_STORE_CTX_get_current_cert(ctx.get());
        result.Why.OfIssuer = concerned && X509_cmp(concerned, cert.Handle()) != 0;
        if (concerned && result.Why.Reason == TCapiInvalidReason::Expired)
            result.Why.Date = AsnTimeToDateTime(X509_get0_notAfter(concerned));
        else if (concerned && result.Why.Reason == TCapiInvalidReason::NotYetValid)
            result.Why.Date = AsnTimeToDateTime(X509_get0_notBefore(concerned));
    }
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    if (checkTime && result.Valid) {
        // Valid while every certificate of the chain is.
        for (int i = 0; built && i < sk_X509_num(built); ++i) {
            X509* link = sk_X509_value(built, i);
            result.From = std::max(result.From, AsnTimeSeconds(X509_get0_notBefore(link), now));
            result.Until = std::min(result.Until, AsnTimeSeconds(X509_get0_notAfter(link), now));
        }
    } else if (!result.Valid) {
        // Invalid from now until a certificate of the chain or the stores becomes valid.
        result.From = now;
        result.Until = environment.NextStart;
        for (int i = 0; built && i < sk_X509_num(built); ++i)
            if (const qint64 start = AsnTimeSeconds(X509_get0_notBefore(sk_X509_value(built, i)), TimeMax);
                start > now)
                result.Until = std::min(result.Until, start);
        if (const qint64 start = AsnTimeSeconds(X509_get0_notBefore(cert.Handle()), TimeMax); start > now)
            result.Until = std::min(result.Until, start);
        if (result.Until != TimeMax)
            result.Until -= 1;
    }
    if (chain) {
        chain->clear();
        for (int i = 0; built && i < sk_X509_num(built); ++i)
            *chain << std::make_shared<TCapiCertificate>(sk_X509_value(built, i));
        if (chain->isEmpty())
            *chain << std::make_shared<TCapiCertificate>(cert.Handle());
    }
    return result;
}

// The key of a result: the certificate's SHA-256 thumbprint (not SHA-1, whose collisions can be
// made) and the flags.
QPair<QByteArray, int> ResultKey(const TCapiCertificate& cert, int checkFlag) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(cert.Handle(), EVP_sha256(), md, &size);
    return {QByteArray(reinterpret_cast<const char*>(md), int(size)), checkFlag & ZelCapi::CheckTimeValidity};
}

// A check whose result is kept in the environment (which must allow it).
TValidity KeptValidity(const TCapiVerifyScope::TEnvironment* environment, const TCapiCertificate& cert,
                       int checkFlag) {
    const QPair<QByteArray, int> key = ResultKey(cert, checkFlag);
    const qint64 now = qint64(::time(nullptr));
    {
        std::lock_guard<std::mutex> lock(environment->Mutex);
        const auto it = environment->Results.constFind(key);
        if (it != environment->Results.constEnd() && it->From <= now && now <= it->Until)
            return *it;
    }
    const TValidity result = VerifyChainIn(*environment, cert, checkFlag, nullptr);
    std::lock_guard<std::mutex> lock(environment->Mutex);
    // Bounded: a long session may check the certificates of many messages.
    if (environment->Results.size() >= MaxKeptResults)
        environment->Results.clear();
    environment->Results.insert(key, result);
    return result;
}

// The environment of the thread's scope, else the current one (kept in `own`).
const TCapiVerifyScope::TEnvironment*
CheckEnvironment(std::shared_ptr<const TCapiVerifyScope::TEnvironment>& own) {
    if (const TCapiVerifyScope::TEnvironment* environment = TCapiVerifyScope::Current())
        return environment;
    own = CurrentTrustEnvironment();
    return own.get();
}

bool VerifyChain(const TCapiCertificate& cert, int checkFlag, QList<TCapiCertificatePtr>* chain) {
    std::shared_ptr<const TCapiVerifyScope::TEnvironment> own;
    const TCapiVerifyScope::TEnvironment* environment = CheckEnvironment(own);
    // Certificates given with a message take part in the chain: such a check is not kept.
    const bool keep = environment->Keep && !chain && cert.ExtraIntermediates().isEmpty();
    if (!keep)
        return VerifyChainIn(*environment, cert, checkFlag, chain).Valid;
    return KeptValidity(environment, cert, checkFlag).Valid;
}

} // namespace

bool TCapiCertificateStatus::Result() const {
    return VerifyChain(FOwner, FCheckFlag, nullptr);
}

TCapiInvalidity TCapiCertificateStatus::Invalidity() const {
    std::shared_ptr<const TCapiVerifyScope::TEnvironment> own;
    return VerifyChainIn(*CheckEnvironment(own), FOwner, FCheckFlag, nullptr).Why;
}

TCapiInvalidReason CapiInvalidReasonOf(int verifyError) {
    switch (verifyError) {
    case X509_V_OK:
        return TCapiInvalidReason::None;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return TCapiInvalidReason::SelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return TCapiInvalidReason::UntrustedIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TCapiInvalidReason::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TCapiInvalidReason::NotYetValid;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return TCapiInvalidReason::WeakAlgorithm;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return TCapiInvalidReason::WeakKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return TCapiInvalidReason::BadSignature;
    case X509_V_ERR_INVALID_PURPOSE:
        return TCapiInvalidReason::UnfitForEmail;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return TCapiInvalidReason::NotAnAuthority;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_NON_CA:
        return TCapiInvalidReason::Malformed;
    default:
        return TCapiInvalidReason::Other;
    }
}

// ---------------------------------------------------------------------------------------------
// Certificate

TCapiCertificate::TCapiCertificate(X509* cert, EVP_PKEY* key) : FCert(cert), FKey(key) {
    X509_up_ref(FCert);
    if (FKey)
        EVP_PKEY_up_ref(FKey);
}

TCapiCertificate::~TCapiCertificate() {
    EVP_PKEY_free(FKey);
    X509_free(FCert);
}

TCapiCertificatePtr TCapiCertificate::WithSealedKey(X509* cert, const QByteArray& sealedKey) {
    auto result = std::make_shared<TCapiCertificate>(cert);
    result->FSealedKey = sealedKey;
    return result;
}

EVP_PKEY* TCapiCertificate::PrivateKey() const {
    if (FKey || FSealedKey.isEmpty())
        return FKey;
    ICapiKeyPassphrases* passphrases = CapiKeyPassphrases();
    if (!passphrases)
        throw EOleSysError(Format(SCapiKeyLocked, {Thumbprint()}), ZelCapi::ResultKeyLocked);
    EVP_PKEY* opened = nullptr;
    passphrases->Unlock(*this, [&](const TCapiSecret& passphrase) {
        opened = CapiDecryptKeyPem(FSealedKey, passphrase);
        if (opened && X509_check_private_key(FCert, opened) != 1) {
            EVP_PKEY_free(opened);
            opened = nullptr;
        }
        ERR_clear_error();
        return opened != nullptr;
    });
    // The source returns only once a passphrase has served.
    if (!opened)
        throw EOleSysError(Format(SCapiKeyLocked, {Thumbprint()}), ZelCapi::ResultKeyLocked);
    FKey = opened;
    return FKey;
}

TCapiCertificatePtr TCapiCertificate::FromEncoded(const QByteArray& bytes) {
    X509Ptr cert = ParseDer(bytes);
    if (!cert) {
        BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!cert)
        throw EOleSysError(SCapiNotEncoded.Text(), ZelCapi::ResultBadEncoding);
    return std::make_shared<TCapiCertificate>(cert.get());
}

QString TCapiCertificate::Thumbprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(FCert, EVP_sha1(), md, &size);
    return HexUpper(md, size);
}

QString TCapiCertificate::Sha256Fingerprint() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(FCert, EVP_sha256(), md, &size);
    return HexUpper(md, size);
}

QString TCapiCertificate::GetInfo(int kind) const {
    switch (kind) {
    case ZelCapi::InfoSubjectSimpleName:
        return SimpleName(X509_get_subject_name(FCert), GetInfo(ZelCapi::InfoSubjectEmailName));
    case ZelCapi::InfoIssuerSimpleName: {
        const X509_NAME* issuer = X509_get_issuer_name(FCert);
        return SimpleName(issuer, NameEntry(issuer, NID_pkcs9_emailAddress));
    }
    case ZelCapi::InfoSubjectEmailName: {
        const QStringList san = SanEmails(FCert);
        if (!san.isEmpty())
            return san.first();
        return NameEntry(X509_get_subject_name(FCert), NID_pkcs9_emailAddress);
    }
    default:
        throw EOleSysError(Format(SCapiBadFindType, {kind}), ZelCapi::ResultInvalidArg);
    }
}

TDateTime TCapiCertificate::ValidFromDate() const {
    return AsnTimeToDateTime(X509_get0_notBefore(FCert));
}
TDateTime TCapiCertificate::ValidToDate() const {
    return AsnTimeToDateTime(X509_get0_notAfter(FCert));
}

QString TCapiCertificate::SerialNumber() const {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(FCert), nullptr);
    if (!bn)
        return {};
    char* hex = BN_bn2hex(bn);
    QString result = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return result;
}

TCapiPublicKey TCapiCertificate::PublicKey() const {
    EVP_PKEY* key = X509_get0_pubkey(FCert);
    return TCapiPublicKey(key ? EVP_PKEY_get_bits(key) : 0);
}

QString TCapiCertificate::KeyAlgorithmName() const {
    EVP_PKEY* key = X509_get0_pubkey(FCert);
    if (!key)
        return {};
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return QStringLiteral("RSA");
    case EVP_PKEY_EC:
        return QStringLiteral("EC");
    case EVP_PKEY_ED25519:
        return QStringLiteral("Ed25519");
    case EVP_PKEY_ED448:
        return QStringLiteral("Ed448");
    default:
        return QString::fromLatin1(EVP_PKEY_get0_type_name(key));
    }
}

QStringList TCapiCertificate::EmailAddresses() const {
    QStringList result = SanEmails(FCert);
    const QString subject = NameEntry(X509_get_subject_name(FCert), NID_pkcs9_emailAddress);
    if (!subject.isEmpty() && !result.contains(subject, Qt::CaseInsensitive))
        result << subject;
    return result;
}

QString TCapiCertificate::SubjectText() const {
    return NameText(X509_get_subject_name(FCert));
}
QString TCapiCertificate::IssuerText() const {
    return NameText(X509_get_issuer_name(FCert));
}

QList<TCapiCertificatePtr> TCapiCertificate::BuildChain() const {
    QList<TCapiCertificatePtr> chain;
    VerifyChain(*this, FStatus.CheckFlag(), &chain);
    return chain;
}

QByteArray TCapiCertificate::ToDer() const {
    unsigned char* der = nullptr;
    const int n = i2d_X509(FCert, &der);
    if (n <= 0)
        return {};
    QByteArray result(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return result;
}

QByteArray TCapiCertificate::ToPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), FCert) != 1)
        return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    if (n <= 0 || !data)
        return {};
    return QByteArray(data, int(n));
}

// ---------------------------------------------------------------------------------------------
// Certificates

TCapiCertificatePtr TCapiCertificates::Item(int index) const {
    if (index < 1 || index > FItems.size())
        throw EOleSysError(Format(SCapiIndexRange, {index, int(FItems.size())}), ZelCapi::ResultInvalidArg);
    return FItems.at(index - 1);
}

TCapiCertificates TCapiCertificates::Find(int findType, const QString& criteria, bool validOnly) const {
    if (findType != ZelCapi::FindSha1Hash)
        throw EOleSysError(Format(SCapiBadFindType, {findType}), ZelCapi::ResultInvalidArg);
    TCapiCertificates result;
    const QString thumb = NormalizeThumbprint(criteria);
    if (thumb.isEmpty())
        return result;
    for (const TCapiCertificatePtr& cert : FItems)
        if (cert->Thumbprint() == thumb && (!validOnly || cert->IsValid().Result()))
            result.Append(cert);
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
        QStringList order = ReadOrder(FFolder, stored);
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

// ---------------------------------------------------------------------------------------------
// Utilities

QString TCapiUtilities::Base64Encode(const QByteArray& binaryString) const {
    const QByteArray encoded = binaryString.toBase64();
    QString result;
    result.reserve(encoded.size() + encoded.size() / 32 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 64) {
        result += QString::fromLatin1(encoded.mid(i, 64));
        result += QStringLiteral("\r\n");
    }
    return result;
}

QByteArray TCapiUtilities::Base64Decode(const QString& text) const {
    QByteArray compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == ' ' || u == '\t')
            continue;
        const bool valid = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '+' || u == '/' || u == '=';
        if (!valid)
            throw EOleSysError(SCapiBadBase64.Text(), ZelCapi::ResultBadData);
        compact.append(char(u));
    }
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EOleSysError(SCapiBadBase64.Text(), ZelCapi::ResultBadData);
    return decoded.decoded;
}

// ---------------------------------------------------------------------------------------------
// Listing a store

namespace {

// The time of an ASN.1 time as milliseconds since the epoch; nothing when it cannot be read.
std::optional<qint64> AsnTimeMs(const ASN1_TIME* time) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(time, &tm))
        return std::nullopt;
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC)
        .toMSecsSinceEpoch();
}

TDateTime DateTimeFromMs(const std::optional<qint64>& ms) {
    return ms ? DateTimeFromQt(QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC)) : 0;
}

// What is kept of one certificate, by the SHA-256 of its bytes. Dates stay in UTC: the local
// time is worked out at every listing.
struct TListedRecord {
    QString Thumbprint, SubjectSimpleName, IssuerSimpleName, SubjectEmailName;
    std::optional<qint64> ValidFromMs, ValidToMs;
    quint32 ExtensionFlags = 0, KeyUsage = 0, ExtendedKeyUsage = 0;
    // The last chain check, against the environment with this digest and with these flags.
    QByteArray ChainEnvironment;
    qint32 ChainFlag = 0;
    TValidity Chain;
};

TListedRecord RecordOf(const TCapiCertificate& cert) {
    X509* x = cert.Handle();
    TListedRecord record;
    record.Thumbprint = cert.Thumbprint();
    record.SubjectSimpleName = cert.GetInfo(ZelCapi::InfoSubjectSimpleName);
    record.IssuerSimpleName = cert.GetInfo(ZelCapi::InfoIssuerSimpleName);
    record.SubjectEmailName = cert.GetInfo(ZelCapi::InfoSubjectEmailName);
    record.ValidFromMs = AsnTimeMs(X509_get0_notBefore(x));
    record.ValidToMs = AsnTimeMs(X509_get0_notAfter(x));
    record.ExtensionFlags = X509_get_extension_flags(x);
    record.KeyUsage = X509_get_key_usage(x);
    record.ExtendedKeyUsage = X509_get_extended_key_usage(x);
    return record;
}

TCapiListedCertificate ListedOf(const TListedRecord& record, bool valid) {
    TCapiListedCertificate listed;
    listed.Thumbprint = record.Thumbprint;
    listed.SubjectSimpleName = record.SubjectSimpleName;
    listed.IssuerSimpleName = record.IssuerSimpleName;
    listed.SubjectEmailName = record.SubjectEmailName;
    listed.ValidFrom = DateTimeFromMs(record.ValidFromMs);
    listed.ValidTo = DateTimeFromMs(record.ValidToMs);
    listed.ExtensionFlags = record.ExtensionFlags;
    listed.KeyUsage = record.KeyUsage;
    listed.ExtendedKeyUsage = record.ExtendedKeyUsage;
    listed.Valid = valid;
    return listed;
}

QDataStream& operator<<(QDataStream& out, const std::optional<qint64>& value) {
    return out << bool(value) << value.value_or(0);
}
QDataStream& operator>>(QDataStream& in, std::optional<qint64>& value) {
    bool has = false;
    qint64 ms = 0;
    in >> has >> ms;
    value = has ? std::optional<qint64>(ms) : std::nullopt;
    return in;
}
QDataStream& operator<<(QDataStream& out, const TListedRecord& r) {
    return out << r.Thumbprint << r.SubjectSimpleName << r.IssuerSimpleName << r.SubjectEmailName
               << r.ValidFromMs << r.ValidToMs << r.ExtensionFlags << r.KeyUsage << r.ExtendedKeyUsage
               << r.ChainEnvironment << r.ChainFlag << r.Chain.Valid << r.Chain.From << r.Chain.Until;
}
QDataStream& operator>>(QDataStream& in, TListedRecord& r) {
    return in >> r.Thumbprint >> r.SubjectSimpleName >> r.IssuerSimpleName >> r.SubjectEmailName >>
           r.ValidFromMs >> r.ValidToMs >> r.ExtensionFlags >> r.KeyUsage >> r.ExtendedKeyUsage >>
           r.ChainEnvironment >> r.ChainFlag >> r.Chain.Valid >> r.Chain.From >> r.Chain.Until;
}

const char ListingMagic[] = "ZelCapiListing";
constexpr quint32 ListingFormat = 1;

QString ListingCacheFile(const QString& storeName) {
    QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.cache");
    return cache + QStringLiteral("/Halvane/CertStores/") + storeName + QStringLiteral(".listing");
}

using TListedRecords = QHash<QByteArray, TListedRecord>;

// The records kept on disk; none when the file is missing, damaged, or of another format or
// library version.
TListedRecords ReadListingCache(const QString& fileName) {
    QByteArray bytes;
    try {
        if (!CapiReadFile(fileName, bytes))
            return {};
    } catch (const Exception&) {
        return {};
    }
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic, version;
    quint32 format = 0;
    TListedRecords records;
    in >> magic >> format >> version;
    if (in.status() != QDataStream::Ok || magic != ListingMagic || format != ListingFormat ||
        version != OpenSSL_version(OPENSSL_FULL_VERSION_STRING))
        return {};
    in >> records;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return {};
    // A record is only ever found by the digest of the bytes it was made from.
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        if (it.key().size() != 32)
            return {};
    return records;
}

void WriteListingCache(const QString& fileName, const TListedRecords& records) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << QByteArray(ListingMagic) << ListingFormat
        << QByteArray(OpenSSL_version(OPENSSL_FULL_VERSION_STRING)) << records;
    // A cache that cannot be written costs the next process time, nothing else.
    try {
        const QString folder = QFileInfo(fileName).absolutePath();
        CapiForcePrivateFolder(folder);
        CapiAtomicWriteFile(fileName, bytes, 0600);
    } catch (const Exception&) {
    }
}

} // namespace

QString TCapiListedCertificate::GetInfo(int kind) const {
    switch (kind) {
    case ZelCapi::InfoSubjectSimpleName:
        return SubjectSimpleName;
    case ZelCapi::InfoIssuerSimpleName:
        return IssuerSimpleName;
    case ZelCapi::InfoSubjectEmailName:
        return SubjectEmailName;
    default:
        throw EOleSysError(Format(SCapiBadFindType, {kind}), ZelCapi::ResultInvalidArg);
    }
}

namespace {

// Calls `work` for every item, on up to four threads when there are many items; the first
// exception a call raises reaches the caller once all threads are done.
template <typename T, typename F> void ForEachOnThreads(std::vector<T>& items, const F& work) {
    constexpr std::size_t MinItemsPerThread = 64;
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 4, items.size() / MinItemsPerThread});
    if (threads <= 1) {
        for (T& item : items)
            work(item);
        return;
    }
    std::atomic<std::size_t> next = 0;
    std::mutex mutex;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            for (std::size_t i = next++; i < items.size(); i = next++)
                work(items[i]);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            next = items.size();
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
        helpers.emplace_back(run);
    run();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

QList<TCapiListedCertificate> CapiListStore(const QString& storeName) {
    const QString name = CapiCanonicalStoreName(storeName);
    const int checkFlag = ZelCapi::CheckDefault & ~ZelCapi::CheckOnlineRevocationStatus;
    QList<TCapiListedCertificate> result;
    if (IsMyStore(name) || IsRootStore(name)) {
        // Small stores whose reading takes more than the files (keys, the system's anchors).
        TCapiStore store;
        store.Open(ZelCapi::StoreLocationCurrentUser, name, ZelCapi::StoreOpenReadOnly);
        const TCapiCertificates& certificates = store.Certificates();
        for (int i = 1; i <= certificates.Count(); ++i) {
            const TCapiCertificatePtr cert = certificates.Item(i);
            result << ListedOf(RecordOf(*cert), VerifyChain(*cert, checkFlag, nullptr));
        }
        return result;
    }

    const QString folder = CapiStoreFolder(name);
    const QString cacheFile = ListingCacheFile(name);
    // Read anew every time: other processes list the same stores.
    const TListedRecords kept = ReadListingCache(cacheFile);

    std::shared_ptr<const TCapiVerifyScope::TEnvironment> own;
    const TCapiVerifyScope::TEnvironment* environment = CheckEnvironment(own);
    const QByteArray environmentDigest = environment->Keep ? environment->Digest() : QByteArray();
    const qint64 now = qint64(::time(nullptr));

    // The files are read in order; what was not kept (decoding, chain checks: most of the
    // time of a first listing) is worked out on several threads.
    struct TEntry {
        QString FileName;
        QByteArray Der;
        QByteArray Key;
        TListedRecord Record;
        bool Known = false;
        bool Pending = true;
        bool Skipped = false;
    };
    const auto chainKept = [&](const TListedRecord& record) {
        return !environmentDigest.isEmpty() && record.ChainEnvironment == environmentDigest &&
               record.ChainFlag == checkFlag && record.Chain.From <= now && now <= record.Chain.Until;
    };
    std::vector<TEntry> entries;
    std::vector<TEntry*> pending;
    for (const QString& thumb : ReadOrder(folder)) {
        TEntry entry;
        entry.FileName = CertFile(folder, thumb);
        try {
            if (!CapiReadFile(entry.FileName, entry.Der))
                continue;
        } catch (const EOleSysError& error) {
            ReportSkippedEntry(error.Message());
            continue;
        }
        entry.Key = QCryptographicHash::hash(entry.Der, QCryptographicHash::Sha256);
        if (const auto it = kept.constFind(entry.Key); it != kept.constEnd()) {
            entry.Record = *it;
            entry.Known = true;
        }
        // Only what has work left keeps its bytes.
        if (entry.Known && chainKept(entry.Record)) {
            entry.Pending = false;
            entry.Der.clear();
        }
        entries.push_back(std::move(entry));
    }
    for (TEntry& entry : entries)
        if (entry.Pending)
            pending.push_back(&entry);
    const auto work = [&](TEntry* entry) {
        X509Ptr decoded = ParseDer(entry->Der);
        if (!decoded) {
            entry->Skipped = true;
            return;
        }
        const TCapiCertificate cert(decoded.get());
        TListedRecord& record = entry->Record;
        if (!entry->Known)
            record = RecordOf(cert);
        if (chainKept(record))
            return;
        if (environmentDigest.isEmpty()) {
            record.Chain = VerifyChainIn(*environment, cert, checkFlag, nullptr);
            record.ChainEnvironment.clear();
        } else {
            record.Chain = KeptValidity(environment, cert, checkFlag);
            record.ChainEnvironment = environmentDigest;
            record.ChainFlag = checkFlag;
        }
    };
    ForEachOnThreads(pending, work);

    TListedRecords listed;
    for (const TEntry& entry : entries) {
        if (entry.Skipped) {
            ReportSkippedEntry(Format(SCapiBadCertificate, {entry.FileName}));
            continue;
        }
        result << ListedOf(entry.Record, entry.Record.Chain.Valid);
        listed.insert(entry.Key, entry.Record);
    }
    // What is no longer in the store goes from the cache too.
    const bool worked =
        std::any_of(pending.cbegin(), pending.cend(), [](const TEntry* entry) { return !entry->Skipped; });
    if (worked || listed.size() != kept.size())
        WriteListingCache(cacheFile, listed);
    return result;
}
