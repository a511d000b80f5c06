#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A four-part version major.minor.release.build, 16 bits each, packed into 64 bits and
// compared as a signed integer.
using TFullVer = qint64;

// The fixed file information of a version block (52 bytes).
struct TVSFixedFileInfo {
    quint32 dwSignature = 0;
    quint32 dwStrucVersion = 0;
    quint32 dwFileVersionMS = 0;
    quint32 dwFileVersionLS = 0;
    quint32 dwProductVersionMS = 0;
    quint32 dwProductVersionLS = 0;
    quint32 dwFileFlagsMask = 0;
    quint32 dwFileFlags = 0;
    quint32 dwFileOS = 0;
    quint32 dwFileType = 0;
    quint32 dwFileSubtype = 0;
    quint32 dwFileDateMS = 0;
    quint32 dwFileDateLS = 0;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);

// The version block of a program file or resource module; nothing when it has none.
// A missing file raises "Internal Error: File does not exist: ".
std::optional<QByteArray> GetVerBlock(const QString& fileName);
quint32 GetFirstVersionLangCodePage(const QString& fileName);
quint16 GetVersionLanguageID_Neutral(const QString& fileName);
void GetVersionFixedFileInfo(const QString& fileName, TVSFixedFileInfo& info);
TFullVer GetFullVer(const QString& fileName);
QString FullVerToStr(int style, TFullVer version);
// Raises ERangeError for a part outside 0..65535.
TFullVer StrToFullVer(const QString& text);
TFullVer EncodeFullVer(quint16 major, quint16 minor, quint16 release, quint16 build);
void DecodeFullVer(TFullVer version, quint16& major, quint16& minor, quint16& release, quint16& build);
quint32 GetAppVer(TFullVer version);
quint16 GetMajorVersion(TFullVer version);
