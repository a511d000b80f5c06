/*
 * Keeps registry-like settings in text files: it parses a hive into TRegHiveData, lets callers
 * look up and change keys and values there, and writes it back. Keys lie in one flat map ordered
 * by case-folded path, so the tree exists only through path prefixes, and a parent need not have
 * an entry of its own. UpdateHiveFile joins the steps under a file lock: read, parse, change,
 * serialize, replace. ReadHiveFile takes no lock. SetAsideDamagedHiveFile uses the same lock to
 * rename a file that Parse rejects. System errors leave these functions as ERegistryException.
 */
#include "ZelRegHive.h"

#include "ZelFileWrite.h"
#include "ZelShellFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SRegHiveDamaged, "The settings file %s is damaged (line %d: %s).");
// The advice that follows while the damaged file is still in place.
ZEL_RESOURCESTRING(SRegHiveRepairOrRemove, "Repair or remove it.");
ZEL_RESOURCESTRING(SRegHiveIoError, "The settings file %s cannot be used: %s");
ZEL_RESOURCESTRING(SRegHiveBadHeader, "unknown file format");
ZEL_RESOURCESTRING(SRegHiveBadLine, "unexpected text");
ZEL_RESOURCESTRING(SRegHiveNoKey, "value outside a key");
ZEL_RESOURCESTRING(SRegHiveBadString, "malformed quoted text");
ZEL_RESOURCESTRING(SRegHiveBadData, "malformed value data");
ZEL_RESOURCESTRING(SRegHiveBadEncoding, "not UTF-8 text");

// Serialize writes this line and Parse demands it, so changing the text makes existing hives count
// as damaged.
const QByteArray Header = "; Halvane settings hive 1";

QString Fold(const QString& path) {
    return path.toCaseFolded();
}

// Being noreturn matters: functions that end in a handler calling this have no return statement
// after it. `error` is an errno value.
[[noreturn]] void RaiseIo(const QString& fileName, int error) {
    throw ERegistryException(
        Format(SRegHiveIoError, {fileName, QString::fromLocal8Bit(std::strerror(error))}));
}

QByteArray Native(const QString& name) {
    return QFile::encodeName(name);
}

// Returns false for a missing file, which callers treat differently from one that exists but
// cannot be read; the latter raises.
bool ReadWholeFile(const QString& fileName, QByteArray& bytes) {
    try {
        return ZelReadFileIfExists(fileName, bytes);
    } catch (const EOSError& error) {
        RaiseIo(fileName, error.ErrorCode());
    }
}

// Writes text so that Unquote restores it exactly. Line breaks must be escaped because Parse
// splits the file into lines before it looks at quotes.
QString Quote(const QString& text) {
    QString result = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            result += QStringLiteral("\\\\");
            break;
        case '"':
            result += QStringLiteral("\\\"");
            break;
        case '\r':
            result += QStringLiteral("\\r");
            break;
        case '\n':
            result += QStringLiteral("\\n");
            break;
        case '\t':
            result += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate() || c.unicode() == 0x2028 ||
                c.unicode() == 0x2029)
                result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    return result + u'"';
}

