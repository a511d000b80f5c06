// The road of a received S/MIME message or file: the MIME parser, the layers decrypted with the
// test Digital ID and their signatures checked, the signer judged, the name checks and the
// attachments written into a scratch folder, with every question answered as a user who goes on.
//
// The first byte chooses what the rest is:
//   'E'  a MIME entity, enveloped for the test Digital ID here, opened as a .p7m file: reaches
//        everything behind the decryption;
//   'S'  a MIME entity, signed (opaque) with the test Digital ID here, opened as a .p7m file;
//   anything else: the message file itself (.eml).
// Stores other than "MY", the settings and the cache start empty for every input.

#include "SealpostSmimeOpen.h"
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
    const TTestCert& id = ZelFuzzTestId();
    QByteArray input;
    QString name = QStringLiteral("fuzz.eml");
    if (mode == 'E') {
        TZelCmsEnvelopeWriter envelope({id.Cert()},
                                       [&input](const char* d, qint64 n) { input.append(d, n); });
        envelope.Write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
        envelope.Finish();
        name = QStringLiteral("fuzz.p7m");
    } else if (mode == 'S') {
        input = ZelCmsWriteMessage(ZelFuzzBytes(data + 1, size - 1), {id.Cert(), id.Key()}, {});
        name = QStringLiteral("fuzz.p7m");
    } else {
        input = ZelFuzzBytes(data, size);
    }
    const QString fileName = ZelFuzzWriteInput(name, input);

    TZelFuzzRequests answers;
    TSealpostRequestScope scope(answers);
    TSealpostSmimeOpenOptions options;
    options.DestFolder = ZelFuzzEmptyFolder(QStringLiteral("extracted"));
    QStringList expected;
    try {
        for (const TSealpostSmimeAttachment& attachment : OpenSmimeFile(fileName, options).Attachments)
            expected << QDir::cleanPath(attachment.FileName);
    } catch (const Exception&) {
    }
    // What was taken out lies directly in the destination folder, and nothing else does.
    QStringList there;
    for (const QString& entry :
         QDir(options.DestFolder)
             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        there << QDir::cleanPath(options.DestFolder + u'/' + entry);
    expected.sort();
    there.sort();
    if (there != expected) {
        std::fprintf(stderr, "extraction left %s, expected %s\n", qPrintable(there.join(u' ')),
                     qPrintable(expected.join(u' ')));
        std::abort();
    }
    return 0;
}
