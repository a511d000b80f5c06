#include "TrxTestEntries.h"
#include "ZelLXCsvUtils.h"
#include "ZelTestSupport.h"
#include "ZelTrxTable.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The translation the table holds after posting one entry.
QString Posted(const QString& ref, const QString& tran, const QString& type = QString()) {
    TZelBaseTransTable table;
    Fill(table, {{"id", "ctx", type, ref, tran}});
    // The record is added as "id" and found as "ID", because IDs are looked up without regard to
    // case.
    EXPECT_TRUE(table.FindTranID("ID"));
    return table.TranValue();
}

// Turns each row into one CSV line by appending its cells in order. The callers below pass the
// column names as the first row.
QStringList Csv(const QList<QStringList>& rows) {
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        for (const QString& cell : row)
            Csv_AddValue(line, cell);
        lines.append(line);
    }
    return lines;
}

} // namespace

TEST(TrxTable, AdjustmentsOnPosting) {
    const QString ellipsis = QString(QChar(0x2026));
    const struct {
        QString Ref;
        QString Tran;
        QString Posted;
    } cases[] = {
        {" Open", QString::fromUtf8("Öffnen "), QString::fromUtf8(" Öffnen")},
        {"Open\t", "Auf", "Auf "},
        // Line breaks at the ends stay, in the reference's form (a CSV gives CR LF).
        {"Usage: x\n", "Aufruf: x\r\n", "Aufruf: x\n"},
        {"Usage: x\n", "Aufruf: x", "Aufruf: x\n"},
        {"\n  Details", "Einzelheiten", "\n  Einzelheiten"},
        {" to:\n ", "an:", " an:\n "},
        {"Save As...", "Speichern unter", "Speichern unter..."},
        {"Save As...", "Speichern unter.....", "Speichern unter..."},
        {"Done", "Fertig..", "Fertig"},
        {"Done", "Fertig.", "Fertig."},
        {"Done.", "Fertig", "Fertig"},
        {"Wait... ", "Warte", "Warte... "},
        // Only dots are counted: an ellipsis character gets three dots after it.
        {"Open...", QString::fromUtf8("Öffnen") + ellipsis, QString::fromUtf8("Öffnen") + ellipsis + "..."},
        {"Same", "Same", "Same"},
        {"", " x ", " x "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Posted(c.Ref, c.Tran), c.Posted) << c.Ref.toStdString() << " / " << c.Tran.toStdString();

    EXPECT_EQ(TranValue_TrimForDict("  Save As... "), "Save As");
    EXPECT_EQ(TranValue_TrimForDict("End."), "End.");
    EXPECT_EQ(TranValue_TrimForDict(" .. "), "");
}

// Follows one table through accepted and refused posts, suspended validation, the end of loading
// and a later edit. The steps build on each other, so their order matters.
TEST(TrxTable, PostingChecks) {
    TZelBaseTransTable table;
    table.BeginLoad();
    AddEntry(table, {"a", "", "resourcestring", "%d files", "%d Dateien"});
    // The entry has no context, and posting fills in this one. The sort key, also not given,
    // becomes the ID.
    EXPECT_EQ(table.Context(), "RESOURCESTRING");
    EXPECT_EQ(table.SortKey(), "a");

    const struct {
        TEntry Entry;
        // The last message is the one the type class gives, with the ID of the record added. It
        // quotes the specifiers in canonical form, so "%d" appears as "%0:d".
        QString Message;
    } refused[] = {
        {{"x,y", "c", "", "r", "t"}, "Internal Error: QTranID can not have a comma. (x,y)"},
        {{"x\"y", "c", "", "r", "t"}, "Internal Error: QTranID can not have a quote. (x\"y)"},
        {{"x", "c,d", "", "r", "t"}, "Internal Error: QContext can not have a comma. (c,d)"},
        {{"x", "c\"d", "", "r", "t"}, "Internal Error: QContext can not have a quote. (c\"d)"},
        {{"x", "c", "resourcestring", "%d files", "%s Dateien"},
         "Argument types for index 0 do not match. (%0:d <> %0:s)\r\n\r\nTranID = x"},
    };
    for (const auto& r : refused) {
        try {
            AddEntry(table, r.Entry);
            // Reached only if the post went through, which is the failure here.
            ADD_FAILURE() << r.Message.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), r.Message);
            // A refused post leaves the new row pending. Cancel drops it, so that the next entry
            // starts from a clean state and the count of two further down holds.
            EXPECT_EQ(table.State(), TDataSetState::dsInsert);
            table.Cancel();
        }
    }
    // An empty ID is caught by an assertion instead of one of the messages above, but it too
    // leaves a row to cancel.
    EXPECT_THROW(AddEntry(table, {"", "c", "", "r", "t"}), EAssertionFailed);
    table.Cancel();

    // Suspended validation lets a mismatch through.
    table.DisableValidation();
    AddEntry(table, {"b", "c", "resourcestring", "%d files", "%s Dateien"});
    table.EnableValidation();
    // Each EnableValidation needs its own DisableValidation before it; a surplus call asserts, and
    // so does a second EndLoad.
    EXPECT_THROW(table.EnableValidation(), EAssertionFailed);
    table.EndLoad();
    EXPECT_THROW(table.EndLoad(), EAssertionFailed);
    // Only a and b were posted. Loading them does not mark the table as modified.
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_FALSE(table.TableModified());

    // Outside a load bracket nothing can be appended; editing sets Modified.
    EXPECT_THROW(table.Append(), EZelInternalError);
    EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
    ASSERT_TRUE(table.FindTranID("A"));
    // Without a preceding Edit the record may not be changed.
    EXPECT_THROW(table.SetTranslatedValue("x"), EAssertionFailed);
    table.Edit();
    // The setter accepts a text that does not fit "%d files"; the check comes with Post. The
    // record stays in edit state after the error, so a second value can be set and posted without
    // another Edit.
    table.SetTranslatedValue("%s and %s");
    EXPECT_THROW(table.Post(), EFormatSpecError);
    table.SetTranslatedValue("%d Stück");
    table.Post();
    EXPECT_TRUE(table.TableModified());
    EXPECT_EQ(table.TranValue(), "%d Stück");
}

