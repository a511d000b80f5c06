#include "SealpostDigitalIDFiles.h"

#include "ZelCapi.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <exception>
#include <utility>

namespace {

ZEL_RESOURCESTRING(SImportCannotRead, "The file \"%s\" could not be read.");
ZEL_RESOURCESTRING(SImportNotPkcs12,
                   "The file \"%s\" is not a Digital ID file. Digital ID files hold a certificate "
                   "with its private key (PKCS#12, usually ending in .p12 or .pfx).");
ZEL_RESOURCESTRING(SImportWrongPassword, "The password for \"%s\" is not correct.");
ZEL_RESOURCESTRING(SImportNoKey, "The file \"%s\" holds no certificate with its private key.");
ZEL_RESOURCESTRING(SImportPkcs12Failed,
                   "The file \"%s\" could not be read: it may use an obsolete encryption. Export it "
                   "again with a current tool.");
ZEL_RESOURCESTRING(SImportNoEmail,
                   "The Digital ID in \"%s\" carries no e-mail address, so it cannot be used for "
                   "e-mail security.");
ZEL_RESOURCESTRING(SImportNotOwn,
                   "The certificate in \"%s\" comes without its private key. The store MY holds only "
                   "your own Digital IDs.");
ZEL_RESOURCESTRING(SCreateBadEmail, "\"%s\" is not an e-mail address.");
ZEL_RESOURCESTRING(SCreateBadDays, "The number of days must be between 1 and 36500.");
ZEL_RESOURCESTRING(SCreateFailed, "The Digital ID could not be created.");

// The password callback of OpenSSL: no exception may pass through OpenSSL, so a failure is
// kept until OpenSSL has returned.
struct TPemPassword {
    const std::function<QByteArray()>& Password;
    std::exception_ptr Failure;
};

int PemPassword(char* buffer, int size, int, void* user) {
    auto* pem = static_cast<TPemPassword*>(user);
    try {
        QByteArray password = pem->Password();
        const int n = int(qMin<qsizetype>(password.size(), size));
        memcpy(buffer, password.constData(), size_t(n));
        OPENSSL_cleanse(password.data(), size_t(password.size()));
        return n;
    } catch (...) {
        pem->Failure = std::current_exception();
        return -1;
    }
}

struct TPkcs12Contents {
    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
    STACK_OF(X509) * Chain = nullptr;
    ~TPkcs12Contents() {
        sk_X509_pop_free(Chain, X509_free);
        X509_free(Cert);
        EVP_PKEY_free(Key);
    }
};

// Older exporters protect PKCS#12 files with RC2-40 or 3DES, which only OpenSSL's legacy
// provider implements. It is loaded into a library context of its own (with the default
// provider beside it), used for nothing but reading PKCS#12 files: what comes out of a file is
// decoded again in the default context before anyone uses it. Without the legacy provider
// (not installed), current files still read.
class TPkcs12Context {
public:
    TPkcs12Context() : FContext(OSSL_LIB_CTX_new()) {
        if (FContext) {
            FDefault = OSSL_PROVIDER_load(FContext, "default");
            FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
        }
        ERR_clear_error();
    }
    ~TPkcs12Context() {
        if (FLegacy)
            OSSL_PROVIDER_unload(FLegacy);
        if (FDefault)
            OSSL_PROVIDER_unload(FDefault);
        OSSL_LIB_CTX_free(FContext);
    }
    TPkcs12Context(const TPkcs12Context&) = delete;
    TPkcs12Context& operator=(const TPkcs12Context&) = delete;
    OSSL_LIB_CTX* Get() const { return FContext; }

private:
    OSSL_LIB_CTX* FContext;
    OSSL_PROVIDER* FDefault = nullptr;
    OSSL_PROVIDER* FLegacy = nullptr;
};

// Decodes a PKCS#12 file; with a context, every later step on it (MAC, decryption) uses that.
PKCS12* DecodePkcs12(const QByteArray& bytes, OSSL_LIB_CTX* context = nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = nullptr;
    if (context && !(p12 = PKCS12_init_ex(NID_pkcs7_data, context, nullptr))) {
        ERR_clear_error();
        return nullptr;
    }
    // On failure d2i frees the object it was given and clears the pointer.
    p12 = d2i_PKCS12(&p12, &p, long(bytes.size()));
    ERR_clear_error();
    return p12;
}

// The certificate and key decoded again in the default library context.
X509* ToDefaultContext(X509* cert) {
    unsigned char* der = nullptr;
    const int n = cert ? i2d_X509(cert, &der) : 0;
    if (n <= 0)
        return nullptr;
    const unsigned char* p = der;
    X509* result = d2i_X509(nullptr, &p, n);
    OPENSSL_free(der);
    return result;
}

EVP_PKEY* ToDefaultContext(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* p8 = key ? EVP_PKEY2PKCS8(key) : nullptr;
    EVP_PKEY* result = p8 ? EVP_PKCS82PKEY_ex(p8, nullptr, nullptr) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(p8);
    return result;
}

void ParsePkcs12(const QString& fileName, QByteArray password, TPkcs12Contents& contents) {
    const QString shown = QFileInfo(fileName).fileName();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SImportCannotRead, {shown}));
    const TPkcs12Context context;
    PKCS12* p12 = DecodePkcs12(file.readAll(), context.Get());
    if (!p12)
        throw EZelUserError(Format(SImportNotPkcs12, {shown}));
    TPkcs12Contents read;
    struct TFree {
        PKCS12* P;
        QByteArray& Password;
        ~TFree() {
            PKCS12_free(P);
            OPENSSL_cleanse(Password.data(), size_t(Password.size()));
        }
    } guard{p12, password};
    // A file without a password is protected by an empty one or by none at all.
    const bool hasMac = PKCS12_mac_present(p12) == 1;
    const char* pass = password.constData();
    if (hasMac && !PKCS12_verify_mac(p12, pass, int(password.size()))) {
        if (!(password.isEmpty() && PKCS12_verify_mac(p12, nullptr, 0))) {
            ERR_clear_error();
            throw EZelUserError(Format(SImportWrongPassword, {shown}));
        }
        pass = nullptr;
    }
    // A file without a MAC has nothing to check the password against but its decryption.
    // PKCS12_parse of OpenSSL 3.0 insists on a MAC, so our copy of such a file is given one
    // under the password typed: it proves nothing, and a wrong password fails the decryption.
    if (!hasMac && PKCS12_set_mac(p12, pass, -1, nullptr, 0, 1, nullptr) != 1) {
        ERR_clear_error();
        throw EZelUserError(Format(SImportPkcs12Failed, {shown}));
    }
    const bool parsed = PKCS12_parse(p12, pass, &read.Key, &read.Cert, &read.Chain) == 1;
    ERR_clear_error();
    if (!parsed)
        throw EZelUserError(Format(hasMac ? SImportPkcs12Failed : SImportWrongPassword, {shown}));
    if (!read.Key || !read.Cert)
        throw EZelUserError(Format(SImportNoKey, {shown}));
    contents.Key = ToDefaultContext(read.Key);
    contents.Cert = ToDefaultContext(read.Cert);
    contents.Chain = sk_X509_new_null();
    bool good = contents.Key && contents.Cert && contents.Chain;
    for (int i = 0; good && read.Chain && i < sk_X509_num(read.Chain); ++i) {
        X509* cert = ToDefaultContext(sk_X509_value(read.Chain, i));
        good = cert && sk_X509_push(contents.Chain, cert) > 0;
        if (!good)
            X509_free(cert);
    }
    ERR_clear_error();
    if (!good)
        throw EZelUserError(Format(SImportPkcs12Failed, {shown}));
}

