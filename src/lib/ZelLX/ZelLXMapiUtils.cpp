#include "ZelLXMapiUtils.h"

#include "ZelExceptions.h"
#include "ZelLXRegistry.h"
#include "ZelLXUtils.h"
#include "ZelShellOpen.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <QStringList>

#include <algorithm>

#include <utility>

ZEL_RESOURCESTRING(SAttachItYourself,
                   "Your mail program cannot be handed the attachment. Attach this file to the message "
                   "yourself before you send it:\r\n  %s\r\n\r\nIts folder is shown in the file manager.");
ZEL_RESOURCESTRING(SMailNotSent, "The message could not be sent.");
ZEL_RESOURCESTRING(SMapiCodeZero, "Internal Error: GetSendMailErrorMessage called for a successful result.");
ZEL_RESOURCESTRING(SMapiFailure, "One or more unspecified errors occurred. No message was sent.");
ZEL_RESOURCESTRING(SMapiLoginFailure,
                   "There was no default logon, and the user failed to log on successfully when "
                   "the logon dialog box was displayed. No message was sent.");
ZEL_RESOURCESTRING(SMapiInsufficientMemory, "There was insufficient memory to proceed. No message was sent.");
ZEL_RESOURCESTRING(SMapiTooManyFiles, "There were too many file attachments. No message was sent.");
ZEL_RESOURCESTRING(SMapiTooManyRecipients, "There were too many recipients. No message was sent.");
ZEL_RESOURCESTRING(SMapiAttachmentNotFound, "The specified attachment was not found. No message was sent.");
ZEL_RESOURCESTRING(SMapiAttachmentOpenFailure,
                   "The specified attachment could not be opened. No message was sent.");
ZEL_RESOURCESTRING(SMapiUnknownRecipient,
                   "A recipient did not appear in the address list. No message was sent.");
ZEL_RESOURCESTRING(SMapiBadRecipType,
                   "The type of a recipient was not MAPI_TO, MAPI_CC, or MAPI_BCC. No message was sent.");
ZEL_RESOURCESTRING(SMapiTextTooLarge, "The text in the message was too large. No message was sent.");
ZEL_RESOURCESTRING(SMapiAmbiguousRecipient, "A recipient matched more than one of the recipient descriptor "
                                            "structures and MAPI_DIALOG was not set. No message was sent.");
ZEL_RESOURCESTRING(SMapiInvalidRecips,
                   "One or more recipients were invalid or did not resolve to any address.");
ZEL_RESOURCESTRING(SMapiOtherError, "MAPISendMail resulted in an error (%d).");

// The path filled in is that of the attachment copy, the file the user is to pick up.
QString AttachItYourselfText(const QString& attachmentCopy) {
    return Format(SAttachItYourself, {attachmentCopy});
}

// Asking for the text of a success is a programming error and raises. The user's cancelling has no
// case of its own, so callers must deal with that code before they come here.
QString GetSendMailErrorMessage(unsigned code) {
    switch (code) {
    case ZEL_MAIL_SUCCESS:
        throw EZelInternalError(SMapiCodeZero.Text());
    case ZEL_MAIL_FAILURE:
        return SMapiFailure;
    case ZEL_MAIL_LOGIN_FAILURE:
        return SMapiLoginFailure;
    case ZEL_MAIL_INSUFFICIENT_MEMORY:
        return SMapiInsufficientMemory;
    case ZEL_MAIL_TOO_MANY_FILES:
        return SMapiTooManyFiles;
    case ZEL_MAIL_TOO_MANY_RECIPIENTS:
        return SMapiTooManyRecipients;
    case ZEL_MAIL_ATTACHMENT_NOT_FOUND:
        return SMapiAttachmentNotFound;
    case ZEL_MAIL_ATTACHMENT_OPEN_FAILURE:
        return SMapiAttachmentOpenFailure;
    case ZEL_MAIL_UNKNOWN_RECIPIENT:
        return SMapiUnknownRecipient;
    case ZEL_MAIL_BAD_RECIPTYPE:
        return SMapiBadRecipType;
    case ZEL_MAIL_TEXT_TOO_LARGE:
        return SMapiTextTooLarge;
    case ZEL_MAIL_AMBIGUOUS_RECIPIENT:
        return SMapiAmbiguousRecipient;
    case ZEL_MAIL_INVALID_RECIPS:
        return SMapiInvalidRecips;
    default:
        // A code without a text of its own is shown by number, so the user still has something to
        // report.
        return Format(SMapiOtherError, {code});
    }
}

