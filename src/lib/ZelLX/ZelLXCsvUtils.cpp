#include "ZelLXCsvUtils.h"

#include <QLocale>
#include <QSet>
#include <QStack>

namespace {

ZEL_RESOURCESTRING(SNoCsvText, "Internal Error: No CSV text to process.");
ZEL_RESOURCESTRING(SCsvTooManyColumns, "The CSV text has more than %d columns (row %d).");

const QChar Quote = u'"';
const QChar LeftDoubleQuote = QChar(0x201C);
const QChar RightDoubleQuote = QChar(0x201D);
const QChar LineSeparator = QChar(0x2028);
const QString CrLf = QStringLiteral("\r\n");

// Every CR LF, lone CR, lone LF and line separator becomes CR LF; pairs of typographic quotes
// become one; with trimming, characters below U+0021 leave both ends.
QString NormaliseCell(const QString& cell, bool autoTrim) {
    QString value;
    // A first pass looks for characters that need work; without them the cell is taken over as it
    // is instead of being rebuilt.
    bool special = false;
    for (const QChar c : cell)
        if (c == u'\r' || c == u'\n' || c == LineSeparator || c == LeftDoubleQuote || c == RightDoubleQuote) {
            special = true;
            break;
        }
    if (special) {
        value.reserve(cell.size() + 8);
        for (qsizetype i = 0; i < cell.size(); ++i) {
            const QChar c = cell[i];
            if (c == u'\r') {
                if (i + 1 < cell.size() && cell[i + 1] == u'\n')
                    ++i;
                value += CrLf;
            } else if (c == u'\n' || c == LineSeparator) {
                value += CrLf;
            } else if ((c == LeftDoubleQuote || c == RightDoubleQuote) && i + 1 < cell.size() &&
                       cell[i + 1] == c) {
                // Both quotes of a pair must be the same character: two left quotes become one,
                // while a left quote followed by a right one stays as two.
                value += c;
                ++i;
            } else {
                value += c;
            }
        }
    } else {
        value = cell;
    }
    if (autoTrim) {
        qsizetype start = 0;
        qsizetype end = value.size();
        // The limit covers the space, tabs and line breaks, but not the no-break space U+00A0,
        // which stays.
        while (start < end && value[start].unicode() < 0x21)
            ++start;
        while (end > start && value[end - 1].unicode() < 0x21)
            --end;
        if (start > 0 || end < value.size())
            value = value.mid(start, end - start);
    }
    return value;
}

// The characters 0x80 to 0x9F of the Western code page that rich text is written in.
const char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80 to 0x9F go through the table, 0x80 being index 0; the others have the same number in
// Unicode. `byte` must lie between 0 and 255, as two hex digits guarantee.
QChar FromCp1252(int byte) {
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(Cp1252High[byte - 0x80]);
    return QChar(byte);
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which the caller must test before
// calculating with it.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool IsAsciiLetter(QChar c) {
    return (c.unicode() >= u'a' && c.unicode() <= u'z') || (c.unicode() >= u'A' && c.unicode() <= u'Z');
}

// Groups whose text is not part of the document.
const QSet<QString>& SkippedDestinations() {
    static const QSet<QString> names = {
        QStringLiteral("fonttbl"),
        QStringLiteral("colortbl"),
        QStringLiteral("stylesheet"),
        QStringLiteral("info"),
        QStringLiteral("pict"),
        QStringLiteral("object"),
        QStringLiteral("header"),
        QStringLiteral("headerl"),
        QStringLiteral("headerr"),
        QStringLiteral("headerf"),
        QStringLiteral("footer"),
        QStringLiteral("footerl"),
        QStringLiteral("footerr"),
        QStringLiteral("footerf"),
        QStringLiteral("footnote"),
        QStringLiteral("listtable"),
        QStringLiteral("listoverridetable"),
        QStringLiteral("rsidtbl"),
        QStringLiteral("generator"),
        QStringLiteral("xmlnstbl"),
        QStringLiteral("themedata"),
        QStringLiteral("fldinst"),
        QStringLiteral("filetbl"),
        QStringLiteral("revtbl"),
        QStringLiteral("latentstyles"),
        QStringLiteral("datastore"),
        QStringLiteral("colorschememapping"),
        QStringLiteral("pgdsctbl"),
        QStringLiteral("mmathPr"),
        QStringLiteral("nonshppict"),
    };
    return names;
}

// The result follows the order of the data set, not that of `fieldNames`. A null list selects the
// visible fields; a given list selects by name alone, hidden fields included, and names without a
// field are passed over. Header and records both use this function, which keeps their columns
// aligned.
QList<TField*> SelectedFields(TDataSet& dataSet, const QStringList* fieldNames) {
    QList<TField*> result;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField* field = dataSet.Fields(i);
        if (fieldNames ? fieldNames->contains(field->FieldName, Qt::CaseInsensitive) : field->Visible)
            result.append(field);
    }
    return result;
}

