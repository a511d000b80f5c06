#pragma once

#include "ZelRegistry.h"

#include <QRect>
#include <QString>

// The window-placement record: 44 bytes, little-endian 32-bit fields.
struct TZelWindowPlacement {
    qint32 Length = 44;
    qint32 Flags = 0;   // 2: restore to maximised
    qint32 ShowCmd = 1; // 1 normal, 2 minimised, 3 maximised
    qint32 MinPosition[2] = {-1, -1};
    qint32 MaxPosition[2] = {-1, -1};
    QRect NormalPosition; // stored as left, top, right (exclusive), bottom (exclusive)

    static constexpr int Size = 44;
    QByteArray ToBytes() const;
    static TZelWindowPlacement FromBytes(const QByteArray& bytes);
};
// The show commands a placement record holds beyond normal (1), and its flag.
enum : qint32 { SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, WPF_RESTORETOMAXIMIZED = 2 };

// Registry access with absolute key paths and strict sub-key names. Where forms are placed is
// saved through it by ZelLXRegistryForms.h, with the forms.
class TZelRegistryLX : public TZelRegistry {
public:
    using TZelRegistry::TZelRegistry;

    // Opens the absolute form of `key` from the root; raises EZelInternalError
    // "Internal Error: Unable to open key: <path>" when it cannot.
    void OpenKeyLX(const QString& key, bool canCreate);
    // The current key's absolute path, "\" and `name`; a name with "\" raises.
    QString SubKeyPath(const QString& name) const;
    void OpenSubKeyLX(const QString& name, bool canCreate);
    int ReadIntegerDef(const QString& name, int defaultValue) const;
    QString ReadWideStringDef(const QString& name, const QString& defaultValue) const;
};

// "\" in front when missing (an empty path gives "\"); a trailing "\" removed unless the
// result is "\" alone.
QString RegAbsolutePath(const QString& path);
bool RegValueExists(TRegRootKey rootKey, const QString& key, const QString& name);
void RegReadWideString(TRegRootKey rootKey, const QString& key, const QString& name, QString& value);
void RegReadWideStringDef(TRegRootKey rootKey, const QString& key, const QString& name, QString& value,
                          const QString& defaultValue);
// Expands environment-variable references ("%NAME%", and "$NAME" / "${NAME}") in a path.
QString GetExpandedPathFromReg(const QString& path);
