// Stored forms as a translation module brings them: the binary form stream (first byte odd)
// or its text notation (first byte even), parsed into the form text model with every
// property's value read. (The model is a text model, not a validator: it takes texts that
// the stream writer refuses, so no round trip is asked of it.)

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelTrxDfm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    if (size == 0)
        return 0;
    const QByteArray bytes = ZelFuzzBytes(data + 1, size - 1);
    const bool binary = data[0] & 1;
    QString text;
    try {
        text = binary ? DfmBinaryToText(bytes) : QString::fromLatin1(bytes);
    } catch (const Exception&) {
        return 0;
    }
    try {
        DfmTextToBinary(text);
    } catch (const Exception&) {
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
