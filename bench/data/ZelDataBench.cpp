// Times the in-memory data sets at the sizes translation tables reach: building, sorting and
// locating in a table of three text fields, appending in sort order, and loading CSV text.
// Prints one line per measurement; the figures for two sizes show how each step grows.

#include "ZelLXCsvUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// The seed of the generator and the order of calls fix the text, so one more or one fewer draw
// anywhere changes every word after it.
QString RandomWord(QRandomGenerator& random, int length) {
    QString word;
    for (int i = 0; i < length; ++i)
        word += QChar(u'a' + random.bounded(26));
    return word;
}

// The second figure appears only for more than one operation: 20 scans in 40,000,000 ns print as
// 40.000 ms and 2000.00 us each.
void Report(const char* what, int rows, qint64 ns, int operations = 1) {
    std::printf("%-44s %8d rows  %10.3f ms", what, rows, ns / 1e6);
    if (operations > 1)
        std::printf("  (%d ops, %.2f us each)", operations, ns / 1e3 / operations);
    std::printf("\n");
    std::fflush(stdout);
}

// The fixed seed makes runs comparable: the first 50,000 rows of the larger table hold the same
// text as the whole smaller one.
void TableRun(int rows) {
    QRandomGenerator random(42);
    TZelVarArrayDataSet table;
    table.FieldDefs().Add("Key", TFieldType::ftWideString);
    table.FieldDefs().Add("Value", TFieldType::ftWideString);
    table.FieldDefs().Add("Comment", TFieldType::ftWideString);
    table.Open();
    QStringList keys;
    QElapsedTimer timer;
    timer.start();
    table.DisableControls();
    for (int i = 0; i < rows; ++i) {
        // The number keeps the keys distinct even if two random words are equal, since the word
        // part is 12 letters long in each. The time reported for this step includes making the
        // words.
        const QString key = RandomWord(random, 12) + QString::number(i);
        keys.append(key);
        table.Append();
        table.Fields(0)->SetAsString(key);
        table.Fields(1)->SetAsString(RandomWord(random, 20));
        table.Fields(2)->SetAsString(RandomWord(random, 30));
        table.Post();
    }
    table.EnableControls();
    Report("append (storage order)", rows, timer.nsecsElapsed());

    timer.restart();
    table.SetSort("Key");
    Report("sort by one text field", rows, timer.nsecsElapsed());

    const int locates = 10000;
    timer.restart();
    int found = 0;
    // Every key looked up was stored above, so the count of hits has to equal the count of
    // look-ups; anything else is printed as an error.
    for (int i = 0; i < locates; ++i)
        found += table.Locate("Key", keys[random.bounded(rows)], loCaseInsensitive) ? 1 : 0;
    Report("locate by the sort key", rows, timer.nsecsElapsed(), locates);
    if (found != locates)
        std::printf("  ERROR: %d of %d found\n", found, locates);

    // Few rounds are enough, as a missing value gives no early end to a search. The text has
    // spaces, which the random words lack, so it cannot match by chance.
    const int scans = 20;
    timer.restart();
    for (int i = 0; i < scans; ++i)
        table.Locate("Value", QStringLiteral("no such value"), 0);
    Report("locate by another field (scan, missing)", rows, timer.nsecsElapsed(), scans);

    // The sort on "Key" is still set, so these rows have to find their place in it. The row count
    // printed is the one before these appends.
    const int appends = 1000;
    timer.restart();
    for (int i = 0; i < appends; ++i) {
        table.Append();
        table.Fields(0)->SetAsString(RandomWord(random, 12));
        table.Post();
    }
    Report("append into sort order", rows, timer.nsecsElapsed(), appends);
}

void CsvRun(int lines) {
    QRandomGenerator random(7);
    QStringList text;
    text.append(QStringLiteral("TranID,Context,TranType,RefValue,TranValue,Comment"));
    for (int i = 0; i < lines; ++i) {
        QString line;
        Csv_AddValue(line, QStringLiteral("ID") + QString::number(i));
        Csv_AddValue(line, QStringLiteral("RESOURCESTRING"));
        Csv_AddValue(line, QStringLiteral("String"));
        Csv_AddValue(line, RandomWord(random, 25));
        // The comma and the quotes make this cell one that has to be quoted, so the loader's
        // slower path is measured too.
        Csv_AddValue(line, RandomWord(random, 25) + QStringLiteral(", \"quoted\""));
        Csv_AddValue(line, RandomWord(random, 10));
        text.append(line);
    }
    // Started only now, so that building the lines is left out of the figure.
    QElapsedTimer timer;
    timer.start();
    TZelCSVTable table;
    table.AutoTrim = false;
    table.LoadFromStrings(text);
    // The count comes from the table and not from the argument, so lost or extra records would
    // show in the output.
    Report("load CSV text into a CSV table", table.RecordCount(), timer.nsecsElapsed());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int rows : {50000, 100000})
        TableRun(rows);
    for (int lines : {25000, 50000, 100000})
        CsvRun(lines);
    return 0;
}