TZelMailMessage BuildMailMessage(const QString& subject, const QString& body, const QString& fileName,
                                 const QString& senderName, const QString& senderAddress,
                                 const QString& recipientName, const QString& recipientAddresses) {
    TZelMailMessage message;
    message.Subject = subject;
    message.Body = body;
    message.AttachmentPath = fileName;
    // A sender without a name is shown by the address. A name without an address is dropped, and
    // the originator stays at its default.
    if (!senderAddress.isEmpty())
        message.Originator = {senderName.isEmpty() ? senderAddress : senderName, senderAddress};
    // An empty address string is no error here: the message simply has no recipients.
    if (!recipientAddresses.isEmpty()) {
        QStringList entries;
        BuildNormalizedEmailList(entries, recipientAddresses, QString(), true, true);
        // The first entry for an address wins, along with its display name. Entries that parse to
        // an empty address skip the comparison and are all kept.
        for (const QString& entry : entries) {
            TZelMailAddress recipient;
            ParseEmailAddress(entry, recipientName, recipient.Address, recipient.Name);
            // The list holds distinct entries; an address named twice with different display
            // names would still get the message twice.
            const bool seen =
                !recipient.Address.isEmpty() &&
                std::any_of(message.Recipients.cbegin(), message.Recipients.cend(),
                            [&](const TZelMailAddress& other) {
                                // Case is ignored, so two spellings of one address that differ
                                // only in capitals count as the same recipient.
                                return other.Address.compare(recipient.Address, Qt::CaseInsensitive) == 0;
                            });
            if (!seen)
                message.Recipients.append(recipient);
        }
    }
    return message;
}

const QString MailComposeCommandValue = QStringLiteral("ComposeCommand");
const QString MailSendmailCommandValue = QStringLiteral("SendmailCommand");
const QString MailThunderbirdProgramValue = QStringLiteral("ThunderbirdProgram");
const QString MailEvolutionProgramValue = QStringLiteral("EvolutionProgram");

// The value name fills the first %s and the key path the second; a translation has to keep that
// order.
ZEL_RESOURCESTRING(SMailSettingsWhere, "Tools, Mail Settings... (the value \"%s\" under %s)");

// With organization Org and application App the key is \Software\Org\App\Mail; with neither set it
// is \Software\Mail. A name containing a backslash is left out because it would add a key level.
// The names are read on each call, so they must be set before the first use and stay the same, or
// the settings are looked for elsewhere.
QString MailSettingsKey() {
    QString key = QStringLiteral("\\Software");
    for (const QString& part : {QCoreApplication::organizationName(), QCoreApplication::applicationName()})
        if (!part.isEmpty() && !part.contains(u'\\'))
            key += u'\\' + part;
    return key + QStringLiteral("\\Mail");
}

