/*
 * Keeps a CSV log per address by rewriting it whole. AddEmailLog builds the header and the new
 * row, takes one lock that serves the logs of all addresses, reads the old lines with
 * ReadTextFileLines, adds the row and replaces the file. The row is built before the lock is
 * taken, so rows stand in the order of locking, which can differ from that of their times.
 */
#include "SealpostActivityLog.h"

#include "SealpostContainerFormat.h"
#include "SealpostOptions.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXCsvUtils.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SLogDate, "Date");
ZEL_RESOURCESTRING(SLogTime, "Time");
ZEL_RESOURCESTRING(SLogEmail, "Email");
ZEL_RESOURCESTRING(SLogFile, "File");
ZEL_RESOURCESTRING(SLogComments, "Comments");
ZEL_RESOURCESTRING(SLogThumbprint, "Thumbprint");

} // namespace

const QString LogFileName = QStringLiteral("logfile.csv");

QString LongTimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Two quotes in a row flip the state twice, so a doubled quote leaves it as it was.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            result += c;
            continue;
        }
        // A run of "t" is one zone. In "tttt h:mm" the four letters are skipped, then the blank
        // after them, as nothing stands before, which leaves "h:mm".
        while (i + 1 < format.size() && format[i + 1] == u't')
            ++i;
        // The blank that set the zone apart goes with it.
        if (!result.isEmpty() && result.back().isSpace())
            result.chop(1);
        else if (i + 1 < format.size() && format[i + 1].isSpace())
            ++i;
    }
    return result.trimmed();
}

QStringList ReadTextFileLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseCannotReadFile(fileName, errno ? errno : ENOENT);
    const QByteArray bytes = file.readAll();
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        text = decoder(bytes.mid(2));
    } else {
        // Latin-1 accepts any bytes and so can't tell that it is wrong; UTF-8 has to be tried
        // first, and its error is what selects Latin-1.
        QStringDecoder decoder(QStringConverter::Utf8);
        text = decoder(bytes);
        if (decoder.hasError())
            text = QString::fromLatin1(bytes);
    }
    if (text.isEmpty())
        return {};
    // CR LF is replaced before the lone CR; the other way round each CR LF would become two breaks
    // and put an empty line between rows.
    QStringList lines =
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').split(u'\n');
    // A closing line break leaves an empty last piece: "a\nb\n" splits into "a", "b" and "", and
    // comes back as two lines.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                 const TDigitalID* digitalID) {
    const QString logName = Options()->GetCacheFolder(emailAddress) + LogFileName;
    QString header;
    for (const ZelResString* name :
         {&SLogDate, &SLogTime, &SLogEmail, &SLogFile, &SLogComments, &SLogThumbprint})
        Csv_AddValue(header, name->Text());
    QString row;
    const QLocale locale = QLocale::system();
    Csv_AddValue(row, locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    Csv_AddValue(row, locale.toString(QTime::currentTime(), LongTimeFormatWithoutZone(locale)));
    Csv_AddValue(row, emailAddress);
    Csv_AddValue(row, ContainerNamePart(fileName));
    Csv_AddValue(row, comments);
    Csv_AddValue(row, digitalID ? digitalID->Thumbprint : QString());

    // Another instance may append at the same time: read, add and write under one lock.
    const TZelFileLock lock(Options()->GetCacheFolder(QString()) + QStringLiteral(".logfile.lock"));
    // What a writer killed half-way left; every writer of a log holds this lock.
    ZelRemoveLeftTemporaries(logName);
    // A link at the log's name is replaced by the log, never read: its target is no row of ours.
    const QFileInfo entry(logName);
    QStringList lines = entry.exists() && !entry.isSymLink() ? ReadTextFileLines(logName) : QStringList();
    // A log that starts with another header keeps that line, and its rows, below the new header.
    if (lines.isEmpty() || lines.first().compare(header, Qt::CaseInsensitive) != 0)
        lines.prepend(header);
    lines.append(row);
    // With this mark the next ReadTextFileLines takes the file as UTF-8 without having to guess.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString& line : std::as_const(lines))
        bytes += line.toUtf8() + "\r\n";
    ZelReplaceFile(logName, bytes);
}
