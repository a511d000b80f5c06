/*
 * Gives the fuzz targets a private profile folder and one test Digital ID that stays usable with a
 * stored corpus. ZelFuzzInit must run first: it creates the profile, whose path the folder, input
 * and reset functions share, and the Qt application object. The ID is built on first use from a
 * key computed from a fixed seed, and can then be added to the "MY" store, which a profile reset
 * spares. TZelFuzzRequests stands in for the user and agrees to the questions it knows.
 */
#include "ZelFuzzSupport.h"

#include "ZelCapi.h"
#include "ZelProgramResources.h"
#include "ZelScratchProfile.h"
#include "ZelTestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

const char* const ZelFuzzTestIdEmail = "fuzz@example.org";

namespace {

// The seed of the test Digital ID's key. Changing it invalidates the container corpus.
constexpr char TestIdSeed[] = "Sealpost fuzz test Digital ID, seed 1";

// Empty until ZelFuzzInit has run; paths built from it before then would start at the root of the
// file system.
QByteArray Profile;

// Runs at normal exit. A process that ends by abort or a crash skips it and leaves its profile
// behind.
void RemoveProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(Profile.constData(), ignored);
}

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("fuzz test Digital ID: ") + what);
}

// The P-256 key whose private scalar is the SHA-256 of the seed.
std::shared_ptr<EVP_PKEY> SeededKey() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The size less one leaves the literal's closing zero byte out of the hash.
    SHA256(reinterpret_cast<const unsigned char*>(TestIdSeed), sizeof TestIdSeed - 1, digest);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* scalar = BN_bin2bn(digest, sizeof digest, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    // A private scalar must lie between 1 and the group order less one. A 256-bit digest can
    // exceed the order, so it is reduced first, and zero is refused.
    Check(group && scalar && ctx && BN_nnmod(scalar, scalar, EC_GROUP_get0_order(group), ctx) == 1 &&
              !BN_is_zero(scalar),
          "scalar");
    // The public key is the scalar times the curve's generator; the null arguments leave out the
    // second term that EC_POINT_mul could add.
    EC_POINT* point = EC_POINT_new(group);
    Check(point && EC_POINT_mul(group, point, scalar, nullptr, nullptr, ctx) == 1, "point");
    // An uncompressed point: one format byte and two coordinates of 32 bytes, 65 in all.
    unsigned char pub[65];
    const size_t pubSize =
        EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, ctx);
    Check(pubSize == sizeof pub, "public key");

    // The builder keeps pointers to the scalar and the public bytes, so both must stay alive until
    // OSSL_PARAM_BLD_to_param has made the array.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Check(builder &&
              OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, scalar) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, pub, pubSize) == 1,
          "parameters");
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    Check(params && pctx && EVP_PKEY_fromdata_init(pctx) == 1 &&
              EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params) == 1,
          "key");
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EC_POINT_free(point);
    BN_CTX_free(ctx);
    BN_free(scalar);
    EC_GROUP_free(group);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

} // namespace

// Further calls return at once, so any target may call it on each input.
void ZelFuzzInit() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Profile = ZelMakeScratchProfile("sealpost-fuzz");
    if (Profile.isEmpty())
        std::abort();
    std::atexit(RemoveProfile);

    // Lives for the whole process, as the program's own does.
    static int argc = 1;
    // QCoreApplication keeps references to argc and argv, which therefore must live as long as it
    // does; hence the statics.
    static char name[] = "sealpost-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    QCoreApplication::setApplicationName(QStringLiteral("Sealpost"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    InstallProgramResources();
}

QString ZelFuzzScratch() {
    return QString::fromLocal8Bit(Profile);
}

