#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// Resource types of the .res format that the program uses.
enum : quint16 { RT_STRING = 6, RT_RCDATA = 10, RT_VERSION = 16 };

// A resource type or name: a number, or an upper-case text.
using TZelResId = std::variant<quint16, QString>;

struct TZelResEntry {
    TZelResId Type;
    TZelResId Name;
    quint16 Language = 0;
    QByteArray Data;
};

// A resource module opened for data only: the ".zelres" section of a program file, or a
// standalone file in the .res format. Nothing of it is run.
class TZelResModule {
public:
    TZelResModule() = default;
    explicit TZelResModule(QList<TZelResEntry> entries);

    // Opens a program file or a .res file. A file that cannot be read raises the system's
    // error; a file of another format raises EOSError with ENOEXEC.
    static std::shared_ptr<TZelResModule> LoadDataFile(const QString& fileName);
    // Parses a .res image.
    static TZelResModule FromResImage(const QByteArray& image);
    // The file the running program was started from.
    static QString ProgramFileName();

    const QString& FileName() const { return FFileName; }
    const QList<TZelResEntry>& Entries() const { return FEntries; }
    QList<TZelResEntry>& Entries() { return FEntries; }

    // The first entry of that type and name; any language when `language` is empty.
    const TZelResEntry* Find(const TZelResId& type, const TZelResId& name,
                             std::optional<quint16> language = std::nullopt) const;
    // An RCDATA text resource (UTF-16 LE, a leading byte-order mark dropped); empty if absent.
    QString RcText(const QString& name) const;
    // Every non-empty string of the string tables, by ID.
    QMap<int, QString> StringTables() const;
    std::optional<QString> LoadString(int id) const;
    // The version information block (RT_VERSION); empty when the module has none.
    QByteArray VersionBlock() const;

    QByteArray ToResImage() const;
    // Writes a .res file atomically.
    void SaveToFile(const QString& fileName) const;

private:
    QString FFileName;
    QList<TZelResEntry> FEntries;
};

// Builds the 16-string block of a string table, the string with ID i at position i mod 16.
QByteArray MakeStringBlock(const QList<QString>& sixteen);
