#pragma once

// A private profile for a test or fuzz program: a new folder under $TMPDIR (or /tmp) named
// after `prefix`, with HOME, the XDG folders, TMPDIR and a 0700 runtime folder pointed into it,
// so nothing reaches the real profile.

#include <QByteArray>

// The profile's folder, or an empty array when it cannot be made.
QByteArray ZelMakeScratchProfile(const char* prefix);
