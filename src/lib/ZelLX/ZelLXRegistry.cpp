/*
 * Turns window placements into a fixed 44-byte record and back, and opens registry keys by
 * absolute path with errors that name the path. Every key path goes through RegAbsolutePath first,
 * so callers may leave out the leading backslash. The free functions open a read-only registry
 * object of their own for each call, while the class methods work on the key their object has
 * open. GetExpandedPathFromReg stands apart and reads the environment, not the registry.
 */
#include "ZelLXRegistry.h"

#include "ZelExceptions.h"

#include <QRegularExpression>
#include <QVariant>

namespace {

ZEL_RESOURCESTRING(SUnableToOpenKey, "Internal Error: Unable to open key: %s");
ZEL_RESOURCESTRING(SKeyContainsBackslash, "Internal Error: Key contains a backslash: %s\r\n  Path = %s");
ZEL_RESOURCESTRING(SKeyNotGiven, "Key not given.");

// Stores the lowest byte first whatever the machine's own order: 300 (0x012C) becomes 2C 01 00 00,
// and -1 becomes FF FF FF FF. The array must already reach to offset + 4.
void PutInt(QByteArray& bytes, int offset, qint32 value) {
    for (int b = 0; b < 4; ++b)
        bytes[offset + b] = char((quint32(value) >> (8 * b)) & 0xFF);
}

qint32 GetInt(const QByteArray& bytes, int offset) {
    quint32 n = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one. The quint8 cast
    // keeps a byte such as 0xFF from being sign-extended over the bytes already read.
    for (int b = 3; b >= 0; --b)
        n = (n << 8) | quint8(bytes[offset + b]);
    return qint32(n);
}

} // namespace

QByteArray TZelWindowPlacement::ToBytes() const {
    QByteArray bytes(Size, '\0');
    PutInt(bytes, 0, Length);
    PutInt(bytes, 4, Flags);
    PutInt(bytes, 8, ShowCmd);
    PutInt(bytes, 12, MinPosition[0]);
    PutInt(bytes, 16, MinPosition[1]);
    PutInt(bytes, 20, MaxPosition[0]);
    PutInt(bytes, 24, MaxPosition[1]);
    PutInt(bytes, 28, NormalPosition.left());
    PutInt(bytes, 32, NormalPosition.top());
    // The edge just outside is stored, not QRect::right(), which is one less: left 100 and width
    // 300 give 400. FromBytes gets the width back as 400 - 100.
    PutInt(bytes, 36, NormalPosition.left() + NormalPosition.width());
    PutInt(bytes, 40, NormalPosition.top() + NormalPosition.height());
    return bytes;
}

TZelWindowPlacement TZelWindowPlacement::FromBytes(const QByteArray& source) {
    // Longer input is cut and shorter input filled with zeros, so that each GetInt below stays
    // inside the array. A missing field therefore reads as 0, not as the default of the struct.
    QByteArray bytes = source.left(Size);
    bytes.append(Size - bytes.size(), '\0');
    TZelWindowPlacement p;
    p.Length = GetInt(bytes, 0);
    p.Flags = GetInt(bytes, 4);
    p.ShowCmd = GetInt(bytes, 8);
    p.MinPosition[0] = GetInt(bytes, 12);
    p.MinPosition[1] = GetInt(bytes, 16);
    p.MaxPosition[0] = GetInt(bytes, 20);
    p.MaxPosition[1] = GetInt(bytes, 24);
    const int left = GetInt(bytes, 28), top = GetInt(bytes, 32);
    p.NormalPosition = QRect(left, top, GetInt(bytes, 36) - left, GetInt(bytes, 40) - top);
    return p;
}

void TZelRegistryLX::OpenKeyLX(const QString& key, bool canCreate) {
    const QString path = RegAbsolutePath(key);
    if (!OpenKey(path, canCreate))
        throw EZelInternalError(Format(SUnableToOpenKey, {path}));
}

QString TZelRegistryLX::SubKeyPath(const QString& name) const {
    const QString current = RegAbsolutePath(CurrentPath());
    if (name.contains(u'\\'))
        throw EZelInternalError(Format(SKeyContainsBackslash, {name, current}));
    // The root already ends in the separator: "\" and "A" give "\A", while "\A" and "B" give
    // "\A\B".
    return current == QLatin1String("\\") ? current + name : current + u'\\' + name;
}

void TZelRegistryLX::OpenSubKeyLX(const QString& name, bool canCreate) {
    OpenKeyLX(SubKeyPath(name), canCreate);
}

int TZelRegistryLX::ReadIntegerDef(const QString& name, int defaultValue) const {
    return ValueExists(name) ? ReadInteger(name) : defaultValue;
}

QString TZelRegistryLX::ReadWideStringDef(const QString& name, const QString& defaultValue) const {
    return ValueExists(name) ? ReadWideString(name) : defaultValue;
}

QString RegAbsolutePath(const QString& path) {
    QString result = path.startsWith(u'\\') ? path : u'\\' + path;
    if (result.size() > 1 && result.endsWith(u'\\'))
        result.chop(1);
    return result;
}

bool RegValueExists(TRegRootKey rootKey, const QString& key, const QString& name) {
    TZelRegistryLX reg(regAccessRead);
    reg.SetRootKey(rootKey);
    // A key that cannot be opened counts as a missing value, so RegReadWideStringDef gives its
    // default in both cases.
    return reg.OpenKeyReadOnly(RegAbsolutePath(key)) && reg.ValueExists(name);
}

void RegReadWideString(TRegRootKey rootKey, const QString& key, const QString& name, QString& value) {
    ZelAssert(!key.isEmpty(), SKeyNotGiven.Text());
    TZelRegistryLX reg(regAccessRead);
    reg.SetRootKey(rootKey);
    const QString path = RegAbsolutePath(key);
    if (!reg.OpenKeyReadOnly(path))
        throw EZelInternalError(Format(SUnableToOpenKey, {path}));
    value = reg.ReadWideString(name);
}

void RegReadWideStringDef(TRegRootKey rootKey, const QString& key, const QString& name, QString& value,
                          const QString& defaultValue) {
    if (RegValueExists(rootKey, key, name))
        RegReadWideString(rootKey, key, name, value);
    else
        value = defaultValue;
}

QString GetExpandedPathFromReg(const QString& path) {
    static const QRegularExpression reference(
        QStringLiteral("%([^%]+)%|\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}|\\$([A-Za-z_][A-Za-z0-9_]*)"));
    QString result;
    qsizetype last = 0;
    auto it = reference.globalMatch(path);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Each match fills just one of the three groups, depending on how the reference was
        // written.
        QString name = m.captured(1);
        if (name.isEmpty())
            name = m.captured(2);
        if (name.isEmpty())
            name = m.captured(3);
        // Copies the text between the last match and this one. Values are not searched again, so a
        // reference inside a variable's value stays unexpanded. With HOME set to /home/u,
        // "%HOME%/x" becomes "/home/u/x"; a variable that is set but empty vanishes.
        result += path.mid(last, m.capturedStart() - last);
        // An unknown variable stays as it was written.
        result += qEnvironmentVariableIsSet(name.toLocal8Bit().constData())
                      ? qEnvironmentVariable(name.toLocal8Bit().constData())
                      : m.captured(0);
        last = m.capturedEnd();
    }
    result += path.mid(last);
    // No length limit: a long expansion is returned whole rather than cut off.
    return result;
}