// Switches a data set's controls off for a scope.
class TControlsOff {
public:
    // The destructor switches the controls on again even when an exception leaves the scope.
    // Copying is forbidden because a copy would enable them a second time for one disabling. The
    // data set must outlive this object.
    explicit TControlsOff(TDataSet& dataSet) : FDataSet(dataSet) { FDataSet.DisableControls(); }
    ~TControlsOff() { FDataSet.EnableControls(); }
    TControlsOff(const TControlsOff&) = delete;
    TControlsOff& operator=(const TControlsOff&) = delete;

private:
    TDataSet& FDataSet;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Writing.

QString CSV_Cell(const QString& value) {
    QString cell;
    cell.reserve(value.size() + 2);
    cell += Quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\r') {
            if (i + 1 < value.size() && value[i + 1] == u'\n')
                ++i;
            // CR LF and a lone CR are both written as a single LF; NormaliseCell turns it back
            // into CR LF on reading.
            cell += u'\n';
        } else if (c == Quote || c == LeftDoubleQuote || c == RightDoubleQuote) {
            // Typographic quotes are doubled like the straight one, so that a reader that treats
            // them as quotes does not end the cell at them.
            cell += c;
            cell += c;
        } else {
            cell += c;
        }
    }
    cell += Quote;
    return cell;
}

void Csv_AddValue(QString& line, const QString& value) {
    // A non-empty line means that a value came before. This holds for empty values too, since
    // CSV_Cell returns at least the two quotes: an empty value and then x give "","x".
    if (!line.isEmpty())
        line += u',';
    line += CSV_Cell(value);
}

