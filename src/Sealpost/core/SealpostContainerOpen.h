#pragma once

// Opening containers: decryption with our own Digital IDs, the signature and the sender's
// Digital ID checked, the manifest checked, the questions asked, and the enclosed file taken
// out; invitations and updated Digital IDs are accepted.

#include "SealpostContainerFormat.h"
#include "SealpostRequests.h"
#include "ZelCapiCms.h"

#include <QString>
#include <QStringList>

// How a container is opened.
struct TSealpostOpenOptions {
    // Take the file out (into DestFolder) instead of offering to open or save it; every
    // action but "File" is then refused.
    bool Extracting = false;
    // Ask before going on with a container that was not encrypted.
    bool ExpectEncryption = true;
    // The signer warning's question when extracting; empty for the usual one.
    QString FileSignaturePrompt;
    // Show the signer warning even for a Digital ID marked "Always trust".
    bool AlwaysShow = false;
    // Where the file goes; a new temporary folder when empty.
    QString DestFolder;
};

// What an open found out.
struct TSealpostOpenResult {
    QString ExtractedFileName; // the full name of the file taken out, empty for other actions
    bool Encrypted = false;
    QString SignerEmail;
    QString SignerThumbprint;
    TSealpostManifest Manifest;
    // The address whose updated Digital ID entered the address book: the files waiting for it
    // may go now (OfferFilesToArrivedDigitalID). Empty for other containers.
    QString DigitalIDArrivedFor;
};

// Decrypts, verifies and checks a container, asks the user, and extracts a "File" container's
// file. Refusals are silent aborts. Opening a container as the user does, with the files that
// wait for an arrived Digital ID offered, is OpenSealpostFile (SealpostDelivery.h).
TSealpostOpenResult InternalOpenSealpostFile(const QString& fileName, const TSealpostOpenOptions& options);
void ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                 bool expectEncryption, const QString& destFolder,
                                 QString& extractedFileName);
// Raises EZelUserError, naming the file, when it is no container at all (a certificate, a
// text). A damaged container, an empty file and one that cannot be read pass: opening them
// tells what is wrong.
void CheckIsContainerFile(const QString& fileName);
// Checks the signature with the signer warning always shown, and deletes what was extracted:
// raises on failure, aborts on a refusal.
TSealpostOpenResult InternalTestFileSignature(const QString& fileName);
// The container named on the command line: exactly one argument that ends in ".sealpost", or
// that is a part of a container, a link to one, or an S/MIME message (.eml, .p7m, .p7s).
QString FileToOpenFromCommandLine(const QStringList& arguments);
void FileToOpenFromCommandLine(QString& fileName);

// What opening containers shares with opening other signed and encrypted messages (S/MIME):
// Our Digital IDs that can decrypt, as key pairs whose private key opens (its passphrase asked)
// only for a recipient a message names.
QList<TZelCmsKeyPair> OwnDecryptionKeyPairs();
// The certificate service's failure to open a message as the user reads it: no Digital ID here
// that can decrypt it (EZelUserError); damaged data (the BadData question, then the silent
// abort); any other raised again as it is. Called in the handler that caught it.
[[noreturn]] void RaiseOpenError(const EOleSysError& error);
// The signer of a verified message, with the chain its certificates let be built.
TSealpostSigner SignerOfMessage(const TZelCmsOpened& opened);
