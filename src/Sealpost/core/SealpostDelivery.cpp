#include "SealpostDelivery.h"

#include "SealpostCache.h"
#include "SealpostContainerOpen.h"
#include "SealpostDirectoryOffer.h"
#include "SealpostOptions.h"
#include "SealpostParts.h"
#include "SealpostRequests.h"
#include "SealpostShare.h"
#include "SealpostSmimeOpen.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormat.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelResStrings.h"
#include "ZelShellFiles.h"

#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

ZEL_RESOURCESTRING(SFilesWaitForTrust,
                   "The Digital ID of %s is in your address book now, but it is not trusted, so the %d "
                   "file(s) waiting for this address stay waiting. To send them, mark this Digital ID "
                   "\"Always trust\" (Edit > Properties), then choose Tools > Unsent files.");
ZEL_RESOURCESTRING(SPartsMissingBeside,
                   "%s is one part of a larger encrypted file, but only %d of its %d parts are in its "
                   "folder. Choose the folder that holds the other parts.");

QString NamePart(const QString& fileName) {
    return fileName.mid(fileName.lastIndexOf(u'/') + 1);
}

} // namespace

bool EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body, const TLargeFileOverrides& largeFiles,
                                        const std::optional<TMailFormat>& format) {
    // A file (not one's own Digital ID) for an address the address book has no Digital ID for:
    // the directory may hold one.
    if (!fileName.isEmpty())
        OfferDirectoryDigitalID(emailAddress, TDirectoryOfferRoad::Sending);
    TSealpostSending sending(fileName, emailAddress, sendImmediately, invitedEmail, subject, body, largeFiles,
                             format);
    sending.Finish();
    if (showUnsentFiles && sending.ToDigitalID() && NumberOfCachedFiles(emailAddress) > 0)
        OfferUnsentFiles(emailAddress, sendImmediately);
    return sending.ToDigitalID();
}

void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent) {
    for (const QString& address : ParseRecipientText(recipientText)) {
        const bool hadDigitalID = EncryptFileAndSendToEmailRecipient(
            fileName, address, sendImmediately, showUnsentFiles, QString(), QString(), QString());
        if (sent)
            sent(address, hadDigitalID);
    }
}

TRecipientOutcome SendFileToRecipient(const QString& fileName, const QString& emailAddress,
                                      bool sendImmediately, bool showUnsentFiles,
                                      const TLargeFileOverrides& largeFiles,
                                      const std::optional<TMailFormat>& format) {
    TRecipientOutcome outcome;
    outcome.Address = emailAddress;
    bool hadDigitalID = false;
    QStringList cachedBefore;
    try {
        hadDigitalID = GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook) != nullptr;
        if (!hadDigitalID)
            cachedBefore = GetCachedFileList(emailAddress);
        // The directory may have given the address a Digital ID on the way.
        const bool toDigitalID =
            EncryptFileAndSendToEmailRecipient(fileName, emailAddress, sendImmediately, showUnsentFiles,
                                               QString(), QString(), QString(), largeFiles, format);
        outcome.Result = toDigitalID ? TRecipientResult::Sent : TRecipientResult::Invited;
    } catch (const ESealpostDeclined& declined) {
        outcome.Result = TRecipientResult::Refused;
        outcome.Refusal = declined.Reason();
    } catch (const EAbort&) {
        outcome.Result = TRecipientResult::Refused;
    } catch (const Exception& e) {
        outcome.Result = TRecipientResult::Failed;
        outcome.Error = e.Message();
    } catch (const std::exception& e) {
        outcome.Result = TRecipientResult::Failed;
        outcome.Error = QString::fromLocal8Bit(e.what());
    }
    // The copy cached for an address without a Digital ID stays when its invitation failed.
    if (!hadDigitalID && outcome.Result != TRecipientResult::Invited) {
        try {
            for (const QString& file : GetCachedFileList(emailAddress))
                if (!cachedBefore.contains(file))
                    outcome.CachedFile = file;
        } catch (const std::exception&) {
        }
    }
    return outcome;
}

namespace {

// The lock that serialises the delivery of one address's cached files between program
// instances, so that no file is mailed twice.
QString DeliveryLockName(const QString& emailAddress) {
    return Options()->GetCacheFolder(emailAddress) + QStringLiteral(".delivery.lock");
}

// Sends one cached file unless `passOverGone` and another instance sent it meanwhile. The message
// is made and handed over under the address's delivery lock; the user's answer whether it went
// out is asked after the lock, the notice and the wait cursor are gone, with the file claimed.
bool SendCachedFileOnce(const QString& emailAddress, const QString& fileName, bool sendImmediately,
                        bool passOverGone, const TLargeFileOverrides& largeFiles) {
    std::unique_ptr<TSealpostSending> sending;
    QString cached;
    QString claim;
    {
        const TZelFileLock lock(DeliveryLockName(emailAddress));
        BringBackLeftClaims(Options()->GetCacheFolder(emailAddress));
        if (passOverGone && !QFileInfo::exists(Options()->GetCacheFolder(emailAddress) + NamePart(fileName)))
            return false;
        cached = CheckCachedFileName(emailAddress, fileName);
        {
            const TZelTempFolderScope temp;
            QString extracted;
            ExtractFileFromSealpostFile(cached, QString(), true, temp.Folder, extracted);
            sending = std::make_unique<TSealpostSending>(extracted, emailAddress, sendImmediately, QString(),
                                                         QString(), QString(), largeFiles);
        }
        claim = ClaimCachedFile(cached);
    }
    try {
        sending->Finish();
    } catch (...) {
        const TZelFileLock lock(DeliveryLockName(emailAddress));
        UnclaimCachedFile(claim, cached);
        throw;
    }
    ForceDeleteFile(claim);
    return true;
}

} // namespace