QString ReadFirstLine(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\r' || text[i] == u'\n')
            return text.left(i);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Separators.

QChar GetLocaleListSeparator() {
    // The variables in the order the C library consults them for numbers.
    QString name;
    // The first variable that is not empty decides, and the later ones are not looked at.
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            break;
    }
    // Cuts off the character set and the modifier: "de_DE.UTF-8" becomes "de_DE", whose decimal
    // comma leads to the semicolon.
    name = name.section(u'.', 0, 0).section(u'@', 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return u',';
    return QLocale(name).decimalPoint() == QLatin1String(",") ? u';' : u',';
}

// Only the first line is counted, and a tie goes to the comma: "a;b;c" has two semicolons against
// no comma and gives the semicolon, while "a;b,c" gives the comma.
QChar DetectCsvSeparator(const QString& text) {
    const QString line = ReadFirstLine(text);
    QChar separator = u',';
    qsizetype best = line.count(u',');
    const qsizetype semicolons = line.count(u';');
    if (semicolons > best) {
        separator = u';';
        best = semicolons;
    }
    const QChar listSeparator = GetLocaleListSeparator();
    if (listSeparator != u',' && listSeparator != u';' && !listSeparator.isNull() &&
        line.count(listSeparator) > best)
        separator = listSeparator;
    return separator;
}

// ---------------------------------------------------------------------------------------------
// Rich text.

bool IsRichText(const QString& text) {
    return text.startsWith(QLatin1String("{\\rtf"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("{urtf"), Qt::CaseInsensitive);
}

namespace {

// Control words that stand for one character.
struct TRtfCharacterWord {
    const char* Word;
    char16_t Character;
};
constexpr TRtfCharacterWord RtfCharacterWords[] = {
    {"tab", u'\t'},     {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022},    {"lquote", 0x2018},
    {"rquote", 0x2019}, {"emspace", u' '},  {"enspace", u' '},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
};
// Control words that end a line.
constexpr const char* RtfBreakWords[] = {"par", "line", "sect", "page"};
// Control symbols ("\" and one character) that stand for a character.
struct TRtfSymbol {
    char16_t Symbol;
    char16_t Character;
};
constexpr TRtfSymbol RtfSymbols[] = {
    {u'\\', u'\\'}, {u'{', u'{'}, {u'}', u'}'}, {u'~', 0x00A0}, {u'_', 0x2011}};

// Reads RTF once from the start: groups, control words and symbols, hex characters and text.
class TRtfReader {
public:
    explicit TRtfReader(const QString& rtf) : FRtf(rtf) {}

    QString PlainText() {
        while (FAt < FRtf.size()) {
            const QChar c = FRtf[FAt];
            if (c == u'{')
                OpenGroup();
            else if (c == u'}')
                CloseGroup();
            else if (c == u'\r' || c == u'\n')
                ++FAt;
            else if (c != u'\\') {
                Put(c);
                ++FAt;
            } else if (FAt + 1 >= FRtf.size())
                break;
            else if (IsAsciiLetter(FRtf[FAt + 1]))
                ControlWord();
            else if (FRtf[FAt + 1] == u'\'')
                HexCharacter();
            else
                ControlSymbol();
        }
        if (!FLine.isEmpty() || FLines.isEmpty())
            FLines.append(FLine);
        QString result;
        for (const QString& text : std::as_const(FLines))
            result += text + CrLf;
        return result;
    }

private:
    struct TGroupState {
        bool Skip = false;
        int UnicodeSkip = 1; // characters that stand in for a \uN character
    };

    void Put(QChar c) {
        if (FPendingSkip > 0) {
            --FPendingSkip;
            return;
        }
        if (!FState.Skip)
            FLine += c;
    }
    void BreakLine() {
        if (!FState.Skip) {
            FLines.append(FLine);
            FLine.clear();
        }
    }
    void OpenGroup() {
        FStack.push(FState);
        FPendingSkip = 0;
        ++FAt;
        if (FAt + 1 < FRtf.size() && FRtf[FAt] == u'\\' && FRtf[FAt + 1] == u'*')
            FState.Skip = true;
    }
    void CloseGroup() {
        if (!FStack.isEmpty())
            FState = FStack.pop();
        FPendingSkip = 0;
        ++FAt;
    }
    // "\word", an optional signed number, and the blank that may end it.
    void ControlWord() {
        const qsizetype n = FRtf.size();
        qsizetype j = FAt + 1;
        while (j < n && IsAsciiLetter(FRtf[j]))
            ++j;
        const QString word = FRtf.mid(FAt + 1, j - FAt - 1);
        bool hasParameter = false;
        int parameter = 0;
        const qsizetype numberStart = j;
        if (j < n && FRtf[j] == u'-')
            ++j;
        while (j < n && FRtf[j].isDigit())
            ++j;
        if (j > numberStart && !(j == numberStart + 1 && FRtf[numberStart] == u'-'))
            parameter = FRtf.mid(numberStart, j - numberStart).toInt(&hasParameter);
        else
            j = numberStart;
        if (j < n && FRtf[j] == u' ')
            ++j;
        FAt = j;
        Apply(word, hasParameter, parameter);
    }
    void Apply(const QString& word, bool hasParameter, int parameter) {
        if (SkippedDestinations().contains(word)) {
            FState.Skip = true;
            return;
        }
        for (const char* breaking : RtfBreakWords)
            if (word == QLatin1String(breaking)) {
                BreakLine();
                return;
            }
        if (word == QLatin1String("u") && hasParameter) {
            Put(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter)));
            FPendingSkip = FState.UnicodeSkip;
            return;
        }
        if (word == QLatin1String("uc") && hasParameter) {
            FState.UnicodeSkip = std::max(0, parameter);
            return;
        }
        for (const TRtfCharacterWord& known : RtfCharacterWords)
            if (word == QLatin1String(known.Word)) {
                Put(QChar(known.Character));
                return;
            }
    }
    // "\'hh": a character of code page 1252; without two hex digits, nothing.
    void HexCharacter() {
        const qsizetype n = FRtf.size();
        const int high = FAt + 2 < n ? HexDigit(FRtf[FAt + 2]) : -1;
        const int low = FAt + 3 < n ? HexDigit(FRtf[FAt + 3]) : -1;
        if (high >= 0 && low >= 0) {
            Put(FromCp1252(high * 16 + low));
            FAt += 4;
        } else {
            FAt += 2;
        }
    }
    void ControlSymbol() {
        const QChar d = FRtf[FAt + 1];
        FAt += 2;
        if (d == u'\r' || d == u'\n') {
            BreakLine();
            return;
        }
        for (const TRtfSymbol& symbol : RtfSymbols)
            if (d == QChar(symbol.Symbol)) {
                Put(QChar(symbol.Character));
                return;
            }
    }

    const QString& FRtf;
    qsizetype FAt = 0;
    QStack<TGroupState> FStack;
    TGroupState FState;
    int FPendingSkip = 0;
    QStringList FLines;
    QString FLine;
};

} // namespace

