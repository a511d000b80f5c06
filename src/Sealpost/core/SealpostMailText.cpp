/*
 * Composes the mail that carries an encrypted file or an invitation, hands it to the mail program
 * and then settles with the user what that program left open. Composing only builds text; the
 * hand-off returns its leftovers as data, and the confirming step turns them into notices and a
 * question. The two steps are separate so that a caller can hand off several parts, release what
 * it holds and confirm them together. A normal return from confirming means that the mails count
 * as sent.
 */
#include "SealpostMailText.h"

#include "SealpostRequests.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXRegistry.h"
#include "ZelLXUtils.h"
#include "ZelShellOpen.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

ZEL_RESOURCESTRING(SEncryptedFileFrom, "Encrypted file from: ");
ZEL_RESOURCESTRING(SAttachedIsTheFile, "Attached is the file: ");
ZEL_RESOURCESTRING(SToOpenYourFile, "To open your attached file, you will need Sealpost.");
ZEL_RESOURCESTRING(SToLearnMore, "To learn more about Sealpost, visit:");
ZEL_RESOURCESTRING(SYourDigitalIDWillExpire, "Your Digital ID will expire on ");
ZEL_RESOURCESTRING(SToAcquireNewDigitalID, "To learn more about how to acquire a new Digital ID, visit:");
ZEL_RESOURCESTRING(SInviteSenderAt, "The sender at: ");
ZEL_RESOURCESTRING(SInviteLine3, "is inviting you to use Sealpost to receive future email");
ZEL_RESOURCESTRING(SInviteLine4, "attachments.  Sealpost will help to ensure that these");
ZEL_RESOURCESTRING(SInviteLine5, "attached files are kept secure and private.");
ZEL_RESOURCESTRING(SInviteLine7, "To get started, you first need to install Sealpost.");
ZEL_RESOURCESTRING(SInviteLine8, "Sealpost is included with Mireda (1.6 r68 or newer)");
ZEL_RESOURCESTRING(SInviteLine9, "which is freely available at:");
ZEL_RESOURCESTRING(SInviteLine12, "Once Sealpost is installed, just open the attached");
ZEL_RESOURCESTRING(SInviteLine13, "invitation and follow the on screen instructions.");
ZEL_RESOURCESTRING(SWasTheMessageSent, "Was the message to %s sent?");
ZEL_RESOURCESTRING(SWereTheMessagesSent, "Were all %d messages to %s sent?");

namespace {

// Days before the expiry from which a recipient is warned.
constexpr int ExpiryWarningDays = 45;
const QString CrLf = QStringLiteral("\r\n");

QString Rule() {
    return QString(52, u'-');
}

// The last line gets its line break too, so blocks can be appended to one another without a
// separator.
QString Lines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + CrLf;
    return text;
}

} // namespace

const QString SealpostWebLinksKey = QStringLiteral("\\Software\\Halvane\\Sealpost");

TSealpostWebLinks GetSealpostWebLinks() {
    TSealpostWebLinks links;
    // `value` enters holding the built-in default and serves as the fallback of the read. A stored
    // value of blanks alone leaves it untouched, so a link never becomes empty this way.
    const auto read = [](const QString& name, QString& value) {
        QString stored;
        RegReadWideStringDef(HKEY_CURRENT_USER, SealpostWebLinksKey, name, stored, value);
        if (!stored.trimmed().isEmpty())
            value = stored.trimmed();
    };
    read(QStringLiteral("ProductInfoUrl"), links.ProductInfoUrl);
    read(QStringLiteral("MiredaDownloadUrl"), links.MiredaDownloadUrl);
    read(QStringLiteral("NewDigitalIDHelpUrl"), links.NewDigitalIDHelpUrl);
    read(QStringLiteral("HighEncryptionHelpUrl"), links.HighEncryptionHelpUrl);
    return links;
}

QString SealpostDigitalIDFooter(TDateTime recipientValidTo, TDateTime now, const TSealpostWebLinks& links) {
    QString footer;
    // A TDateTime counts days, with the time of day as its fraction, so the floor is today at
    // 00:00 and the warning does not depend on the hour of sending.
    const TDateTime today = std::floor(now);
    // With now at 45000.6, today is 45000 and the border 45045: an expiry at 45045.0 is warned
    // about, one at 45045.4 only from the next day on.
    if (today + ExpiryWarningDays >= recipientValidTo) {
        const QString date =
            QLocale::system().toString(DateTimeToQt(recipientValidTo).date(), QLocale::ShortFormat);
        footer += Lines({Rule(), SYourDigitalIDWillExpire.Text() + date + u'.', QString(),
                         SToAcquireNewDigitalID.Text(), links.NewDigitalIDHelpUrl, Rule()});
    }
    footer += Lines({Rule(), SToOpenYourFile, QString(), SToLearnMore, links.ProductInfoUrl, Rule()});
    return footer;
}

