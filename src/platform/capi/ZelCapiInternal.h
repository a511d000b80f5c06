#pragma once

// What the parts of the certificate service share and nobody else sees: its messages, the
// owners of OpenSSL objects, the reading of store folders, and chain checks with their kept
// results. ZelCapi.h is the interface; this header is for the files of this folder only.

#include "ZelCapi.h"
#include "ZelResStrings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>

namespace ZelCapiInternal {

// The messages of the service (declared in ZelCapi.cpp).
extern const ZelResString SCapiBadLocation;
extern const ZelResString SCapiStoreNotOpen;
extern const ZelResString SCapiStoreReadOnly;
extern const ZelResString SCapiBadCertificate;
extern const ZelResString SCapiBadKey;
extern const ZelResString SCapiNotEncoded;
extern const ZelResString SCapiIndexRange;
extern const ZelResString SCapiBadFindType;
extern const ZelResString SCapiNotInStore;
extern const ZelResString SCapiSystemAnchor;
extern const ZelResString SCapiKeyMismatch;
extern const ZelResString SCapiEncodeFailed;
extern const ZelResString SCapiKeyEncodeFailed;
extern const ZelResString SCapiEntrySkipped;
extern const ZelResString SCapiKeyLocked;
extern const ZelResString SCapiNoKeyHere;
extern const ZelResString SCapiKeyCheckFailed;

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct PKeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// ---------------------------------------------------------------------------------------------
// Certificates (ZelCapiCertificate.cpp)

// A DER certificate decoded (null when the bytes are not exactly one), reusing the decoded
// form of the same bytes seen before.
X509Ptr ParseDer(const QByteArray& der);
// A thumbprint in its file-name form: 40 upper-case hex digits, or empty when it is not one.
QString NormalizeThumbprint(const QString& text);
TDateTime AsnTimeToDateTime(const ASN1_TIME* time);

// ---------------------------------------------------------------------------------------------
// Store folders (ZelCapiStores.cpp)

inline bool IsMyStore(const QString& name) {
    return name == QLatin1String("MY");
}
inline bool IsRootStore(const QString& name) {
    return name == QLatin1String("Root");
}
QString CertFile(const QString& folder, const QString& thumb);
// The thumbprints of a folder in store order: ".order" first, then certificate files it lacks.
QStringList ReadOrder(const QString& folder);
// The certificates of a folder in store order, damaged entries reported and left out.
QList<TCapiCertificatePtr> ReadStoreFolder(const QString& folder, bool withKeys);
// Reports a damaged or unreadable entry of a store on the warning channel, once per process.
void ReportSkippedEntry(const QString& failure);
// The system's folder of trust anchors.
QString SystemAnchorDir();

// ---------------------------------------------------------------------------------------------
// Chain checks (ZelCapiTrust.cpp)

constexpr qint64 TimeMin = std::numeric_limits<qint64>::min();
constexpr qint64 TimeMax = std::numeric_limits<qint64>::max();

// The outcome of one chain check and the span of time (seconds, both ends included) in which
// it holds.
struct TValidity {
    bool Valid = false;
    qint64 From = TimeMin;
    qint64 Until = TimeMax;
    TCapiInvalidity Why; // when not valid
};

using TVerifyEnvironment = TCapiVerifyScope::TEnvironment;

// Raises the counter of changes of the stores that chain checks read.
void StoresChanged();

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

// A chain check against `environment`, never kept; `chain` (if given) receives the chain.
TValidity VerifyChainIn(const TVerifyEnvironment& environment, const TCapiCertificate& cert, int checkFlag,
                        QList<TCapiCertificatePtr>* chain);
// A check whose result is kept in the environment (which must allow it).
TValidity KeptValidity(const TVerifyEnvironment* environment, const TCapiCertificate& cert, int checkFlag);
// The environment of the thread's scope, else the current one (kept in `own`).
const TVerifyEnvironment* CheckEnvironment(std::shared_ptr<const TVerifyEnvironment>& own);
// The digest of everything a check against the environment reads, when its results may be
// kept beyond this process; empty otherwise.
QByteArray KeptResultsDigest(const TVerifyEnvironment& environment);
// A chain check against the current environment, kept where it may be.
bool VerifyChain(const TCapiCertificate& cert, int checkFlag, QList<TCapiCertificatePtr>* chain);

} // namespace ZelCapiInternal
