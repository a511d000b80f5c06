#pragma once

#include <QList>
#include <QString>

// Hand-off of one message to the user's mail program: either its compose window with the
// message ready to edit and send, or sent at once through the system's sendmail interface.
// Failures are reported as the result codes of the mail-program interface the callers know,
// so that their error texts apply.

// Result codes.
enum : unsigned {
    ZEL_MAIL_SUCCESS = 0,
    ZEL_MAIL_USER_ABORT = 1,
    ZEL_MAIL_FAILURE = 2,
    ZEL_MAIL_LOGIN_FAILURE = 3,
    ZEL_MAIL_INSUFFICIENT_MEMORY = 5,
    ZEL_MAIL_TOO_MANY_FILES = 9,
    ZEL_MAIL_TOO_MANY_RECIPIENTS = 10,
    ZEL_MAIL_ATTACHMENT_NOT_FOUND = 11,
    ZEL_MAIL_ATTACHMENT_OPEN_FAILURE = 12,
    ZEL_MAIL_UNKNOWN_RECIPIENT = 14,
    ZEL_MAIL_BAD_RECIPTYPE = 15,
    ZEL_MAIL_TEXT_TOO_LARGE = 18,
    ZEL_MAIL_AMBIGUOUS_RECIPIENT = 21,
    ZEL_MAIL_INVALID_RECIPS = 25,
};

struct TZelMailAddress {
    QString Name;    // display name, may be empty
    QString Address; // bare address; empty for a recipient known by name only
};

struct TZelMailMessage {
    QString Subject;            // empty: no subject
    QString Body;               // plain text; empty: no body text
    TZelMailAddress Originator; // empty address: the mail program or system chooses the sender
    QList<TZelMailAddress> Recipients;
    QString AttachmentPath; // empty: no attachment
};

// Where and how messages are handed off. Every field has a sensible default; the program fills
// them from its settings.
struct TZelMailSettings {
    // Reads a complete message on standard input and sends it to the recipients of its headers;
    // split like ComposeCommand. A program without a folder is looked for in PATH, then in /usr/sbin and
    // /usr/lib.
    QString SendmailCommand = QStringLiteral("sendmail -t -oi");
    // A mail program to use in place of the detected one: the program and its arguments, split
    // at blanks (double quotes group words, three double quotes stand for one; nothing is
    // expanded). In each argument
    // {to} (addresses separated by commas), {subject}, {body}, {attachment} (the file),
    // {attachment-url} (the file as a file: URL) and {mailto} (a mailto: URL holding recipients,
    // subject, body and the attachment as "attach") are replaced; an argument that comes out
    // empty is left out.
    QString ComposeCommand;
    QString ThunderbirdProgram = QStringLiteral("thunderbird");
    QString EvolutionProgram = QStringLiteral("evolution");
    QString XdgEmailProgram = QStringLiteral("xdg-email");
    // Tells the desktop's default mail program (its .desktop file name).
    QString XdgMimeProgram = QStringLiteral("xdg-mime");
    // Copies of attachments for the mail program wait here; empty: DefaultMailHandoffDir().
    QString HandoffDir;
    // Copies older than this are removed when the next message is handed off.
    int HandoffKeepDays = 7;
    // How long a started mail program is watched for an early failure before it is left running.
    int ComposeWaitMs = 3000;
    // How long the sendmail program may take.
    int SendmailTimeoutMs = 300000;
    // Where the user changes these settings, named in the error for a missing program.
    QString WhereToSet;
};

// $XDG_CACHE_HOME (else ~/.cache) + "/<organization>/<application>/MailHandoff", with the names
// the program gave QCoreApplication.
QString DefaultMailHandoffDir();

struct TZelMailResult {
    unsigned Code = ZEL_MAIL_SUCCESS;
    QString Detail; // what went wrong, for the user; empty on success
    // The sendmail program was not there, could not be run or did not take the message:
    // Detail names the command, its exit status and the first lines it wrote, and says all
    // there is to say.
    bool SendmailFailed = false;
    // The compose window opened, but the program it was handed to cannot take the attachment:
    // the user must attach AttachmentCopy himself.
    bool AttachmentLeftToUser = false;
    // The copy of the attachment the mail program reads (compose window only; it outlives the
    // caller's file).
    QString AttachmentCopy;
};

// Hands the message off. With sendImmediately the message is sent through the sendmail
// command and only its acceptance is success; otherwise the mail program's compose window
// opens with the message (the call returns once the program has taken it). A compose window
// gives no answer when it closes: success then says only that the message is in the user's
// hands, never that it was sent.
TZelMailResult ZelHandOffMail(const TZelMailMessage& message, bool sendImmediately,
                              const TZelMailSettings& settings);

// Sends a complete message read from a file (its headers and body, LF line ends) through the
// sendmail command, which takes the recipients from its headers (-t). The file is fed in pieces,
// so its size does not matter. Failures as ZelHandOffMail reports them when sending at once.
TZelMailResult ZelSendMessageFile(const QString& messageFile, const TZelMailSettings& settings);

// The full path of the program of the sendmail command, looked for as sending at once looks
// for it (PATH, then /usr/sbin and /usr/lib); empty when there is none. Without it, messages
// can only go through the compose window.
QString ZelFindSendmailProgram(const TZelMailSettings& settings);

// The mail program a compose window would open with these settings.
struct TZelComposeProgram {
    QString Name;    // "Thunderbird", "Evolution", "xdg-email" or the command's program; empty: none
    QString Program; // its full path
    // Whether it is handed the attachment (xdg-email only for Thunderbird, a command of the
    // user's only when it names the attachment).
    bool TakesAttachment = false;
};
TZelComposeProgram ZelFindComposeProgram(const TZelMailSettings& settings);

// Whether an address can be written into a message header and a command line as it is: a
// local part and a domain of printable characters without blanks, quotes, brackets, commas,
// semicolons or backslashes, not beginning with "-".
bool ZelIsPlainMailAddress(const QString& address);
