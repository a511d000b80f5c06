#pragma once

// The ".sealpost" container format. A container is a signed message whose content (the
// payload) is the manifest and, for "File" containers, the enclosed file, each as an 8-byte
// little-endian length followed by its bytes (the manifest as UTF-16LE; the file padded with
// one zero byte when its length is odd).

#include "ZelCapiCms.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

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
TSealpostManifest ParseManifestText(const QString& manifestText);
// Where the enclosed file of a "File" payload lies; raises when the payload does not hold it.
void PayloadFileRange(const QByteArray& payload, qsizetype& at, qsizetype& length);
// The enclosed file of a "File" payload.
QByteArray ReadPayloadFile(const QByteArray& payload);

// The payload read piece by piece for the writer: the manifest and, when `sourceFile` is not
// empty, that file with its length and the pad byte of an odd length. The file is opened at
// once (raising EOSError when it cannot be) and read anew at every pass.
class TSealpostPayloadContent : public IZelCmsContent {
public:
    TSealpostPayloadContent(const QByteArray& manifest, const QString& sourceFile);
    quint64 Size() const override;
    void Rewind() override;
    qint64 Read(char* buffer, qint64 capacity) override;

private:
    QByteArray FHead; // the manifest and the file's length
    QString FSourceFile;
    QFile FFile;
    quint64 FFileSize = 0;
    quint64 FAt = 0;
};

// Takes a payload apart as it streams in from the reader: keeps the manifest and hands the
// enclosed file's bytes to the receiver that `fileSink` returns for the manifest (none drops
// them). The checks of ReadManifest and PayloadFileRange are made when asked, once the whole
// payload has passed and its signature has been checked.
class TSealpostPayloadReader {
public:
    using TFileSinkFactory = std::function<TZelCmsSink(const QString& manifestText)>;
    explicit TSealpostPayloadReader(TFileSinkFactory fileSink) : FFileSinkFactory(std::move(fileSink)) {}
    void Write(const char* data, qint64 size);
    // Raise as ReadManifest and PayloadFileRange do for a payload that does not hold them.
    QString ManifestText() const;
    TSealpostManifest Manifest() const;
    void CheckFile() const;

private:
    void Take(const char*& data, qint64& size, QByteArray& into, quint64 wanted);

    TFileSinkFactory FFileSinkFactory;
    TZelCmsSink FFileSink;
    quint64 FTotal = 0;
    QByteArray FManifestLength, FManifest, FFileLength;
    quint64 FManifestSize = 0, FFileSize = 0, FFileDone = 0;
    enum { ManifestLength, ManifestBytes, FileLength, FileContent, Rest } FStage = ManifestLength;
};

// Appends the extension and, while a file of that name exists, puts " (n)" before the
// name's own extension, n = 2, 3, ... Nothing is created.
void MakeUniqueFileName(QString& fileName, const QString& extension);
// Moves the source to a free name made from DestFileName as above; returns the name used in
// DestFileName.
void RenameFileMakeUnique(const QString& sourceFileName, QString& destFileName);

// The name from a manifest as the file will be written: its name part; raises
// EZelGeneralError for an empty name, ".", "..", or one with control characters.
QString SafeExtractName(const QString& manifestFileName);
// The name of a container as it may be written from outside input (a part's header, a link):
// its own name part, safe by SafeExtractName's rules, ending in ".sealpost" after at least one
// character; empty when it is not.
QString CheckedContainerName(const QString& name);