// Reads a quoted text at `pos`; moves `pos` past it.
bool Unquote(const QString& line, qsizetype& pos, QString& out) {
    if (pos >= line.size() || line[pos] != u'"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == u'"')
            return true;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        const QChar e = line[pos++];
        switch (e.unicode()) {
        case '\\':
            out += u'\\';
            break;
        case '"':
            out += u'"';
            break;
        case 'r':
            out += u'\r';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            bool ok = false;
            const ushort code = line.mid(pos, 4).toUShort(&ok, 16);
            if (!ok || line.mid(pos, 4).size() != 4)
                return false;
            out += QChar(code);
            pos += 4;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Two zero bytes follow the text: "AB" gives 41 00 42 00 00 00 on a little-endian machine.
QByteArray StringData(const QString& text) {
    QByteArray data(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    data.append(2, '\0');
    return data;
}

// Tolerates data that did not come from StringData: the terminator may be missing, an odd last
// byte is ignored, and text ends at the first zero unit.
QString StringFromData(const QByteArray& data) {
    QString text(reinterpret_cast<const QChar*>(data.constData()), data.size() / 2);
    const qsizetype zero = text.indexOf(QChar(0));
    return zero >= 0 ? text.left(zero) : text;
}

} // namespace

const TRegValue* TRegKeyData::FindValue(const QString& name) const {
    const auto it = FIndex.constFind(name.toCaseFolded());
    return it == FIndex.constEnd() ? nullptr : &Values[it.value()];
}

// A replaced value keeps its place in the list but takes the new spelling of the name. The index
// needs no update then, as both spellings fold to the same entry.
void TRegKeyData::SetValue(const TRegValue& value) {
    if (TRegValue* existing = FindValue(value.Name)) {
        *existing = value;
        return;
    }
    FIndex.insert(value.Name.toCaseFolded(), Values.size());
    Values.append(value);
}

bool TRegKeyData::RemoveValue(const QString& name) {
    const auto it = FIndex.constFind(name.toCaseFolded());
    if (it == FIndex.constEnd())
        return false;
    Values.removeAt(it.value());
    // Removal shifts every later value down by one, so the stored positions are rebuilt from the
    // list.
    FIndex.clear();
    for (qsizetype i = 0; i < Values.size(); ++i)
        FIndex.insert(Values[i].Name.toCaseFolded(), i);
    return true;
}

TRegValue* TRegKeyData::FindValue(const QString& name) {
    return const_cast<TRegValue*>(static_cast<const TRegKeyData*>(this)->FindValue(name));
}

const TRegKeyData* TRegHiveData::FindKey(const QString& path) const {
    auto it = FKeys.constFind(Fold(path));
    return it == FKeys.constEnd() ? nullptr : &it.value();
}

TRegKeyData* TRegHiveData::FindKey(const QString& path) {
    auto it = FKeys.find(Fold(path));
    return it == FKeys.end() ? nullptr : &it.value();
}

bool TRegHiveData::KeyExists(const QString& path) const {
    if (path.isEmpty() || FindKey(path))
        return true;
    // The trailing backslash keeps siblings apart: "Software" must not be found through
    // "SoftwareX\A". The map is sorted, so the first key not below the prefix decides. With only
    // "Software\Maker\Program" stored, "Software" exists through it.
    const QString prefix = Fold(path) + u'\\';
    auto it = FKeys.lowerBound(prefix);
    return it != FKeys.constEnd() && it.key().startsWith(prefix);
}

// Finds the key or creates it empty, without creating entries for its parents. An existing key
// keeps its first spelling. The reference is good until the key is deleted or the hive goes away.
TRegKeyData& TRegHiveData::ForceKey(const QString& path) {
    auto it = FKeys.find(Fold(path));
    if (it == FKeys.end()) {
        // Parents that exist only implicitly keep the spelling of their children.
        TRegKeyData key;
        key.Path = path;
        it = FKeys.insert(Fold(path), key);
    }
    return it.value();
}

// The root cannot be deleted. A parent without an entry of its own disappears together with the
// last key below it.
bool TRegHiveData::DeleteKey(const QString& path) {
    if (path.isEmpty() || !KeyExists(path))
        return false;
    const QString folded = Fold(path);
    const QString prefix = folded + u'\\';
    for (auto it = FKeys.begin(); it != FKeys.end();) {
        if (it.key() == folded || it.key().startsWith(prefix))
            it = FKeys.erase(it);
        else
            ++it;
    }
    return true;
}

QStringList TRegHiveData::SubKeyNames(const QString& path) const {
    QStringList names;
    const QString prefix = path.isEmpty() ? QString() : Fold(path) + u'\\';
    for (auto it = FKeys.constBegin(); it != FKeys.constEnd(); ++it) {
        // For the root the prefix is empty and every key matches; the second test then leaves out
        // the root's own entry.
        if (!it.key().startsWith(prefix) || it.key() == prefix)
            continue;
        const QString rest = it.value().Path.mid(prefix.size());
        // Only the first step below `path` counts: a rest of "Maker\Program" gives "Maker", even
        // if no key of that path was stored. Several keys below it yield the same name, hence the
        // check for duplicates.
        const QString name = rest.section(u'\\', 0, 0);
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

namespace {

// The data of a value line by its type. Each returns what is wrong with the data, or nothing.
using TValueParser = const ZelResString* (*)(const QString& type, const QString& data, TRegValue& value);

const ZelResString* ParseStringData(const QString& type, const QString& data, TRegValue& value) {
    qsizetype p = 0;
    QString str;
    // The closing quote must be the last character; even a trailing space makes the data
    // malformed.
    if (!Unquote(data, p, str) || p != data.size())
        return &SRegHiveBadString;
    value.Type = type == QLatin1String("sz") ? regSz : regExpandSz;
    value.Data = StringData(str);
    return nullptr;
}

const ZelResString* ParseDwordData(const QString&, const QString& data, TRegValue& value) {
    bool ok = false;
    const quint32 n = data.toUInt(&ok, 16);
    if (!ok || data.size() != 8)
        return &SRegHiveBadData;
    value.Type = regDword;
    value.Data = QByteArray(4, '\0');
    // Stores the lowest byte first whatever the machine's byte order: 0000000a becomes 0a 00 00
    // 00.
    for (int b = 0; b < 4; ++b)
        value.Data[b] = char((n >> (8 * b)) & 0xFF);
    return nullptr;
}

// "hex:" for REG_BINARY, "hex(N):" for a value of type N; bytes as two hex digits each.
const ZelResString* ParseHexData(const QString& type, const QString& data, TRegValue& value) {
    bool ok = true;
    value.Type = regBinary;
    if (type != QLatin1String("hex")) {
        // Cuts the number out of "hex(" and ")": for "hex(7)", six characters long, that is one
        // character from position 4, "7". An empty "hex()" fails the conversion.
        value.Type = type.mid(4, type.size() - 5).toUInt(&ok, 10);
        if (!ok)
            return &SRegHiveBadData;
    }
    // No data at all is valid and means a value of zero bytes. This needs its own test because
    // splitting an empty string yields one empty piece, which would be refused, just as a trailing
    // comma is.
    if (!data.isEmpty()) {
        for (const QString& byte : data.split(u',')) {
            const uint b = byte.toUInt(&ok, 16);
            if (!ok || byte.size() != 2)
                return &SRegHiveBadData;
            value.Data.append(char(b));
        }
    }
    return nullptr;
}

struct TValueType {
    const char* Name;
    bool Numbered; // "hex(N)"
    TValueParser Parse;
};
// A new type word needs an entry here and a matching case in Serialize. Plain names must match
// whole, so "hex" does not catch "hex(7)".
constexpr TValueType ValueTypes[] = {
    {"sz", false, ParseStringData}, {"expand", false, ParseStringData}, {"dword", false, ParseDwordData},
    {"hex", false, ParseHexData},   {"hex(", true, ParseHexData},
};

// A value line, "NAME"=type:data; what is wrong with it, or nothing.
const ZelResString* ParseValueLine(const QString& line, TRegValue& value) {
    qsizetype pos = 0;
    if (!Unquote(line, pos, value.Name))
        return &SRegHiveBadString;
    if (pos >= line.size() || line[pos] != u'=')
        return &SRegHiveBadLine;
    ++pos;
    // The search starts behind the equals sign and takes the first colon, so colons in the name or
    // the data do no harm: "a:b"=sz:"c:d" has the type sz.
    const qsizetype colon = line.indexOf(u':', pos);
    if (colon < 0)
        return &SRegHiveBadLine;
    const QString type = line.mid(pos, colon - pos);
    for (const TValueType& known : ValueTypes) {
        const bool matches = known.Numbered
                                 ? type.startsWith(QLatin1String(known.Name)) && type.endsWith(u')')
                                 : type == QLatin1String(known.Name);
        if (matches)
            return known.Parse(type, line.mid(colon + 1), value);
    }
    return &SRegHiveBadData;
}

} // namespace

TRegHiveData TRegHiveData::Parse(const QByteArray& bytes, const QString& fileName) {
    TRegHiveData hive;
    // The advice is the last part of the message, after one space. SetAsideDamagedHiveFile cuts
    // off exactly this ending, so both places must change together.
    const auto damaged = [&](int line, const ZelResString& what) {
        return ERegistryException(Format(SRegHiveDamaged, {fileName, line, what.Text()}) + u' ' +
                                  SRegHiveRepairOrRemove.Text());
    };
    // An empty file is a valid empty hive and needs no header.
    if (bytes.isEmpty())
        return hive;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw damaged(1, SRegHiveBadEncoding);
    const QStringList lines = text.split(u'\n');
    if (lines.first().trimmed() != QString::fromLatin1(Header))
        throw damaged(1, SRegHiveBadHeader);
    // The key that value lines belong to; it stays null until the first section line, and a value
    // before that is damage.
    TRegKeyData* current = nullptr;
    for (int i = 1; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines[i];
        // Accepts files saved with CRLF line ends, whose carriage return is still there after the
        // split.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                throw damaged(lineNo, SRegHiveBadLine);
            // Only the outer brackets are removed, so a path may contain "]". A section that
            // occurs twice, in whatever letter case, continues the same key.
            current = &hive.ForceKey(line.mid(1, line.size() - 2));
            continue;
        }
        if (!current)
            throw damaged(lineNo, SRegHiveNoKey);
        TRegValue value;
        if (const ZelResString* wrong = ParseValueLine(line, value))
            throw damaged(lineNo, *wrong);
        // When a name occurs twice in a key, the later line wins and stays at the earlier
        // position.
        current->SetValue(value);
    }
    return hive;
}

// Writes keys in the order of their folded paths, which puts a parent before its children, and
// values in list order. Keys without values are written too, so they still exist after reading.
// Comment lines are not kept in the hive and vanish when a file is rewritten.
QByteArray TRegHiveData::Serialize() const {
    QString text = QString::fromLatin1(Header) + u'\n';
    for (const TRegKeyData& key : FKeys) {
        text += u'\n' + (u'[' + key.Path + u']') + u'\n';
        for (const TRegValue& value : key.Values) {
            text += Quote(value.Name) + u'=';
            switch (value.Type) {
            case regSz:
                text += QStringLiteral("sz:") + Quote(StringFromData(value.Data));
                break;
            case regExpandSz:
                text += QStringLiteral("expand:") + Quote(StringFromData(value.Data));
                break;
            case regDword:
                // A DWORD of any other size cannot be written as eight digits; it falls through to
                // the hex form, so the single byte 41 becomes hex(4):41 and is read back with type
                // and data unchanged.
                if (value.Data.size() == 4) {
                    quint32 n = 0;
                    // Starts at the highest byte: 0a 00 00 00 gives n = 10, written as
                    // dword:0000000a.
                    for (int b = 3; b >= 0; --b)
                        n = (n << 8) | quint8(value.Data[b]);
                    text += QStringLiteral("dword:%1").arg(n, 8, 16, QLatin1Char('0'));
                    break;
                }
                [[fallthrough]];
            default: {
                text += value.Type == regBinary ? QStringLiteral("hex:")
                                                : QStringLiteral("hex(%1):").arg(value.Type);
                QStringList bytes;
                for (char b : value.Data)
                    bytes << QStringLiteral("%1").arg(quint8(b), 2, 16, QLatin1Char('0'));
                text += bytes.join(u',');
            }
            }
            text += u'\n';
        }
    }
    return text.toUtf8();
}

TRegHiveData ReadHiveFile(const QString& fileName) {
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes))
        return {};
    return TRegHiveData::Parse(bytes, fileName);
}

// An exception from parsing or from `change` leaves before ZelReplaceFile is called, so the file
// keeps its old contents. Parse errors are no EOSError and pass the handler below with their own
// message.
void UpdateHiveFile(const QString& fileName, const std::function<void(TRegHiveData&)>& change) {
    const QString folder = QFileInfo(fileName).path();
    // mkpath tells only that it failed, not why, so EACCES is reported. The folder must exist
    // before the lock file can be created in it.
    if (!QDir().mkpath(folder))
        RaiseIo(folder, EACCES);
    // Applied on every update, so a folder that already existed is also limited to its owner.
    if (::chmod(Native(folder).constData(), 0700) != 0)
        RaiseIo(folder, errno);
    try {
        TZelFileLock lock(fileName + QStringLiteral(".lock"));
        // What a writer killed half-way left; every writer holds this lock.
        ZelRemoveLeftTemporaries(fileName);
        // The read must come after the lock is taken; contents read earlier could miss another
        // process's change and overwrite it.
        TRegHiveData hive = ReadHiveFile(fileName);
        change(hive);
        ZelReplaceFile(fileName, hive.Serialize(), 0600);
    } catch (const EOSError& error) {
        RaiseIo(fileName, error.ErrorCode());
    }
}

QString SetAsideDamagedHiveFile(const QString& fileName, QString* reason) {
    const QString folder = QFileInfo(fileName).path();
    if (!QFileInfo(fileName).exists())
        return {};
    try {
        TZelFileLock lock(fileName + QStringLiteral(".lock"));
        QByteArray bytes;
        // The file may have disappeared between the check above and the lock, for instance because
        // another process set it aside first. An unreadable file raises here, outside the inner
        // try, and so is not mistaken for a damaged one.
        if (!ReadWholeFile(fileName, bytes))
            return {};
        // Parsed under the lock, so the verdict concerns the contents being renamed. A sound file
        // returns at once and leaves `reason` untouched.
        try {
            TRegHiveData::Parse(bytes, fileName);
            return {};
        } catch (const ERegistryException& damage) {
            // The file is set aside below: the advice to repair or remove it no longer fits.
            if (reason) {
                *reason = damage.Message();
                const QString advice = u' ' + SRegHiveRepairOrRemove.Text();
                if (reason->endsWith(advice))
                    reason->chop(advice.size());
            }
        }
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        const QString base = fileName + QStringLiteral(".damaged-") + stamp;
        // The first name has no number and the second ends in "-2", up to "-999"; when all are
        // taken, EEXIST is raised.
        for (int attempt = 1; attempt < 1000; ++attempt) {
            const QString aside = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
            // Never over an existing file: the damaged hive of an earlier start stays too.
            if (::renameat2(AT_FDCWD, Native(fileName).constData(), AT_FDCWD, Native(aside).constData(),
                            RENAME_NOREPLACE) == 0)
                return aside;
            // Only a taken name is worth another attempt; any other error would come back for each
            // of them.
            if (errno != EEXIST)
                RaiseIo(fileName, errno);
        }
        RaiseIo(fileName, EEXIST);
    } catch (const EOSError& error) {
        RaiseIo(folder, error.ErrorCode());
    }
}

QString RegHiveCurrentUserFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules treat a relative path as invalid, so it is ignored like an unset variable and
    // the default below the home directory is used.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = HomeDir() + QStringLiteral("/.config");
    return config + QStringLiteral("/Halvane/registry/HKEY_CURRENT_USER.reg");
}

QString RegHiveLocalMachineFile() {
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    const QString tail = QStringLiteral("/Halvane/registry/HKEY_LOCAL_MACHINE.reg");
    // The order of the list is the order of preference. With /a:/b and a hive only in /b, the one
    // in /b is taken; with none in either, the result names the path in /a, although no file is
    // there.
    for (const QString& dir : dirs)
        if (QDir::isAbsolutePath(dir) && QFile::exists(dir + tail))
            return dir + tail;
    return dirs.first() + tail;
}
