#pragma once

#include "ZelCapi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class TDigitalID;
struct TSealpostSigner;

// Containers: the ".sealpost" files the program exchanges. A container is a signed message
// whose content (the payload) is the manifest and, for "File" containers, the enclosed file,
// each as an 8-byte little-endian length followed by its bytes (the manifest as UTF-16LE; the
// file padded with one zero byte when its length is odd).

#include "ZelResStrings.h"

// The questions of the roads below, for callers that answer them themselves.
extern const ZelResString SAskOverwrite;   // "Do you want to overwrite the file:\r\n  %s"
extern const ZelResString SAskCreate;      // "Do you want to create the file:\r\n  %s"
extern const ZelResString SPrivacyWarning; // the warning about an unencrypted container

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

// The value of a manifest key: the first line whose part before its first "=" equals the key
// without regard to case; empty when there is none.
QString ManifestValue(const QString& manifestText, const QString& key);
QString ReadManifestText(const QByteArray& payload);
TSealpostManifest ReadManifest(const QByteArray& payload);
// The enclosed file of a "File" payload.
QByteArray ReadPayloadFile(const QByteArray& payload);

// Appends the extension and, while a file of that name exists, puts " (n)" before the
// name's own extension, n = 2, 3, ... Nothing is created.
void MakeUniqueFileName(QString& fileName, const QString& extension);
// Moves the source to a free name made from DestFileName as above; returns the name used in
// DestFileName.
void RenameFileMakeUnique(const QString& sourceFileName, QString& destFileName);

// ---------------------------------------------------------------------------------------------
// Writing containers

// Writes one container: the manifest and, when FileName is not empty, that file, signed with
// the signer and, when a recipient is given, encrypted for the recipient and then for the
// signer. Without a signer the program's signing certificate is chosen
// (ChooseSigningCertificate). The container replaces OutFileName as a whole.
void SignAndEncryptFile(const QString& fileName, const QString& outFileName, const QByteArray& manifest,
                        const TDigitalID* recipientDigitalID, const TCapiCertificatePtr& signerCertificate);
// The certificate that signs when none is named: "My Digital ID" when it has its private key
// here, else the first valid certificate of "MY" with a private key, else the first with one.
// Raises EZelUserError when there is none.
TCapiCertificatePtr ChooseSigningCertificate();
// The container (or containers) for one address; OutFileName receives the one to attach.
// Folder ends with "/".
void EncryptFileForEmailRecipient(const QString& fileName, const QString& emailAddress,
                                  const TDigitalID* myDigitalID, const TDigitalID* recipientDigitalID,
                                  const QString& folder, QString& outFileName, const QString& invitedEmail);
// The whole encrypt-and-send road for one address: the container (or, for an address
// without a Digital ID, the cached copy and an invitation) is made in a temporary folder,
// mailed from My Digital ID's address and logged as "Sent". An empty FileName sends the
// user's own Digital ID. Empty subject and body take the program's defaults. With
// showUnsentFiles, the address's cached files are offered afterwards when it has a Digital ID.
void EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body);
// The user's updated-Digital-ID container as base-64 text (no marker lines).
QString MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail);

// The addresses of a typed recipient text, in order: ";" separates when the text holds one
// and does not begin with it, else ","; blanks and control characters also end an address;
// an address that begins with a double quote runs to the closing one. Two separators in a
// row, or one at the end, give an empty address.
QStringList SplitRecipientText(const QString& text);
// Sends the file to every address of the recipient text in turn (see
// EncryptFileAndSendToEmailRecipient); after each address, `sent` learns whether it had a
// Digital ID (false: the file was cached and an invitation went out). The first error ends
// the loop; the addresses before it stay sent.
void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent);
// FileName + ".sealpost" beside the source, encrypted for the address (which must have a
// trusted Digital ID) and the sender; Prompt asks the create-or-overwrite question first.
void Internal_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress,
                                               bool prompt);
void PromptTo_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress);
void Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress);
// FileName + ".sealpost", signed and not encrypted, after asking.
void PromptTo_Create_SignedFile(const QString& fileName);

// ---------------------------------------------------------------------------------------------
// Opening containers

// What an open found out, for callers that report it.
struct TSealpostOpenInfo {
    bool Encrypted = false;
    QString SignerEmail;
    QString SignerThumbprint;
    TSealpostManifest Manifest;
};

// Decrypts, verifies and checks a container, asks the user, and extracts a "File" container's
// file into DestFolder (a new temporary folder when empty). Extracting refuses every other
// action; otherwise the open-or-save dialog follows. Refusals are silent aborts.
void InternalOpenSealpostFile(const QString& fileName, bool extracting, QString& extractedFileName,
                              bool expectEncryption, const QString& fileSignaturePrompt, bool alwaysShow,
                              const QString& destFolder, TSealpostOpenInfo* info = nullptr);
void OpenSealpostFile(const QString& fileName);
void ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                 bool expectEncryption, const QString& destFolder,
                                 QString& extractedFileName);
// Checks the signature with the signer warning always shown, and deletes what was extracted:
// raises on failure, aborts on a refusal. (TestFileSignature, with its notices, is in
// SealpostTestSignature.)
void InternalTestFileSignature(const QString& fileName, TSealpostOpenInfo* info = nullptr);
// The container named on the command line: exactly one argument that ends in ".sealpost".
QString FileToOpenFromCommandLine(const QStringList& arguments);
void FileToOpenFromCommandLine(QString& fileName);
// The start-up road for a container named on the command line: opens it without a main
// window, then keeps the program alive for `lingerMs` (so that the opened document's program
// can read the extracted file) and returns the program's exit code.
int OpenSealpostFileFromCommandLine(const QString& fileName, int lingerMs = 60000);

// Creates `fileName` with the bytes, never through a symbolic link: a file (or link) of that
// name is deleted first and the new file is created exclusively.
void WriteNewFileExclusive(const QString& fileName, const char* data, qint64 size);
// The name from a manifest as the file will be written: its name part; raises
// EZelGeneralError for an empty name, ".", "..", or one with control characters.
QString SafeExtractName(const QString& manifestFileName);

// ---------------------------------------------------------------------------------------------
// Activity log

extern const QString LogFileName; // "logfile.csv"
// Appends one event to the address's logfile.csv in its cache folder (header first when
// missing). Two program instances appending at once both keep their rows.
void AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                 const TDigitalID* digitalID);
// The lines of a text file read as UTF-8 or UTF-16 (by byte-order mark), else as UTF-8 when it
// is valid, else as Latin-1.
QStringList ReadTextFileLines(const QString& fileName);