// CanonicalizeAll goes by the type of each record: a resourcestring gets argument indexes, the
// ShortCut "^S" becomes "Ctrl+S", and Caption, which is no registered type, keeps its text.
TEST(TrxTable, SetTranslatedValueAndCanonicalizeAll) {
    TZelBaseTransTable table;
    Fill(table, {{"a", "c", "resourcestring", "%s of %d", "%s von %d", false},
                 {"b", "c", "ShortCut", "Ctrl+S", "^S", false},
                 {"c", "c", "Caption", "%s and %s", "%s und %s", false}});
    table.CanonicalizeAll();
    ASSERT_TRUE(table.FindTranID("a"));
    EXPECT_EQ(table.TranValue(), "%0:s von %1:d");
    // Rewriting a text to canonical form does not turn it into a translated one.
    EXPECT_FALSE(table.Translated());
    ASSERT_TRUE(table.FindTranID("b"));
    EXPECT_EQ(table.TranValue(), "Ctrl+S");
    ASSERT_TRUE(table.FindTranID("c"));
    EXPECT_EQ(table.TranValue(), "%s und %s");
    table.Edit();
    table.SetTranslatedValue("x");
    table.Post();
    // The flag was false before; SetTranslatedValue raised it together with the text.
    EXPECT_TRUE(table.Translated());
    EXPECT_FALSE(table.FindTranID("zzz"));
}

