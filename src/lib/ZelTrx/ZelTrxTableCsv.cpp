// CSV translation files: reading one into the table and writing the table as one.

#include "ZelFileWrite.h"
#include "ZelLXCsvUtils.h"
#include "ZelTrxBrackets.h"
#include "ZelTrxTable.h"

#include <QFile>
#include <QStringDecoder>

namespace {

ZEL_RESOURCESTRING(SCannotReadFile, "The translation file \"%s\" can not be read.");
ZEL_RESOURCESTRING(
    SWebSaveComment,
    "This hidden translation item lets ZelTranslator know where it can \"Save to Web\".  Make sure "
    "you have Mireda 2.0 r73 or newer to take advantage of this feature.");

// An export uses one of these three column sets, in the order given here. WebSaveColumns is built
// from AllColumns and has to stay below it, because the objects of one source file are initialised
// from top to bottom.
const QStringList TranslatedColumns{"TranID", "Context", "TranType", "RefValue", "TranValue", "Comment"};
const QStringList AllColumns{"TranID",  "Context",       "TranType", "RefValue",   "TranValue",
                             "Comment", "NativeComment", "SortKey",  "FilterType", "Translated"};
const QStringList WebSaveColumns =
    AllColumns + QStringList{"LastTranValueHash", "LastCommentHash", "LastTranslated"};

// Only "True" in either letter case, or "1", counts as true; an empty cell, "yes" or "2" reads as
// false.
bool ReadBoolean(const QString& text) {
    const QString t = text.trimmed();
    return t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1");
}

// An empty cell stays empty; the flag carried from file to file is not invented.
QVariant ReadOptionalBoolean(const QString& text) {
    return text.trimmed().isEmpty() ? VarNull() : QVariant(ReadBoolean(text));
}

// A cell that is empty, not a number or too large for an int becomes null rather than 0, so a
// missing hash stays distinct from a stored 0.
QVariant ReadInteger(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? QVariant(value) : VarNull();
}

// Splits text at CR LF, CR or LF; a line break at the very end starts no further line.
QStringList SplitLines(const QString& text) {
    // Empty lines inside the text are kept. "a", LF, LF, "b", LF gives the three lines "a", "" and
    // "b": after the last break start equals n, so nothing more is appended.
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // The LF of a CR LF pair is skipped here; otherwise it would count as a second break and
        // put an empty line after every line.
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

} // namespace

QStringList ReadTranslationFileLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelGeneralError(SCannotReadFile, {fileName});
    const QByteArray bytes = file.readAll();
    QString text;
    // The byte-order mark picks the decoder and is cut off before decoding, so the first line
    // begins with the first column name.
    if (bytes.startsWith("\xFF\xFE")) {
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = QStringDecoder(QStringDecoder::System).decode(bytes);
    }
    return SplitLines(text);
}

void TZelBaseTransTable::LoadFromCsvStrings(const QStringList& lines, bool isNative, QString& webSaveURL,
                                            QStringList* refusedIDs) {
    // Cleared before anything else, so the caller gets an empty address when there are no lines or
    // no hidden entry.
    webSaveURL.clear();
    TZelLoadBracket load(*this);
    TZelUpdateBracket update(*this);
    if (lines.isEmpty())
        return;
    TZelCSVTable csv;
    // Spaces around a cell are part of the text: posting aligns a translation's spaces with those
    // of its reference, which trimming would lose. Both settings must be made before the lines are
    // loaded.
    csv.AutoTrim = false;
    csv.MaxColumns = MaxTranslationFileColumns;
    csv.LoadFromStrings(lines);

    // Columns are found by name, so a file may hold them in any order and may lack some. A missing
    // column is a null pointer, which the text helper below reads as an empty string.
    TField* const tranIDColumn = csv.FindField(QStringLiteral("TranID"));
    TField* const tranTypeColumn = csv.FindField(QStringLiteral("TranType"));
    TField* const refValueColumn = csv.FindField(QStringLiteral("RefValue"));
    TField* const tranValueColumn = csv.FindField(QStringLiteral("TranValue"));
    TField* const commentColumn = csv.FindField(QStringLiteral("Comment"));
    TField* const sortKeyColumn = csv.FindField(QStringLiteral("SortKey"));
    TField* const filterTypeColumn = csv.FindField(QStringLiteral("FilterType"));
    TField* const translatedColumn = csv.FindField(QStringLiteral("Translated"));
    TField* const nativeCommentColumn = csv.FindField(QStringLiteral("NativeComment"));
    TField* const lastTranValueHashColumn = csv.FindField(QStringLiteral("LastTranValueHash"));
    TField* const lastCommentHashColumn = csv.FindField(QStringLiteral("LastCommentHash"));
    TField* const lastTranslatedColumn = csv.FindField(QStringLiteral("LastTranslated"));
    TField* contextColumn = csv.FindField(QStringLiteral("Context"));
    if (!contextColumn)
        contextColumn = csv.FindField(QStringLiteral("DictTranID"));
    const auto text = [](TField* column) {
        return column ? column->AsString() : QString();
    };

    csv.First();
    while (!csv.Eof()) {
        const QString id = text(tranIDColumn);
        // The hidden entry hands its address to the caller and does not become a record; if there
        // are several, the last one counts. The cursor has to move on before the continue, or the
        // loop would stay on this row.
        if (id.compare(QStringView(WebSaveURLTranID), Qt::CaseInsensitive) == 0) {
            webSaveURL = text(refValueColumn);
            csv.Next();
            continue;
        }
        TZelCancelGuard cancel(*this);
        Append();
        SetTranID(id);
        SetContext(text(contextColumn));
        SetTranType(text(tranTypeColumn));
        // In a native file the TranValue column holds the program's own text, which becomes both
        // reference and translation: a cell "Open" gives RefValue "Open" and TranValue "Open".
        SetRefValue(text(isNative ? tranValueColumn : refValueColumn));
        SetTranValue(text(tranValueColumn));
        // With a NativeComment column each comment has its own cell. Without one, the Comment
        // column belongs to the native comment or to the translator's, depending on isNative.
        if (nativeCommentColumn) {
            SetNativeComment(text(nativeCommentColumn));
            SetCommentField(text(commentColumn));
        } else if (isNative) {
            SetNativeComment(text(commentColumn));
        } else {
            SetCommentField(text(commentColumn));
        }
        // Where the file lacks one of these columns, the field keeps what Append gave it instead
        // of being overwritten with an empty text.
        if (sortKeyColumn)
            SetSortKey(text(sortKeyColumn));
        if (filterTypeColumn)
            SetFilterType(text(filterTypeColumn));
        // Native entries start untranslated. A file without a Translated column, such as one
        // written with TranslatedColumns, counts each row as translated, but an empty cell in an
        // existing column reads as false.
        SetTranslated(isNative ? false : (translatedColumn ? ReadBoolean(text(translatedColumn)) : true));
        // The hashes and the flag go through SetValue because the typed accessors take an int or a
        // bool and could not store null.
        if (lastTranValueHashColumn)
            FieldByName(QStringLiteral("LastTranValueHash"))
                .SetValue(ReadInteger(text(lastTranValueHashColumn)));
        if (lastCommentHashColumn)
            FieldByName(QStringLiteral("LastCommentHash")).SetValue(ReadInteger(text(lastCommentHashColumn)));
        if (lastTranslatedColumn)
            FieldByName(QStringLiteral("LastTranslated"))
                .SetValue(ReadOptionalBoolean(text(lastTranslatedColumn)));
        // The check comes before Post so that a row that does not fit costs only itself: its
        // record is cancelled, its identifier noted, and the loop goes on. Native rows pass, since
        // equal texts always fit.
        if (CheckValid(TranTypeClass(), RefValue(), TranValue())) {
            Post();
        } else {
            Cancel();
            if (refusedIDs)
                refusedIDs->append(id);
        }
        csv.Next();
    }
}