// Removes settings, cache and data level by level, sparing only Halvane/CertStores/MY, so the test
// ID need not be installed again for each input. Folders directly below the profile, such as
// "input", are not touched. Missing folders are simply passed over.
void ZelFuzzResetProfile() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path profile(Profile.constData());
    fs::remove_all(profile / "home/.config", ignored);
    fs::remove_all(profile / "home/.cache", ignored);
    const fs::path data = profile / "home/.local/share";
    for (const auto& entry : fs::directory_iterator(data, ignored))
        if (entry.path().filename() != "Halvane")
            fs::remove_all(entry.path(), ignored);
    for (const auto& entry : fs::directory_iterator(data / "Halvane", ignored))
        if (entry.path().filename() != "CertStores")
            fs::remove_all(entry.path(), ignored);
    for (const auto& entry : fs::directory_iterator(data / "Halvane/CertStores", ignored))
        if (entry.path().filename() != "MY")
            fs::remove_all(entry.path(), ignored);
}

// Deletes what an earlier call left under this name. The name must not be empty, or the whole
// profile would be cleared.
QString ZelFuzzEmptyFolder(const QString& name) {
    const QString folder = ZelFuzzScratch() + u'/' + name;
    std::error_code ignored;
    std::filesystem::remove_all(folder.toStdString(), ignored);
    QDir().mkpath(folder);
    return folder;
}

// Overwrites an input of the same name but leaves others in place. The file is closed on return,
// so its content is complete when the caller opens it.
QString ZelFuzzWriteInput(const QString& name, const QByteArray& bytes) {
    const QString folder = ZelFuzzScratch() + QStringLiteral("/input");
    QDir().mkpath(folder);
    const QString fileName = folder + u'/' + name;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    return fileName;
}

// Built once and shared by all callers. If a step fails, the exception leaves the static unset and
// the next call tries again.
const TTestCert& ZelFuzzTestId() {
    static const TTestCertPtr id = [] {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Fuzz Test ID");
        spec.SanEmail = QString::fromLatin1(ZelFuzzTestIdEmail);
        // Key agreement is needed because an EC key serves as a recipient through ECDH; it cannot
        // take an encrypted key directly as RSA can.
        spec.KeyUsage = "critical,digitalSignature,keyAgreement";
        spec.SharedKey = SeededKey();
        TTestCertPtr cert = MakeTestCert(spec, nullptr);
        // What names the certificate as a recipient (issuer and serial number) and its
        // validity are fixed; only the signature's bytes differ from one run to the next.
        X509* x = cert->Cert();
        // Signing comes last: it covers the serial number and the validity, so changing them
        // afterwards would make the signature wrong.
        Check(ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1 &&
                  ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20200101000000Z") == 1 &&
                  ASN1_TIME_set_string_X509(X509_getm_notAfter(x), "20991231235959Z") == 1 &&
                  X509_sign(x, cert->Key(), EVP_sha256()) > 0,
              "certificate");
        return cert;
    }();
    return *id;
}

// Stores the private key along with the certificate, so that containers encrypted for the test ID
// can be opened. Needs ZelFuzzInit first.
void ZelFuzzInstallTestId() {
    const TTestCert& id = ZelFuzzTestId();
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, QStringLiteral("MY"), ZelCapi::StoreOpenReadWrite);
    store.Add(TCapiCertificate(id.Cert(), id.Key()));
}

// Lets processing run on past each question without a user. Kinds not listed keep the answer they
// arrived with, so a new kind needs its own case here to be agreed to. The type given to As has to
// match the kind.
void TZelFuzzRequests::Answer(TSealpostRequest& request) {
    switch (request.Kind) {
    case TSealpostRequestKind::CreateOrOverwrite:
        request.As<TCreateOrOverwriteRequest>().Proceed = true;
        break;
    case TSealpostRequestKind::SenderIssue:
        request.As<TSenderIssueRequest>().Ignore = true;
        break;
    case TSealpostRequestKind::AcceptSigner:
        request.As<TAcceptSignerRequest>().Accepted = true;
        break;
    case TSealpostRequestKind::PrivacyWarning:
        request.As<TPrivacyWarningRequest>().Proceed = true;
        break;
    default:
        break;
    }
}
