// E-mail address lists as people type or paste them. The first byte chooses the flags; the
// rest is the text. A list never holds an empty entry or the same entry twice.

#include "ZelExceptions.h"
#include "ZelFuzzSupport.h"
#include "ZelLXUtils.h"

#include <QSet>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelFuzzInit();
    if (size == 0)
        return 0;
    const bool includeName = data[0] & 1;
    const bool allowNameOnly = data[0] & 2;
    const QString defaultName = (data[0] & 4) ? QStringLiteral("Default, Name") : QString();
    const QString text = QString::fromUtf8(ZelFuzzBytes(data + 1, size - 1));
    try {
        QStringList list;
        BuildNormalizedEmailList(list, text, defaultName, includeName, allowNameOnly);
        QSet<QString> seen;
        for (const QString& entry : std::as_const(list)) {
            if (entry.isEmpty() || seen.contains(entry.toCaseFolded()))
                std::abort();
            seen.insert(entry.toCaseFolded());
            QString address, name;
            ParseEmailAddress(entry, defaultName, address, name);
        }
        FindEmailDelimiterPos(text);
        FixDisplayName(text);
    } catch (const Exception&) {
    }
    return 0;
}
