#include "ZelRegistry.h"

#include <cstring>

namespace {

ZEL_RESOURCESTRING(SInvalidRegType, "Invalid data type for '%s'");
ZEL_RESOURCESTRING(SRegGetDataFailed, "Failed to get data for '%s'");
ZEL_RESOURCESTRING(SRegSetDataFailed, "Failed to set data for '%s'");

// "\A\\B\" becomes "A\B".
QString CleanPath(const QString& path) {
    return path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

} // namespace

TRegistry::TRegistry(TRegAccess access) : FAccess(access) {}

void TRegistry::SetRootKey(TRegRootKey value) {
    // The open path belongs to the old root's hive, so it must not survive the switch.
    CloseKey();
    FRootKey = value;
}

QString TRegistry::HiveFile() const {
    return FRootKey == HKEY_LOCAL_MACHINE ? RegHiveLocalMachineFile() : RegHiveCurrentUserFile();
}

// A leading backslash starts at the root; otherwise the key is taken below the open one. With
// "A\B" open, "C" gives "A\B\C", "\C" gives "C", and an empty key gives "A\B" itself.
QString TRegistry::ResolveKey(const QString& key) const {
    if (key.startsWith(u'\\') || !FOpen)
        return CleanPath(key);
    return CleanPath(FCurrentPath + u'\\' + key);
}

// The state changes only at the end, so after a failed call the key opened earlier is still open.
// Without write access an existing key still opens, marked read-only, and later writes raise.
bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    const QString path = ResolveKey(key);
    const bool mayWrite = FAccess == regAccessAll && FRootKey == HKEY_CURRENT_USER;
    if (!ReadHiveFile(HiveFile()).KeyExists(path)) {
        // The path is written to the file unescaped between brackets, so a line break in it would
        // split the key line.
        if (!canCreate || !mayWrite || path.contains(u'\n') || path.contains(u'\r'))
            return false;
        UpdateHiveFile(HiveFile(), [&](TRegHiveData& hive) {
            // Asked again under the lock, because another process may have created the key since
            // the first look.
            if (!hive.KeyExists(path))
                hive.ForceKey(path);
        });
    }
    FCurrentPath = path;
    FOpen = true;
    FOpenReadOnly = !mayWrite;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
    const QString path = ResolveKey(key);
    if (!ReadHiveFile(HiveFile()).KeyExists(path))
        return false;
    FCurrentPath = path;
    FOpen = true;
    FOpenReadOnly = true;
    return true;
}

void TRegistry::CloseKey() {
    FCurrentPath.clear();
    FOpen = false;
    FOpenReadOnly = false;
}

bool TRegistry::KeyExists(const QString& key) const {
    return ReadHiveFile(HiveFile()).KeyExists(ResolveKey(key));
}

bool TRegistry::DeleteKey(const QString& key) {
    const QString path = ResolveKey(key);
    // An empty path would mean the whole hive and is refused. An empty `key` while a key is open
    // resolves to that open key and deletes it.
    if (path.isEmpty() || FAccess != regAccessAll || FRootKey != HKEY_CURRENT_USER)
        return false;
    bool deleted = false;
    UpdateHiveFile(HiveFile(), [&](TRegHiveData& hive) { deleted = hive.DeleteKey(path); });
    return deleted;
}

QStringList TRegistry::GetKeyNames() const {
    return ReadHiveFile(HiveFile()).SubKeyNames(FCurrentPath);
}

QStringList TRegistry::GetValueNames() const {
    QStringList names;
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    // A key that exists only through its children has no entry of its own, so FindKey gives null
    // and the list stays empty.
    if (const TRegKeyData* key = hive.FindKey(FCurrentPath))
        for (const TRegValue& value : key->Values)
            names << value.Name;
    return names;
}

// The result points into `hive`, so the caller must hold the hive in a variable for as long as it
// uses the value. Null stands for no open key, no entry for the key, or no such value.
const TRegValue* TRegistry::ReadValue(const TRegHiveData& hive, const QString& name) const {
    if (!FOpen)
        return nullptr;
    const TRegKeyData* key = hive.FindKey(FCurrentPath);
    return key ? key->FindValue(name) : nullptr;
}

bool TRegistry::ValueExists(const QString& name) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    return ReadValue(hive, name) != nullptr;
}

quint32 TRegistry::GetDataType(const QString& name) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    const TRegValue* value = ReadValue(hive, name);
    // regNone is also a type that can be stored, so this alone does not prove the value missing;
    // ValueExists does.
    return value ? value->Type : quint32(regNone);
}