void SendCachedFile(const QString& emailAddress, const QString& fileName, bool sendImmediately,
                    const TLargeFileOverrides& largeFiles) {
    SendCachedFileOnce(emailAddress, fileName, sendImmediately, false, largeFiles);
}

int SendCachedFiles(const QString& emailAddress, const QStringList& fileNames, bool sendImmediately,
                    const TLargeFileOverrides& largeFiles) {
    int sent = 0;
    // Another instance may have sent a file while this one waited for the lock.
    for (const QString& fileName : fileNames)
        sent += SendCachedFileOnce(emailAddress, fileName, sendImmediately, true, largeFiles) ? 1 : 0;
    return sent;
}

void OfferUnsentFiles(const QString& emailAddress, bool sendImmediately) {
    if (sendImmediately) {
        SendCachedFiles(emailAddress, GetCachedFilesOldestFirst(emailAddress), true);
        return;
    }
    TUnsentFilesRequest request(emailAddress);
    SealpostAsk(request);
}

void OfferFilesToArrivedDigitalID(const QString& emailAddress) {
    // The waiting files can go only to a Digital ID the user trusts: offered to one that is not
    // trusted (accepted this once), each would be cached again behind another invitation.
    const int waiting = NumberOfCachedFiles(emailAddress);
    if (waiting == 0)
        return;
    if (GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook))
        OfferUnsentFiles(emailAddress, false);
    else
        ShowNotice(Format(SFilesWaitForTrust, {emailAddress, waiting}));
}

namespace {

// The parts of the container `part` belongs to: those beside it, and when some are missing,
// those in the folder the user points to as well.
QStringList GatherContainerParts(const QString& part) {
    const QStringList beside = FindContainerParts(part);
    const TPartsFound found = CountContainerParts(beside);
    if (found.Complete())
        return beside;
    TPartsFolderRequest request(Format(SPartsMissingBeside, {NamePart(part), found.Found, found.Count}),
                                part);
    SealpostAsk(request);
    if (request.Folder.isEmpty())
        Abort();
    // What is still missing is named when the parts are joined.
    return FindContainerParts(part, {request.Folder});
}

} // namespace

void OpenLinkedSealpostFile(const TSealpostLink& link) {
    const TZelTempFolderScope fetched;
    OpenSealpostFile(FetchLinkedContainer(link, fetched.Folder));
}

bool IsOpenableSealpostFile(const QString& fileName) {
    return fileName.endsWith(QStringLiteral(".sealpost"), Qt::CaseInsensitive) || IsContainerPart(fileName) ||
           IsLinkFile(fileName) || IsSmimeFile(fileName);
}

void OpenSmimeMessage(const QString& fileName) {
    TSealpostSmimeOpenOptions options;
    options.ExpectEncryption = true;
    const TSealpostSmimeOpenResult opened = OpenSmimeFile(fileName, options);
    TSmimeMessageRequest request(fileName);
    request.From = opened.FromAddress;
    request.Subject = opened.Subject;
    request.Signer = opened.SignerEmail;
    request.Encrypted = opened.Encrypted;
    request.Signed = opened.Signed;
    for (const TSealpostSmimeText& text : opened.Texts)
        request.Texts << text.Text;
    for (const TSealpostSmimeAttachment& attachment : opened.Attachments)
        request.Attachments << attachment.FileName;
    SealpostAsk(request);
}

void OpenSealpostFile(const QString& fileName) {
    if (IsSmimeFile(fileName)) {
        OpenSmimeMessage(fileName);
        return;
    }
    // A link to a container on a file share: the container is downloaded and checked first.
    if (IsLinkFile(fileName)) {
        OpenLinkedSealpostFile(ReadLinkFile(fileName));
        return;
    }
    // A part is joined with its other parts in a private folder first; that container opens as
    // any other.
    std::optional<TZelTempFolderScope> scratch;
    QString container = fileName;
    if (IsContainerPart(fileName)) {
        scratch.emplace();
        container = JoinContainerParts(GatherContainerParts(fileName), scratch->Folder);
    }
    CheckIsContainerFile(container);
    const TSealpostOpenResult opened = InternalOpenSealpostFile(container, {});
    if (!opened.DigitalIDArrivedFor.isEmpty())
        OfferFilesToArrivedDigitalID(opened.DigitalIDArrivedFor);
}
