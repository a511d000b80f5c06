/*
 * Makes the mails that carry one file to one address, hands them off, and splits typed recipient
 * texts into addresses. The TSealpostSending constructor looks up the address's Digital ID, then
 * either hands over an S/MIME mail or encrypts a container and wraps it in one or more mails. What
 * it made stays in TState, from which Finish later confirms and logs the sending. The two parsers
 * at the end share no state with the sending.
 */
#include "SealpostRecipients.h"

#include "SealpostActivityLog.h"
#include "SealpostContainerWrite.h"
#include "SealpostLargeFiles.h"
#include "SealpostMailText.h"
#include "SealpostOptions.h"
#include "SealpostParts.h"
#include "SealpostRequests.h"
#include "SealpostShare.h"
#include "SealpostSmimeSending.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelMailHandoff.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

ZEL_RESOURCESTRING(SEmptyEmailAddress, "Internal Error: E-mail address not given.");
ZEL_RESOURCESTRING(SNoMyDigitalID, "Internal Error: My Digital ID not given.");
ZEL_RESOURCESTRING(SSent, "Sent");
ZEL_RESOURCESTRING(SSendingEmailTo, "Sending email to: ");
ZEL_RESOURCESTRING(SSavedForMailProgram, "Saved as S/MIME mail for the mail program: %s");
ZEL_RESOURCESTRING(SNoDigitalIDForSmime,
                   "%s has no Digital ID in your address book, so no S/MIME mail can be encrypted for this "
                   "address. Nothing was sent. Sent as a Sealpost file, it gets an invitation instead.");
ZEL_RESOURCESTRING(SNotAnEmailAddress, "\"%s\" holds no e-mail address. Nothing was sent.");
ZEL_RESOURCESTRING(SBadEmailAddress,
                   "\"%s\" is not an e-mail address that can be mailed to. Nothing was sent.");
ZEL_RESOURCESTRING(SNoEmailAddress, "No e-mail address was given. Nothing was sent.");
ZEL_RESOURCESTRING(SPartSubject, "(part %d of %d)");
ZEL_RESOURCESTRING(SPartNote,
                   "This is part %d of %d of the encrypted file %s (%s), which is too large for one "
                   "mail. Save the attached parts of all %d mails in one folder and open any of them "
                   "with Sealpost: it joins them and opens the file.");
ZEL_RESOURCESTRING(SLinkNote,
                   "The encrypted file %s (%s) is too large for mail, so it waits on a file share. Open "
                   "the attached link file with Sealpost, which downloads the file, checks it and opens "
                   "it. The link:");

const QString CrLf = QStringLiteral("\r\n");

QString NameOf(const QString& fileName) {
    return QFileInfo(fileName).fileName();
}

// The mails that carry a container's parts, one part each, numbered in subject and text.
QList<TSealpostMail> PartMails(const TSealpostMail& whole, const QStringList& parts, qint64 containerSize) {
    QList<TSealpostMail> mails;
    const int count = int(parts.size());
    for (int i = 0; i < count; ++i) {
        // Starting from a copy keeps whatever is not set below the same in each part's mail.
        TSealpostMail mail = whole;
        // Parts count from 1 for the reader: subject "Plan" with i = 1 and three parts becomes
        // "Plan (part 2 of 3)".
        mail.Subject += u' ' + Format(SPartSubject, {i + 1, count});
        // The name is taken from the whole container, because mail.FileName is about to name a
        // single part. The count goes in twice, as SPartNote mentions it again at its end.
        mail.Body =
            Format(SPartNote, {i + 1, count, NameOf(whole.FileName), SizeText(containerSize), count}) + CrLf +
            CrLf + whole.Body;
        mail.FileName = parts[i];
        mails << mail;
    }
    return mails;
}

// The mail that carries a link to the uploaded container, with the link file attached.
TSealpostMail LinkMail(const TSealpostMail& whole, const TSealpostLink& link, const QString& linkFile) {
    TSealpostMail mail = whole;
    QString lines = LinkText(link);
    // This expects bare line feeds from LinkText; a CR LF already there would turn into CR CR LF.
    lines.replace(u'\n', CrLf);
    mail.Body =
        Format(SLinkNote, {link.Container, SizeText(link.Size)}) + CrLf + CrLf + lines + CrLf + whole.Body;
    mail.FileName = linkFile;
    return mail;
}