TZelMailSettings GetMailSettings() {
    TZelMailSettings settings;
    if (RegValueExists(HKEY_CURRENT_USER, MailSettingsKey(), MailComposeCommandValue))
        RegReadWideString(HKEY_CURRENT_USER, MailSettingsKey(), MailComposeCommandValue,
                          settings.ComposeCommand);
    QString sendmail;
    if (RegValueExists(HKEY_CURRENT_USER, MailSettingsKey(), MailSendmailCommandValue))
        RegReadWideString(HKEY_CURRENT_USER, MailSettingsKey(), MailSendmailCommandValue, sendmail);
    if (!sendmail.trimmed().isEmpty())
        settings.SendmailCommand = sendmail;
    // The programs looked for as the desktop's mail programs, where a setting names them.
    for (const auto& [value, program] :
         {std::pair{&MailThunderbirdProgramValue, &settings.ThunderbirdProgram},
          std::pair{&MailEvolutionProgramValue, &settings.EvolutionProgram}}) {
        QString named;
        if (RegValueExists(HKEY_CURRENT_USER, MailSettingsKey(), *value))
            RegReadWideString(HKEY_CURRENT_USER, MailSettingsKey(), *value, named);
        if (!named.trimmed().isEmpty())
            *program = named.trimmed();
    }
    settings.WhereToSet =
        Format(SMailSettingsWhere,
               {MailSendmailCommandValue, QStringLiteral("HKEY_CURRENT_USER") + MailSettingsKey()});
    return settings;
}

// Both values are written on every call, even when empty. An empty sendmail command is thus the
// way back to the default, since GetMailSettings passes over a blank one.
void SetMailSettings(const QString& composeCommand, const QString& sendmailCommand) {
    TZelRegistryLX registry(regAccessAll);
    registry.SetRootKey(HKEY_CURRENT_USER);
    // The values go into the key that is open, so this has to come before the two writes.
    registry.OpenKeyLX(MailSettingsKey(), true);
    registry.WriteWideString(MailComposeCommandValue, composeCommand);
    registry.WriteWideString(MailSendmailCommandValue, sendmailCommand);
}

void SendMailMAPI(const QString& subject, const QString& body, const QString& fileName,
                  const QString& senderName, const QString& senderAddress, const QString& recipientName,
                  const QString& recipientAddresses, bool sendImmediately) {
    // The settings are read afresh for each mail, so a change made in between applies to the next
    // one.
    SendMailMAPI(subject, body, fileName, senderName, senderAddress, recipientName, recipientAddresses,
                 sendImmediately, GetMailSettings());
}

void SendMailMAPI(const QString& subject, const QString& body, const QString& fileName,
                  const QString& senderName, const QString& senderAddress, const QString& recipientName,
                  const QString& recipientAddresses, bool sendImmediately, const TZelMailSettings& settings) {
    // Failure and cancelling leave this call by exception, so the folder below is opened only
    // after a successful handoff. It is the folder of the copy, not of the caller's file.
    const TZelMailHandoff handoff =
        SendMailMAPIHandoff(subject, body, fileName, senderName, senderAddress, recipientName,
                            recipientAddresses, sendImmediately, settings);
    // The file manager shows the file the user has to attach.
    if (handoff.AttachmentLeftToUser)
        ZelShellExecute(QStringLiteral("open"), QFileInfo(handoff.AttachmentCopy).absolutePath(), QString(),
                        QString());
}

TZelMailHandoff SendMailMAPIHandoff(const QString& subject, const QString& body, const QString& fileName,
                                    const QString& senderName, const QString& senderAddress,
                                    const QString& recipientName, const QString& recipientAddresses,
                                    bool sendImmediately, const TZelMailSettings& settings) {
    const TZelMailMessage message = BuildMailMessage(subject, body, fileName, senderName, senderAddress,
                                                     recipientName, recipientAddresses);
    const TZelMailResult result = ZelHandOffMail(message, sendImmediately, settings);
    if (result.Code == ZEL_MAIL_SUCCESS)
        return TZelMailHandoff{!sendImmediately, result.AttachmentLeftToUser, result.AttachmentCopy};
    if (result.Code == ZEL_MAIL_USER_ABORT)
        Abort();
    // A sendmail program that failed is named with what it said; only the table's own texts
    // that say more than "it failed" come first.
    QString text = result.SendmailFailed && result.Code == ZEL_MAIL_FAILURE
                       ? SMailNotSent.Text()
                       : GetSendMailErrorMessage(result.Code);
    if (!result.Detail.isEmpty())
        text += QStringLiteral("\n\n") + result.Detail;
    throw EZelGeneralError(text);
}
