/*
 * General helpers in separate groups: checks that raise, file operations, folder listings,
 * comparison of variants, and the parsing of mail addresses. File functions let a system error
 * through with its class kept and add a sentence naming the files, while the shell-style functions
 * replace the cause with a general message. Variant comparisons meet in OrderOf and
 * DbCompareString, so sorting and equality share one idea of order. Address lists run from
 * BuildNormalizedEmailList through FindEmailDelimiterPos, which cuts off one entry at a time, to
 * ParseEmailAddress.
 */
#include "ZelLXUtils.h"

#include "ZelShellFiles.h"
#include "ZelShellFolders.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SNotAssigned, "Internal Error: %s not assigned.");
ZEL_RESOURCESTRING(SMustSupport, "Internal Error: %s must support %s.");
ZEL_RESOURCESTRING(SFileDoesNotExistInternal, "Internal Error: File does not exist: ");
ZEL_RESOURCESTRING(SCouldNotCopy, "Could not copy \"%s\" to \"%s\".");
ZEL_RESOURCESTRING(SCouldNotRename, "Could not rename \"%s\" to \"%s\".");
ZEL_RESOURCESTRING(SCouldNotCreate, "Could not create %s");
ZEL_RESOURCESTRING(SFileDoesNotExist, "File \"%s\" doesn't exist.");
ZEL_RESOURCESTRING(SDirDoesNotExist, "Directory \"%s\" doesn't exist.");
ZEL_RESOURCESTRING(SFileOpAborted, "The file operation was aborted.");
ZEL_RESOURCESTRING(SFileOpFrom, "  From: ");
ZEL_RESOURCESTRING(SFileOpFile, "  File: ");
ZEL_RESOURCESTRING(SFileOpTo, "  To: ");
ZEL_RESOURCESTRING(SApplicationData, "Application Data");
ZEL_RESOURCESTRING(SArrayVariants, "InternalError: Array type variants found.");
ZEL_RESOURCESTRING(SSameDimCount, "CompareVariants: Must have same dim count.");
ZEL_RESOURCESTRING(SSameLowBound, "CompareVariants: Must have same lower bound.");
ZEL_RESOURCESTRING(SSameHighBound, "CompareVariants: Must have same upper bound.");
ZEL_RESOURCESTRING(SEmptyParamInvalid, "Internal Error: EmptyParam is invalid.");
ZEL_RESOURCESTRING(SEmptyParamNoLongerValid, "Internal Error: EmptyParam is no longer valid.");

const QString LineBreak = QStringLiteral("\r\n");

QByteArray Native(const QString& name) {
    return QFile::encodeName(name);
}

// Appends a sentence of our own to a system error after an empty line, keeping its class.
[[noreturn]] void Extend(EOSError& error, const QString& sentence) {
    // The bare throw below sends on the exception now being handled. This may therefore be called
    // only from a catch block that caught the error by reference; the longer message then travels
    // with the same object.
    error.SetMessage(error.Message() + LineBreak + LineBreak + sentence);
    throw;
}

void RenameStep(const QString& oldName, const QString& newName) {
    try {
        MoveFile(oldName, newName);
    } catch (EOSError& error) {
        Extend(error, Format(SCouldNotRename, {oldName, newName}));
    }
}

// The entries of a folder matching a mask, in name order; the first one for wildcards.
QFileInfoList MatchingEntries(const QString& pattern) {
    const QFileInfo info(pattern);
    const QString name = info.fileName();
    // Wildcards count only in the last part of the path. A plain name skips the folder scan.
    if (!name.contains(u'*') && !name.contains(u'?')) {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link whose target is gone is still found.
        if (::lstat(Native(pattern).constData(), &st) == 0)
            return {info};
        return {};
    }
    QFileInfoList result;
    const QDir dir(info.path());
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase))
        if (MatchesMask(entry.fileName(), name))
            result.append(entry);
    return result;
}

// A type of its own, so that an ordinary integer of the same value in a QVariant is never taken
// for the missing-parameter marker.
struct TZelErrorVariant {
    qint32 Code = 0;
    bool operator==(const TZelErrorVariant&) const = default;
};

constexpr qint32 DISP_E_PARAMNOTFOUND = qint32(0x80020004);

