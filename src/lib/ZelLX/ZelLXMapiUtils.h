#pragma once

#include "ZelMailHandoff.h"

#include <QString>

// Hands a message with an optional attachment to the user's mail program. Without
// sendImmediately the mail program's compose window opens with the message, for the user to
// edit, address and send; with it the message is sent at once. Every argument may be empty:
// no subject, no body text, no attachment, no named sender, no recipients (the user fills them
// in). The recipient text may hold several addresses, with or without display names; an entry
// without a name of its own is named recipientName. Returns when the mail program has taken
// the message; a cancelled hand-off ends in the silent abort, a failure in EZelGeneralError
// with the text of GetSendMailErrorMessage (and what went wrong, on a second paragraph); a
// sendmail program that failed without a more telling code begins with "The message could not
// be sent." in its place.
// All texts are Unicode throughout. Where the mail program cannot take the attachment, the
// folder holding it is opened in the file manager for the user to attach it.
void SendMailMAPI(const QString& subject, const QString& body, const QString& fileName,
                  const QString& senderName, const QString& senderAddress, const QString& recipientName,
                  const QString& recipientAddresses, bool sendImmediately);
void SendMailMAPI(const QString& subject, const QString& body, const QString& fileName,
                  const QString& senderName, const QString& senderAddress, const QString& recipientName,
                  const QString& recipientAddresses, bool sendImmediately, const TZelMailSettings& settings);

// What became of a hand-off that returned normally.
struct TZelMailHandoff {
    // The compose window opened: the user may still send or discard the message, and the
    // mail program never says which.
    bool ComposeWindow = false;
    // The mail program could not be handed the attachment: the user attaches AttachmentCopy.
    bool AttachmentLeftToUser = false;
    QString AttachmentCopy;
};

// SendMailMAPI that tells what became of the message. Where the attachment is left to the
// user, nothing is shown: the caller says so.
TZelMailHandoff SendMailMAPIHandoff(const QString& subject, const QString& body, const QString& fileName,
                                    const QString& senderName, const QString& senderAddress,
                                    const QString& recipientName, const QString& recipientAddresses,
                                    bool sendImmediately, const TZelMailSettings& settings);

// What to tell the user when the attachment was left to him (AttachmentLeftToUser): the file to
// attach, shown in the file manager.
QString AttachItYourselfText(const QString& attachmentCopy);

// The text for a mail hand-off result code other than 0.
QString GetSendMailErrorMessage(unsigned code);

// The message SendMailMAPI hands off, with the recipients split and parsed.
TZelMailMessage BuildMailMessage(const QString& subject, const QString& body, const QString& fileName,
                                 const QString& senderName, const QString& senderAddress,
                                 const QString& recipientName, const QString& recipientAddresses);

// The mail settings SendMailMAPI uses when it is given none: the program's own, read anew
// from the current user's registry under Software\<organization>\<application>\Mail (the
// names the program gave QCoreApplication); a missing value keeps its default.
TZelMailSettings GetMailSettings();
// Writes the user's choices: the command of the mail program (empty: the one detected) and
// the sendmail command (empty: the default).
void SetMailSettings(const QString& composeCommand, const QString& sendmailCommand);
// The registry key of the mail settings, absolute, and its values: the two the user chooses,
// and the programs looked for as Thunderbird and Evolution (absent: by those names in PATH).
QString MailSettingsKey();
extern const QString MailComposeCommandValue;     // "ComposeCommand"
extern const QString MailSendmailCommandValue;    // "SendmailCommand"
extern const QString MailThunderbirdProgramValue; // "ThunderbirdProgram"
extern const QString MailEvolutionProgramValue;   // "EvolutionProgram"