// The certificates a PKCS#7 bundle (.p7b, .p7c: a signed-data message without signers) carries,
// in its order. A signed message is no bundle, whatever certificates travel with it.
void AppendBundleCertificates(PKCS7* p7, QList<TCapiCertificatePtr>& certificates) {
    const bool bundle =
        PKCS7_type_is_signed(p7) && p7->d.sign && sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info) <= 0;
    const STACK_OF(X509)* certs = bundle ? p7->d.sign->cert : nullptr;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        certificates << std::make_shared<TCapiCertificate>(sk_X509_value(certs, i));
}

// Adds every certificate to its store, each store in one change (its order is read and written
// once, however many certificates it takes); when a store fails, removes again what the stores
// before it took.
void PlaceAll(const QList<std::pair<QString, TCapiCertificatePtr>>& plan) {
    QStringList stores;
    QHash<QString, QList<TCapiCertificatePtr>> byStore;
    for (const auto& [store, cert] : plan) {
        if (!byStore.contains(store))
            stores << store;
        byStore[store] << cert;
    }
    QList<std::pair<QString, QString>> added;
    try {
        for (const QString& store : std::as_const(stores)) {
            TCapiStore target;
            target.Open(ZelCapi::StoreLocationCurrentUser, store, ZelCapi::StoreOpenReadWrite);
            for (const QString& thumbprint : target.Add(byStore.value(store)))
                added.append({store, thumbprint});
        }
    } catch (...) {
        for (const auto& [store, thumbprint] : added) {
            try {
                RemoveCertificateFromStore(store, thumbprint);
            } catch (const Exception&) {
            }
        }
        throw;
    }
}

} // namespace

