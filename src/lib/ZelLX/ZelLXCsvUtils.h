#pragma once

// Comma-separated text: writing cells and lines, reading text into cells, the CSV table (a data
// set loaded from CSV text), and exporting any data set as CSV lines.
//
// Written cells are always quoted and joined by ","; a line break inside a value is written as
// LF. Reading accepts quoted and unquoted cells, a separator of the caller's choice, and CR LF,
// CR or LF as line ends; line breaks inside a cell read back as CR LF.

#include "ZelLXVarArrayDataSet.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>

// The quoted cell of a value.
QString CSV_Cell(const QString& value);
// Appends the value's cell to a line, after a "," unless the line is empty.
void Csv_AddValue(QString& line, const QString& value);
// The characters before the first CR or LF.
QString ReadFirstLine(const QString& text);

// The list separator of the user's locale (LC_ALL, else LC_NUMERIC, else LANG): ";" where the
// decimal point is a comma, else ",".
QChar GetLocaleListSeparator();
// The separator of a CSV text, judged by its first line: the comma, the semicolon or the
// locale's list separator, whichever occurs most (earlier candidates win ties).
QChar DetectCsvSeparator(const QString& text);

// Whether a text is rich text (it begins with "{\rtf" or "{urtf", letter case ignored).
bool IsRichText(const QString& text);
// The plain text of rich text: control words and groups dropped, characters kept; every
// paragraph becomes a line followed by CR LF.
QString RTFToPlainText(const QString& rtf);

// Reads CSV text and reports every finished cell and every line end.
class TZelCSVParser {
public:
    // Every line break outside quotes, blank lines included; rows count from 0.
    std::function<void(int row)> OnEndOfRow;
    // Every finished cell, with its line breaks made CR LF and its typographic quote pairs
    // undone.
    std::function<void(int row, int column, const QString& value)> OnCell;
    // Removes characters below U+0021 from both ends of each cell.
    bool AutoTrim = false;

    // Reads the whole text. A cell that no separator or line break closes is not reported.
    void Parse(const QString& text, QChar separator);
};

// Raises the data set's field-not-found error for a name of the list that it lacks; no list
// checks nothing.
void ValidateExportFields(TDataSet& dataSet, const QStringList* fieldNames);
// The header line: the display label (or the field name) of each selected field. Without a
// list the visible fields are selected, with one the fields it names (letter case ignored),
// always in the data set's field order.
QString GetCsvLineForFieldDisplayNames(TDataSet& dataSet, const QStringList* fieldNames,
                                       bool useDisplayNames);
// The line of the current record: the display text of each selected field, rich text as plain.
QString GetCsvLineForRecord(TDataSet& dataSet, const QStringList* fieldNames);
// Replaces csvStrings with the data set's lines (a header line first when asked). The data set
// is left at its end; its controls are off meanwhile.
void ExportDataSetToCsvStrings(TDataSet* dataSet, QStringList* csvStrings, bool includeHeader,
                               const QStringList* fieldNames, bool useDisplayNames);

// A data set whose rows come from CSV text: one wide-string field per column, named by the
// header line, as wide as the longest value in the column. Rows can be changed in memory;
// nothing is written back to the text.
class TZelCSVTable : public TZelVarArrayDataSet {
public:
    TZelCSVTable();
    ~TZelCSVTable() override;

    // The separator; #0 detects it from the first line.
    QChar Separator = QChar(0);
    bool HasHeaderRow = true;
    bool AutoTrim = true;
    int MinFieldSize = 1;
    // The most columns a row may have (0: no bound); a text with more is refused as soon as
    // the first cell beyond them is read.
    int MaxColumns = 0;

    const QString& CsvText() const { return FCsvText; }
    // Closes the table, keeps the text and opens the table again, which loads it.
    void SetCsvText(const QString& text);
    // The same with the lines of a list, each followed by CR LF.
    void LoadFromStrings(const QStringList& lines);

protected:
    void InternalOpen() override;
    void InternalInitFieldDefs() override;
    void FieldDefsNeeded() override;

private:
    struct TGrid {
        QStringList Names;
        QVector<int> Widths;
        TVarArrayList Rows;
    };
    void LoadGrid();

    QString FCsvText;
    TGrid FGrid;
};