int TRegistry::GetDataSize(const QString& name) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    const TRegValue* value = ReadValue(hive, name);
    // An existing empty value gives 0 and a missing one -1. For strings the terminator counts:
    // "AB" gives 6.
    return value ? int(value->Data.size()) : -1;
}

bool TRegistry::DeleteValue(const QString& name) {
    if (!FOpen || FOpenReadOnly)
        return false;
    bool deleted = false;
    UpdateHiveFile(HiveFile(), [&](TRegHiveData& hive) {
        if (TRegKeyData* key = hive.FindKey(FCurrentPath))
            deleted = key->RemoveValue(name);
    });
    return deleted;
}

QString TRegistry::ReadString(const QString& name) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    const TRegValue* value = ReadValue(hive, name);
    // A missing value reads as empty text, unlike in ReadInteger and ReadBinaryData, which raise.
    if (!value)
        return {};
    if (value->Type != regSz && value->Type != regExpandSz)
        throw ERegistryException(Format(SInvalidRegType, {name}));
    const QByteArray& data = value->Data;
    QString text(reinterpret_cast<const QChar*>(data.constData()), data.size() / 2);
    const qsizetype zero = text.indexOf(QChar(0));
    return zero >= 0 ? text.left(zero) : text;
}

void TRegistry::WriteValue(const QString& name, quint32 type, const QByteArray& data) {
    if (!FOpen || FOpenReadOnly || FAccess != regAccessAll || FRootKey != HKEY_CURRENT_USER ||
        name.contains(u'\n'))
        throw ERegistryException(Format(SRegSetDataFailed, {name}));
    const QString path = FCurrentPath;
    UpdateHiveFile(HiveFile(), [&](TRegHiveData& hive) {
        TRegKeyData& key = hive.ForceKey(path);
        if (TRegValue* existing = key.FindValue(name)) {
            existing->Type = type;
            existing->Data = data;
        } else {
            key.SetValue(TRegValue{name, type, data});
        }
    });
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    QByteArray data(reinterpret_cast<const char*>(value.utf16()), value.size() * 2);
    data.append(2, '\0');
    WriteValue(name, regSz, data);
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    QByteArray data(reinterpret_cast<const char*>(value.utf16()), value.size() * 2);
    data.append(2, '\0');
    WriteValue(name, regExpandSz, data);
}

int TRegistry::ReadInteger(const QString& name) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    const TRegValue* value = ReadValue(hive, name);
    if (!value)
        throw ERegistryException(Format(SRegGetDataFailed, {name}));
    // The size is tested too, because a DWORD of another length can be stored and the loop below
    // reads four bytes.
    if (value->Type != regDword || value->Data.size() != 4)
        throw ERegistryException(Format(SInvalidRegType, {name}));
    quint32 n = 0;
    for (int b = 3; b >= 0; --b)
        n = (n << 8) | quint8(value->Data[b]);
    // The same 32 bits are read as signed, so ff ff ff ff comes back as -1.
    return int(n);
}

void TRegistry::WriteInteger(const QString& name, int value) {
    QByteArray data(4, '\0');
    // The lowest byte goes first: 300 is 0x12C and is stored as 2c 01 00 00. The cast to quint32
    // makes negative numbers shift as plain bits.
    for (int b = 0; b < 4; ++b)
        data[b] = char((quint32(value) >> (8 * b)) & 0xFF);
    WriteValue(name, regDword, data);
}

int TRegistry::ReadBinaryData(const QString& name, void* buffer, int bufferSize) const {
    const TRegHiveData hive = ReadHiveFile(HiveFile());
    const TRegValue* value = ReadValue(hive, name);
    // A value larger than the buffer raises and nothing is copied, not even a part. With 44 bytes
    // stored, a buffer of 40 fails, while one of 60 gets 44 and the rest of it stays untouched.
    if (!value || value->Data.size() > bufferSize)
        throw ERegistryException(Format(SRegGetDataFailed, {name}));
    if (value->Type != regBinary)
        throw ERegistryException(Format(SInvalidRegType, {name}));
    std::memcpy(buffer, value->Data.constData(), size_t(value->Data.size()));
    return int(value->Data.size());
}

void TRegistry::WriteBinaryData(const QString& name, const void* buffer, int size) {
    // Copies the bytes at once, so the buffer is free after the call. `size` must not be negative,
    // since QByteArray would then look for a terminating zero instead.
    WriteValue(name, regBinary, QByteArray(static_cast<const char*>(buffer), size));
}