QVariant MakeEmptyParam() {
    return QVariant::fromValue(TZelErrorVariant{DISP_E_PARAMNOTFOUND});
}

QCollator& Collator(bool caseInsensitive) {
    // Collators are costly to make; sorting calls this for every pair of rows.
    thread_local QCollator sensitive = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    thread_local QCollator insensitive = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return caseInsensitive ? insensitive : sensitive;
}

bool IsText(const QVariant& v) {
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QChar;
}

bool IsNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    // Booleans count as numbers, so true compares equal to 1.
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool IsDateTime(const QVariant& v) {
    return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate ||
           v.typeId() == QMetaType::QTime;
}

// Numbers and date-times as one scale: date-times as their day count.
std::optional<double> AsNumber(const QVariant& v) {
    if (IsNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QDateTime)
        return DateTimeFromQt(v.toDateTime());
    if (v.typeId() == QMetaType::QDate)
        return DateTimeFromQt(QDateTime(v.toDate(), QTime(0, 0)));
    // A time alone is a fraction of a day: 18:00 is 64800000 / 86400000 = 0.75.
    if (v.typeId() == QMetaType::QTime)
        return v.toTime().msecsSinceStartOfDay() / 86400000.0;
    // Text is read with a decimal point whatever the user's locale: " 12.5 " gives 12.5, while
    // "12,5" is no number and falls through to nullopt.
    if (IsText(v)) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// The ordering of two single values that are neither empty nor null; nothing when the two
// cannot be compared.
std::optional<int> OrderOf(const QVariant& a, const QVariant& b) {
    if (IsText(a) && IsText(b))
        return DbCompareString(a.toString(), b.toString(), 0);
    if ((IsNumber(a) || IsDateTime(a)) && (IsNumber(b) || IsDateTime(b))) {
        // Two whole numbers are compared as 64-bit integers, because a double has only 53 bits of
        // precision: 9007199254740993 would round to 9007199254740992 and the two would seem
        // equal.
        if (a.typeId() != QMetaType::Double && a.typeId() != QMetaType::Float && IsNumber(a) &&
            b.typeId() != QMetaType::Double && b.typeId() != QMetaType::Float && IsNumber(b)) {
            const qint64 x = a.toLongLong();
            const qint64 y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        // AsNumber has a result for each type that IsNumber or IsDateTime accepts, so the
        // dereference needs no test. Whoever adds a type to those two must add it there as well.
        const double x = *AsNumber(a);
        const double y = *AsNumber(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Here at least one side is neither number nor date. Text that reads as a number is compared
    // by value, so "10" comes after 9; text that does not, such as "abc", is compared with the
    // other side's text form.
    const auto x = AsNumber(a);
    const auto y = AsNumber(b);
    if (x && y)
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    if (IsText(a) || IsText(b))
        return DbCompareString(a.toString(), b.toString(), 0);
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void Force(bool condition, const QString& message) {
    if (!condition)
        throw Exception(message);
}

void ForceAssigned(const void* reference, const QString& name) {
    if (!reference)
        throw EZelInternalError(Format(SNotAssigned, {name}));
}

void RaiseMustSupport(const QString& name, const QString& interfaceName) {
    throw EZelInternalError(Format(SMustSupport, {name, interfaceName}));
}

void ForceFileExists(const QString& fileName) {
    Force(FileExists(fileName), SFileDoesNotExistInternal.Text() + fileName);
}

void ForceCopyFile(const QString& source, const QString& destination) {
    // A missing source is reported as an internal error here, before the copy can fail with a
    // system error.
    ForceFileExists(source);
    // The copy replaces the destination only once it is whole: a failed copy keeps the old file.
    try {
        CopyFileContents(source, destination);
    } catch (EOSError& error) {
        Extend(error, Format(SCouldNotCopy, {source, destination}));
    }
}

void ForceRenameFile(const QString& oldName, const QString& newName) {
    // Names that differ in more than letter case are renamed directly. For a change of case alone,
    // a file system that ignores case would take the new name for the file itself, so the file
    // goes by way of a free name: "readme.txt" to "readme_1.txt" to "README.txt".
    if (oldName.compare(newName, Qt::CaseInsensitive) != 0) {
        RenameStep(oldName, newName);
        return;
    }
    const QFileInfo info(oldName);
    const QString folder = MakePath(info.path());
    const QString root = ExtractFileRoot(oldName);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in front starts no extension. For ".profile" the root and the extension are both empty
    // and the first intermediate name is "_1"; "a.tar.gz" gives "a.tar_1.gz".
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString intermediate;
    for (int i = 1;; ++i) {
        intermediate = folder + root + u'_' + QString::number(i) + extension;
        if (!EntryExists(intermediate))
            break;
    }
    RenameStep(oldName, intermediate);
    try {
        RenameStep(intermediate, newName);
    } catch (...) {
        // The file goes back under its own name rather than stay under the intermediate one.
        ::rename(Native(intermediate).constData(), Native(oldName).constData());
        // The caller gets the error of the second step; whether the step back worked is not
        // reported.
        throw;
    }
}

void ForceDeleteFile(const QString& fileName) {
    const QByteArray native = Native(fileName);
    if (::unlink(native.constData()) == 0)
        return;
    // The second attempt follows once the owner's write permission is restored. A missing file
    // passes this call without an error, and the second unlink then raises.
    UndoReadOnlyIfExists(fileName);
    if (::unlink(native.constData()) != 0)
        RaiseLastOSError();
}

// Does nothing for a missing name, and nothing for a real folder either, without raising.
void ForceDeleteFileIfExists(const QString& fileName) {
    // A symbolic link counts as the file it stands in for: it is removed, never followed.
    if (EntryExists(fileName) && (!DirectoryExists(fileName) || QFileInfo(fileName).isSymLink()))
        ForceDeleteFile(fileName);
}

void UndoReadOnlyIfExists(const QString& name) {
    const QByteArray native = Native(name);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        RaiseLastOSError();
    }
    // chmod follows a link and would change the file behind it, so links are left alone.
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR))
        return;
    // Only the owner's write bit is added and the other permission bits are kept: 0444 becomes
    // 0644.
    if (::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0)
        RaiseLastOSError();
}

void ZelForceDirectories(const QString& dir) {
    // mkpath also succeeds when the folder is already there, so calling this again is harmless. An
    // empty name is refused.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw EZelGeneralError(Format(SCouldNotCreate, {dir}));
}

qint64 SizeOfFile(const QString& fileName) {
    const QFileInfoList entries = MatchingEntries(fileName);
    if (entries.isEmpty())
        throw EZelGeneralError(Format(SFileDoesNotExist, {fileName}));
    // With wildcards, the size is that of the first match in name order, not a total.
    return entries.first().size();
}

quint32 GetFileDOSTime(const QString& fileName) {
    const QFileInfoList entries = MatchingEntries(fileName);
    if (entries.isEmpty())
        return 0;
    const QDateTime local = entries.first().lastModified().toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The year has seven bits counted from 1980, which ends at 2107. The 0 returned outside that
    // range also stands for a missing file; no real date gives 0, since month and day start at 1.
    if (d.year() < 1980 || d.year() > 2107)
        return 0;
    // Year, month and day are packed in 7, 4 and 5 bits, and hour, minute and half seconds in 5, 6
    // and 5. 15 March 2024, 10:30:45 gives 0x586F and 0x53D6, together 0x586F53D6. The odd second
    // is lost: DOSTimeToDateTime gives back 10:30:44.
    const quint32 date = quint32((d.year() - 1980) << 9 | d.month() << 5 | d.day());
    const quint32 time = quint32(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
    return date << 16 | time;
}

TDateTime DOSTimeToDateTime(quint32 dosTime) {
    const quint32 date = dosTime >> 16;
    const quint32 time = dosTime & 0xFFFF;
    const QDate d(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const QTime t(int(time >> 11), int((time >> 5) & 63), int((time & 31) * 2));
    return DateTimeFromQt(QDateTime(d, t));
}

TDateTime GetFileTimeStamp(const QString& fileName) {
    const quint32 dos = GetFileDOSTime(fileName);
    // 0 must be caught before decoding, because its month 0 and day 0 make no valid date.
    return dos == 0 ? 0 : DOSTimeToDateTime(dos);
}

void ZelShFileOp(void*, unsigned operation, const QString& source, const QString&, unsigned flags,
                 const QString& target) {
    bool done = false;
    try {
        switch (operation) {
        case FO_DELETE:
            // Only a real folder is deleted with its contents. A link to a folder is unlinked, and
            // the folder behind it stays.
            if (DirectoryExists(source) && !QFileInfo(source).isSymLink())
                RemoveTree(source);
            else if (::unlink(Native(source).constData()) != 0)
                RaiseLastOSError();
            done = true;
            break;
        case FO_MOVE:
        case FO_RENAME:
            // When the target is a folder, the source goes into it under its own name: "/a/x.txt"
            // to "/b" becomes "/b/x.txt". FO_COPY follows the same rule.
            MoveFile(source,
                     DirectoryExists(target) ? MakePath(target) + QFileInfo(source).fileName() : target);
            done = true;
            break;
        case FO_COPY:
            CopyFileContents(source, DirectoryExists(target) ? MakePath(target) + QFileInfo(source).fileName()
                                                             : target);
            done = true;
            break;
        default:
            break;
        }
    } catch (const Exception&) {
        // What went wrong is dropped here. An unknown operation also arrives below with done still
        // false.
        done = false;
    }
    if (done)
        return;
    // Without FOF_NOCONFIRMATION a failure ends like a cancelled operation, through Abort; with it
    // the caller gets an error that names the paths.
    if (!(flags & FOF_NOCONFIRMATION))
        Abort();
    QString message = SFileOpAborted.Text();
    if (!source.isEmpty())
        message += LineBreak + (target.isEmpty() ? SFileOpFile.Text() : SFileOpFrom.Text()) + source;
    if (!target.isEmpty())
        message += LineBreak + SFileOpTo.Text() + target;
    throw EZelGeneralError(message);
}

void ShDeleteItemEx(void* ownerWindow, const QString& item, unsigned flags, const QString& progressTitle) {
    QString name = item;
    // With a slash at the end the system would look through a link to the folder behind it, and
    // ZelShFileOp could no longer tell the two apart. The length test keeps "/" itself from
    // becoming empty.
    if (DirectoryExists(name))
        while (name.size() > 1 && name.endsWith(u'/'))
            name.chop(1);
    ZelShFileOp(ownerWindow, FO_DELETE, name, progressTitle, flags, QString());
}

void ShDeleteItemSilently(const QString& item) {
    // Nothing tells the caller whether the item is gone; one who needs to know must look
    // afterwards.
    try {
        ShDeleteItemEx(nullptr, item, FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI, QString());
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------

QString MakePath(const QString& dir) {
    // An empty dir gives "/", the root, so callers that mean the current folder must pass ".".
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

QString MakeDir(const QString& path) {
    // Takes off a single slash: "/a/" gives "/a", and "/" gives an empty text.
    return path.endsWith(u'/') ? path.chopped(1) : path;
}

QString ExtractFileRoot(const QString& fileName) {
    // Without a slash lastIndexOf gives -1, so the name starts at 0. Only the last extension goes:
    // "/x/a.tar.gz" gives "a.tar".
    const QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.left(dot) : name;
}

bool MatchesMask(const QString& fileName, const QString& mask) {
    // "*.*" stands for every name, even one without a dot, which the pattern built below would
    // refuse.
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    QString pattern;
    // Everything but the two wildcards is escaped, and the pattern must cover the whole name:
    // "a?.txt" fits "ab.txt" but not "abc.txt".
    for (QChar c : mask)
        pattern += c == u'*' ? QStringLiteral(".*")
                             : (c == u'?' ? QStringLiteral(".") : QRegularExpression::escape(c));
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::DotMatchesEverythingOption);
    return re.match(fileName).hasMatch();
}

void GetFilesInPath(const QString& dir, QStringList& list, const QString& mask, bool recurse) {
    // The list is cleared only here. AddFilesInPath calls itself for subfolders and must keep what
    // is already collected.
    list.clear();
    AddFilesInPath(dir, list, mask, recurse);
}

void AddFilesInPath(const QString& dir, QStringList& list, const QString& mask, bool recurse) {
    const QString path = MakePath(dir);
    if (!DirectoryExists(path))
        throw EZelGeneralError(Format(SDirDoesNotExist, {path}));
    const QDir folder(path);
    // Hidden files are listed as well. A link to a folder counts as a folder here and is left out.
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDir::Name | QDir::IgnoreCase))
        if (!entry.isDir() && MatchesMask(entry.fileName(), mask))
            list.append(path + entry.fileName());
    if (!recurse)
        return;
    QStringList subDirs;
    // GetDirsInPath passes over names starting with a dot and links to folders, so the files
    // inside those are not listed even with recurse set.
    GetDirsInPath(path, subDirs, false);
    for (const QString& sub : subDirs)
        AddFilesInPath(sub, list, mask, true);
}

void GetDirsInPath(const QString& dir, QStringList& list, bool recurse) {
    list.clear();
    AddDirsInPath(dir, list, recurse);
}

void AddDirsInPath(const QString& dir, QStringList& list, bool recurse) {
    const QString path = MakePath(dir);
    if (!DirectoryExists(path))
        throw EZelGeneralError(Format(SDirDoesNotExist, {path}));
    // Symbolic links to folders are not descended into: they could lead round in a circle.
    const QDir folder(path);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                                QDir::Name | QDir::IgnoreCase)) {
        if (name.startsWith(u'.'))
            continue;
        // A folder comes before its subfolders, so a caller that deletes the listed folders has to
        // go from the end to the front.
        list.append(path + name);
        if (recurse)
            AddDirsInPath(path + name, list, true);
    }
}

QString GetExeFileName() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString GetWindowsDir() {
    return SystemHomeDir();
}

QString GetSpecialDir(int csidl) {
    return SpecialFolder(csidl);
}

QString GetAppDataDir() {
    QString dir = GetSpecialDir(CSIDL_APPDATA);
    if (dir.isEmpty()) {
        dir = MakePath(GetWindowsDir()) + SApplicationData.Text();
        ZelForceDirectories(dir);
    }
    return dir;
}

QString GetLibraryFullName(const QString& libraryName) {
    // The name is tried as given first, then in the usual form: "z" is followed by "libz.so".
    QStringList candidates{libraryName};
    if (!libraryName.contains(u'/') && !libraryName.contains(QLatin1String(".so")))
        candidates << QStringLiteral("lib") + libraryName + QStringLiteral(".so");
    for (const QString& candidate : candidates) {
        void* handle = ::dlopen(Native(candidate).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            continue;
        QString fileName;
        link_map* map = nullptr;
        // The loader knows the path it found the library under. The text belongs to the loader, so
        // it is copied before dlclose can release it.
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            fileName = QFile::decodeName(map->l_name);
        ::dlclose(handle);
        if (FileExists(fileName))
            return fileName;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

QVariant VarEmpty() {
    return QVariant();
}
QVariant VarNull() {
    // Null is a valid variant holding a null pointer, whereas empty is an invalid one. The
    // equality functions rely on that difference.
    return QVariant::fromValue(nullptr);
}
bool VarIsEmpty(const QVariant& v) {
    return !v.isValid();
}
bool VarIsNull(const QVariant& v) {
    return v.typeId() == QMetaType::Nullptr;
}
bool VarIsEmptyOrNull(const QVariant& v) {
    return VarIsEmpty(v) || VarIsNull(v);
}
bool VarIsArray(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantList;
}

int CompareInts(qint64 a, qint64 b) {
    // Compares rather than subtracts, since a difference of two 64-bit values can overflow.
    return a > b ? 1 : (a < b ? -1 : 0);
}

void ListAddItem(QString& text, const QString& item, const QString& separator) {
    // The separator depends on the text so far, not on the number of items: an empty first item
    // leaves no trace, and adding "a" after it gives just "a".
    if (!text.isEmpty())
        text += separator;
    text += item;
}

void AddStringArray(QStringList& list, const QStringList& items) {
    list.append(items);
}

bool StringEndsWith(const QString& text, const QString& ending) {
    return text.endsWith(ending, Qt::CaseInsensitive);
}

int DbCompareString(const QString& a, const QString& b, TZelLocateOptions options) {
    QStringView left(a);
    // Only the first text is cut to the key's length, so the two arguments cannot be swapped:
    // "Smithson" matches the key "Smith", but not the other way round. An empty key matches every
    // text.
    if ((options & loPartialKey) && a.size() > b.size())
        left = left.left(b.size());
    return Collator(options & loCaseInsensitive).compare(left, QStringView(b));
}

int CompareNonArrayVariants(const QVariant& a, const QVariant& b, TZelLocateOptions options) {
    ZelAssert(!VarIsArray(a) && !VarIsArray(b), SArrayVariants.Text());
    // With any option set, both values are compared as text, whatever their types, and an empty
    // one counts as an empty text.
    if (options != 0 || (IsText(a) && IsText(b)))
        return DbCompareString(a.toString(), b.toString(), options);
    const bool aNone = VarIsEmptyOrNull(a);
    const bool bNone = VarIsEmptyOrNull(b);
    // Empty and null rank alike and come before every value.
    if (aNone || bNone)
        return aNone && !bNone ? -1 : (bNone && !aNone ? 1 : 0);
    // Values that cannot be compared count as level here, while NonArrayVariantsEqual calls them
    // different.
    return OrderOf(a, b).value_or(0);
}

int CompareVariants(const QVariant& a, const QVariant& b, TZelLocateOptions options) {
    ZelAssert(VarIsArray(a) == VarIsArray(b), SSameDimCount.Text());
    if (!VarIsArray(a))
        return CompareNonArrayVariants(a, b, options);
    const QVariantList x = a.toList();
    const QVariantList y = b.toList();
    // The two checks together demand equal lengths; this one catches the case where only the first
    // list is empty.
    ZelAssert(!x.isEmpty() || y.isEmpty(), SSameLowBound.Text());
    ZelAssert(x.size() == y.size(), SSameHighBound.Text());
    // The first pair that differs decides, and elements may be lists themselves.
    for (qsizetype i = 0; i < x.size(); ++i)
        if (const int result = CompareVariants(x[i], y[i], options))
            return result;
    return 0;
}

bool NonArrayVariantsEqual(const QVariant& a, const QVariant& b, TZelLocateOptions options) {
    ZelAssert(!VarIsArray(a) && !VarIsArray(b), SArrayVariants.Text());
    if (options != 0 || (IsText(a) && IsText(b)))
        return DbCompareString(a.toString(), b.toString(), options) == 0;
    // Stricter than the ordering: empty equals only empty and null only null, although
    // CompareNonArrayVariants gives 0 for empty against null.
    if (VarIsEmpty(a))
        return VarIsEmpty(b);
    if (VarIsNull(a))
        return VarIsNull(b);
    if (VarIsEmptyOrNull(b))
        return false;
    const auto order = OrderOf(a, b);
    return order && *order == 0;
}

bool VariantsEqual(const QVariant& a, const QVariant& b, TZelLocateOptions options) {
    // Unlike CompareVariants, a list against a single value, or lists of different lengths, are an
    // ordinary false and no failed assertion.
    if (VarIsArray(a) != VarIsArray(b))
        return false;
    if (!VarIsArray(a))
        return NonArrayVariantsEqual(a, b, options);
    const QVariantList x = a.toList();
    const QVariantList y = b.toList();
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i)
        if (!VariantsEqual(x[i], y[i], 0))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Trims characters up to the blank, as the address parser has always done.
QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    // Tabs and control characters go too, but a no-break space stays. A text of blanks alone ends
    // with first equal to last and gives an empty text.
    while (first < last && text[first].unicode() <= ' ')
        ++first;
    while (last > first && text[last - 1].unicode() <= ' ')
        --last;
    return text.mid(first, last - first);
}

QString Unquote(const QString& text) {
    const QChar quote = u'"';
    if (text == QLatin1String("\"\"\""))
        return QString(quote);
    if (text.size() >= 2 && text.front() == quote && text.back() == quote) {
        QString inner = text.mid(1, text.size() - 2);
        // A doubled quote inside quoted text stands for one. A quote on one side only is simply
        // dropped further down.
        inner.replace(QLatin1String("\"\""), QLatin1String("\""));
        if (inner.isEmpty() && text.size() != 2)
            return text;
        return TrimBlanks(inner);
    }
    if (text.startsWith(quote))
        return TrimBlanks(text.mid(1));
    if (text.endsWith(quote))
        return TrimBlanks(text.chopped(1));
    return text;
}

} // namespace

void ParseEmailAddress(const QString& text, const QString& defaultName, QString& address,
                       QString& displayName) {
    QString name;
    QString addr;
    const QString s = TrimBlanks(text);
    if (s.endsWith(u'>')) {
        // "Sales <a@b>" splits at the last "<" into name and address. With no "<" the -1 makes mid
        // start at 0, so "a@b>" still gives its address.
        const qsizetype p = s.lastIndexOf(u'<'); // -1 when there is none
        name = p > 0 ? TrimBlanks(s.left(p)) : QString();
        addr = TrimBlanks(s.mid(p + 1));
        if (addr.endsWith(u'>'))
            addr.chop(1);
    } else {
        addr = s;
    }
    // Without brackets, the part after the last blank is the address if it holds "@": "Sales a@b"
    // gives the name "Sales".
    if (name.isEmpty() && addr.contains(u' ')) {
        const qsizetype q = addr.lastIndexOf(u' ');
        if (addr.mid(q).contains(u'@')) {
            name = TrimBlanks(addr.left(q));
            addr = TrimBlanks(addr.mid(q + 1));
        }
    }
    addr = Unquote(addr);
    name = Unquote(name);
    // A lone word without "@" is a name, not an address. The branch after it handles the opposite
    // slip: "a@b <>" has its address in the place of the name, so it is moved over.
    if (name.isEmpty() && !addr.contains(u'@')) {
        name = addr;
        addr.clear();
    } else if (addr.isEmpty() && name.indexOf(u'@') > 0 && !name.contains(u' ')) {
        addr = name;
        name.clear();
    }
    addr = StripSpaces(addr).remove(u'<').remove(u'>');
    if (name.isEmpty() && !addr.isEmpty())
        name = defaultName;
    // NormalizeEmailAddress puts the name in double quotes before a bracketed address, so these
    // characters inside the name would confuse whoever reads the result.
    name.replace(u'"', u'\'').replace(u'<', u'{').replace(u'>', u'}');
    // The results are written after the last use of the inputs, so a caller may pass the same
    // variable for both.
    address = addr;
    displayName = name;
}

QString FixDisplayName(const QString& displayName) {
    QString name = displayName;
    // The longer separators come first so that each leaves a single blank: "Sales, North" becomes
    // "Sales North", not one with two blanks.
    for (const char* separator : {"\r\n", "\r", "\n", ", ", ",", "; ", ";"})
        name.replace(QLatin1String(separator), QLatin1String(" "));
    return name;
}

QString NormalizeEmailAddress(const QString& text, const QString& defaultName, bool includeName,
                              bool allowNameOnly) {
    QString address;
    QString name;
    ParseEmailAddress(text, defaultName, address, name);
    if (!includeName || name.isEmpty())
        return address;
    // A name without an address becomes "Sales" <> when allowed; otherwise the empty result makes
    // BuildNormalizedEmailList drop the entry.
    if (!address.isEmpty() || allowNameOnly)
        return u'"' + FixDisplayName(name) + QStringLiteral("\" <") + address + u'>';
    return {};
}

// Gives the position of the first real separator counted from 1, or 0 when there is none. A comma
// or semicolon counts only after nothing or after a finished address. In "Sales, North <a@b>, c@d"
// the comma after "Sales" is passed over, since no "@" precedes it, and the result is 19, the
// comma after ">".
int FindEmailDelimiterPos(const QString& text) {
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A quote that nothing closes opens no quoted text: it would hide every separator
        // after it and drop the entries behind them.
        if (c == u'"' && (inQuotes || text.indexOf(u'"', i + 1) >= 0)) {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes || (c != u',' && c != u';'))
            continue;
        const QString part = TrimBlanks(text.left(i));
        const qsizetype lastQuote = part.lastIndexOf(u'"');
        // A separator at the very start still counts, so that the caller can step over the empty
        // entry.
        if (part.isEmpty())
            return int(i + 1);
        if (part.endsWith(u'>') && (lastQuote < 0 || part.lastIndexOf(u'<') > lastQuote))
            return int(i + 1);
        // An "@" inside a quoted name does not finish an entry. With neither quote nor "@" both
        // positions are -1 and the test fails.
        if (part.lastIndexOf(u'@') > lastQuote)
            return int(i + 1);
    }
    return 0;
}

namespace {

// The text with every line break outside double quotes made a comma: a list written one entry
// a line. Quotes are paired as FindEmailDelimiterPos pairs them.
QString LineBreaksToCommas(const QString& text) {
    QString s;
    s.reserve(text.size());
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' && (inQuotes || text.indexOf(u'"', i + 1) >= 0))
            inQuotes = !inQuotes;
        if (!inQuotes && (c == u'\r' || c == u'\n')) {
            // "\r\n" makes one comma, not two. Where the line already ended in a comma, the empty
            // entry between the two is dropped later.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            s += u',';
            continue;
        }
        s += c;
    }
    return s;
}

} // namespace

void BuildNormalizedEmailList(QStringList& list, const QString& text, const QString& defaultName,
                              bool includeName, bool allowNameOnly) {
    QString s = TrimBlanks(LineBreaksToCommas(text));
    // With paired brackets, each ">" ends an entry, so "<a@b> <c@d>" splits without a comma in the
    // text. The last comma is cut off again to avoid an empty entry.
    if (s.contains(u'<') && s.count(u'<') == s.count(u'>')) {
        s.replace(u'>', QLatin1String(">,"));
        if (s.endsWith(u','))
            s.chop(1);
    } else if (s.count(u'@') > 1) {
        // Several addresses without paired brackets may be parted by blanks alone: "a@b c@d"
        // becomes two entries.
        s.replace(u' ', u',').replace(u'\t', u',');
    }
    list.clear();
    int p = 0;
    do {
        p = FindEmailDelimiterPos(s);
        // The position counts from 1, so p - 1 leaves the separator out, while the removal below
        // takes it along. "a@b;c@d" gives p = 4, the part "a@b" and the rest "c@d"; then p is 0
        // and the rest is the last entry.
        const QString part = p > 0 ? s.left(p - 1) : s;
        const QString entry = NormalizeEmailAddress(part, defaultName, includeName, allowNameOnly);
        // Repeats are dropped whatever their letter case, and the first spelling stays.
        if (!entry.isEmpty() && !list.contains(entry, Qt::CaseInsensitive))
            list.append(entry);
        s.remove(0, p);
    } while (p != 0);
}

int CountWord(const QString& word, const QString& text) {
    // An empty word would never move the search forward, so it is turned away here.
    if (word.isEmpty() || text.isEmpty())
        return 0;
    int count = 0;
    // Goes on behind each match, so overlaps are not counted: "aa" occurs once in "aaa". Letter
    // case matters.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size()))
        ++count;
    return count;
}

bool StringWrappedBy(const QString& text, QChar c) {
    // A single character is its own front and back, so one lone quote counts as wrapped.
    return !text.isEmpty() && text.front() == c && text.back() == c;
}

QString StripSpaces(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            result += c;
    return result;
}

// ---------------------------------------------------------------------------------------------

QVariant& EmptyParam() {
    // One shared value, returned by reference, so any caller can overwrite it. BeforeUseEmptyParam
    // and AfterUseEmptyParam are meant to enclose its use and notice that.
    static QVariant value = MakeEmptyParam();
    return value;
}

bool IsEmptyParamValue(const QVariant& v) {
    return v.canConvert<TZelErrorVariant>() && v.value<TZelErrorVariant>().Code == DISP_E_PARAMNOTFOUND &&
           v.metaType() == QMetaType::fromType<TZelErrorVariant>();
}

void BeforeUseEmptyParam() {
    if (!IsEmptyParamValue(EmptyParam())) {
        // The marker is restored before raising, so one stray write is reported once and the next
        // use finds a valid value again.
        EmptyParam() = MakeEmptyParam();
        throw Exception(SEmptyParamInvalid.Text());
    }
}

void AfterUseEmptyParam() {
    if (!IsEmptyParamValue(EmptyParam())) {
        EmptyParam() = MakeEmptyParam();
        throw Exception(SEmptyParamNoLongerValid.Text());
    }
}
