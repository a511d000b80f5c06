// Stored forms as a translation module brings them: the binary form stream (first byte odd)
// or its text notation (first byte even), parsed into the form text model with every
// property's value read. A stream that converts to text converts back to a stream that gives
// the same text.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelTrxDfm.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    if (size == 0)
        return 0;
    const QByteArray bytes = ZelFuzzBytes(data + 1, size - 1);
    QString text;
    try {
        if (data[0] & 1) {
            text = DfmBinaryToText(bytes);
            const QString again = DfmBinaryToText(DfmTextToBinary(text));
            if (again != text) {
                std::fprintf(stderr, "form stream does not convert back:\n%s\n---\n%s\n", qPrintable(text),
                             qPrintable(again));
                std::abort();
            }
        } else {
            text = QString::fromLatin1(bytes);
        }
    } catch (const Exception&) {
        return 0;
    }
    try {
        TDfmForm form;
        QList<TDfmProperty*> props;
        form.LoadFromText(text, QStringLiteral("TFUZZFORM"), props);
        for (const TDfmProperty* prop : std::as_const(props))
            GetPropValue(*prop);
    } catch (const Exception&) {
    }
    return 0;
}
