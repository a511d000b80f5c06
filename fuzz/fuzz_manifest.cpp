// The payload of a container (the manifest and the enclosed file, each with its length), read
// whole and as it streams in pieces of a size the first byte chooses. Both readers must agree:
// on the manifest, on whether the file is all there, and on its bytes; and the name checks
// must never let a path through.

#include "SealpostContainerFormat.h"
#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"

#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void Disagree(const char* what) {
    std::fprintf(stderr, "payload readers disagree: %s\n", what);
    std::abort();
}

bool SameManifest(const TSealpostManifest& a, const TSealpostManifest& b) {
    return a.MinVersion == b.MinVersion && a.Action == b.Action && a.FileName == b.FileName &&
           a.InvitedEmail == b.InvitedEmail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    if (size == 0)
        return 0;
    const qint64 piece = 1 + data[0];
    const QByteArray payload = ZelFuzzBytes(data + 1, size - 1);

    std::optional<TSealpostManifest> whole;
    std::optional<QByteArray> wholeFile;
    try {
        whole = ReadManifest(payload);
        wholeFile = ReadPayloadFile(payload);
    } catch (const Exception&) {
    }

    QByteArray streamedFile;
    bool sinkAsked = false;
    TSealpostPayloadReader reader([&](const QString& manifestText) -> TZelCmsSink {
        sinkAsked = true;
        ParseManifestText(manifestText);
        return [&streamedFile](const char* bytes, qint64 n) {
            streamedFile.append(bytes, n);
        };
    });
    for (qsizetype at = 0; at < payload.size(); at += piece)
        reader.Write(payload.constData() + at, qMin<qint64>(piece, payload.size() - at));

    std::optional<TSealpostManifest> streamed;
    try {
        streamed = reader.Manifest();
    } catch (const Exception&) {
    }
    // The streaming reader refuses manifests too large to hold; below that they agree.
    if (streamed && (!whole || !SameManifest(*streamed, *whole)))
        Disagree("manifest");
    if (whole && !streamed && qFromLittleEndian<quint64>(payload.constData()) <= (16u << 20))
        Disagree("manifest refused");
    if (streamed) {
        bool fileThere = true;
        try {
            reader.CheckFile();
        } catch (const Exception&) {
            fileThere = false;
        }
        if (fileThere != wholeFile.has_value())
            Disagree("file range");
        if (fileThere && (!sinkAsked || streamedFile != *wholeFile))
            Disagree("file bytes");
    }

    if (whole) {
        try {
            const QString name = SafeExtractName(whole->FileName);
            if (name.contains(u'/') || name.contains(u'\\') || name == QLatin1String("..") ||
                name == QLatin1String("."))
                std::abort();
        } catch (const EZelGeneralError&) {
        }
    }
    return 0;
}
