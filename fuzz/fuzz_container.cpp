// The whole road of a received container: decryption with the test Digital ID, the signature,
// the sender's Digital ID, the manifest, the name checks and the extraction into a scratch
// folder, with every question answered as a user who goes on.
//
// The first byte chooses what the rest is:
//   'P'  a payload (manifest and file), signed and encrypted for the test Digital ID here, then
//        extracted: reaches everything behind the decryption;
//   'S'  the same, signed only (not encrypted);
//   'O'  the same as 'P', opened as a double-click opens it (invitations and updated Digital IDs
//        are accepted too);
//   anything else: the container file itself, extracted.
// Stores other than "MY", the settings and the cache start empty for every input.

#include "SealpostContainerOpen.h"
#include "ZelCapiCms.h"
#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelTestPki.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    static const bool installed = [] {
        ZelFuzzInstallTestId();
        return true;
    }();
    Q_UNUSED(installed);
    ZelFuzzResetProfile();

    const char mode = size > 0 ? char(data[0]) : '\0';
    QByteArray container;
    TSealpostOpenOptions options;
    options.Extracting = mode != 'O';
    options.DestFolder = ZelFuzzEmptyFolder(QStringLiteral("extracted"));
    if (mode == 'P' || mode == 'S' || mode == 'O') {
        const TTestCert& id = ZelFuzzTestId();
        QList<X509*> recipients;
        if (mode != 'S')
            recipients.append(id.Cert());
        container = ZelCmsWriteMessage(ZelFuzzBytes(data + 1, size - 1), {id.Cert(), id.Key()}, recipients);
    } else {
        container = ZelFuzzBytes(data, size);
    }
    const QString fileName = ZelFuzzWriteInput(QStringLiteral("fuzz.txt.sealpost"), container);

    TZelFuzzRequests answers;
    TSealpostRequestScope scope(answers);
    QString extracted;
    try {
        extracted = InternalOpenSealpostFile(fileName, options).ExtractedFileName;
    } catch (const Exception&) {
    }
    // Whatever was taken out lies directly in the destination folder, and nothing else does.
    const QStringList there =
        QDir(options.DestFolder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const bool expected = extracted.isEmpty()
                              ? there.isEmpty()
                              : there.size() == 1 && options.DestFolder + u'/' + there[0] == extracted;
    if (!expected) {
        std::fprintf(stderr, "extraction left %s\n", qPrintable(there.join(u' ')));
        std::abort();
    }
    return 0;
}
