// CSV translation files, read from a file as the program reads them (byte-order marks, the
// system's code page otherwise), as a native and as a translated table, and written back.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelTrxTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    if (size == 0)
        return 0;
    const bool isNative = data[0] & 1;
    const QString file =
        ZelFuzzWriteInput(QStringLiteral("translation.csv"), ZelFuzzBytes(data + 1, size - 1));
    try {
        TZelBaseTransTable table;
        table.LoadFromFile(file, isNative);
        QStringList lines;
        table.SaveToCsvStrings(lines, true, true, QString());
        TZelBaseTransTable copy;
        QString url;
        copy.LoadFromCsvStrings(lines, isNative, url);
    } catch (const Exception&) {
    }
    return 0;
}
