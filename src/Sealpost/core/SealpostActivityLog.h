#pragma once

// The activity log: every file cached, sent, deleted or moved for an address is a row of
// "logfile.csv" in that address's cache folder.

#include <QString>
#include <QStringList>

class QLocale;
class TDigitalID;

extern const QString LogFileName; // "logfile.csv"
// Appends one event to the address's logfile.csv in its cache folder (header first when
// missing). Two program instances appending at once both keep their rows.
void AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                 const TDigitalID* digitalID);
// The format of the locale's long time without the time zone ("h:mm:ss AP t" becomes
// "h:mm:ss AP"): quoted text stays as it is.
QString LongTimeFormatWithoutZone(const QLocale& locale);
// The lines of a text file read as UTF-8 or UTF-16 (by byte-order mark), else as UTF-8 when it
// is valid, else as Latin-1.
QStringList ReadTextFileLines(const QString& fileName);
