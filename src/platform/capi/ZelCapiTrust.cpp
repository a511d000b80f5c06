// Chain checks: the trust environment the stores make, chain building, the results kept
// while the stores and the time allow, and the reasons a chain is invalid.

#include "ZelCapiInternal.h"

#include "ZelCapiFiles.h"
#include "ZelClock.h"
#include "ZelExceptions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

using namespace ZelCapiInternal;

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
    bool Settled(const TZelClockTime& now) const {
        if (!Exists)
            return true;
        // Whole seconds only: a file system that keeps coarse times.
        const bool coarse = ModifiedNsec == 0 && ChangedNsec == 0;
        const qint64 margin = coarse ? 2'000'000'000LL : 100'000'000LL;
        const qint64 nowNs = qint64(now.time_since_epoch().count());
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
        const TZelClockTime now = ZelNow();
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
    const qint64 now = ZelNowSeconds();
    nextStart = TimeMax;
    for (const QList<TCapiCertificatePtr>* list :
         {&roots, const_cast<const QList<TCapiCertificatePtr>*>(&intermediates)})
        for (const TCapiCertificatePtr& cert : *list)
            if (const qint64 start = AsnTimeSeconds(X509_get0_notBefore(cert->Handle()), TimeMax);
                start > now)
                nextStart = std::min(nextStart, start);
}

thread_local const TCapiVerifyScope::TEnvironment* CurrentVerifyEnvironment = nullptr;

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

void ZelCapiInternal::StoresChanged() {
    StoreGeneration.fetch_add(1);
}

TValidity ZelCapiInternal::VerifyChainIn(const TVerifyEnvironment& environment, const TCapiCertificate& cert,
                                         int checkFlag, QList<TCapiCertificatePtr>* chain) {
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    for (const TCapiCertificatePtr& ca : environment.Intermediates)
        sk_X509_push(untrusted.get(), ca->Handle());
    for (const TCapiCertificatePtr& extra : cert.ExtraIntermediates())
        sk_X509_push(untrusted.get(), extra->Handle());

    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    const qint64 now = ZelNowSeconds();
    TValidity result;
    if (!X509_STORE_CTX_init(ctx.get(), environment.Trusted.get(), cert.Handle(), untrusted.get())) {
        result.From = result.Until = now;
        return result;
    }
    const bool checkTime = checkFlag & ZelCapi::CheckTimeValidity;
    if (checkTime)
        X509_STORE_CTX_set_time(ctx.get(), 0, time_t(now));
    else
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

namespace {

// The key of a result: the certificate's SHA-256 thumbprint (not SHA-1, whose collisions can be
// made) and the flags.
QPair<QByteArray, int> ResultKey(const TCapiCertificate& cert, int checkFlag) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(cert.Handle(), EVP_sha256(), md, &size);
    return {QByteArray(reinterpret_cast<const char*>(md), int(size)), checkFlag & ZelCapi::CheckTimeValidity};
}

} // namespace

TValidity ZelCapiInternal::KeptValidity(const TVerifyEnvironment* environment, const TCapiCertificate& cert,
                                        int checkFlag) {
    const QPair<QByteArray, int> key = ResultKey(cert, checkFlag);
    const qint64 now = ZelNowSeconds();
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

const TVerifyEnvironment* ZelCapiInternal::CheckEnvironment(std::shared_ptr<const TVerifyEnvironment>& own) {
    if (const TCapiVerifyScope::TEnvironment* environment = TCapiVerifyScope::Current())
        return environment;
    own = CurrentTrustEnvironment();
    return own.get();
}

QByteArray ZelCapiInternal::KeptResultsDigest(const TVerifyEnvironment& environment) {
    return environment.Keep ? environment.Digest() : QByteArray();
}

bool ZelCapiInternal::VerifyChain(const TCapiCertificate& cert, int checkFlag,
                                  QList<TCapiCertificatePtr>* chain) {
    std::shared_ptr<const TVerifyEnvironment> own;
    const TVerifyEnvironment* environment = CheckEnvironment(own);
    // Certificates given with a message take part in the chain: such a check is not kept.
    const bool keep = environment->Keep && !chain && cert.ExtraIntermediates().isEmpty();
    if (!keep)
        return VerifyChainIn(*environment, cert, checkFlag, chain).Valid;
    return KeptValidity(environment, cert, checkFlag).Valid;
}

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
