/*
 * Wraps base-64 text in marker lines and opens containers that arrive that way. Reading goes in
 * stages: ExtractArmouredBase64 cuts out and cleans the text, DecodeArmouredText makes bytes of
 * it, and OpenArmouredText writes them to a temporary file, because OpenSealpostFile takes a file
 * name. An exception in one stage keeps the later ones from running.
 */
#include "SealpostBase64.h"

#include "SealpostContainerOpen.h"
#include "SealpostDelivery.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormat.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelResStrings.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

const QString Base64BeginMarker = QStringLiteral("<---------- BEGIN SEALPOST.BASE64 ---------->");
const QString Base64EndMarker = QStringLiteral("<----------- END SEALPOST.BASE64 ----------->");

namespace {

ZEL_RESOURCESTRING(SNoBeginMarker, "Didn't find beginning marker: %s");
ZEL_RESOURCESTRING(SNoEndMarker, "Didn't find ending marker: %s");
ZEL_RESOURCESTRING(SEndBeforeBegin, "Ending marker \"%s\" came before \"%s\".");

const QString CrLf = QStringLiteral("\r\n");

// A quote prefix as mail programs put it before quoted lines: ">", "> ", "> > ", ">>" ...
// Base-64 never holds ">" or blanks, so nothing of the text itself is lost.
QString WithoutQuotePrefix(const QString& line) {
    qsizetype i = 0;
    // "> > QUJD" becomes "QUJD". The "> " left in front of a quoted end marker becomes an empty
    // line in the same way.
    while (i < line.size() && (line[i] == u'>' || line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return line.mid(i);
}

} // namespace

QString ArmourBase64Text(const QString& base64Text) {
    QString text = Base64BeginMarker + CrLf + base64Text;
    // Keeps the end marker on a line of its own without adding an empty one: "QUJD" gets a CR LF,
    // "QUJD\r\n" does not, and an empty text already has the break after the begin marker.
    if (!base64Text.isEmpty() && !base64Text.endsWith(u'\n') && !base64Text.endsWith(u'\r'))
        text += CrLf;
    return text + Base64EndMarker + CrLf;
}

QString ExtractArmouredBase64(const QString& text) {
    const qsizetype begin = text.indexOf(Base64BeginMarker, 0, Qt::CaseSensitive);
    const qsizetype end = text.indexOf(Base64EndMarker, 0, Qt::CaseSensitive);
    if (begin < 0)
        throw EZelUserError(Format(SNoBeginMarker, {Base64BeginMarker}));
    if (end < 0)
        throw EZelUserError(Format(SNoEndMarker, {Base64EndMarker}));
    if (end < begin)
        throw EZelUserError(Format(SEndBeforeBegin, {Base64EndMarker, Base64BeginMarker}));
    const qsizetype start = begin + Base64BeginMarker.size();
    const QString armoured = text.mid(start, end - start);
    QString result;
    result.reserve(armoured.size());
    // CR LF stands first in the pattern, so it splits once and not twice.
    for (const QString& line : armoured.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        result += WithoutQuotePrefix(line);
        result += CrLf;
    }
    return result;
}

QByteArray DecodeArmouredText(const QString& text) {
    return Base64Decode(ExtractArmouredBase64(text));
}

void OpenArmouredText(const QString& text) {
    // Decoded before a temporary name is taken, so bad base-64 leaves no file behind.
    const QByteArray bytes = DecodeArmouredText(text);
    const QString tempFile = GetGarbageCollectedTempFile(QStringLiteral(".tmp"));
    // Set up before the file is created, so a partly written file is deleted too. The destructor
    // catches everything, since an exception leaving it would end the program.
    struct TRemove {
        const QString& Name;
        ~TRemove() {
            try {
                ForceDeleteFileIfExists(Name);
            } catch (...) {
                // Left for the end-of-program clean-up of temporary files.
            }
        }
    } remove{tempFile};
    ZelCreateFileExclusive(tempFile, bytes);
    OpenSealpostFile(tempFile);
}