// The mails that carry the container to the recipient: the container itself when one mail
// can, else its parts or a link to it on the file share, as the user chose.
QList<TSealpostMail> MailsFor(const TSealpostMail& whole, const TLargeFileOverrides& overrides,
                              const QString& tempFolder) {
    const qint64 size = QFileInfo(whole.FileName).size();
    const TLargeFileSettings settings = LargeFileSettingsWith(overrides);
    // An empty result means that the container goes out unchanged in one mail.
    const std::optional<TLargeFileWay> way = ChooseLargeFileWay(size, settings);
    if (!way)
        return {whole};
    if (*way == TLargeFileWay::Parts) {
        // The subfolder is appended without a separator, so tempFolder has to end in one.
        const QString folder = tempFolder + QStringLiteral("parts/");
        QDir().mkpath(folder);
        return PartMails(
            whole,
            SplitContainerIntoParts(whole.FileName, folder, AttachmentBytesForMail(settings.MailLimit)),
            size);
    }
    // The question may have led the user to set the share up just now.
    const TSealpostLink link = ShareContainer(whole.FileName, LargeFileSettingsWith(overrides));
    const QString folder = tempFolder + QStringLiteral("link/");
    QDir().mkpath(folder);
    // The link file is written after the upload, since its content comes from the link the upload
    // returned.
    return {LinkMail(whole, link, WriteLinkFile(link, folder))};
}

} // namespace

// What the constructor leaves for Finish and ToDigitalID. Either Smime is set, or Mails and
// HandedOff are filled, never both.
struct TSealpostSending::TState {
    QString EmailAddress;
    bool SendImmediately = false;
    // As a member, it lives as long as the sending, so the attached files are not tied to the
    // constructor's end while Finish still has questions to ask.
    TZelTempFolderScope Temp;
    // Null when the address has no Digital ID; the container road then makes an invitation.
    std::unique_ptr<TDigitalID> Recipient;
    QString OutFileName;
    QList<TSealpostMail> Mails;
    // One entry for each of Mails, in the same order.
    QList<TSealpostMailHandedOff> HandedOff;
    std::optional<TSmimeHandedOver> Smime;
};

// Does the whole first half. If a step raises, no object comes into being, so Finish cannot log a
// sending that did not happen, and TState is released with its temporary folder.
TSealpostSending::TSealpostSending(const QString& fileName, const QString& emailAddress, bool sendImmediately,
                                   const QString& invitedEmail, const QString& subject, const QString& body,
                                   const TLargeFileOverrides& largeFiles,
                                   const std::optional<TMailFormat>& format)
    : F(std::make_unique<TState>()) {
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    F->EmailAddress = emailAddress;
    F->SendImmediately = sendImmediately;
    // Has to come before My Digital ID's thumbprint is read further down.
    Options()->EnsureMyDigitalID();
    F->Recipient = GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    // If this call returns, the sending goes on with Recipient null.
    if (!F->Recipient)
        RefuseUnfitDigitalID(emailAddress);
    // A given format overrides the address's own setting. With no Digital ID, a mere setting of
    // S/MIME falls through to the container and invitation, while an explicit S/MIME format enters
    // the block and raises. An empty fileName skips it in each case.
    if (!fileName.isEmpty() && format.value_or(GetMailFormat(emailAddress)) == TMailFormat::Smime &&
        (F->Recipient || format)) {
        if (!F->Recipient)
            throw EZelUserError(Format(SNoDigitalIDForSmime, {emailAddress}));
        // No container is made on this road, so the log names the file itself.
        F->OutFileName = fileName;
        F->Smime = HandOverSmimeMail(fileName, emailAddress, subject, body, sendImmediately, largeFiles);
        return;
    }
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ZelAssert(mine != nullptr, SNoMyDigitalID.Text());
    // Recipient may be null here. The call fills OutFileName, which the mail and the log entry
    // then use.
    EncryptFileForEmailRecipient(fileName, emailAddress, mine.get(), F->Recipient.get(), F->Temp.Folder,
                                 F->OutFileName, invitedEmail);
    // The sender's address comes from My Digital ID, and an expiry date is passed only when the
    // recipient has a Digital ID.
    const TSealpostMail whole =
        ComposeSealpostMail(subject, body, F->OutFileName, mine->EmailAddress, emailAddress,
                            F->Recipient ? std::optional<TDateTime>(F->Recipient->ValidTo) : std::nullopt);
    F->Mails = MailsFor(whole, largeFiles, F->Temp.Folder);
    // The token needs a name: an unnamed result would be released at once and take the notice down
    // before the first hand-off.
    const auto notice = ShowBusy(SSendingEmailTo.Text() + emailAddress);
    for (const TSealpostMail& mail : std::as_const(F->Mails))
        F->HandedOff << HandOffSealpostMail(mail, sendImmediately);
}

