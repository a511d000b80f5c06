#pragma once

// A container too large for one mail travels as numbered parts, NAME.sealpost.001, .002, ...
// (three digits at least, more when the count needs them), each a file of its own. A part is a
// header of ASCII lines ending in LF, then an empty line, then the part's raw bytes:
//
//   SEALPOST-PART 1
//   Container: report.pdf.sealpost       the container's file name (name part only, UTF-8)
//   Container-Size: 123456789            the container's size in bytes
//   Container-SHA256: 64 hex digits      the container's SHA-256, lower case
//   Part: 2                              this part's number, 1 to the count
//   Parts: 3                             how many parts there are
//   Part-Size: 50000000                  how many bytes follow the header
//   Part-SHA256: 64 hex digits           their SHA-256, lower case
//
// The first line names the version of the form; every field is required, once, in any order,
// numbers as plain decimal digits. A header is at most PartHeaderLimit bytes. Joining takes
// every field as hostile: parts that disagree, a number seen twice or not at all, bytes that do
// not match their size and SHA-256, a name that is no safe container name are refused with the
// part named, and the joined container gets its name only once its size and SHA-256 are right.
// Files are read and written in blocks; no container is ever held in memory.

#include <QString>
#include <QStringList>

// The longest header a part may have.
constexpr qint64 PartHeaderLimit = 4096;

// Writes the parts of `containerFile` into `destFolder`, each part file (header included) at
// most `maxPartBytes` long; returns the part files' full names in number order. Parts of the
// same names are replaced; when a step fails, the parts this call wrote are removed again.
// Raises EZelUserError for a bound too small to carry any bytes and for a container whose name
// does not end in ".sealpost".
QStringList SplitContainerIntoParts(const QString& containerFile, const QString& destFolder,
                                    qint64 maxPartBytes);

// Whether the file's first line is that of a part (of any version).
bool IsContainerPart(const QString& fileName);

// The parts of the container that `anyPart` belongs to: the part itself and the plain files
// beside it (and in `moreFolders`) whose headers name the same container (name, size, SHA-256
// and count), ordered by their numbers. A copy of a part that is byte for byte the same as one
// already found is left out. Raises EZelUserError when `anyPart` is no readable part.
QStringList FindContainerParts(const QString& anyPart, const QStringList& moreFolders = {});

// How many parts the container of the first of `parts` has, and how many different numbers of
// them the readable parts of the list hold.
struct TPartsFound {
    qint64 Found = 0;
    qint64 Count = 0;
    bool Complete() const { return Found == Count; }
};
TPartsFound CountContainerParts(const QStringList& parts);

// Checks the parts and joins them into `destFolder` under the container's name; returns the
// joined file's full name. Raises EZelUserError naming each part that is damaged, foreign or
// duplicated and each that is missing, or when a file of the container's name exists in the
// destination; nothing is left in the destination then.
QString JoinContainerParts(const QStringList& parts, const QString& destFolder);
