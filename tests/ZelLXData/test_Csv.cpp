/*
 * Tests CSV in both directions: a parser that reports cells through callbacks, the choice of
 * separator, a table filled from CSV text, and the export of a data set to CSV lines. Helpers
 * collect callbacks and table rows into plain lists, so a test can compare a whole result at once.
 * The round-trip tests join the two halves, first with the table and then with Python's csv
 * module, which requires python3 on the machine. Separator detection depends on locale variables,
 * so those tests set them for a scope and restore them afterwards.
 */
#include "ZelLXCsvUtils.h"
#include "ZelTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The typographic opening and closing quotes. The writer doubles them inside a cell just like the
// plain quote, and the parser halves them again.
const QChar LQ = QChar(0x201C);
const QChar RQ = QChar(0x201D);

struct TCell {
    int Row;
    int Column;
    QString Value;
    bool operator==(const TCell& o) const { return Row == o.Row && Column == o.Column && Value == o.Value; }
};

// Lets a failed comparison print its cells in readable form. It has to stay in the namespace of
// TCell, where the test library finds it by argument type.
std::ostream& operator<<(std::ostream& out, const TCell& c) {
    return out << "(" << c.Row << "," << c.Column << ",\"" << c.Value.toStdString() << "\")";
}

// Runs the parser and returns the reported cells in order. rowEnds, if given, receives how often
// the end of a row was reported, which also counts rows without cells.
std::vector<TCell> ParseCells(const QString& text, QChar separator = u',', bool autoTrim = false,
                              int* rowEnds = nullptr) {
    std::vector<TCell> cells;
    TZelCSVParser parser;
    parser.AutoTrim = autoTrim;
    parser.OnCell = [&](int row, int column, const QString& value) {
        cells.push_back({row, column, value});
    };
    int ends = 0;
    parser.OnEndOfRow = [&](int) {
        ++ends;
    };
    parser.Parse(text, separator);
    if (rowEnds)
        *rowEnds = ends;
    return cells;
}

QStringList FieldNames(TDataSet& table) {
    QStringList names;
    for (int i = 0; i < table.FieldCount(); ++i)
        names.append(table.Fields(i)->FieldName);
    return names;
}

// All rows of a table, each as its cells joined by "|".
QStringList Rows(TDataSet& table) {
    QStringList rows;
    // Walks the table with its own cursor, so afterwards the table stands at its end and not where
    // the caller left it.
    table.First();
    while (!table.Eof()) {
        QStringList cells;
        for (int i = 0; i < table.FieldCount(); ++i)
            cells.append(table.Fields(i)->AsString());
        rows.append(cells.join(u'|'));
        table.Next();
    }
    return rows;
}

