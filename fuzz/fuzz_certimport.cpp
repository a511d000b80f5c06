// Bringing a Digital ID or other people's certificates in, as sealpost-certs imports a file:
// PKCS#12 (password "fuzz"), PEM with or without a private key (encrypted under "fuzz" or
// not), DER. What reads is imported into the scratch profile's empty stores.

#include "SealpostDigitalIDFiles.h"
#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    ZelFuzzResetProfile();
    ZelFuzzEmptyFolder(QStringLiteral("home/.local/share/Halvane/CertStores"));
    const QByteArray bytes = ZelFuzzBytes(data, size);
    const QByteArray password("fuzz");
    try {
        if (IsPkcs12(bytes)) {
            ImportDigitalIDFromFile(ZelFuzzWriteInput(QStringLiteral("id.p12"), bytes), password);
            return 0;
        }
        TCertificateFileContents contents;
        if (ReadCertificateFile(
                bytes, [&password] { return password; }, contents) != TCertificateFileResult::Read)
            return 0;
        if (contents.HasKey)
            ImportDigitalID(contents.Certificates[0], contents.Certificates.mid(1), QStringLiteral("id.pem"));
        else
            ImportCertificates(QStringLiteral("AddressBook"), contents.Certificates,
                               QStringLiteral("id.pem"));
    } catch (const Exception&) {
    }
    return 0;
}
