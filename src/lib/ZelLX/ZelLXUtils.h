#pragma once

#include "ZelDateTime.h"
#include "ZelExceptions.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// ---------------------------------------------------------------------------------------------
// Guards: each states a precondition and raises when it does not hold.

void Force(bool condition, const QString& message);
void ForceAssigned(const void* reference, const QString& name);
[[noreturn]] void RaiseMustSupport(const QString& name, const QString& interfaceName);

// Raises unless `object` is assigned and implements the interface I; hands the interface out.
template <class I, class T>
I* ForceGetInterface(T* object, const QString& name, const QString& interfaceName) {
    ForceAssigned(object, name);
    I* result = dynamic_cast<I*>(object);
    if (!result)
        RaiseMustSupport(name, interfaceName);
    return result;
}
template <class I, class T>
void ForceInterface(T* object, const QString& name, const QString& interfaceName) {
    ForceGetInterface<I>(object, name, interfaceName);
}

// Raises "Internal Error: File does not exist: " + the name unless a file (not a folder) exists.
void ForceFileExists(const QString& fileName);

// ---------------------------------------------------------------------------------------------
// File operations that succeed or raise with a message naming the files involved.

void ForceCopyFile(const QString& source, const QString& destination);
// Renames or moves (also to another file system). Names equal apart from letter case go
// through a free intermediate name: <folder>/<root>_<n><ext>.
void ForceRenameFile(const QString& oldName, const QString& newName);
void ForceDeleteFile(const QString& fileName);
void ForceDeleteFileIfExists(const QString& fileName);
// Read-only means the owner's write bit is missing; this gives it back.
void UndoReadOnlyIfExists(const QString& name);
void ZelForceDirectories(const QString& dir);
qint64 SizeOfFile(const QString& fileName);
quint32 GetFileDOSTime(const QString& fileName);
TDateTime GetFileTimeStamp(const QString& fileName);
TDateTime DOSTimeToDateTime(quint32 dosTime);

// Shell file operations: one source, one target.
enum : unsigned { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
enum : unsigned {
    FOF_SILENT = 0x0004,
    FOF_NOCONFIRMATION = 0x0010,
    FOF_ALLOWUNDO = 0x0040,
    FOF_NOERRORUI = 0x0400,
};
void ZelShFileOp(void* ownerWindow, unsigned operation, const QString& source, const QString& progressTitle,
                 unsigned flags, const QString& target);
void ShDeleteItemEx(void* ownerWindow, const QString& item, unsigned flags, const QString& progressTitle);
// Deletes a file or a folder with all its contents; never reports anything.
void ShDeleteItemSilently(const QString& item);

// ---------------------------------------------------------------------------------------------
// Paths: a "path" ends with "/", a "dir" does not.

QString MakePath(const QString& dir);
QString MakeDir(const QString& path);
QString ExtractFileRoot(const QString& fileName);
// Whether a file name matches a mask with "*" and "?", letter case ignored ("*.*" matches all).
bool MatchesMask(const QString& fileName, const QString& mask);
void GetFilesInPath(const QString& dir, QStringList& list, const QString& mask, bool recurse);
void AddFilesInPath(const QString& dir, QStringList& list, const QString& mask, bool recurse);
void GetDirsInPath(const QString& dir, QStringList& list, bool recurse);
void AddDirsInPath(const QString& dir, QStringList& list, bool recurse);
QString GetExeFileName();
QString GetWindowsDir();
QString GetSpecialDir(int csidl);
QString GetAppDataDir();
QString GetLibraryFullName(const QString& libraryName);

// ---------------------------------------------------------------------------------------------
// Value comparisons and small functions.

// Locate and sort options of the data sets.
enum TZelLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TZelLocateOptions = unsigned;

// Variants: empty is an invalid QVariant, null is a QVariant holding std::nullptr_t,
// arrays are QVariantList.
QVariant VarEmpty();
QVariant VarNull();
bool VarIsEmpty(const QVariant& v);
bool VarIsNull(const QVariant& v);
bool VarIsEmptyOrNull(const QVariant& v);
bool VarIsArray(const QVariant& v);

int CompareInts(qint64 a, qint64 b);
void ListAddItem(QString& text, const QString& item, const QString& separator);
void AddStringArray(QStringList& list, const QStringList& items);
bool StringEndsWith(const QString& text, const QString& ending);
int DbCompareString(const QString& a, const QString& b, TZelLocateOptions options);
bool NonArrayVariantsEqual(const QVariant& a, const QVariant& b, TZelLocateOptions options);
bool VariantsEqual(const QVariant& a, const QVariant& b, TZelLocateOptions options);
int CompareNonArrayVariants(const QVariant& a, const QVariant& b, TZelLocateOptions options);
int CompareVariants(const QVariant& a, const QVariant& b, TZelLocateOptions options);

// ---------------------------------------------------------------------------------------------
// E-mail address lists. An entry is a bare address, or a display name in double quotes, a
// blank and the address in angle brackets. Positions count from 1.

void ParseEmailAddress(const QString& text, const QString& defaultName, QString& address,
                       QString& displayName);
QString FixDisplayName(const QString& displayName);
QString NormalizeEmailAddress(const QString& text, const QString& defaultName, bool includeName,
                              bool allowNameOnly);
int FindEmailDelimiterPos(const QString& text);
void BuildNormalizedEmailList(QStringList& list, const QString& text, const QString& defaultName,
                              bool includeName, bool allowNameOnly);
int CountWord(const QString& word, const QString& text);
bool StringWrappedBy(const QString& text, QChar c);
QString StripSpaces(const QString& text);

// The value that stands for a missing optional argument of an automation call.
QVariant& EmptyParam();
bool IsEmptyParamValue(const QVariant& v);
void BeforeUseEmptyParam();
void AfterUseEmptyParam();