// Sets an environment variable for a scope.
class TEnv {
public:
    TEnv(const char* name, const char* value) : FName(name) {
        // The old value is copied, because the pointer from getenv may become invalid once the
        // variable is changed.
        if (const char* old = std::getenv(name))
            FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnv() {
        // An empty FOld covers a variable that was not set as well as one set to nothing, and both
        // end up unset.
        if (FOld.empty())
            unsetenv(FName);
        else
            setenv(FName, FOld.c_str(), 1);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass string
    // literals.
    const char* FName;
    std::string FOld;
};

std::unique_ptr<TZelVarArrayDataSet> MakeTable(const QStringList& fields, const QList<QStringList>& rows) {
    auto table = std::make_unique<TZelVarArrayDataSet>();
    // The columns are defined before Open. Each row is then added between Append and Post, and a
    // row shorter than the field list leaves the remaining fields untouched.
    for (const QString& name : fields)
        table->FieldDefs().Add(name, TFieldType::ftWideString);
    table->Open();
    for (const QStringList& row : rows) {
        table->Append();
        for (int i = 0; i < row.size(); ++i)
            table->Fields(i)->SetAsString(row[i]);
        table->Post();
    }
    return table;
}

} // namespace

TEST(ZelCsvWriter, QuotingLine) {
    QString line;
    for (const QString& value : {QString("abc"), QString(), QString("a\"b"), QString("x\ny")})
        Csv_AddValue(line, value);
    EXPECT_EQ(line, "\"abc\",\"\",\"a\"\"b\",\"x\ny\"");

    // Inside a cell CR LF and a lone CR are both written as a single LF.
    EXPECT_EQ(CSV_Cell("x\r\ny\rz"), "\"x\ny\nz\"");
    EXPECT_EQ(CSV_Cell(QString(LQ) + RQ), QString("\"") + LQ + LQ + RQ + RQ + "\"");
    EXPECT_EQ(ReadFirstLine("ab,c\r\nd"), "ab,c");
    EXPECT_EQ(ReadFirstLine("ab\nc"), "ab");
    EXPECT_EQ(ReadFirstLine("abc"), "abc");
}

TEST(ZelCsvWriter, ReadsBackWhatItWrites) {
    struct Case {
        QString Value;
        // Differs from Value where line breaks are concerned: the writer stores each as LF and the
        // parser returns each as CR LF, so "x\ny\rz" comes back as "x\r\ny\r\nz".
        QString ReadBack;
    };
    const Case cases[] = {
        {"x\r\ny", "x\r\ny"},
        {"x\ny\rz", "x\r\ny\r\nz"},
        {QString(LQ) + RQ, QString(LQ) + RQ},
        {QString("say ") + LQ + LQ + "hi" + RQ, QString("say ") + LQ + LQ + "hi" + RQ},
        {"\"quoted\", and, commas", "\"quoted\", and, commas"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The line end is needed because the parser does not report a last cell that nothing
        // closes.
        const auto cells = ParseCells(CSV_Cell(c.Value) + "\r\n");
        ASSERT_EQ(cells.size(), 1u) << c.Value.toStdString();
        EXPECT_EQ(cells[0].Value, c.ReadBack) << c.Value.toStdString();
    }
}

TEST(ZelCsvParser, Cells) {
    struct Case {
        const char* Name;
        QString Text;
        std::vector<TCell> Cells;
        bool AutoTrim = false;
        QChar Separator = u',';
    };
    // A cell is reported when a separator or line end closes it, so "a,b" yields only "a", and an
    // unterminated quote swallows the rest of the text. A separator right before the line end
    // opens no further cell. A quote starts quoting only as the first character of a cell. Blank
    // lines yield no cell but still advance the row number. Trimming also reaches text that was
    // inside quotes.
    const Case cases[] = {
        {"empty middle cell", "a,,b\r\n", {{0, 0, "a"}, {0, 1, ""}, {0, 2, "b"}}},
        {"trailing separator", "a,b,\r\n", {{0, 0, "a"}, {0, 1, "b"}}},
        {"text after closing quote", "\"ab\"cd\r\n", {{0, 0, "abcd"}}},
        {"quote inside unquoted cell", "ab\"cd\r\n", {{0, 0, "ab\"cd"}}},
        {"doubled quote", "\"a\"\"b\",c\r\n", {{0, 0, "a\"b"}, {0, 1, "c"}}},
        {"quoted line break", "\"x\r\ny\",z\r\nw\r\n", {{0, 0, "x\r\ny"}, {0, 1, "z"}, {1, 0, "w"}}},
        {"LF inside quotes", "\"x\ny\"\n", {{0, 0, "x\r\ny"}}},
        {"line separator", QString("a") + QChar(0x2028) + "b\r\n", {{0, 0, "a\r\nb"}}},
        {"CR, LF and CR LF end lines",
         "a\rb\nc\r\nd\r\n",
         {{0, 0, "a"}, {1, 0, "b"}, {2, 0, "c"}, {3, 0, "d"}}},
        {"blank lines count", "a\r\n\r\nb\r\n", {{0, 0, "a"}, {2, 0, "b"}}},
        {"typographic pairs",
         QString("\"") + LQ + LQ + LQ + RQ + RQ + "\"\r\n",
         {{0, 0, QString(LQ) + LQ + RQ}}},
        {"unclosed last cell", "a,b", {{0, 0, "a"}}},
        {"unterminated quote", "\"abc,def\r\nghi\r\n", {}},
        {"no trimming", " a \t, b\r\n", {{0, 0, " a \t"}, {0, 1, " b"}}},
        {"trimming", " a \t,\"b \" \r\n", {{0, 0, "a"}, {0, 1, "b"}}, true},
        {"space before a quote", " \"b\"\r\n", {{0, 0, " \"b\""}}},
        {"semicolon", "a;b,c;\r\n", {{0, 0, "a"}, {0, 1, "b,c"}}, false, u';'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCells(c.Text, c.Separator, c.AutoTrim), c.Cells) << c.Name;

    int ends = 0;
    ParseCells("a\r\n\r\n\"b\r\nc\"\r\n", u',', false, &ends);
    // The line with "a", the blank line and the quoted cell make three rows. The line break inside
    // the quotes ends none.
    EXPECT_EQ(ends, 3);
}

TEST(ZelCsvSeparator, Detection) {
    // Fixes the locale to one whose list separator is the comma. The other two variables are unset
    // because they would take precedence over LANG.
    TEnv lcAll("LC_ALL", nullptr), lcNumeric("LC_NUMERIC", nullptr), lang("LANG", "en_US.UTF-8");
    struct Case {
        QString Text;
        QChar Expected;
    };
    // Only the first line is counted, and separators inside quotes count as well. The first row
    // has 2 commas against 3 semicolons and gives a semicolon. The fourth has 2 of each, and a tie
    // ends as a comma under this locale. One more quoted semicolon in the fifth tips it to 3
    // against 2.
    const Case cases[] = {
        {"a,b,c;d;e;f\r\n1,2\r\n", u';'},
        {"a,b;c\r\n", u','},
        {"a;b\r\nc,d,e,f\r\n", u';'},
        {"\"a;b;c\",d,e\r\n", u','},
        {"\"a;b;c;d\",e,f\r\n", u';'},
        {"abc", u','},
        {"", u','},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectCsvSeparator(c.Text), c.Expected) << c.Text.toStdString();
}

TEST(ZelCsvSeparator, LocaleListSeparator) {
    struct Case {
        const char* LcAll;
        const char* LcNumeric;
        const char* Lang;
        QChar Expected;
    };
    // LC_ALL goes before LC_NUMERIC, and that before LANG. Locales that write decimals with a
    // comma use the semicolon for lists, and with no variable set the comma applies.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, u','},
        {nullptr, nullptr, "en_US.UTF-8", u','},
        {nullptr, nullptr, "de_DE.UTF-8", u';'},
        {nullptr, "fr_FR.UTF-8", "en_US.UTF-8", u';'},
        {"en_GB.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", u','},
        {"C", nullptr, "de_DE", u','},
        {"de_CH.UTF-8@euro", nullptr, nullptr, u','}, // Swiss numbers use a point
    };
    for (const Case& c : cases) {
        TEnv lcAll("LC_ALL", c.LcAll), lcNumeric("LC_NUMERIC", c.LcNumeric), lang("LANG", c.Lang);
        EXPECT_EQ(GetLocaleListSeparator(), c.Expected)
            << (c.LcAll ? c.LcAll : "-") << " " << (c.LcNumeric ? c.LcNumeric : "-") << " "
            << (c.Lang ? c.Lang : "-");
    }
}

TEST(ZelCsvTable, ColumnNames) {
    TZelCSVTable table;
    table.SetCsvText("A,a,,B\r\n1,2,3,4\r\n");
    // The second name repeats the first apart from case and the third is empty, so both are
    // replaced by "Field" and the column number.
    EXPECT_EQ(FieldNames(table), QStringList({"A", "Field2", "Field3", "B"}));

    table.SetCsvText("A,B,\r\n1,2\r\n");
    EXPECT_EQ(FieldNames(table), QStringList({"A", "B"}));

    // Cells beyond the header add columns; rows before them read empty there.
    table.SetCsvText("A,Field3\r\n1,2\r\n3,4,5\r\n6,7,8,9\r\n");
    // The third column would be called Field3, but the header already uses that for the second, so
    // the free numbers 4 and 5 follow.
    EXPECT_EQ(FieldNames(table), QStringList({"A", "Field3", "Field4", "Field5"})); // Field3 was taken
    EXPECT_EQ(Rows(table), QStringList({"1|2||", "3|4|5|", "6|7|8|9"}));

    // Set before the text, since the names are worked out when the text is read.
    table.HasHeaderRow = false;
    table.SetCsvText("a,b\r\nc,d\r\n");
    EXPECT_EQ(FieldNames(table), QStringList({"Field1", "Field2"}));
    EXPECT_EQ(Rows(table), QStringList({"a|b", "c|d"}));
}

TEST(ZelCsvTable, BlankLinesAndTrimming) {
    // Holds a blank line, a line with nothing but a separator, a cell with outer spaces and two
    // blank lines at the end.
    const QString text = "A,B\r\n1,x\r\n\r\n,\r\n 2 ,y\r\n\r\n\r\n";
    TZelCSVTable table;
    table.SetCsvText(text);
    EXPECT_EQ(Rows(table), QStringList({"1|x", "2|y"}));

    table.AutoTrim = false;
    table.SetCsvText(text);
    // Without trimming, the blank line and the "," line both become rows of empty cells. The blank
    // lines at the end are still dropped.
    EXPECT_EQ(Rows(table), QStringList({"1|x", "|", "|", " 2 |y"}));
}

TEST(ZelCsvTable, WidthsSeparatorAndErrors) {
    TZelCSVTable table;
    // A lower limit for column widths. Longer content raises the width, and a column of empty
    // cells gets just this size, as the second text shows.
    table.MinFieldSize = 3;
    table.SetCsvText("Name;Note\r\n;abcdef\r\n\"x\r\ny\";\r\n");
    EXPECT_EQ(FieldNames(table), QStringList({"Name", "Note"}));
    EXPECT_EQ(table.FieldDefs()[0].Size, 4); // "x", CR LF, "y"
    EXPECT_EQ(table.FieldDefs()[1].Size, 6);
    table.Last();
    EXPECT_EQ(table.FieldByName("Name").AsString(), "x\r\ny");

    table.SetCsvText("A,B\r\n,\r\n");
    EXPECT_EQ(table.FieldDefs()[0].Size, 3);
    // The only data row has nothing but empty cells and is skipped, because trimming is on by
    // default.
    EXPECT_EQ(table.RecordCount(), 0);

    // Rows can be changed in memory.
    table.Append();
    table.FieldByName("A").SetAsString("new");
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);

    // A separator set by hand replaces detection. This header holds one comma and one semicolon,
    // which counting alone could not decide.
    table.Separator = u';';
    table.SetCsvText("a,b;c\r\n1,2;3\r\n");
    EXPECT_EQ(FieldNames(table), QStringList({"a,b", "c"}));

    try {
        table.SetCsvText("");
        FAIL() << "no error";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Internal Error: No CSV text to process.");
    }
    // The failed load must not leave the earlier rows open.
    EXPECT_FALSE(table.Active());

    // The definitions of a closed table come from its text.
    TZelCSVTable closed;
    closed.LoadFromStrings({"X,Y", "1,2"});
    closed.Close();
    EXPECT_EQ(closed.FieldDefs().Count(), 2);
    EXPECT_EQ(closed.FieldDefs()[1].Name, "Y");
}

TEST(ZelCsvExport, LinesAndFieldSelection) {
    auto table = MakeTable({"Id", "Name", "Note"}, {{"1", "a", "n1"}, {"2", "b,c", "n\"2"}});
    table->FieldByName("Name").SetDisplayLabel("Full name");
    table->FieldByName("Note").Visible = false;
    // Moves the cursor off the first row. The export still has to deliver both rows, so it must go
    // back to the start by itself.
    table->Last();

    QStringList lines;
    // Without a field list and with the last flag true, the invisible Note is left out, and the
    // header shows the display label "Full name" in place of the field name.
    ExportDataSetToCsvStrings(table.get(), &lines, true, nullptr, true);
    EXPECT_EQ(lines, QStringList({R"("Id","Full name")", R"("1","a")", R"("2","b,c")"}));
    EXPECT_TRUE(table->Eof());
    // The export must not leave the controls of the data set disabled.
    EXPECT_FALSE(table->ControlsDisabled());

    // A list selects by name, invisible fields too, in the data set's order.
    const QStringList fields = {"note", "Id"};
    ValidateExportFields(*table, &fields);
    ExportDataSetToCsvStrings(table.get(), &lines, true, &fields, false);
    EXPECT_EQ(lines, QStringList({R"("Id","Note")", R"("1","n1")", R"("2","n""2")"}));

    ExportDataSetToCsvStrings(table.get(), &lines, false, &fields, false);
    // Two rows and no header. The lines of the previous export are gone, since the list is
    // replaced.
    EXPECT_EQ(lines.size(), 2);

    const QStringList missing = {"Id", "Nope"};
    EXPECT_THROW(ValidateExportFields(*table, &missing), EDatabaseError);
    // A null list means that no selection was made and passes the check.
    ValidateExportFields(*table, nullptr);

    try {
        ExportDataSetToCsvStrings(nullptr, &lines, true, nullptr, false);
        FAIL() << "no error";
    } catch (const EZelInternalError& e) {
        EXPECT_EQ(e.Message(), "Internal Error: DataSet not assigned.");
    }
    EXPECT_THROW(ExportDataSetToCsvStrings(table.get(), nullptr, true, nullptr, false), EZelInternalError);
}

TEST(ZelCsvExport, RichTextBecomesPlain) {
    struct Case {
        QString Rtf;
        QString Plain;
    };
    const Case cases[] = {
        {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}\f0 Caf\'e9 \b bold\b0\par second})",
         QString("Caf") + QChar(0xE9) + " bold\r\nsecond\r\n"},
        {R"({\rtf1 price \u8364? \'80\par})",
         QString("price ") + QChar(0x20AC) + " " + QChar(0x20AC) + "\r\n"},
        {R"({\rtf1{\*\generator Writer;}a\{b\}\\c\tab d})", "a{b}\\c\td\r\n"},
        {R"({\rtf1\uc2 x\u1046\'3f\'3fy})", QString("x") + QChar(0x416) + "y\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(IsRichText(c.Rtf));
        EXPECT_EQ(RTFToPlainText(c.Rtf), c.Plain) << c.Rtf.toStdString();
    }
    EXPECT_TRUE(IsRichText("{URTF1 x}"));
    // The mark has to be at the very start, so a leading space makes this ordinary text.
    EXPECT_FALSE(IsRichText(" {\\rtf1 x}"));

    auto table = MakeTable({"Text"}, {{R"({\RTF1 one\par two})"}});
    QStringList lines;
    ExportDataSetToCsvStrings(table.get(), &lines, false, nullptr, false);
    // Two conversions follow each other: the plain text has CR LF line breaks, and the CSV writer
    // then turns them into LF.
    EXPECT_EQ(lines, QStringList({"\"one\ntwo\n\""}));
}

namespace {

// Values that need care in CSV: separators, quotes, outer spaces, empty cells and text beyond
// ASCII. The line break is CR LF because the parser returns that form, and a lone LF would not
// come back equal.
const QList<QStringList> RoundTripRows = {
    {"plain", "with, comma", "\"quoted\""},
    {"", " leading and trailing ", "two\r\nlines"},
    {QString("typographic ") + LQ + "q" + RQ, "semi;colon", "x\"\"y"},
    {"unicode \u00e4\u00df\u4e2d", "tab\there", ""},
};

} // namespace

TEST(ZelCsvRoundTrip, ExportedDataSetReadsBackTheSame) {
    auto source = MakeTable({"A", "B", "C"}, RoundTripRows);
    QStringList lines;
    ExportDataSetToCsvStrings(source.get(), &lines, true, nullptr, false);

    TZelCSVTable table;
    // With trimming on, " leading and trailing " would lose its outer spaces.
    table.AutoTrim = false;
    table.LoadFromStrings(lines);
    EXPECT_EQ(FieldNames(table), QStringList({"A", "B", "C"}));
    // Stops the test on a wrong row count, since the loop below steps through both sides together.
    ASSERT_EQ(table.RecordCount(), RoundTripRows.size());
    table.First();
    for (const QStringList& row : RoundTripRows) {
        for (int i = 0; i < row.size(); ++i)
            EXPECT_EQ(table.Fields(i)->AsString(), row[i]);
        table.Next();
    }
}

TEST(ZelCsvRoundTrip, PythonCsvReadsTheSameCells) {
    // Typographic quotes are doubled by our writer, which other readers keep as they are; the
    // rows here have none.
    QList<QStringList> rows;
    for (const QStringList& row : RoundTripRows)
        if (!row.join(QString()).contains(LQ) && !row.join(QString()).contains(RQ))
            rows.append(row);
    auto source = MakeTable({"A", "B", "C"}, rows);
    QStringList lines;
    ExportDataSetToCsvStrings(source.get(), &lines, true, nullptr, false);
    const QString file = MakeTestDir("python") + "/out.csv";
    WriteTestFile(file, (lines.join("\r\n") + "\r\n").toUtf8());

    // The script gets the file as sys.argv[1]. newline='' hands line breaks to the csv module
    // unchanged, and json.dumps writes characters beyond ASCII as escapes, so the output does not
    // depend on the encoding of the console.
    const TProcessResult result =
        RunProcess("python3", {"-c",
                               "import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    print(json.dumps(list(csv.reader(f))))\n",
                               file});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    const QJsonArray read = QJsonDocument::fromJson(result.Out).array();
    // One row more than the data, for the header. For the same reason row r is compared with
    // read[r + 1] below.
    ASSERT_EQ(read.size(), rows.size() + 1);
    EXPECT_EQ(read[0].toArray(), QJsonArray({"A", "B", "C"}));
    for (int r = 0; r < rows.size(); ++r) {
        QJsonArray expected;
        // The writer stored the breaks inside cells as LF and Python returns them that way, so the
        // expected text is changed to match.
        for (const QString& value : rows[r])
            expected.append(QString(value).replace("\r\n", "\n"));
        EXPECT_EQ(read[r + 1].toArray(), expected) << r;
    }
}
