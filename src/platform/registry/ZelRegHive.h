#pragma once

// Settings hives: keys with typed values in a human-readable text file.
//
//   ; Halvane settings hive 1
//   [Software\Maker\Program]
//   "MyCertificateThumbprint"=sz:"0123ABCD"
//   "Top"=dword:0000000a
//   "WindowPlacement"=hex:2c,00,00,00
//   "Home"=expand:"%HOME%\\x"
//   "Other"=hex(7):41,00
//
// Strings escape \\ \" \r \n \t and other control characters as \uXXXX. Every change
// reads the file anew under an exclusive lock ("<file>.lock"), applies itself and writes a
// temporary file that is synced and renamed over the hive, so two processes lose nothing.
// A damaged file raises ERegistryException naming it and is never replaced.

#include "ZelExceptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

ZEL_DECLARE_EXCEPTION(ERegistryException, Exception);

enum TRegDataType : quint32 { regNone = 0, regSz = 1, regExpandSz = 2, regBinary = 3, regDword = 4 };

struct TRegValue {
    QString Name;
    quint32 Type = regNone;
    QByteArray Data; // as stored: strings UTF-16LE with their terminating zero, DWORDs little-endian
};

struct TRegKeyData {
    QString Path; // "A\B\C", no leading or trailing backslash; "" is the root
    // In the order written. Changed through SetValue and RemoveValue, which keep the index.
    QList<TRegValue> Values;
    // The value of that name, compared without letter case, or null; found through an index,
    // so a key with many values is read in linear time.
    const TRegValue* FindValue(const QString& name) const;
    TRegValue* FindValue(const QString& name);
    // Replaces the value of that name (whatever its letter case there) or adds it at the end.
    void SetValue(const TRegValue& value);
    // Removes the value of that name; false when there was none.
    bool RemoveValue(const QString& name);

private:
    QHash<QString, qsizetype> FIndex; // case-folded name -> position in Values
};

class TRegHiveData {
public:
    // The key of that path (compared without letter case), or null.
    const TRegKeyData* FindKey(const QString& path) const;
    TRegKeyData* FindKey(const QString& path);
    // A key exists when it was created or has keys below it.
    bool KeyExists(const QString& path) const;
    TRegKeyData& ForceKey(const QString& path);
    // Removes the key and everything below it; false when it did not exist.
    bool DeleteKey(const QString& path);
    // The names of the keys directly below `path`.
    QStringList SubKeyNames(const QString& path) const;

    static TRegHiveData Parse(const QByteArray& text, const QString& fileName);
    QByteArray Serialize() const;

private:
    QMap<QString, TRegKeyData> FKeys; // by case-folded path
};

// Reads a hive file; a missing file is an empty hive.
TRegHiveData ReadHiveFile(const QString& fileName);
// Changes a hive file under its lock; `change` works on the file's current contents.
void UpdateHiveFile(const QString& fileName, const std::function<void(TRegHiveData&)>& change);

// A hive file that cannot be parsed is moved aside, under its lock, to a new name beside it
// ("<file>.damaged-<yyyyMMdd-hhmmss>", with "-2", "-3", ... when that is taken), so that the
// program starts with defaults and the damaged settings stay for the user to look at. Returns
// the new name, or nothing when the file is missing or sound; `reason` gets the damage found.
// A file that cannot be read at all is left where it is and raises ERegistryException.
QString SetAsideDamagedHiveFile(const QString& fileName, QString* reason = nullptr);

QString RegHiveCurrentUserFile();
QString RegHiveLocalMachineFile();