TEST(TrxTable, LoadingCsvRows) {
    // DictTranID is read as the context. The row with the ID __zeltranslator_websaveurl is no
    // record: its RefValue is handed back through the url argument.
    const QStringList lines = Csv({
        {"TranID", "DictTranID", "TranType", "RefValue", "TranValue", "Comment"},
        {"a", "ctx", "resourcestring", " %d files", "%d Dateien", "note"},
        {"b", "", "resourcestring", "%d files", "%s Dateien", ""}, // dropped: specifiers differ
        {"__zeltranslator_websaveurl", "Internal", "Internal", "https://example.org/save", "", ""},
        {"c", "ctx", "", "Open", "Open", ""},
    });
    TZelBaseTransTable table;
    QString url;
    table.LoadFromCsvStrings(lines, false, url);
    EXPECT_EQ(url, "https://example.org/save");
    // Of the four rows, b is dropped and the address row is used up, which leaves a and c.
    ASSERT_EQ(table.RecordCount(), 2);
    ASSERT_TRUE(table.FindTranID("a"));
    EXPECT_EQ(table.Context(), "ctx");
    EXPECT_EQ(table.RefValue(), " %d files");
    EXPECT_EQ(table.TranValue(), " %d Dateien"); // spaces aligned on posting
    EXPECT_EQ(table.Comment(), "note");
    EXPECT_EQ(table.NativeComment(), "");
    EXPECT_TRUE(table.Translated()); // no Translated column
    EXPECT_FALSE(table.TableModified());

    TZelBaseTransTable native;
    // With the second argument true, the TranValue column supplies the reference and the comment
    // goes to NativeComment. Nothing counts as translated.
    native.LoadFromCsvStrings(lines, true, url);
    ASSERT_TRUE(native.FindTranID("a"));
    EXPECT_EQ(native.RefValue(), "%d Dateien");
    EXPECT_EQ(native.NativeComment(), "note");
    EXPECT_EQ(native.Comment(), "");
    EXPECT_FALSE(native.Translated());
    EXPECT_EQ(native.RecordCount(), 3); // native rows always fit themselves

    // No context column: the posting rule gives the resource-string context.
    TZelBaseTransTable bare;
    // Columns are found by their header names, so TranID may stand second and RefValue may be
    // missing.
    bare.LoadFromCsvStrings(Csv({{"TranType", "TranID", "TranValue"}, {"", "x", "y"}}), false, url);
    ASSERT_TRUE(bare.FindTranID("x"));
    EXPECT_EQ(bare.Context(), "RESOURCESTRING");
    EXPECT_EQ(bare.TranValue(), "y");
}