bool IsCa(const TCapiCertificatePtr& cert) {
    const bool ca = X509_check_ca(cert->Handle()) > 0;
    ERR_clear_error();
    return ca;
}

bool IsSelfSigned(const TCapiCertificatePtr& cert) {
    const bool selfSigned = X509_self_signed(cert->Handle(), 0) == 1;
    ERR_clear_error();
    return selfSigned;
}

bool IsPkcs12(const QByteArray& bytes) {
    PKCS12* p12 = DecodePkcs12(bytes);
    PKCS12_free(p12);
    return p12 != nullptr;
}

TCertificateImport ImportDigitalIDFromFile(const QString& fileName, const QByteArray& password) {
    TPkcs12Contents contents;
    ParsePkcs12(fileName, password, contents);
    QList<TCapiCertificatePtr> others;
    for (int i = 0; contents.Chain && i < sk_X509_num(contents.Chain); ++i)
        others << std::make_shared<TCapiCertificate>(sk_X509_value(contents.Chain, i));
    return ImportDigitalID(std::make_shared<TCapiCertificate>(contents.Cert, contents.Key), others,
                           QFileInfo(fileName).fileName());
}

QString ImportDigitalIDFile(const QString& fileName, const QByteArray& password) {
    return ImportDigitalIDFromFile(fileName, password).Thumbprint;
}

TCertificateImport ImportDigitalID(const TCapiCertificatePtr& own, const QList<TCapiCertificatePtr>& others,
                                   const QString& shownName) {
    if (!own->HasPrivateKey())
        throw EZelUserError(Format(SImportNotOwn, {shownName}));
    if (own->GetInfo(ZelCapi::InfoSubjectEmailName).isEmpty())
        throw EZelUserError(Format(SImportNoEmail, {shownName}));
    TCertificateImport result;
    result.Thumbprint = own->Thumbprint();
    result.Placed.append({StoreMy, own});
    for (const TCapiCertificatePtr& cert : others) {
        if (IsCa(cert) && !IsSelfSigned(cert))
            result.Placed.append({StoreCA, cert});
        else
            result.LeftOut << cert;
    }
    PlaceAll(result.Placed);
    return result;
}

TCapiCertificatePtr AuthorityCompletingChain(const TCertificateImport& imported) {
    TCapiCertificatePtr own;
    for (const auto& [store, cert] : imported.Placed)
        if (store == StoreMy)
            own = cert;
    if (!own || own->IsValid().Result())
        return nullptr;
    const QList<TCapiCertificatePtr> chain = own->BuildChain();
    const TCapiCertificatePtr top = chain.isEmpty() ? own : chain.last();
    for (const TCapiCertificatePtr& cert : imported.LeftOut) {
        if (!IsCa(cert) || !IsSelfSigned(cert) || cert->Thumbprint() == top->Thumbprint())
            continue;
        const bool issued = X509_check_issued(cert->Handle(), top->Handle()) == X509_V_OK;
        ERR_clear_error();
        if (issued)
            return cert;
    }
    return nullptr;
}

TCertificateImport ImportCertificates(const QString& storeName,
                                      const QList<TCapiCertificatePtr>& certificates,
                                      const QString& shownName) {
    const QString store = CapiCanonicalStoreName(storeName);
    if (store == StoreMy)
        throw EZelUserError(Format(SImportNotOwn, {shownName}));
    TCertificateImport result;
    for (const TCapiCertificatePtr& cert : certificates)
        result.Placed.append({store, cert});
    PlaceAll(result.Placed);
    return result;
}

