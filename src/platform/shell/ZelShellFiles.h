#pragma once

#include <QString>

// Plain file-system operations on top of the system calls. Each raises EOSError on failure.

// Renames; never replaces an existing entry (EEXIST). Within one file system a plain rename; across file
// systems copies to a temporary name beside the destination, syncs it, renames it into place, and only then
// deletes the source.
void MoveFile(const QString& oldName, const QString& newName);
// Copies a file's bytes and permission bits, replacing the destination atomically (a symbolic
// link there is replaced, not written through).
void CopyFileContents(const QString& source, const QString& destination);
// Writes all bytes to an open descriptor, going on after interruptions and short writes.
// Returns 0, or the errno of the write that failed, so that each caller can raise the error
// its own callers expect.
int WriteAllToDescriptor(int fd, const char* data, qint64 size);
// Deletes a folder with everything below it; symbolic links are removed, never followed.
void RemoveTree(const QString& folder);
// Whether a file (not a folder) of that name exists.
bool FileExists(const QString& fileName);
// Whether anything, a dangling symbolic link included, has that name.
bool EntryExists(const QString& name);
bool DirectoryExists(const QString& dirName);
