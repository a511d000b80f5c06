// Times the steps of bringing a translation up to date at the size of a large program: loading
// an old translation file, loading the current texts, merging (with the dictionary passes) and
// saving. Prints one line per step; a second size shows how each step grows.

#include "ZelLXCsvUtils.h"
#include "ZelTrxTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

namespace {

QString RandomWords(QRandomGenerator& random, int words) {
    QString text;
    for (int w = 0; w < words; ++w) {
        if (w > 0)
            text += u' ';
        const int length = 3 + random.bounded(8);
        for (int i = 0; i < length; ++i)
            text += QChar(u'a' + random.bounded(26));
    }
    return text;
}

// The lines of a translation file: every entry a resource string or a caption, most
// translated, a tenth with a reference that changed since.
QStringList MakeFile(int entries, bool translated) {
    QRandomGenerator random(7);
    QString line;
    QStringList lines;
    for (const char* name : {"TranID", "Context", "TranType", "RefValue", "TranValue", "Comment",
                             "NativeComment", "SortKey", "FilterType", "Translated"})
        Csv_AddValue(line, QString::fromLatin1(name));
    lines.append(line);
    for (int i = 0; i < entries; ++i) {
        const bool resource = i % 3 == 0;
        const QString id =
            (resource ? QStringLiteral("Unit%1_SText%2") : QStringLiteral("Form%1.Control%2.Caption"))
                .arg(i % 97)
                .arg(i);
        QString ref = RandomWords(random, 1 + random.bounded(6));
        if (resource)
            ref += QStringLiteral(" %s of %d");
        if (i % 7 == 0)
            ref += QStringLiteral("...");
        QString tran = ref;
        if (translated && i % 10 != 0)
            tran = resource ? RandomWords(random, 3) + QStringLiteral(" %s von %d") : RandomWords(random, 3);
        line.clear();
        for (const QString& cell :
             {id, QString(resource ? "RESOURCESTRING" : "Form"), QString(resource ? "resourcestring" : ""),
              ref, tran, QString(), QString(), id, QString(),
              QString(translated && i % 10 ? "True" : "False")})
            Csv_AddValue(line, cell);
        lines.append(line);
    }
    return lines;
}

void Report(const char* what, int entries, qint64 ns) {
    std::printf("%-46s %7d entries  %9.1f ms\n", what, entries, ns / 1e6);
    std::fflush(stdout);
}

void Run(int entries) {
    const QStringList oldLines = MakeFile(entries, true);
    const QStringList freshLines = MakeFile(entries, false);
    QElapsedTimer timer;
    QString url;

    TZelBaseTransTable old;
    timer.start();
    old.LoadFromCsvStrings(oldLines, false, url);
    Report("load old translation (CSV lines)", old.RecordCount(), timer.nsecsElapsed());

    TZelBaseTransTable fresh;
    timer.restart();
    fresh.LoadFromCsvStrings(freshLines, true, url);
    Report("load current texts (native CSV lines)", fresh.RecordCount(), timer.nsecsElapsed());

    timer.restart();
    fresh.MergeFromTable(old, false, false);
    Report("merge by TranID", entries, timer.nsecsElapsed());

    TZelBaseTransTable fresh2;
    fresh2.LoadFromCsvStrings(freshLines, true, url);
    timer.restart();
    fresh2.MergeFromTable(old, true, false);
    Report("merge by TranID and both dictionary passes", entries, timer.nsecsElapsed());

    QStringList lines;
    timer.restart();
    fresh2.SaveToCsvStrings(lines, true, true, QStringLiteral("https://example.org/save"));
    Report("save all (CSV lines)", lines.size() - 1, timer.nsecsElapsed());

    timer.restart();
    fresh2.SaveToCsvStrings(lines, false, false, QString());
    Report("save translated only (CSV lines)", lines.size() - 1, timer.nsecsElapsed());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int entries : {5000, 20000})
        Run(entries);
    return 0;
}