void TZelBaseTransTable::LoadFromFile(const QString& fileName, bool isNative, QStringList* refusedIDs) {
    // The address is dropped here; a caller that needs it has to use LoadFromCsvStrings.
    QString webSaveURL;
    LoadFromCsvStrings(ReadTranslationFileLines(fileName), isNative, webSaveURL, refusedIDs);
}

void TZelBaseTransTable::SaveToCsvStrings(QStringList& lines, bool all, bool keepUntranslated,
                                          const QString& webSaveURL) {
    TZelUpdateBracket update(*this);
    CheckBrowseMode();
    // Filter, sort order and the hidden entry are applied to a copy, so exporting leaves this
    // table's rows and view as they are.
    std::unique_ptr<TZelBaseTransTable> copy = NewTable();
    copy->LoadFrom(*this, true);
    if (!all && !keepUntranslated) {
        // The untranslated entries are left out of the copy's view, which the export walks.
        copy->SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
            accept = static_cast<TZelBaseTransTable&>(dataSet).Translated();
        });
        copy->SetFiltered(true);
    } else if (!webSaveURL.isEmpty()) {
        // The address is stored as both reference and translation, so the pair fits whatever the
        // type; loading reads it back from RefValue.
        TZelLoadBracket load(*copy);
        TZelCancelGuard cancel(*copy);
        copy->Append();
        copy->SetTranID(QString::fromUtf16(WebSaveURLTranID));
        copy->SetTranType(QStringLiteral("Internal"));
        copy->SetContext(QStringLiteral("Internal"));
        copy->SetRefValue(webSaveURL);
        copy->SetTranValue(webSaveURL);
        copy->SetTranslated(true);
        copy->SetCommentField(SWebSaveComment.Text());
        copy->SetLastTranValueHash(0);
        copy->SetLastCommentHash(0);
        copy->SetLastTranslated(true);
        copy->Post();
    }
    copy->SetSort(QStringLiteral("SortKey"));
    // SaveTranslatedToFile gets the six TranslatedColumns, SaveAllToFile ten columns without an
    // address and thirteen with one.
    const QStringList& columns =
        all ? (webSaveURL.isEmpty() ? AllColumns : WebSaveColumns) : TranslatedColumns;
    ValidateExportFields(*copy, &columns);
    ExportDataSetToCsvStrings(copy.get(), &lines, true, &columns, false);
}

void TZelBaseTransTable::SaveToFile(const QString& fileName, bool all, bool keepUntranslated,
                                    const QString& webSaveURL) {
    QStringList lines;
    SaveToCsvStrings(lines, all, keepUntranslated, webSaveURL);
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    // The mark lets ReadTranslationFileLines recognise the file as UTF-8. The text is complete
    // before the file is touched, so an export that raises leaves the existing file alone.
    ZelReplaceFile(fileName, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
}

void TZelBaseTransTable::SaveTranslatedToFile(const QString& fileName, bool keepUntranslated) {
    SaveToFile(fileName, false, keepUntranslated, QString());
}

void TZelBaseTransTable::SaveAllToFile(const QString& fileName, const QString& webSaveURL) {
    // With all set, no entries are filtered out, whatever keepUntranslated says.
    SaveToFile(fileName, true, true, webSaveURL);
}
