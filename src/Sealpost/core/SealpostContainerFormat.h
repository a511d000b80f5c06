#pragma once

// The ".sealpost" container format. A container is a signed message whose content (the
// payload) is the manifest and, for "File" containers, the enclosed file, each as an 8-byte
// little-endian length followed by its bytes (the manifest as UTF-16LE; the file padded with
// one zero byte when its length is odd).

#include <QByteArray>
#include <QString>

extern const QString SealpostExtension;  // ".sealpost"
extern const QString ActionFile;         // "File"
extern const QString ActionInvite;       // "Invite"
extern const QString ActionUpdateCert;   // "UpdateCert"
extern const QString InvitationFileName; // "invitation_to.sealpost"
extern const QString UpdateCertFileName; // "new_digital_id.sealpost"

struct TSealpostManifest {
    QString MinVersion;
    QString Action;
    QString FileName;
    QString InvitedEmail;
};

// Raises EOSError "Could not read the file %s: %s" with the system's text for `code`.
[[noreturn]] void RaiseCannotReadFile(const QString& fileName, int code);

// The name part of a file name as a container carries it: what follows the last "/", "\" or ":".
QString ContainerNamePart(const QString& fileName);

// The manifest in its length-prefixed form: the byte count (8 bytes, little-endian) and the
// manifest text as UTF-16LE. Only the name part of FileName is written; empty values leave
// their keys out.
QByteArray BuildManifestBinaryString(const QString& action, const QString& fileName,
                                     const QString& invitedEmail);
// The whole payload; for "File" containers the enclosed file is read from `sourceFile`.
QByteArray BuildContainerPayload(const QString& action, const QString& sourceFile,
                                 const QString& invitedEmail);
// Appends the file part of a payload: its length, its bytes and the pad byte of an odd length.
// Files of 2 GiB and more raise ERangeError before anything is read.
void AppendPayloadFile(QByteArray& payload, const QString& sourceFile);

// The value of a manifest key: the first line whose part before its first "=" equals the key
// without regard to case; empty when there is none.
QString ManifestValue(const QString& manifestText, const QString& key);
QString ReadManifestText(const QByteArray& payload);
TSealpostManifest ReadManifest(const QByteArray& payload);
// Where the enclosed file of a "File" payload lies; raises when the payload does not hold it.
void PayloadFileRange(const QByteArray& payload, qsizetype& at, qsizetype& length);
// The enclosed file of a "File" payload.
QByteArray ReadPayloadFile(const QByteArray& payload);

// Appends the extension and, while a file of that name exists, puts " (n)" before the
// name's own extension, n = 2, 3, ... Nothing is created.
void MakeUniqueFileName(QString& fileName, const QString& extension);
// Moves the source to a free name made from DestFileName as above; returns the name used in
// DestFileName.
void RenameFileMakeUnique(const QString& sourceFileName, QString& destFileName);

// The name from a manifest as the file will be written: its name part; raises
// EZelGeneralError for an empty name, ".", "..", or one with control characters.
QString SafeExtractName(const QString& manifestFileName);