QString SealpostInvitationFooter(const QString& myAddress, const TSealpostWebLinks& links) {
    return Lines({Rule(), SInviteSenderAt.Text() + myAddress, SInviteLine3, SInviteLine4, SInviteLine5,
                  QString(), SInviteLine7, SInviteLine8, SInviteLine9, links.MiredaDownloadUrl, QString(),
                  SInviteLine12, SInviteLine13, QString(), SToLearnMore, links.ProductInfoUrl, Rule()});
}

// Links and time come in as arguments, so this overload reads neither the settings nor the clock;
// the shorter one supplies both.
TSealpostMail ComposeSealpostMail(const QString& subject, const QString& body, const QString& fileName,
                                  const QString& myAddress, const QString& recipientAddress,
                                  const std::optional<TDateTime>& recipientValidTo,
                                  const TSealpostWebLinks& links, TDateTime now) {
    TSealpostMail mail;
    mail.Subject = subject.isEmpty() ? SEncryptedFileFrom.Text() + myAddress : subject;
    // Only the bare file name is shown, so the sender's folders do not appear in the text. The
    // attachment below keeps the full path. A body of blanks counts as given.
    const QString text = body.isEmpty() ? SAttachedIsTheFile.Text() + QFileInfo(fileName).fileName() : body;
    // The presence of an expiry date alone decides between the footer for a Digital ID and the
    // invitation.
    const QString footer = recipientValidTo ? SealpostDigitalIDFooter(*recipientValidTo, now, links)
                                            : SealpostInvitationFooter(myAddress, links);
    mail.Body = text + CrLf + CrLf + CrLf + footer;
    mail.FileName = fileName;
    mail.SenderName = myAddress;
    mail.SenderAddress = myAddress;
    mail.RecipientName = recipientAddress;
    mail.RecipientAddresses = recipientAddress;
    return mail;
}

TSealpostMail ComposeSealpostMail(const QString& subject, const QString& body, const QString& fileName,
                                  const QString& myAddress, const QString& recipientAddress,
                                  const std::optional<TDateTime>& recipientValidTo) {
    return ComposeSealpostMail(subject, body, fileName, myAddress, recipientAddress, recipientValidTo,
                               GetSealpostWebLinks(), Now());
}

TSealpostMailHandedOff HandOffSealpostMail(const TSealpostMail& mail, bool sendImmediately) {
    const TZelMailHandoff handoff =
        SendMailMAPIHandoff(mail.Subject, mail.Body, mail.FileName, mail.SenderName, mail.SenderAddress,
                            mail.RecipientName, mail.RecipientAddresses, sendImmediately, GetMailSettings());
    TSealpostMailHandedOff handedOff;
    // The copy's path is taken over only when the user must attach it himself, because
    // ConfirmSealpostMails reads any non-empty path as such a task.
    if (handoff.AttachmentLeftToUser)
        handedOff.AttachmentLeftToUser = handoff.AttachmentCopy;
    handedOff.ComposeWindow = handoff.ComposeWindow;
    return handedOff;
}

void ConfirmSealpostMails(const QList<TSealpostMail>& mails, const QList<TSealpostMailHandedOff>& handedOff) {
    bool composeWindow = false;
    for (qsizetype i = 0; i < handedOff.size(); ++i) {
        const TSealpostMailHandedOff& one = handedOff[i];
        // Gathered before the `continue`, so a mail whose attachment went along still leads to the
        // question if it opened a compose window.
        composeWindow = composeWindow || one.ComposeWindow;
        if (one.AttachmentLeftToUser.isEmpty())
            continue;
        // Whether the file manager came up or not, the notice names the file.
        ZelShellExecute(QStringLiteral("open"), QFileInfo(one.AttachmentLeftToUser).absolutePath(), QString(),
                        QString());
        ShowNotice(AttachItYourselfText(one.AttachmentLeftToUser));
    }
    // Without a compose window there is nothing to ask, and the mails pass as sent. The empty test
    // also guards constFirst below.
    if (!composeWindow || mails.isEmpty())
        return;
    // The compose window says nothing when it closes: only the user knows whether the message
    // went out. Anything but Yes is his cancel, and nothing counts as sent.
    const QString recipients = mails.constFirst().RecipientAddresses;
    // One question covers all parts, and its recipient is taken from the first mail, so the list
    // must be for one recipient. Three parts give "Were all 3 messages to ... sent?".
    TMailSentRequest request(mails.size() == 1
                                 ? Format(SWasTheMessageSent, {recipients})
                                 : Format(SWereTheMessagesSent, {int(mails.size()), recipients}),
                             recipients);
    SealpostAsk(request);
    // Abort leaves by an exception, so whatever the caller does after a sent message is skipped.
    if (!request.Sent)
        Abort();
}

// Goes through the list form with one entry each, so a single mail follows the same rules as
// parts.
void ConfirmSealpostMail(const TSealpostMail& mail, const TSealpostMailHandedOff& handedOff) {
    ConfirmSealpostMails({mail}, {handedOff});
}

// The hand-off is evaluated as an argument and so is finished before any notice or question
// appears.
void SendSealpostMail(const TSealpostMail& mail, bool sendImmediately) {
    ConfirmSealpostMail(mail, HandOffSealpostMail(mail, sendImmediately));
}
