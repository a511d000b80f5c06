// Listing a store: the facts of its certificates and their chain results, kept in memory and
// in the user's cache folder by the bytes of each certificate.

#include "ZelCapiInternal.h"

#include "ZelCapiFiles.h"
#include "ZelClock.h"
#include "ZelExceptions.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ZelCapiInternal;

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
// exception a call raises reaches the caller once all threads are done, and no item is begun
// after it.
template <typename T, typename F> void ForEachOnThreads(std::vector<T>& items, const F& work) {
    constexpr std::size_t MinItemsPerThread = 64;
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 4, items.size() / MinItemsPerThread});
    if (threads <= 1) {
        for (T& item : items)
            work(item);
        return;
    }
    std::atomic<bool> failed = false;
    std::mutex mutex;
    std::exception_ptr failure;
    const auto run = [&](T& item) {
        if (failed)
            return;
        try {
            work(item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    {
        // A pool of this listing's own: its threads go with it.
        QThreadPool pool;
        pool.setMaxThreadCount(int(threads));
        QtConcurrent::blockingMap(&pool, items, run);
    }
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
    const QByteArray environmentDigest = KeptResultsDigest(*environment);
    const qint64 now = ZelNowSeconds();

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
