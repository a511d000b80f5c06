#pragma once

#include <QString>

// Special folders, as numbered by the platform's folder identifiers (CSIDL).
enum : int {
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_APPDATA = 0x001A,
    CSIDL_LOCAL_APPDATA = 0x001C,
    CSIDL_COMMON_APPDATA = 0x0023,
};

// The user's home folder, from HOME, else from the password database.
QString HomeDir();
// The path of a special folder without trailing "/", or empty when the system has none.
// Application data is $XDG_DATA_HOME (else ~/.local/share); documents and desktop are the
// home folder's Documents and Desktop.
QString SpecialFolder(int csidl);
// The folder that stands for the system folder: the user's home from the password database.
QString SystemHomeDir();

// The private temporary folder of this user, with a trailing "/": "<program>-<uid>" under
// $TMPDIR or /tmp, mode 0700 and owned by the user. It is created when missing; an existing
// one that belongs to someone else or is a symbolic link raises EOSError.
QString PrivateTempDir();
