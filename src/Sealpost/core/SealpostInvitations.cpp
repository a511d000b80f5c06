#include "SealpostInvitations.h"

#include "SealpostCache.h"
#include "SealpostContainerWrite.h"
#include "SealpostOptions.h"
#include "SealpostSenderCheck.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"

namespace {

ZEL_RESOURCESTRING(SNoMyDigitalID, "Internal Error: My Digital ID not given.");
ZEL_RESOURCESTRING(SAcceptInvitation, "Do you want to accept an invitation to use Sealpost?");
ZEL_RESOURCESTRING(SNoInvitedEmail, "Internal Error: The invitation names no invited address.");
ZEL_RESOURCESTRING(SAlreadyHaveUpdate, "You already have the updated Digital ID for: %s");
ZEL_RESOURCESTRING(SAlreadyHaveUpdateInvited, "You already have the updated Digital ID for: %s\r\n\r\nNOTE:  "
                                              "This came in response to an invitation sent to:\r\n  %s");
ZEL_RESOURCESTRING(SInResponseToInvitation, "NOTE:  This is in response to an invitation.");
ZEL_RESOURCESTRING(SInResponseToOtherAddress, "CAUTION:  This is in response to an invitation sent to:\r\n ");
ZEL_RESOURCESTRING(SAcceptNewDigitalID, "Do you want to accept a new Digital ID?");
ZEL_RESOURCESTRING(SUpdateContactRecords,
                   "Please update your contact mangement records to indicate the change of email address "
                   "from:\r\n  %s\r\n\r\nto:\r\n  %s");

ZEL_RESOURCESTRING(SMoveCachedFiles, "Do you want the files waiting for %s to be sent to %s from now on?");
ZEL_RESOURCESTRING(
    SNeverTrustedNoTransfer,
    "The files waiting for %s were not moved to %s: that Digital ID is marked \"Never trust\".");

} // namespace

// An invitation: the inviter enters the address book, and the user chooses (or obtains) his
// own Digital ID to answer with.
void AcceptInvitation(const TSealpostSigner& signer, const QString& signerEmail,
                      const QString& invitedEmail) {
    ShowSignerWarning(SAcceptInvitation.Text(), &signer, QString(), true);
    AddCertificateToStore(StoreAddressBook, signer.Certificate);
    ZelAssert(!invitedEmail.isEmpty(), SNoInvitedEmail.Text());
    TChooseMyDigitalIDRequest request(invitedEmail, signerEmail);
    SealpostAsk(request);
}

// An updated Digital ID (perhaps answering an invitation): it enters the address book unless
// it is there already, and what was cached for the invited address moves to the signer's.
void AcceptUpdatedDigitalID(const TSealpostSigner& signer, const QString& signerEmail,
                            const QString& invitedEmail) {
    const bool otherAddress =
        !invitedEmail.isEmpty() && invitedEmail.compare(signerEmail, Qt::CaseInsensitive) != 0;
    TCapiCertificatePtr known;
    FindCertificate(StoreAddressBook, signer.Certificate->Thumbprint(), known);
    const QString caution = SInResponseToOtherAddress.Text() + invitedEmail;
    if (known) {
        const QString name = CertSubjectEmailName(signer.Certificate, false);
        ShowNotice(otherAddress ? Format(SAlreadyHaveUpdateInvited, {name, invitedEmail})
                                : Format(SAlreadyHaveUpdate, {name}));
        // The invited address comes from the container alone: before its files move, the
        // sender is checked and confirmed as a new Digital ID would be.
        if (otherAddress)
            ShowSignerWarning(Format(SMoveCachedFiles, {invitedEmail, signerEmail}), &signer, caution, true);
    } else {
        QString note;
        if (otherAddress)
            note = caution;
        else if (!invitedEmail.isEmpty())
            note = SInResponseToInvitation.Text();
        ShowSignerWarning(SAcceptNewDigitalID.Text(), &signer, note, true);
        AddCertificateToStore(StoreAddressBook, signer.Certificate);
    }
    if (otherAddress) {
        // Files meant for one address never go to a Digital ID the user marked "Never trust".
        if (ThumbprintInStore(StoreDisallowed, signer.Certificate->Thumbprint()))
            throw EZelUserError(Format(SNeverTrustedNoTransfer, {invitedEmail, signerEmail}));
        ShowNotice(Format(SUpdateContactRecords, {invitedEmail, signerEmail}));
        TransferCacheFiles(invitedEmail, signerEmail);
    }
}

QString MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail) {
    Options()->EnsureMyDigitalID();
    const TZelTempFolderScope temp;
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ZelAssert(mine != nullptr, SNoMyDigitalID.Text());
    QString outFileName;
    EncryptFileForEmailRecipient(QString(), emailAddress, mine.get(), nullptr, temp.Folder, outFileName,
                                 invitedEmail);
    QByteArray bytes;
    FileToByteArray(outFileName, bytes);
    return Base64Encode(bytes);
}
