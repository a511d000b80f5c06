/*
 * Builds signed, optionally encrypted containers and decides which one an address gets. Each path
 * ends in WriteContainer, which resolves signer, chain and recipients first and then streams the
 * payload into a sink: a byte array, a replacing file or a new cache file. The null arguments
 * carry the choices: no recipient Digital ID means signed but not encrypted, and no signer
 * certificate means that one is chosen here. The functions that create a file beside its source
 * ask their question before they write, and the Require and Refuse checks are meant to run ahead
 * of them.
 */
#include "SealpostContainerWrite.h"

#include "SealpostActivityLog.h"
#include "SealpostContainerFormat.h"
#include "SealpostDirectoryOffer.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "ZelCapiChecks.h"
#include "ZelCapiCms.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QFileInfo>

#include <cerrno>

namespace {

ZEL_RESOURCESTRING(SNoSigningCertificate,
                   "You have no Digital ID with a private key on this computer to sign with.");
ZEL_RESOURCESTRING(SRecipientCertMissing,
                   "Internal Error: The recipient's Digital ID is no longer in its store.");
ZEL_RESOURCESTRING(SEmptyEmailAddress, "Internal Error: E-mail address not given.");
ZEL_RESOURCESTRING(SEmptyFileName, "Internal Error: File name not given.");
ZEL_RESOURCESTRING(SNoMyDigitalID, "Internal Error: My Digital ID not given.");
ZEL_RESOURCESTRING(SMyCertificateMissing, "Internal Error: My Digital ID is no longer in its store.");
ZEL_RESOURCESTRING(SNoValidDigitalID, "No valid DigitalID for: %s");
ZEL_RESOURCESTRING(
    SDigitalIDCannotEncrypt,
    "The Digital ID of %s cannot be used to encrypt files. %s Ask this person for a Digital ID "
    "meant for e-mail encryption. Nothing was sent or saved for this address.");
ZEL_RESOURCESTRING(SNoDigitalIDToEncryptFor,
                   "There is no Digital ID that you trust for %s, so no file can be encrypted for this "
                   "address. Import or trust this person's Digital ID first, or use \"Encrypt file and send "
                   "to recipient\", which invites the person.");
ZEL_RESOURCESTRING(SSavedToCache, "Saved to cache");
ZEL_RESOURCESTRING(SWritingContainer, "Writing %s");

// Raises instead of returning null, because WriteContainer takes a null signer as a request to
// choose one itself and then leaves the sender out of the recipients.
TCapiCertificatePtr MyCertificateOf(const TDigitalID* myDigitalID) {
    TCapiCertificatePtr certificate;
    myDigitalID->GetCertificate(QString(), certificate);
    if (!certificate)
        throw EZelInternalError(SMyCertificateMissing.Text());
    return certificate;
}

} // namespace

// The returned handles are borrowed from the certificates in keepAlive, so that list has to
// outlive every use of the result.
QList<X509*> ChainToSend(const TCapiCertificatePtr& signer, QList<TCapiCertificatePtr>& keepAlive) {
    QList<X509*> extra;
    keepAlive = signer->BuildChain();
    // Entry 0 is the signer, which is handed over separately. For a chain of signer, intermediate
    // and self-signed root, the loop starts at the intermediate, keeps it and drops the root, so
    // one handle is returned.
    for (qsizetype i = 1; i < keepAlive.size(); ++i)
        if (!CapiMarkedSelfSigned(*keepAlive[i]))
            extra.append(keepAlive[i]->Handle());
    return extra;
}

TCapiCertificatePtr ChooseSigningCertificate() {
    const QList<TCapiCertificatePtr> own = GetOwnKeyPairs();
    const QString mine = Options()->GetMyCertificateThumbprint();
    // The configured certificate wins without a CertIsValid test; validity matters only in the
    // search below. An empty thumbprint means none is configured and matches nothing.
    for (const TCapiCertificatePtr& certificate : own)
        if (!mine.isEmpty() && certificate->Thumbprint().compare(mine, Qt::CaseInsensitive) == 0)
            return certificate;
    for (const TCapiCertificatePtr& certificate : own)
        if (CertIsValid(certificate))
            return certificate;
    // Reached when no key pair passed CertIsValid. The list must be known to hold something before
    // first() is called.
    if (own.isEmpty())
        throw EZelUserError(SNoSigningCertificate.Text());
    return own.first();
}