// Defined here because unique_ptr needs the complete TState to delete it, and the header only
// declares it.
TSealpostSending::~TSealpostSending() = default;

void TSealpostSending::Finish() {
    if (F->Smime) {
        ConfirmSmimeHandedOver(*F->Smime);
        AddEmailLog(F->EmailAddress, F->OutFileName,
                    F->Smime->SentAtOnce ? SSent.Text()
                                         : Format(SSavedForMailProgram, {F->Smime->MessageFile}),
                    F->Recipient.get());
        return;
    }
    // Confirming comes before logging, so an exception raised here leaves no "Sent" entry.
    ConfirmSealpostMails(F->Mails, F->HandedOff);
    AddEmailLog(F->EmailAddress, F->OutFileName, SSent.Text(), F->Recipient.get());
}

bool TSealpostSending::ToDigitalID() const {
    // True for each S/MIME sending, as the constructor raises there without a Digital ID.
    return F->Recipient != nullptr;
}

QStringList SplitRecipientText(const QString& text) {
    // "a;b,c" is split at ";" into "a" and "b,c". ";a,b" begins with ";", so "," separates and
    // gives ";a" and "b".
    const QChar separator = text.contains(u';') && !text.startsWith(u';') ? u';' : u',';
    auto blank = [](QChar c) {
        return c.unicode() <= 0x20;
    };
    QStringList addresses;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && blank(text[i]))
        ++i;
    // A text of nothing but blanks gives an empty list, not one empty address.
    if (i >= n)
        return addresses;
    // Each round adds one address, possibly empty: "a,,b" gives "a", "" and "b", and "a," gives
    // "a" and "".
    for (;;) {
        while (i < n && blank(text[i]))
            ++i;
        const qsizetype start = i;
        // Separators and blanks between the quotes do not split, and the quotes stay in the
        // address. Without a closing quote the address takes the rest of the text.
        if (i < n && text[i] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            i = close < 0 ? n : close + 1;
        }
        // Also runs on after a closing quote, so "x;y"@example.org stays one address.
        while (i < n && text[i] != separator && !blank(text[i]))
            ++i;
        addresses << text.mid(start, i - start);
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        // When a blank alone ended the address, nothing is skipped: i already stands on the next
        // one.
        if (text[i] == separator)
            ++i; // an address follows, empty when nothing does
    }
    return addresses;
}

QStringList ParseRecipientText(const QString& text) {
    QStringList entries;
    BuildNormalizedEmailList(entries, text, QString(), true, true);
    QStringList addresses;
    QSet<QString> seen;
    for (const QString& entry : std::as_const(entries)) {
        QString address;
        QString name;
        ParseEmailAddress(entry, QString(), address, name);
        // With no address to show, the message can only quote the name that was read.
        if (address.isEmpty())
            throw EZelUserError(Format(SNotAnEmailAddress, {name}));
        if (!ZelIsPlainMailAddress(address))
            throw EZelUserError(Format(SBadEmailAddress, {address}));
        if (seen.contains(address.toLower()))
            continue;
        seen.insert(address.toLower());
        addresses << address;
    }
    // Reached with an empty list only when there were no entries, since each entry adds an
    // address, repeats one or raises.
    if (addresses.isEmpty())
        throw EZelUserError(SNoEmailAddress.Text());
    return addresses;
}
