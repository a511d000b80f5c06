#pragma once

// The two states that the crash writer moves its files between, known to the writer and to the
// test that checks them.

#include "ZelCapi.h"
#include "ZelRegHive.h"

#include <QString>

#include <memory>
#include <openssl/pem.h>

inline const QString CrashLogAddress = QStringLiteral("log@example.org");
inline const QString CrashLogComment = QStringLiteral("Sent");
inline const QString CrashCacheAddress = QStringLiteral("dora@example.org");
inline const QString CrashBobAddress = QStringLiteral("bob@example.org");

// The settings key the hive writer changes, and the value in both states.
inline const QString CrashHiveKey = QStringLiteral("Software\\Halvane\\Sealpost");
inline const QString CrashHiveBulkKey = QStringLiteral("Software\\Halvane\\Sealpost\\Crash");

inline QString CrashThumbprint(int state) {
    return QString(40, state == 0 ? u'A' : u'B');
}
// Large enough that writing it takes a while; the two states differ in size.
inline QByteArray CrashBulk(int state) {
    return QByteArray(state == 0 ? 48 * 1024 : 96 * 1024, state == 0 ? 'a' : 'b');
}

inline QByteArray CrashUtf16z(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);
}

inline void CrashHiveState(TRegHiveData& hive, int state) {
    TRegKeyData& key = hive.ForceKey(CrashHiveKey);
    key.Values.removeIf(
        [](const TRegValue& v) { return v.Name == QLatin1String("MyCertificateThumbprint"); });
    key.Values.append(
        {QStringLiteral("MyCertificateThumbprint"), regSz, CrashUtf16z(CrashThumbprint(state))});
    TRegKeyData& bulk = hive.ForceKey(CrashHiveBulkKey);
    bulk.Values = {{QStringLiteral("Bulk"), regBinary, CrashBulk(state)}};
}

// 0 or 1 when the hive holds that state, -1 when it holds neither (or a mix).
inline int CrashHiveStateOf(const TRegHiveData& hive) {
    const TRegKeyData* key = hive.FindKey(CrashHiveKey);
    const TRegKeyData* bulk = hive.FindKey(CrashHiveBulkKey);
    if (!key || !bulk)
        return -1;
    const TRegValue* thumb = key->FindValue(QStringLiteral("MyCertificateThumbprint"));
    const TRegValue* data = bulk->FindValue(QStringLiteral("Bulk"));
    for (int state = 0; state < 2; ++state)
        if (thumb && data && thumb->Data == CrashUtf16z(CrashThumbprint(state)) &&
            data->Data == CrashBulk(state))
            return state;
    return -1;
}

// The "File" cell of row `index` written by writer `tag`.
inline QString CrashRowName(const QString& tag, int index) {
    return tag + QStringLiteral("row-%1.txt").arg(index);
}

// A certificate with its private key, from PEM text holding both.
inline TCapiCertificatePtr CrashCertificateFromPem(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    TCapiCertificatePtr result = cert && key ? std::make_shared<TCapiCertificate>(cert, key) : nullptr;
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}