void WriteContainer(const QString& fileName, const QByteArray& manifest, const TDigitalID* recipientDigitalID,
                    const TCapiCertificatePtr& signerCertificate, const TZelCmsSink& out,
                    TSealpostProgress* progress) {
    TSealpostPayloadContent payload(manifest, fileName);

    // Two variables are kept on purpose: signer is the certificate that signs and is not null,
    // while signerCertificate still tells whether the caller named one, which decides below
    // whether the signer is also a recipient.
    const TCapiCertificatePtr signer = signerCertificate ? signerCertificate : ChooseSigningCertificate();
    if (!signer->HasPrivateKey())
        throw EZelUserError(SNoSigningCertificate.Text());
    // Has to stay in scope until the streaming is done, since extra holds plain pointers into
    // these certificates.
    QList<TCapiCertificatePtr> chain;
    const QList<X509*> extra = ChainToSend(signer, chain);

    QList<X509*> recipients;
    // Declared outside the block because recipients keeps only its handle, which is used later by
    // the stream.
    TCapiCertificatePtr recipientCertificate;
    if (recipientDigitalID) {
        recipientDigitalID->GetCertificate(QString(), recipientCertificate);
        if (!recipientCertificate)
            throw EZelInternalError(SRecipientCertMissing.Text());
        recipients.append(recipientCertificate->Handle());
        // The sender can open what he sent. (Every recipient gets the full key strength,
        // whatever the length of his public key.)
        if (signerCertificate)
            recipients.append(signerCertificate->Handle());
    }
    // The signing key is opened here, before the work may move to another thread: its
    // passphrase is asked where the user is.
    EVP_PKEY* const signingKey = signer->PrivateKey();
    // Captures the locals by reference, so it must have finished before this function returns. An
    // empty recipients list gives a container that is signed only.
    const auto stream = [&](const TZelCmsProgress& report) {
        ZelCmsWriteMessageStream(payload, {signer->Handle(), signingKey}, recipients, extra, out, report);
    };
    if (progress)
        progress->Run(stream);
    else
        stream({});
}

QByteArray SignAndEncrypt(const QString& fileName, const QByteArray& manifest,
                          const TDigitalID* recipientDigitalID,
                          const TCapiCertificatePtr& signerCertificate) {
    QByteArray container;
    WriteContainer(fileName, manifest, recipientDigitalID, signerCertificate,
                   [&container](const char* data, qint64 size) { container.append(data, size); });
    return container;
}

void SignAndEncryptFile(const QString& fileName, const QString& outFileName, const QByteArray& manifest,
                        const TDigitalID* recipientDigitalID, const TCapiCertificatePtr& signerCertificate) {
    // The old container stays until the new one is on disk; a link at the name is replaced,
    // never written through. A failure or a cancel on the way leaves nothing behind.
    std::unique_ptr<TZelAtomicFile> file;
    TSealpostProgress progress(Format(SWritingContainer, {ContainerNamePart(outFileName)}));
    WriteContainer(
        fileName, manifest, recipientDigitalID, signerCertificate,
        [&](const char* data, qint64 size) {
            // The file is made at the first piece of output, so a missing certificate or a refused
            // passphrase fails before anything is created on disk.
            if (!file)
                file = std::make_unique<TZelAtomicFile>(outFileName);
            file->Write(data, size);
        },
        &progress);
    // Covers a stream that delivered no piece, so that Commit has a file to work on.
    if (!file)
        file = std::make_unique<TZelAtomicFile>(outFileName);
    // Reached only when the whole container was written; an exception from WriteContainer skips it
    // and the target name keeps its old content.
    file->Commit();
}

