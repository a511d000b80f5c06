// CSV text: the parser with each separator and trimming, and the CSV table (separator detected
// from the first line) read record by record.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelLXCsvUtils.h"

#include <cstdlib>

// The first byte packs the options and the rest is the text. For example, 0x0D picks the semicolon
// (13 & 3 = 1), trims in the parser (bit 4), drops the table's header row (bit 8) and leaves table
// trimming off (bit 16).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    // Without an option byte there is nothing to choose from, and size - 1 would wrap round.
    if (size == 0)
        return 0;
    static const QChar separators[] = {u',', u';', u'\t', u'|'};
    const QChar separator = separators[data[0] & 3];
    const QString text = QString::fromUtf8(ZelFuzzBytes(data + 1, size - 1));
    try {
        TZelCSVParser parser;
        parser.AutoTrim = data[0] & 4;
        int lastRow = 0;
        parser.OnCell = [&lastRow](int row, int column, const QString&) {
            // Rows may repeat but not go back, hence the running lastRow.
            if (row < lastRow || column < 0)
                std::abort();
            lastRow = row;
        };
        parser.Parse(text, separator);
        DetectCsvSeparator(text);
        if (IsRichText(text))
            RTFToPlainText(text);

        TZelCSVTable table;
        table.HasHeaderRow = !(data[0] & 8);
        table.AutoTrim = data[0] & 16;
        table.SetCsvText(text);
        for (table.First(); !table.Eof(); table.Next())
            for (int i = 0; i < table.FieldCount(); ++i)
                table.Fields(i)->DisplayText();
    } catch (const Exception&) {
    }
    return 0;
}
