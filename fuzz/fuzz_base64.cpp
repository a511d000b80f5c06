// Base-64 text armour as pasted from a message: the markers found anywhere, quote prefixes and
// re-wrapped lines, the decoder. Whatever decodes is armoured again and decodes the same.

#include "SealpostBase64.h"
#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    const QString text = QString::fromUtf8(ZelFuzzBytes(data, size));
    try {
        ExtractArmouredBase64(text);
        const QByteArray bytes = DecodeArmouredText(text);
        const QString armoured = ArmourBase64Text(TCapiUtilities().Base64Encode(bytes));
        if (DecodeArmouredText(armoured) != bytes)
            std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