// An empty fileName sends the sender's own Digital ID, a file with a recipient Digital ID is
// encrypted for it, and a file without one is cached and answered with an invitation. In the last
// case outFileName names the invitation, not the cached container.
void EncryptFileForEmailRecipient(const QString& fileName, const QString& emailAddress,
                                  const TDigitalID* myDigitalID, const TDigitalID* recipientDigitalID,
                                  const QString& folder, QString& outFileName, const QString& invitedEmail) {
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    ZelAssert(myDigitalID != nullptr, SNoMyDigitalID.Text());
    const TCapiCertificatePtr myCertificate = MyCertificateOf(myDigitalID);
    if (fileName.isEmpty()) {
        outFileName = folder + UpdateCertFileName;
        SignAndEncryptFile(QString(), outFileName,
                           BuildManifestBinaryString(ActionUpdateCert, QString(), invitedEmail), nullptr,
                           myCertificate);
    } else if (recipientDigitalID) {
        outFileName = folder + ContainerNamePart(fileName) + SealpostExtension;
        SignAndEncryptFile(fileName, outFileName, BuildManifestBinaryString(ActionFile, fileName, QString()),
                           recipientDigitalID, myCertificate);
    } else {
        // No Digital ID for the address yet: the file waits in its cache, readable only by the
        // sender, and an invitation goes out.
        // Another instance may cache a file of the same name at the same time: the name is
        // taken only while it is free, else the container is made again for the next " (n)".
        const QByteArray manifest = BuildManifestBinaryString(ActionFile, fileName, QString());
        QString cacheName;
        for (;;) {
            // Built afresh in each round, so that a number added to the name in a lost round does
            // not stay in the next candidate.
            cacheName = Options()->GetCacheFolder(emailAddress) + ContainerNamePart(fileName);
            MakeUniqueFileName(cacheName, SealpostExtension);
            TZelAtomicFile file(cacheName);
            TSealpostProgress progress(Format(SWritingContainer, {ContainerNamePart(cacheName)}));
            // The sender's own Digital ID takes the recipient's place. A null there would leave
            // the waiting file signed but readable by anyone.
            WriteContainer(
                fileName, manifest, myDigitalID, myCertificate,
                [&file](const char* data, qint64 size) { file.Write(data, size); }, &progress);
            try {
                file.CommitNoReplace();
                break;
            } catch (const EOSError& error) {
                // Only a name taken in the meantime is worth another round. Any other error, such
                // as a full disk, would come back each time and keep the loop running.
                if (error.ErrorCode() != EEXIST)
                    throw;
            }
        }
        // Logged once the cached copy is committed and before the invitation is made, so the copy
        // and its entry remain if the invitation fails.
        AddEmailLog(emailAddress, cacheName, SSavedToCache.Text(), nullptr);
        outFileName = folder + InvitationFileName;
        SignAndEncryptFile(QString(), outFileName,
                           BuildManifestBinaryString(ActionInvite, QString(), emailAddress), nullptr,
                           myCertificate);
    }
}

bool Internal_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress,
                                               bool prompt) {
    ZelAssert(!fileName.isEmpty(), SEmptyFileName.Text());
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    // Must come before the thumbprint is read below, which is used to look up the sender's Digital
    // ID.
    Options()->EnsureMyDigitalID();
    const std::unique_ptr<TDigitalID> recipient =
        GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    // Without this stop, a null recipient would take the caching branch of
    // EncryptFileForEmailRecipient and produce an invitation instead of the encrypted file.
    if (!recipient)
        throw EZelInternalError(Format(SNoValidDigitalID, {emailAddress}));
    const QString outFileName = fileName + SealpostExtension;
    // The question is about this name, while EncryptFileForEmailRecipient builds the name again
    // from the folder and ContainerNamePart. Both must come to the same path, or the user is asked
    // about a different file from the one written.
    if (prompt && !AskCreateOrOverwrite(outFileName))
        return false;
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    QString discarded;
    EncryptFileForEmailRecipient(fileName, emailAddress, mine.get(), recipient.get(),
                                 MakePath(QFileInfo(fileName).absolutePath()), discarded, QString());
    return true;
}

void RefuseUnfitDigitalID(const QString& emailAddress) {
    const QString reason = UnfitDigitalIDReason(emailAddress, StoreAddressBook);
    if (!reason.isEmpty())
        throw EZelUserError(Format(SDigitalIDCannotEncrypt, {emailAddress, reason}));
}

void RequireRecipientDigitalID(const QString& emailAddress) {
    // The address book is asked first; the directory offer, which may put a question to the user,
    // runs only when that finds nothing.
    if (GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook) ||
        OfferDirectoryDigitalID(emailAddress, TDirectoryOfferRoad::Encrypting))
        return;
    // Comes before the general message because it raises the more exact one when a Digital ID
    // exists but is unfit. If it returns, there is none to explain and the advice to import or
    // trust one applies.
    RefuseUnfitDigitalID(emailAddress);
    throw EZelUserError(Format(SNoDigitalIDToEncryptFor, {emailAddress}));
}

bool PromptTo_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress) {
    return Internal_Create_EncryptedFileForRecipient(fileName, emailAddress, true);
}

void Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress) {
    Internal_Create_EncryptedFileForRecipient(fileName, emailAddress, false);
}

bool PromptTo_Create_SignedFile(const QString& fileName) {
    ZelAssert(!fileName.isEmpty(), SEmptyFileName.Text());
    const QString outFileName = fileName + SealpostExtension;
    if (!AskCreateOrOverwrite(outFileName))
        return false;
    // The first null leaves the container unencrypted, the second lets ChooseSigningCertificate
    // pick the signer, so EnsureMyDigitalID is not called on this path.
    SignAndEncryptFile(fileName, outFileName, BuildManifestBinaryString(ActionFile, fileName, QString()),
                       nullptr, nullptr);
    return true;
}
