#pragma once

// Writing containers: signed, and encrypted for a recipient and the sender.

#include "SealpostRequests.h"
#include "ZelCapi.h"
#include "ZelCapiCms.h"

#include <QByteArray>
#include <QString>

class TDigitalID;

// Writes one container: the manifest and, when FileName is not empty, that file, signed with
// the signer and, when a recipient is given, encrypted for the recipient and then for the
// signer. Without a signer the program's signing certificate is chosen
// (ChooseSigningCertificate). The container replaces OutFileName as a whole.
void SignAndEncryptFile(const QString& fileName, const QString& outFileName, const QByteArray& manifest,
                        const TDigitalID* recipientDigitalID, const TCapiCertificatePtr& signerCertificate);
// Writes the container to `out` piece by piece, reading the file as it goes. With `progress`
// the streaming (after the certificates have been looked up) runs as it chooses.
void WriteContainer(const QString& fileName, const QByteArray& manifest, const TDigitalID* recipientDigitalID,
                    const TCapiCertificatePtr& signerCertificate, const TZelCmsSink& out,
                    TSealpostProgress* progress = nullptr);
// The container's bytes as SignAndEncryptFile writes them.
QByteArray SignAndEncrypt(const QString& fileName, const QByteArray& manifest,
                          const TDigitalID* recipientDigitalID, const TCapiCertificatePtr& signerCertificate);
// The signer's chain without the signer and without a root: what travels with a signature.
// The certificates stay alive in `keepAlive`.
QList<X509*> ChainToSend(const TCapiCertificatePtr& signer, QList<TCapiCertificatePtr>& keepAlive);
// The certificate that signs when none is named: "My Digital ID" when it has its private key
// here, else the first valid certificate of "MY" with a private key, else the first with one.
// Raises EZelUserError when there is none.
TCapiCertificatePtr ChooseSigningCertificate();
// The container (or containers) for one address; OutFileName receives the one to attach.
// Folder ends with "/". An address without a Digital ID gets the file cached (encrypted for
// the sender alone, logged "Saved to cache") and an invitation to attach.
void EncryptFileForEmailRecipient(const QString& fileName, const QString& emailAddress,
                                  const TDigitalID* myDigitalID, const TDigitalID* recipientDigitalID,
                                  const QString& folder, QString& outFileName, const QString& invitedEmail);
// FileName + ".sealpost" beside the source, encrypted for the address (which must have a
// trusted Digital ID) and the sender; Prompt asks the create-or-overwrite question first.
// Both return false when the user declined to create the file.
bool Internal_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress,
                                               bool prompt);
bool PromptTo_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress);
// The windows offer only addresses with a Digital ID to encrypt for, but a grey row or a typed
// address may have none: the directory, when one is set up, may give it one (the user is asked,
// OfferDirectoryDigitalID); otherwise this says so in the user's words (EZelUserError) before
// anything is written.
void RequireRecipientDigitalID(const QString& emailAddress);
// An address whose trusted Digital IDs all cannot be encrypted for (key usage, extended key
// usage) gets no invitation, which its answer would only repeat: this raises the user's message
// saying why (EZelUserError). Nothing for an address without such a Digital ID.
void RefuseUnfitDigitalID(const QString& emailAddress);
void Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress);
// FileName + ".sealpost", signed and not encrypted, after asking.
// Returns false when the user declined.
bool PromptTo_Create_SignedFile(const QString& fileName);
