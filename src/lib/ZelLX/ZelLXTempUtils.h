#pragma once

#include <QString>

// Scratch space in the user's private temporary folder. Folders and files handed out as
// garbage-collected are deleted when the program ends normally (see TZelTempFilesScope).

// A pseudo-random integer from 0 to 2147483646.
int RandomInteger();
// The temporary folder, with a trailing "/".
QString WideGetTempPath();
// A new, empty folder inside the temporary folder, with a trailing "/". Not recorded.
QString CreateTempPath();
QString CreateGarbageCollectedTempPath();
// Deletes the folder with all its contents and forgets it; never raises.
void DeleteGarbageCollectedFolder(const QString& path);
void DeleteGarbageCollectedFolders();
// The marker that stands for the temporary folder as the folder of GetTempFileWithExt.
extern const QString WideGetTempPathMarker;
// A name for a file that does not exist yet (the file is not created); the folder is
// created when needed. The extension is given with its dot.
QString GetTempFileWithExt(const QString& extension, const QString& folder, const QString& prefix);
QString GetGarbageCollectedTempFile(const QString& extension);
void DeleteGarbageCollectedFiles();

// Runs the end-of-program clean-up when it goes out of scope: recorded folders (last first),
// then recorded files. The program's main function holds one for the whole run.
class TZelTempFilesScope {
public:
    TZelTempFilesScope() = default;
    TZelTempFilesScope(const TZelTempFilesScope&) = delete;
    TZelTempFilesScope& operator=(const TZelTempFilesScope&) = delete;
    ~TZelTempFilesScope();
};

// A garbage-collected temporary folder that is deleted as soon as the scope ends (left for
// the end-of-program clean-up when that fails).
class TZelTempFolderScope {
public:
    TZelTempFolderScope() : Folder(CreateGarbageCollectedTempPath()) {}
    TZelTempFolderScope(const TZelTempFolderScope&) = delete;
    TZelTempFolderScope& operator=(const TZelTempFolderScope&) = delete;
    ~TZelTempFolderScope() { DeleteGarbageCollectedFolder(Folder); }
    const QString Folder;
};
