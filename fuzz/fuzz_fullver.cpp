// Version numbers as text (a container's "MinVersion", a version resource's strings). A text
// that reads as a version reads back from its four-part form.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelLXVersion.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    const QString text = QString::fromUtf8(ZelFuzzBytes(data, size));
    try {
        const TFullVer version = StrToFullVer(text);
        if (StrToFullVer(FullVerToStr(0, version)) != version)
            std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