QString RTFToPlainText(const QString& rtf) {
    return TRtfReader(rtf).PlainText();
}

// ---------------------------------------------------------------------------------------------
// Reading.

void TZelCSVParser::Parse(const QString& text, QChar separator) {
    // Reads character by character with two flags: `started` says that the current cell has begun,
    // `inQuotes` that separators and line breaks belong to it. For "a""b",c the first quote opens
    // the cell, the doubled one adds a single quote, the next closes, and the comma delivers a"b.
    // Rows and columns passed to the callbacks count from 0.
    int row = 0;
    int column = 0;
    QString cell;
    bool started = false;
    bool inQuotes = false;
    const auto finishCell = [&] {
        // Trimming works on the finished cell, so it also removes blanks that stood inside the
        // quotes.
        const QString value = NormaliseCell(cell, AutoTrim);
        if (OnCell)
            OnCell(row, column, value);
        ++column;
        cell.clear();
        started = false;
        inQuotes = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!inQuotes && (c == u'\r' || c == u'\n')) {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            // A blank line has no started cell, so it raises OnEndOfRow without OnCell; its row
            // number is used up all the same.
            if (started)
                finishCell();
            if (OnEndOfRow)
                OnEndOfRow(row);
            ++row;
            column = 0;
        } else if (!started) {
            // A quote opens a quoted cell only as the very first character. Later in an unquoted
            // cell, or after a blank, it is kept as text.
            if (c == Quote) {
                started = true;
                inQuotes = true;
            } else if (c == separator) {
                finishCell();
            } else {
                cell += c;
                started = true;
            }
        } else if (!inQuotes) {
            if (c == separator)
                finishCell();
            else
                cell += c;
        } else if (c != Quote) {
            cell += c;
        } else if (i + 1 < n && text[i + 1] == Quote) {
            cell += Quote;
            ++i;
        } else {
            // The cell stays started after its closing quote, so characters up to the next
            // separator are still added: "ab"c gives abc.
            inQuotes = false;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Export.

void ValidateExportFields(TDataSet& dataSet, const QStringList* fieldNames) {
    if (!fieldNames)
        return;
    // The field found is not used; the lookup is made for what FieldByName does with a name it
    // cannot find. The export does not call this itself.
    for (const QString& name : *fieldNames)
        dataSet.FieldByName(name);
}

QString GetCsvLineForFieldDisplayNames(TDataSet& dataSet, const QStringList* fieldNames,
                                       bool useDisplayNames) {
    QString line;
    for (const TField* field : SelectedFields(dataSet, fieldNames))
        Csv_AddValue(line, useDisplayNames ? field->DisplayLabel() : field->FieldName);
    return line;
}

QString GetCsvLineForRecord(TDataSet& dataSet, const QStringList* fieldNames) {
    QString line;
    for (const TField* field : SelectedFields(dataSet, fieldNames)) {
        QString text = field->DisplayText();
        // Tested on the display text of each value, not on the field's type, so one column may mix
        // rich and plain text.
        if (IsRichText(text))
            text = RTFToPlainText(text);
        Csv_AddValue(line, text);
    }
    return line;
}

void ExportDataSetToCsvStrings(TDataSet* dataSet, QStringList* csvStrings, bool includeHeader,
                               const QStringList* fieldNames, bool useDisplayNames) {
    ForceAssigned(dataSet, QStringLiteral("DataSet"));
    ForceAssigned(csvStrings, QStringLiteral("CsvStrings"));
    // Earlier contents of the list are lost, even when the data set turns out to have no records.
    csvStrings->clear();
    if (includeHeader)
        csvStrings->append(GetCsvLineForFieldDisplayNames(*dataSet, fieldNames, useDisplayNames));
    TControlsOff controlsOff(*dataSet);
    if (!dataSet->Bof())
        dataSet->First();
    while (!dataSet->Eof()) {
        csvStrings->append(GetCsvLineForRecord(*dataSet, fieldNames));
        dataSet->Next();
    }
}

// ---------------------------------------------------------------------------------------------
// The CSV table.

TZelCSVTable::TZelCSVTable() = default;

TZelCSVTable::~TZelCSVTable() {
    // An exception leaving a destructor would end the program, so a failing Close is swallowed
    // here.
    try {
        Close();
    } catch (...) {
    }
}

void TZelCSVTable::SetCsvText(const QString& text) {
    // Closing comes before the text is replaced, since the open rows stem from the old text; Open
    // then parses the new one.
    Close();
    FCsvText = text;
    Open();
}

void TZelCSVTable::LoadFromStrings(const QStringList& lines) {
    QString text;
    qsizetype size = 0;
    // The 2 stands for the CR LF after each line. Because the lines are joined again before
    // parsing, a quoted cell may span several strings of the list.
    for (const QString& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const QString& line : lines) {
        text += line;
        text += CrLf;
    }
    SetCsvText(text);
}

void TZelCSVTable::LoadGrid() {
    ZelAssert(!FCsvText.isEmpty(), SNoCsvText.Text());
    FGrid = {};
    QSet<QString> folded; // the column names, letter case folded
    TVarArrayList& rows = FGrid.Rows;
    int lastRow = 0;
    const int minFieldSize = MinFieldSize;

    const auto addFieldName = [&](const QString& name, int column) {
        QString candidate = name;
        int number = column + 1;
        while (candidate.isEmpty() || folded.contains(candidate.toCaseFolded()))
            candidate = QStringLiteral("Field") + QString::number(number++);
        FGrid.Names.append(candidate);
        FGrid.Widths.append(minFieldSize);
        folded.insert(candidate.toCaseFolded());
    };

    TZelCSVParser parser;
    parser.AutoTrim = AutoTrim;
    parser.OnCell = [&](int row, int column, const QString& value) {
        if (MaxColumns > 0 && column >= MaxColumns)
            throw EZelGeneralError(SCsvTooManyColumns, {MaxColumns, row + 1});
        const int r = HasHeaderRow ? row : row + 1;
        if (r == 0) {
            addFieldName(value, column);
            return;
        }
        const int columns = int(FGrid.Names.size());
        if (column >= columns) {
            // A cell beyond the last column: a new column, empty in the rows before.
            addFieldName(QString(), column);
            for (int i = 0; i < std::min<int>(r - 1, int(rows.size())); ++i)
                rows[i]->resize(FGrid.Names.size());
        }
        if (value.size() > FGrid.Widths[column])
            FGrid.Widths[column] = int(value.size());
        while (rows.size() < r) // blank lines before this one, and this one
            rows.append(std::make_shared<TVarArray>(FGrid.Names.size()));
        TVarArray& cells = *rows[r - 1];
        if (cells.size() < FGrid.Names.size())
            cells.resize(FGrid.Names.size());
        cells[column] = value;
        lastRow = r;
    };
    parser.Parse(FCsvText, Separator.isNull() ? DetectCsvSeparator(FCsvText) : Separator);

    rows.resize(lastRow);
    TVarArrayList kept;
    kept.reserve(rows.size());
    for (const TVarArrayRef& row : rows) {
        row->resize(FGrid.Names.size());
        bool blank = true;
        for (QVariant& cell : *row) {
            if (!cell.isValid())
                cell = QStringLiteral("");
            if (!cell.toString().isEmpty())
                blank = false;
        }
        if (!(AutoTrim && blank))
            kept.append(row);
    }
    rows = std::move(kept);
}

void TZelCSVTable::InternalInitFieldDefs() {
    // Needs the names and widths that LoadGrid has put into FGrid; both lists have one entry per
    // column.
    TFieldDefs& defs = FieldDefsList();
    defs.Clear();
    for (int i = 0; i < FGrid.Names.size(); ++i)
        defs.Add(FGrid.Names[i], TFieldType::ftWideString, FGrid.Widths[i], false);
}

void TZelCSVTable::FieldDefsNeeded() {
    // Without text there is nothing to derive fields from, and LoadGrid would fail its assertion.
    if (FCsvText.isEmpty())
        return;
    LoadGrid();
    InternalInitFieldDefs();
    // Only the names and widths are wanted here; opening the table parses the text again and
    // builds its own rows.
    FGrid.Rows.clear();
}

void TZelCSVTable::InternalOpen() {
    LoadGrid();
    // The rows are handed over before the inherited InternalOpen runs. Names and widths stay in
    // FGrid, where InternalInitFieldDefs reads them.
    SetRows(std::move(FGrid.Rows));
    FGrid.Rows.clear();
    TZelVarArrayDataSet::InternalOpen();
}