// Saves three records with both column sets, then sends the full set through a file and back. The
// texts include commas, quotes, a line break and umlauts, which is where quoting and encoding can
// go wrong.
TEST(TrxTable, SavingColumnSetsAndRoundTrip) {
    TZelBaseTransTable table;
    table.BeginLoad();
    AddEntry(table, {"z", "ctx", "", "Zebra", "Zebra", false});
    AddEntry(table, {"m", "ctx", "formatstring", "Hello, {Name}", "Hallo \"{Name}\"\r\nzweite Zeile", true,
                     "a, comment"});
    // This record is set field by field, as it also fills the sort key, filter type, native
    // comment and the two Last fields, which the round trip has to preserve.
    table.Append();
    table.SetTranID("a");
    table.SetContext("other");
    table.SetTranType("");
    table.SetRefValue(" Open...");
    table.SetTranValue(QString::fromUtf8("Öffnen"));
    table.SetTranslated(true);
    // Without this key the record would sort by its ID and come first; "zz" puts it behind m and
    // z.
    table.SetSortKey("zz");
    table.SetFilterType("menu");
    table.SetNativeComment("native");
    table.SetLastTranValueHash(-17);
    table.SetLastTranslated(true);
    table.Post();
    table.EndLoad();

    QStringList lines;
    // With both flags off, the untranslated z is left out, six columns are written, and the
    // address adds neither a row nor a column.
    table.SaveToCsvStrings(lines, false, false, "https://ignored");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "\"TranID\",\"Context\",\"TranType\",\"RefValue\",\"TranValue\",\"Comment\"");
    EXPECT_TRUE(lines[1].startsWith("\"m\",")); // sorted by SortKey: m, then zz
    EXPECT_TRUE(lines[2].startsWith("\"a\","));

    table.SaveToCsvStrings(lines, true, true, QString());
    EXPECT_EQ(lines.size(), 4);
    // Nine commas in the header mean ten columns. Passing an address as well adds three more
    // columns and one more row.
    EXPECT_EQ(lines[0].count(u','), 9);

    table.SaveToCsvStrings(lines, true, true, "https://example.org/save");
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].count(u','), 12);

    // Through a file, in each encoding the reader accepts.
    const QString dir = MakeTestDir("trx-table");
    const QString file = dir + "/all.csv";
    table.SaveAllToFile(file, "https://example.org/save");
    const QByteArray bytes = ReadTestFile(file);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"TranID\""));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // Skips the three bytes of the UTF-8 byte order mark, leaving the bare text to encode again.
    const QString text = QString::fromUtf8(bytes.mid(3));
    // The file as saved, followed by two buffers that start with the UTF-16 byte order marks, low
    // byte first and high byte first.
    QList<QByteArray> encodings{bytes, QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF")};
    for (QChar c : text) {
        // Each UTF-16 unit is split into two bytes by hand, low then high here and the reverse on
        // the next line, so the result does not depend on the machine's byte order.
        encodings[1].append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        encodings[2].append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    for (int i = 0; i < encodings.size(); ++i) {
        WriteTestFile(file, encodings[i]);
        TZelBaseTransTable copy;
        QString url;
        copy.LoadFromCsvStrings(ReadTranslationFileLines(file), false, url);
        EXPECT_EQ(url, "https://example.org/save") << i;
        ASSERT_EQ(copy.RecordCount(), 3) << i;
        for (const char* id : {"a", "m", "z"}) {
            // Both tables must stand on the same ID before their fields are compared, since they
            // need not hold the records in the same order.
            ASSERT_TRUE(table.FindTranID(id));
            ASSERT_TRUE(copy.FindTranID(id));
            // Compares each field by its display text, so a column lost in saving or loading shows
            // up with its name.
            for (int f = 0; f < table.FieldCount(); ++f)
                EXPECT_EQ(copy.Fields(f)->DisplayText(), table.Fields(f)->DisplayText())
                    << i << " " << id << " " << table.Fields(f)->FieldName.toStdString();
        }
    }

    // Python's csv module reads what we write.
    table.SaveTranslatedToFile(file, false);
    const TProcessResult result =
        RunProcess("/usr/bin/python3", {"-c",
                                        "import csv, json, sys\n"
                                        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                        "    print(json.dumps(list(csv.reader(f))))\n",
                                        file});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(result.Out).array();
    // The header, m and a; z is not translated.
    ASSERT_EQ(rows.size(), 3);
    // The table holds a carriage return and line feed inside this text, but the cell contains a
    // bare line feed. Python opens the file with newline='', so it changes nothing itself.
    EXPECT_EQ(rows[1].toArray(), QJsonArray({"m", "ctx", "formatstring", "Hello, {Name}",
                                             "Hallo \"{Name}\"\nzweite Zeile", "a, comment"}));
    EXPECT_EQ(rows[2].toArray(),
              QJsonArray({"a", "other", "", " Open...", QString::fromUtf8(" Öffnen..."), ""}));
}

// Reads a file with its columns in a different order, in the UTF-16 that Python writes with a byte
// order mark, and with only those cells quoted that need it.
TEST(TrxTable, ReadsFilesWrittenByPython) {
    const QString file = MakeTestDir("trx-python") + "/py.csv";
    const TProcessResult result = RunProcess(
        "/usr/bin/python3",
        {"-c",
         "import csv, sys\n"
         "with open(sys.argv[1], 'w', newline='', encoding='utf-16') as f:\n"
         "    w = csv.writer(f)\n"
         "    w.writerow(['TranValue', 'TranID', 'RefValue', 'Translated', 'Context', 'TranType'])\n"
         "    w.writerow(['Schlie\\u00dfen', 'close', 'Close', 'False', 'menu', ''])\n"
         "    w.writerow(['a, \"b\"\\nc', 'multi', 'x', 'True', 'menu', ''])\n",
         file});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    TZelBaseTransTable table;
    table.LoadFromFile(file, false);
    ASSERT_EQ(table.RecordCount(), 2);
    ASSERT_TRUE(table.FindTranID("close"));
    EXPECT_EQ(table.TranValue(), QString::fromUtf8("Schließen"));
    // Here a Translated column exists, so its text "False" decides, even though "Schließen"
    // differs from "Close".
    EXPECT_FALSE(table.Translated());
    ASSERT_TRUE(table.FindTranID("multi"));
    // The bare line feed inside the quoted cell is loaded as carriage return and line feed, the
    // reverse of what saving does.
    EXPECT_EQ(table.TranValue(), "a, \"b\"\r\nc");
    EXPECT_TRUE(table.Translated());
}
