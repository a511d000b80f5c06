/*
 * Hands out scratch folders and file names and deletes the recorded ones later. Two function-local
 * lists remember what was handed out; the garbage-collecting functions add to them, and the
 * clean-up functions empty them. CreateTempPath and GetTempFileWithExt record nothing, so their
 * callers do their own tidying. The lists have no lock.
 */
#include "ZelLXTempUtils.h"

#include "ZelLXUtils.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <random>
#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SCouldNotCreate, "Could not create %s");

// The records of garbage-collected names: the program's only lists of them, kept for the run.
QStringList& FolderList() {
    static QStringList list;
    return list;
}

QStringList& FileList() {
    static QStringList list;
    return list;
}

} // namespace

const QString WideGetTempPathMarker = QStringLiteral("**WideGetTempPath**");

int RandomInteger() {
    static std::mt19937 generator(std::random_device{}());
    static std::uniform_int_distribution<int> distribution(0, 2147483646);
    return distribution(generator);
}

QString WideGetTempPath() {
    return PrivateTempDir();
}

QString CreateTempPath() {
    const QString temp = WideGetTempPath();
    while (true) {
        // The candidate carries the trailing slash callers expect; MakeDir takes it off again for
        // mkdir.
        const QString candidate = MakePath(temp + QStringLiteral("Temp") + QString::number(RandomInteger()));
        // mkdir fails when the name exists, so no other process can slip in between a test
        // and the creation.
        if (::mkdir(QFile::encodeName(MakeDir(candidate)).constData(), 0700) == 0)
            return candidate;
        // Only a taken name is worth another number. Any other error, such as a missing parent
        // folder, would come back on every round.
        if (errno != EEXIST)
            throw EZelGeneralError(Format(SCouldNotCreate, {candidate}));
    }
}

QString CreateGarbageCollectedTempPath() {
    const QString path = CreateTempPath();
    FolderList().append(path);
    return path;
}

void DeleteGarbageCollectedFolder(const QString& path) {
    try {
        if (DirectoryExists(path))
            ShDeleteItemSilently(path);
        QStringList& list = FolderList();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].compare(path, Qt::CaseInsensitive) == 0) {
                // When called from DeleteGarbageCollectedFolders, path refers to this very list
                // element, so it must not be read after the removal.
                list.removeAt(i);
                break;
            }
    } catch (...) {
    }
}

void DeleteGarbageCollectedFolders() {
    QStringList& list = FolderList();
    while (!list.isEmpty())
        DeleteGarbageCollectedFolder(list.last());
}

QString GetTempFileWithExt(const QString& extension, const QString& folder, const QString& prefix) {
    const QString path = MakePath(folder == WideGetTempPathMarker ? WideGetTempPath() : folder);
    ZelForceDirectories(path);
    QString candidate;
    do {
        // The low 16 bits are written in upper-case hexadecimal: 48879 with prefix "tmp" and
        // extension ".txt" gives "tmp-BEEF.txt". Nothing reserves the name, so the caller should
        // create the file soon.
        candidate =
            path + prefix + u'-' + QString::number(RandomInteger() & 0xFFFF, 16).toUpper() + extension;
    } while (FileExists(candidate));
    return candidate;
}

QString GetGarbageCollectedTempFile(const QString& extension) {
    const QString name = GetTempFileWithExt(extension, WideGetTempPathMarker, QStringLiteral("tmp"));
    // Recorded before there is a file; at clean-up the result of QFile::remove is ignored, so a
    // name never used does no harm.
    FileList().append(name);
    return name;
}

void DeleteGarbageCollectedFiles() {
    QStringList& list = FileList();
    for (const QString& name : std::as_const(list))
        QFile::remove(name);
    list.clear();
}

TZelTempFilesScope::~TZelTempFilesScope() {
    DeleteGarbageCollectedFolders();
    DeleteGarbageCollectedFiles();
}