TCertificateFileResult ReadCertificateFile(const QByteArray& bytes,
                                           const std::function<QByteArray()>& password,
                                           TCertificateFileContents& contents) {
    contents = {};
    EVP_PKEY* key = nullptr;
    const auto freeKey = qScopeGuard([&key] { EVP_PKEY_free(key); });
    if (bytes.contains("-----BEGIN")) {
        {
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                contents.Certificates << std::make_shared<TCapiCertificate>(cert);
                X509_free(cert);
            }
            BIO_free(bio);
        }
        if (bytes.contains("-----BEGIN PKCS7-----")) {
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            while (PKCS7* p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr)) {
                AppendBundleCertificates(p7, contents.Certificates);
                PKCS7_free(p7);
            }
            BIO_free(bio);
        }
        if (bytes.contains("PRIVATE KEY-----")) {
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            TPemPassword pem{password, nullptr};
            key = PEM_read_bio_PrivateKey(bio, nullptr, PemPassword, &pem);
            BIO_free(bio);
            ERR_clear_error();
            if (pem.Failure)
                std::rethrow_exception(pem.Failure);
            if (!key)
                return TCertificateFileResult::WrongPassword;
        }
        ERR_clear_error();
    } else {
        try {
            contents.Certificates << TCapiCertificate::FromEncoded(bytes);
        } catch (const EOleSysError&) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
            if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(bytes.size()))) {
                AppendBundleCertificates(p7, contents.Certificates);
                PKCS7_free(p7);
            }
            ERR_clear_error();
        }
    }
    if (contents.Certificates.isEmpty())
        return TCertificateFileResult::NotCertificate;
    if (key) {
        // The certificate the key belongs to goes first, and carries the key.
        qsizetype owner = -1;
        for (qsizetype i = 0; i < contents.Certificates.size() && owner < 0; ++i)
            if (X509_check_private_key(contents.Certificates[i]->Handle(), key) == 1)
                owner = i;
        ERR_clear_error();
        if (owner < 0)
            return TCertificateFileResult::KeyWithoutCertificate;
        const TCapiCertificatePtr withKey =
            std::make_shared<TCapiCertificate>(contents.Certificates[owner]->Handle(), key);
        contents.Certificates.removeAt(owner);
        contents.Certificates.prepend(withKey);
        contents.HasKey = true;
    }
    return TCertificateFileResult::Read;
}

bool PlausibleEmailAddress(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || at != email.lastIndexOf(u'@') || at == email.size() - 1)
        return false;
    for (QChar c : email)
        if (c.isSpace() || c.unicode() < 0x21 || c == u',' || c == u';' || c == u'<' || c == u'>' ||
            c == u'"' || c == u'\\' || c == u'/')
            return false;
    return true;
}

QString CreatePersonalDigitalID(const QString& emailAddress, const QString& name, int days) {
    const QString email = emailAddress.trimmed();
    if (!PlausibleEmailAddress(email))
        throw EZelUserError(Format(SCreateBadEmail, {email}));
    if (days < 1 || days > 36500)
        throw EZelUserError(SCreateBadDays.Text());
    const QString commonName = name.trimmed().isEmpty() ? email : name.trimmed();

    EVP_PKEY* key = EVP_RSA_gen(3072);
    X509* cert = X509_new();
    struct TFree {
        EVP_PKEY* K;
        X509* C;
        ~TFree() {
            X509_free(C);
            EVP_PKEY_free(K);
        }
    } guard{key, cert};
    bool good = key && cert;
    unsigned char serial[16];
    good = good && RAND_bytes(serial, sizeof serial) == 1;
    serial[0] &= 0x7F;
    BIGNUM* bn = good ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    good = good && bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    good = good && X509_set_version(cert, 2) && X509_gmtime_adj(X509_getm_notBefore(cert), 0) &&
           X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr) && X509_set_pubkey(cert, key);
    if (good) {
        X509_NAME* subject = X509_get_subject_name(cert);
        const QByteArray cn = commonName.toUtf8(), mail = email.toUtf8();
        good =
            X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0) &&
            X509_NAME_add_entry_by_NID(subject, NID_pkcs9_emailAddress, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(mail.constData()), -1, -1, 0) &&
            X509_set_issuer_name(cert, subject);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        const QByteArray san = "email:" + mail;
        const std::pair<int, QByteArray> extensions[] = {
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment"},
            {NID_ext_key_usage, "emailProtection"},
            {NID_subject_alt_name, san},
            {NID_subject_key_identifier, "hash"},
        };
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* ext = good ? X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()) : nullptr;
            good = good && ext && X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        good = good && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    ERR_clear_error();
    if (!good)
        throw EZelGeneralError(SCreateFailed.Text());
    const auto created = std::make_shared<TCapiCertificate>(cert, key);
    AddCertificateToStore(StoreMy, created);
    try {
        AddCertificateToStore(StoreTrustedPeople, std::make_shared<TCapiCertificate>(cert));
    } catch (...) {
        RemoveCertificateFromStore(StoreMy, created->Thumbprint());
        throw;
    }
    return created->Thumbprint();
}
