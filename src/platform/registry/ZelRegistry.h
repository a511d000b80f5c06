#pragma once

// The registry: keys with typed values under two roots, each a hive file (ZelRegHive.h).
// HKEY_CURRENT_USER is $XDG_CONFIG_HOME/Halvane/registry/HKEY_CURRENT_USER.reg; the machine's
// HKEY_LOCAL_MACHINE is read from the first of $XDG_CONFIG_DIRS (default /etc/xdg) that has
// Halvane/registry/HKEY_LOCAL_MACHINE.reg and is never written. Every call reads or changes
// the hive file anew; nothing is kept between calls but the current key's path.

#include "ZelRegHive.h"

enum TRegRootKey : int { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };
enum TRegAccess : int { regAccessRead = 1, regAccessAll = 2 };

class TRegistry {
public:
    explicit TRegistry(TRegAccess access = regAccessAll);
    virtual ~TRegistry() = default;

    TRegRootKey RootKey() const { return FRootKey; }
    void SetRootKey(TRegRootKey value);
    TRegAccess Access() const { return FAccess; }
    void SetAccess(TRegAccess value) { FAccess = value; }

    // A key starting with "\" is taken from the root, otherwise from the current key.
    // False when the key does not exist and cannot (or may not) be created.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    // The current key's path without a leading backslash; empty for the root.
    QString CurrentPath() const { return FCurrentPath; }
    bool HasCurrentKey() const { return FOpen; }
    bool KeyExists(const QString& key) const;
    bool DeleteKey(const QString& key);
    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;

    bool ValueExists(const QString& name) const;
    // The value's type, or regNone when it is missing.
    quint32 GetDataType(const QString& name) const;
    // The size of the value's data in bytes, or -1 when it is missing.
    int GetDataSize(const QString& name) const;
    bool DeleteValue(const QString& name);

    // REG_SZ or REG_EXPAND_SZ (not expanded); a missing value reads as empty.
    QString ReadString(const QString& name) const;
    // REG_SZ with the terminating zero counted in its size.
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    int ReadInteger(const QString& name) const;
    void WriteInteger(const QString& name, int value);
    // Copies at most `bufferSize` bytes; a larger value raises "Failed to get data for".
    int ReadBinaryData(const QString& name, void* buffer, int bufferSize) const;
    void WriteBinaryData(const QString& name, const void* buffer, int size);

protected:
    QString HiveFile() const;
    QString ResolveKey(const QString& key) const;
    const TRegValue* ReadValue(const TRegHiveData& hive, const QString& name) const;
    void WriteValue(const QString& name, quint32 type, const QByteArray& data);

private:
    TRegRootKey FRootKey = HKEY_CURRENT_USER;
    TRegAccess FAccess;
    QString FCurrentPath;
    bool FOpen = false;
    bool FOpenReadOnly = false;
};

// The registry class that the program's own code uses: string values as UTF-16 text.
class TZelRegistry : public TRegistry {
public:
    using TRegistry::TRegistry;
    QString ReadWideString(const QString& name) const { return ReadString(name); }
    void WriteWideString(const QString& name, const QString& value) { WriteString(name, value); }
};
