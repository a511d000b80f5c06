// Settings hive files. A hive that parses is written out, and what is written parses again to
// the same text.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelRegHive.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    const QByteArray text = ZelFuzzBytes(data, size);
    try {
        const TRegHiveData hive = TRegHiveData::Parse(text, QStringLiteral("fuzz.reg"));
        const QByteArray written = hive.Serialize();
        const QByteArray again = TRegHiveData::Parse(written, QStringLiteral("fuzz.reg")).Serialize();
        if (again != written) {
            std::fprintf(stderr, "hive does not read back:\n%s\n---\n%s\n", written.constData(),
                         again.constData());
            std::abort();
        }
    } catch (const ERegistryException&) {
    }
    return 0;
}
