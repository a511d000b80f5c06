#include "ZelMailHandoff.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelMailMime.h"
#include "ZelShellFiles.h"
#include "ZelStartedProgram.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <functional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

ZEL_RESOURCESTRING(SMailNoMailProgram,
                   "No mail program was found. Install a mail program, or name one in the settings.");
ZEL_RESOURCESTRING(SMailProgramNotFound, "The program \"%s\" was not found.");
ZEL_RESOURCESTRING(SMailSendmailNotFound,
                   "The sendmail program \"%s\" was not found. Install a sendmail program (msmtp, for "
                   "example), or set the sendmail command in the mail settings.");
ZEL_RESOURCESTRING(SMailWhereToSet, "Set it in: %s");
ZEL_RESOURCESTRING(SMailProgramNotStarted, "The program \"%s\" could not be started.");
ZEL_RESOURCESTRING(SMailProgramFailed, "The program \"%s\" ended with exit code %d.");
ZEL_RESOURCESTRING(SMailSendmailFailed, "The sendmail command \"%s\" ended with exit status %d.");
ZEL_RESOURCESTRING(SMailProgramCrashed, "The program \"%s\" ended abnormally.");
ZEL_RESOURCESTRING(SMailProgramTimedOut, "The program \"%s\" did not finish in time.");
ZEL_RESOURCESTRING(SMailEmptyCommand, "The setting for the mail program is empty.");
ZEL_RESOURCESTRING(SMailNoRecipients, "The message names no recipient.");
ZEL_RESOURCESTRING(SMailBadAddress, "\"%s\" is not a valid e-mail address.");
ZEL_RESOURCESTRING(SMailNameOnly, "The recipient \"%s\" has no e-mail address.");
ZEL_RESOURCESTRING(SMailAttachmentMissing, "The file \"%s\" does not exist.");
ZEL_RESOURCESTRING(SMailAttachmentUnreadable, "The file \"%s\" cannot be read.");
ZEL_RESOURCESTRING(SMailHandoffFailed, "The attachment could not be copied for the mail program: %s");
ZEL_RESOURCESTRING(SMailMessageUnreadable, "The message file \"%s\" cannot be read.");
ZEL_RESOURCESTRING(SMailTextTooLarge, "The text is too large to be handed to the mail program.");

namespace {

// The largest single argument the system passes to a program, with a margin.
constexpr qsizetype MaxArgumentBytes = 100000;
// A sendmail program's "addressee unknown" and msmtp's "recipient refused" exit codes.
constexpr int ExitDataError = 65;
constexpr int ExitNoUser = 67;

// AttachmentLeftToUser and AttachmentCopy keep their defaults, so those two fields carry
// information only in a successful result.
TZelMailResult Failure(unsigned code, const QString& detail) {
    TZelMailResult result;
    result.Code = code;
    result.Detail = detail;
    return result;
}

TZelMailResult SendmailFailure(unsigned code, const QString& detail) {
    TZelMailResult result = Failure(code, detail);
    result.SendmailFailed = true;
    return result;
}

// Where installed mail transfer agents put their sendmail, besides PATH.
QStringList SendmailDirs() {
    return {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/lib")};
}

// How much of a sendmail program's complaint a message shows.
constexpr int MaxSaidLines = 8;
constexpr qsizetype MaxSaidLineChars = 200;

// The first non-empty lines a program wrote, each cut to a sensible length, control
// characters left out; "..." stands for what was left out.
QString FirstLines(const QByteArray& output) {
    QStringList shown;
    for (QString line : QString::fromLocal8Bit(output).split(u'\n')) {
        line.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t'; });
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (shown.size() == MaxSaidLines) {
            shown << QStringLiteral("...");
            break;
        }
        shown << (line.size() > MaxSaidLineChars ? line.left(MaxSaidLineChars) + QStringLiteral("...")
                                                 : line);
    }
    return shown.join(u'\n');
}

// A command line as a message shows it: words holding blanks or quotes in double quotes.
QString ShownCommand(const QString& program, const QStringList& args) {
    QStringList words;
    for (const QString& word : QStringList{program} + args)
        words << (word.isEmpty() || word.contains(u' ') || word.contains(u'"') ? u'"' + word + u'"' : word);
    return words.join(u' ');
}

// The full path of a program: as given when it names a folder, else found in PATH (then in
// the extra folders). Empty when there is no such executable.
QString ResolveProgram(const QString& program, const QStringList& extraDirs = {}) {
    if (program.isEmpty())
        return {};
    // A slash turns the PATH search off, as in a shell. A relative name such as "bin/mailer" is
    // taken from the current directory and comes back absolute.
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    // With a folder list findExecutable searches only that list, with none it searches PATH. That
    // is why PATH needs a call of its own, and why an empty extraDirs must not reach the second
    // call: it would repeat the first.
    QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty() && !extraDirs.isEmpty())
        found = QStandardPaths::findExecutable(program, extraDirs);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Attachments

TZelMailResult CheckAttachment(const QString& path) {
    // QFileInfo follows symbolic links: a link to a file passes, a link whose target is gone
    // counts as missing.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return Failure(ZEL_MAIL_ATTACHMENT_NOT_FOUND, Format(SMailAttachmentMissing, {path}));
    // Opening the file is the test, since permission bits alone do not tell whether a read would
    // be allowed. The file closes again on return.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(ZEL_MAIL_ATTACHMENT_OPEN_FAILURE, Format(SMailAttachmentUnreadable, {path}));
    return {};
}

// The file is opened anew after the check, so it can still vanish in between; the second open
// reports that as an open failure. Use `bytes` only when the result is a success, because a read
// that breaks off leaves a partial content there.
TZelMailResult ReadAttachment(const QString& path, QByteArray& bytes) {
    TZelMailResult result = CheckAttachment(path);
    if (result.Code != ZEL_MAIL_SUCCESS)
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(ZEL_MAIL_ATTACHMENT_OPEN_FAILURE, Format(SMailAttachmentUnreadable, {path}));
    bytes = file.readAll();
    // readAll has no error result of its own: an empty array may mean an empty file or a failed
    // read. Only error() tells the two apart.
    if (file.error() != QFileDevice::NoError)
        return Failure(ZEL_MAIL_ATTACHMENT_OPEN_FAILURE, Format(SMailAttachmentUnreadable, {path}));
    return {};
}

// Removes the hand-off folders older than the days to keep. Copies still in use by a mail
// program are young; a folder that cannot be removed is left for the next time.
void PruneHandoffDir(const QString& dir, int keepDays) {
    // At least one day is kept. With 0 or a negative number the limit would be now or later, and
    // copies handed over a moment ago would be removed under a running mail program.
    const QDateTime limit = QDateTime::currentDateTime().addDays(-qMax(keepDays, 1));
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Links are passed over, so only real folders are removed. A folder's time changes when an
        // entry is added to it, so the age counts from the moment the copy was put there.
        if (entry.isSymLink() || entry.lastModified() >= limit)
            continue;
        try {
            RemoveTree(entry.absoluteFilePath());
        } catch (const Exception&) {
        }
    }
}

// Copies the attachment into a new folder of its own below the hand-off folder, where it
// outlives the caller's temporary files and this program run: the mail program reads it
// after the call has returned.
TZelMailResult MakeHandoffCopy(const QString& path, const TZelMailSettings& settings, QString& copy) {
    // Checked before any folder is made, so a missing attachment leaves nothing behind on disk.
    TZelMailResult result = CheckAttachment(path);
    if (result.Code != ZEL_MAIL_SUCCESS)
        return result;

    const QString dir = settings.HandoffDir.isEmpty() ? DefaultMailHandoffDir() : settings.HandoffDir;
    // mkpath leaves the mode to the umask, and the folder may exist already, so the mode is set
    // each time to keep other users out. A folder named in HandoffDir is treated the same way and
    // its old subfolders are pruned, so it must serve for these copies alone.
    if (!QDir().mkpath(dir) || ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        return Failure(ZEL_MAIL_FAILURE,
                       Format(SMailHandoffFailed, {QString::fromLocal8Bit(strerror(errno))}));
    PruneHandoffDir(dir, settings.HandoffKeepDays);

    // mkdtemp overwrites the six X in place with a unique name and creates the folder for the
    // owner only. With a folder for each copy, two attachments of the same name cannot collide and
    // both keep their file names.
    QByteArray folder = QFile::encodeName(dir) + "/XXXXXX";
    if (!mkdtemp(folder.data()))
        return Failure(ZEL_MAIL_FAILURE,
                       Format(SMailHandoffFailed, {QString::fromLocal8Bit(strerror(errno))}));
    // The folder goes again unless it ends up holding the whole copy.
    struct TFolderGuard {
        QString Folder;
        ~TFolderGuard() {
            if (Folder.isEmpty())
                return;
            // An exception that leaves a destructor ends the program, so a failed removal must
            // stop here.
            try {
                RemoveTree(Folder);
            } catch (const Exception&) {
                // Left for the next pruning.
            }
        }
    } guard{QFile::decodeName(folder)};

    QByteArray bytes;
    result = ReadAttachment(path, bytes);
    if (result.Code != ZEL_MAIL_SUCCESS)
        return result;
    // The original file name is kept because the mail program takes the attachment's name from the
    // path it is given.
    const QString target = guard.Folder + u'/' + QFileInfo(path).fileName();
    try {
        ZelCreateFileExclusive(target, bytes, 0600);
    } catch (const EOSError& error) {
        return Failure(ZEL_MAIL_FAILURE,
                       Format(SMailHandoffFailed, {QString::fromLocal8Bit(strerror(error.ErrorCode()))}));
    }
    // An empty name disarms the guard. This must come after the file is written: until then each
    // return has to take the folder away again.
    guard.Folder.clear();
    copy = target;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Recipients

// Checks the recipients; with `needAddresses` a recipient known by name only is an error,
// otherwise it is left out (the user addresses the message in the compose window).
TZelMailResult CheckRecipients(const TZelMailMessage& message, bool needAddresses, QStringList& addresses) {
    // Addresses keep their order and duplicates stay. After a failure the list may already hold
    // the recipients before the bad one, so it is of use only on success.
    for (const TZelMailAddress& recipient : message.Recipients) {
        if (recipient.Address.isEmpty()) {
            if (needAddresses)
                return Failure(ZEL_MAIL_UNKNOWN_RECIPIENT, Format(SMailNameOnly, {recipient.Name}));
            continue;
        }
        // The addresses later stand in command lines and comma-separated lists without further
        // checks, so one that holds a comma or begins with "-" has to be stopped here.
        if (!ZelIsPlainMailAddress(recipient.Address))
            return Failure(ZEL_MAIL_INVALID_RECIPS, Format(SMailBadAddress, {recipient.Address}));
        addresses.append(recipient.Address);
    }
    if (!message.Originator.Address.isEmpty() && !ZelIsPlainMailAddress(message.Originator.Address))
        return Failure(ZEL_MAIL_FAILURE, Format(SMailBadAddress, {message.Originator.Address}));
    // Without `needAddresses` an empty list is fine: the compose window then opens with no
    // recipient.
    if (needAddresses && addresses.isEmpty())
        return Failure(ZEL_MAIL_INVALID_RECIPS, SMailNoRecipients.Text());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Send at once

// Starts the sendmail command, lets `feed` write the message to its standard input, and reads
// how it ended.
TZelMailResult Sendmail(const TZelMailSettings& settings, const std::function<void(QProcess&)>& feed) {
    QStringList command = QProcess::splitCommand(settings.SendmailCommand);
    if (command.isEmpty())
        return Failure(ZEL_MAIL_FAILURE, SMailEmptyCommand.Text());
    const QString name = command.takeFirst();
    const QString program = ResolveProgram(name, SendmailDirs());
    if (program.isEmpty()) {
        QString detail = Format(SMailSendmailNotFound, {name});
        if (!settings.WhereToSet.isEmpty())
            detail += u' ' + Format(SMailWhereToSet, {settings.WhereToSet});
        return SendmailFailure(ZEL_MAIL_FAILURE, detail);
    }

    QProcess process;
    process.start(program, command);
    if (!process.waitForStarted(30000))
        return SendmailFailure(ZEL_MAIL_FAILURE, Format(SMailProgramNotStarted, {program}));
    // A program that stops reading early ends with its own complaint, read below.
    feed(process);
    process.closeWriteChannel();
    if (!process.waitForFinished(settings.SendmailTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return SendmailFailure(ZEL_MAIL_FAILURE, Format(SMailProgramTimedOut, {program}));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return SendmailFailure(ZEL_MAIL_FAILURE, Format(SMailProgramCrashed, {program}));
    const int exitCode = process.exitCode();
    if (exitCode == 0)
        return {};
    // What it said went to its error output; a program that writes its complaints to its
    // standard output is heard all the same.
    QString said = FirstLines(process.readAllStandardError());
    if (said.isEmpty())
        said = FirstLines(process.readAllStandardOutput());
    QString detail = Format(SMailSendmailFailed, {ShownCommand(program, command), exitCode});
    if (!said.isEmpty())
        detail += QStringLiteral("\n") + said;
    const unsigned code =
        exitCode == ExitDataError || exitCode == ExitNoUser ? ZEL_MAIL_INVALID_RECIPS : ZEL_MAIL_FAILURE;
    return SendmailFailure(code, detail);
}

TZelMailResult SendNow(const TZelMailMessage& message, const TZelMailSettings& settings) {
    QStringList addresses;
    TZelMailResult result = CheckRecipients(message, true, addresses);
    if (result.Code != ZEL_MAIL_SUCCESS)
        return result;

    QString attachmentName;
    QByteArray attachment;
    if (!message.AttachmentPath.isEmpty()) {
        result = ReadAttachment(message.AttachmentPath, attachment);
        if (result.Code != ZEL_MAIL_SUCCESS)
            return result;
        attachmentName = QFileInfo(message.AttachmentPath).fileName();
    }

    const QByteArray mime =
        ZelBuildMimeMessage(message, attachmentName, attachment, QDateTime::currentDateTime());
    return Sendmail(settings, [&mime](QProcess& process) { process.write(mime); });
}

// ---------------------------------------------------------------------------------------------
// Compose window

enum class TMailer { Unknown, Thunderbird, Evolution, Other };

// The desktop's default mail program, as its .desktop file name tells.
TMailer DefaultMailer(const TZelMailSettings& settings) {
    // Unknown covers a missing xdg-mime, a failed or late answer and an empty one; the callers
    // then try whichever known program is installed. Other means that there is a default which is
    // neither of the two, and leads the callers to xdg-email.
    const QString program = ResolveProgram(settings.XdgMimeProgram);
    if (program.isEmpty())
        return TMailer::Unknown;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("query"), QStringLiteral("default"),
                            QStringLiteral("x-scheme-handler/mailto")});
    // Each wait has its own limit, so the query can hold the caller for about ten seconds at
    // worst.
    if (!process.waitForStarted(5000) || !process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return TMailer::Unknown;
    }
    const QString desktop = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toLower();
    if (process.exitCode() != 0 || desktop.isEmpty())
        return TMailer::Unknown;
    // The text was lowered before, so "Thunderbird.desktop" matches too. Icedove is Debian's name
    // for Thunderbird and is treated as the same program.
    if (desktop.contains(QLatin1String("thunderbird")) || desktop.contains(QLatin1String("icedove")))
        return TMailer::Thunderbird;
    if (desktop.contains(QLatin1String("evolution")))
        return TMailer::Evolution;
    return TMailer::Other;
}

// Encodes the UTF-8 bytes and leaves only unreserved characters, so "a & b" becomes "a%20%26%20b"
// and no "&" or "," in a text can end its field. The result is pure ASCII, which makes fromLatin1
// exact.
QString Encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A file: URL with every character outside the unreserved ones and "/" percent-encoded (commas
// and quotes included, which the mail programs' argument syntax would otherwise take).
QString FileUrl(const QString& path) {
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// Line breaks in a mailto: body are CR LF.
QString MailtoBody(const QString& body) {
    // CR LF is reduced first, otherwise its CR and LF would count as two breaks. "a\r\nb\rc"
    // becomes "a\nb\nc" and then "a\r\nb\r\nc".
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// With no recipients and the subject "Hi" this gives "mailto:?subject=Hi". In an address only "@"
// stays unencoded, so a "?" or "&" in it cannot start the fields. The attachment is encoded twice,
// once as a URL and once as a field: a comma in the path becomes "%2C" and then "%252C", and
// decoding the field once gives back a valid file URL.
QString MailtoUrl(const TZelMailMessage& message, const QStringList& addresses, const QString& attachment) {
    QStringList to;
    for (const QString& address : addresses)
        to.append(QString::fromLatin1(QUrl::toPercentEncoding(address, "@")));
    QStringList fields;
    if (!message.Subject.isEmpty())
        fields.append(QStringLiteral("subject=") + Encoded(message.Subject));
    if (!message.Body.isEmpty())
        fields.append(QStringLiteral("body=") + Encoded(MailtoBody(message.Body)));
    if (!attachment.isEmpty())
        fields.append(QStringLiteral("attach=") + Encoded(FileUrl(attachment)));
    QString url = QStringLiteral("mailto:") + to.join(u',');
    if (!fields.isEmpty())
        url += u'?' + fields.join(u'&');
    return url;
}

// Builds one single argument after "-compose" out of fields joined by commas. The subject "A, B"
// with the body "x" gives "subject=A%2C%20B,body=x". The recipients stand in quotes because the
// commas between them would otherwise end the field.
QStringList ThunderbirdArguments(const TZelMailMessage& message, const QStringList& addresses,
                                 const QString& attachment) {
    QStringList fields;
    if (!addresses.isEmpty())
        fields.append(QStringLiteral("to='") + addresses.join(u',') + u'\'');
    // A value in single quotes is taken literally and one without is percent-decoded: the
    // texts go percent-encoded and unquoted, so commas, quotes and "%" in them stay text.
    if (!message.Subject.isEmpty())
        fields.append(QStringLiteral("subject=") + Encoded(message.Subject));
    if (!message.Body.isEmpty())
        fields.append(QStringLiteral("body=") + Encoded(MailtoBody(message.Body)));
    if (!attachment.isEmpty())
        fields.append(QStringLiteral("attachment='") + FileUrl(attachment) + u'\'');
    return {QStringLiteral("-compose"), fields.join(u',')};
}

// The subject and body go as plain text and the attachment as a plain path, because xdg-email does
// its own encoding. MailtoBody followed by the replacement turns all kinds of line break, a lone
// CR included, into a single LF.
QStringList XdgEmailArguments(const TZelMailMessage& message, const QStringList& addresses,
                              const QString& attachment) {
    QStringList args{QStringLiteral("--utf8")};
    if (!message.Subject.isEmpty())
        args << QStringLiteral("--subject") << message.Subject;
    // xdg-email turns each line end into CR LF itself.
    if (!message.Body.isEmpty())
        args << QStringLiteral("--body")
             << MailtoBody(message.Body).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!attachment.isEmpty())
        args << QStringLiteral("--attach") << attachment;
    // The addresses come last and without an option before them. None can be mistaken for an
    // option, since ZelIsPlainMailAddress refuses a leading "-".
    return args + addresses;
}

// Works on the command after it was split, so a value with blanks or quotes stays within its one
// argument.
QStringList TemplateArguments(const QStringList& templ, const TZelMailMessage& message,
                              const QStringList& addresses, const QString& attachment) {
    const QList<std::pair<QString, QString>> values{
        {QStringLiteral("{to}"), addresses.join(u',')},
        {QStringLiteral("{subject}"), message.Subject},
        {QStringLiteral("{body}"), message.Body},
        {QStringLiteral("{attachment}"), attachment},
        {QStringLiteral("{attachment-url}"), attachment.isEmpty() ? QString() : FileUrl(attachment)},
        {QStringLiteral("{mailto}"), MailtoUrl(message, addresses, attachment)},
    };
    QStringList args;
    for (const QString& argument : templ) {
        // One pass over the argument, so a value holding a placeholder is never expanded again.
        QString result;
        qsizetype i = 0;
        while (i < argument.size()) {
            bool replaced = false;
            if (argument.at(i) == u'{') {
                for (const auto& [key, value] : values) {
                    // The closing brace is part of each key, so "{attachment}" cannot match the
                    // start of "{attachment-url}" and the order of the table does not matter.
                    if (QStringView(argument).mid(i).startsWith(key)) {
                        result += value;
                        i += key.size();
                        replaced = true;
                        break;
                    }
                }
            }
            // A brace that starts no known placeholder is copied like other text. The argument
            // "--subject={subject}" with the subject "{body}" becomes "--subject={body}" and stays
            // so.
            if (!replaced)
                result += argument.at(i++);
        }
        // Only an argument that is empty as a whole drops out. Without recipients "{to}" vanishes,
        // but "--to={to}" stays as "--to=", and an option given as a separate word before "{to}"
        // stays as well.
        if (!result.isEmpty())
            args.append(result);
    }
    return args;
}

// Whether a command of the user's hands the attachment over in one of its arguments.
bool TemplateTakesAttachment(const QStringList& templ) {
    // "{mailto}" counts because the URL that MailtoUrl builds carries the file in its "attach"
    // field.
    for (const QString& argument : templ)
        for (const char* key : {"{attachment}", "{attachment-url}", "{mailto}"})
            if (argument.contains(QLatin1String(key)))
                return true;
    return false;
}

enum class TComposeProgram { Template, Thunderbird, Evolution, XdgEmail };

// Exit codes of xdg-email: 2 file missing, 5 file not readable; the others mean no way to
// reach a mail program.
unsigned XdgEmailCode(int exitCode) {
    switch (exitCode) {
    case 2:
        return ZEL_MAIL_ATTACHMENT_NOT_FOUND;
    case 5:
        return ZEL_MAIL_ATTACHMENT_OPEN_FAILURE;
    default:
        return ZEL_MAIL_FAILURE;
    }
}

TZelMailResult OpenCompose(const TZelMailMessage& message, const TZelMailSettings& settings) {
    QStringList addresses;
    TZelMailResult result = CheckRecipients(message, false, addresses);
    if (result.Code != ZEL_MAIL_SUCCESS)
        return result;
    if (!message.AttachmentPath.isEmpty()) {
        result = CheckAttachment(message.AttachmentPath);
        if (result.Code != ZEL_MAIL_SUCCESS)
            return result;
    }

    // Which program: the one named in the settings; else the desktop's default when it is
    // Thunderbird or Evolution; else xdg-email when the default is another program; with no
    // default, an installed Thunderbird or Evolution, else xdg-email.
    TComposeProgram kind = TComposeProgram::XdgEmail;
    TMailer mailer = TMailer::Unknown;
    QString program;
    QStringList templ;
    if (!settings.ComposeCommand.trimmed().isEmpty()) {
        templ = QProcess::splitCommand(settings.ComposeCommand);
        if (templ.isEmpty())
            return Failure(ZEL_MAIL_FAILURE, SMailEmptyCommand.Text());
        const QString name = templ.takeFirst();
        program = ResolveProgram(name);
        if (program.isEmpty())
            return Failure(ZEL_MAIL_FAILURE, Format(SMailProgramNotFound, {name}));
        kind = TComposeProgram::Template;
    } else {
        const QString thunderbird = ResolveProgram(settings.ThunderbirdProgram);
        const QString evolution = ResolveProgram(settings.EvolutionProgram);
        mailer = DefaultMailer(settings);
        if (!thunderbird.isEmpty() && (mailer == TMailer::Thunderbird || mailer == TMailer::Unknown)) {
            kind = TComposeProgram::Thunderbird;
            program = thunderbird;
        } else if (!evolution.isEmpty() && (mailer == TMailer::Evolution || mailer == TMailer::Unknown)) {
            kind = TComposeProgram::Evolution;
            program = evolution;
        } else {
            program = ResolveProgram(settings.XdgEmailProgram);
            if (program.isEmpty())
                return Failure(ZEL_MAIL_FAILURE, SMailNoMailProgram.Text());
        }
    }

    QString copy;
    if (!message.AttachmentPath.isEmpty()) {
        result = MakeHandoffCopy(message.AttachmentPath, settings, copy);
        if (result.Code != ZEL_MAIL_SUCCESS)
            return result;
    }
    // xdg-email attaches a file only for Thunderbird; other mail programs drop it from the
    // mailto: URL it makes. A command of the user's that names no attachment drops it too.
    // The user then attaches the copy himself.
    bool attachmentLeftToUser = false;
    if (!copy.isEmpty()) {
        if (kind == TComposeProgram::XdgEmail)
            attachmentLeftToUser = mailer != TMailer::Thunderbird;
        else if (kind == TComposeProgram::Template)
            attachmentLeftToUser = !TemplateTakesAttachment(templ);
    }
    const QString attached = attachmentLeftToUser ? QString() : copy;

    QStringList args;
    switch (kind) {
    case TComposeProgram::Template:
        args = TemplateArguments(templ, message, addresses, attached);
        break;
    case TComposeProgram::Thunderbird:
        args = ThunderbirdArguments(message, addresses, attached);
        break;
    case TComposeProgram::Evolution:
        args = {MailtoUrl(message, addresses, attached)};
        break;
    case TComposeProgram::XdgEmail:
        args = XdgEmailArguments(message, addresses, attached);
        break;
    }
    result.AttachmentLeftToUser = attachmentLeftToUser;
    result.AttachmentCopy = copy;
    for (const QString& arg : args)
        if (arg.toUtf8().size() > MaxArgumentBytes)
            return Failure(ZEL_MAIL_TEXT_TOO_LARGE, SMailTextTooLarge.Text());

    // A mail program that is already running takes the message and ends at once; one that
    // starts afresh keeps running and is left to the user.
    TZelProgramStart start;
    start.Program = program;
    start.Arguments = args;
    start.NewSession = true;
    const TZelProgramWatch watch =
        ZelStartAndWatch(start, settings.ComposeWaitMs, QCoreApplication::instance());
    switch (watch.Outcome) {
    case TZelProgramOutcome::NotStarted:
        return Failure(ZEL_MAIL_FAILURE, Format(SMailProgramNotStarted, {program}));
    case TZelProgramOutcome::Crashed:
        return Failure(ZEL_MAIL_FAILURE, Format(SMailProgramCrashed, {program}));
    case TZelProgramOutcome::Running:
        return result;
    case TZelProgramOutcome::Exited:
        break;
    }
    const int exitCode = watch.ExitCode;
    if (exitCode == 0)
        return result;
    const unsigned code = kind == TComposeProgram::XdgEmail ? XdgEmailCode(exitCode) : ZEL_MAIL_FAILURE;
    return Failure(code, Format(SMailProgramFailed, {program, exitCode}));
}

// Judges one UTF-16 unit at a time. Letters beyond ASCII pass, but a character made of two
// surrogates, such as an emoji, is refused because a surrogate is not printable.
bool IsAddressChar(QChar c) {
    if (c.unicode() > 0x7F)
        return c.isPrint() && !c.isSpace();
    // This also shuts out CR and LF, which would end a header line in the message and let the rest
    // of the address start another.
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
        return false;
    return !QStringLiteral("\"(),:;<>[]\\@").contains(c);
}

} // namespace

QString DefaultMailHandoffDir() {
    // The XDG base directory rules ask programs to ignore a relative path here, so it is treated
    // like an unset variable.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    // The program's own folder: its maker's and its name, as the program gave them to Qt.
    QString folder = cache;
    // Names that are empty, hold a "/" or are "." or ".." are skipped, since they would add levels
    // or lead out of the cache folder. With no organization and the application "Tool" the result
    // ends in "/.cache/Tool/MailHandoff".
    for (const QString& part : {QCoreApplication::organizationName(), QCoreApplication::applicationName()})
        if (!part.isEmpty() && !part.contains(u'/') && part != QLatin1String(".") &&
            part != QLatin1String(".."))
            folder += u'/' + part;
    return folder + QStringLiteral("/MailHandoff");
}

bool ZelIsPlainMailAddress(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    // Covers a missing "@" (-1), an empty local part (0) and an empty domain. A leading "-" is
    // refused because a command would read the address as an option.
    if (at <= 0 || at == address.size() - 1 || address.startsWith(u'-'))
        return false;
    // Skips only the last "@"; an earlier one fails in IsAddressChar, so exactly one can be
    // present. The domain needs no dot, so plain host names pass.
    for (qsizetype i = 0; i < address.size(); ++i)
        if (i != at && !IsAddressChar(address.at(i)))
            return false;
    return true;
}

QString ZelFindSendmailProgram(const TZelMailSettings& settings) {
    const QStringList command = QProcess::splitCommand(settings.SendmailCommand);
    return command.isEmpty() ? QString() : ResolveProgram(command.first(), SendmailDirs());
}

// Starts no mail program but may run xdg-mime through DefaultMailer, so it can take seconds.
TZelComposeProgram ZelFindComposeProgram(const TZelMailSettings& settings) {
    TZelComposeProgram found;
    if (!settings.ComposeCommand.trimmed().isEmpty()) {
        const QStringList templ = QProcess::splitCommand(settings.ComposeCommand);
        if (templ.isEmpty())
            return found;
        found.Program = ResolveProgram(templ.first());
        found.Name = found.Program.isEmpty() ? QString() : QFileInfo(found.Program).fileName();
        // Worked out from the command's arguments even when its program was not found, so look at
        // Name or Program before relying on it.
        found.TakesAttachment = TemplateTakesAttachment(templ.mid(1));
        return found;
    }
    const QString thunderbird = ResolveProgram(settings.ThunderbirdProgram);
    const QString evolution = ResolveProgram(settings.EvolutionProgram);
    const TMailer mailer = DefaultMailer(settings);
    if (!thunderbird.isEmpty() && (mailer == TMailer::Thunderbird || mailer == TMailer::Unknown))
        return {QStringLiteral("Thunderbird"), thunderbird, true};
    if (!evolution.isEmpty() && (mailer == TMailer::Evolution || mailer == TMailer::Unknown))
        return {QStringLiteral("Evolution"), evolution, true};
    found.Program = ResolveProgram(settings.XdgEmailProgram);
    if (!found.Program.isEmpty()) {
        found.Name = QStringLiteral("xdg-email");
        found.TakesAttachment = mailer == TMailer::Thunderbird;
    }
    return found;
}

// Blocks the calling thread. With the default settings sending may take over five minutes, while
// composing waits for the xdg-mime query and then up to three seconds for the mail program.
TZelMailResult ZelHandOffMail(const TZelMailMessage& message, bool sendImmediately,
                              const TZelMailSettings& settings) {
    return sendImmediately ? SendNow(message, settings) : OpenCompose(message, settings);
}

TZelMailResult ZelSendMessageFile(const QString& messageFile, const TZelMailSettings& settings) {
    QFile file(messageFile);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(ZEL_MAIL_ATTACHMENT_OPEN_FAILURE, Format(SMailMessageUnreadable, {messageFile}));
    bool readFailed = false;
    const TZelMailResult result = Sendmail(settings, [&](QProcess& process) {
        // In pieces, each written before the next is read: memory stays small for any size.
        QByteArray piece;
        while (!(piece = file.read(1 << 20)).isEmpty()) {
            process.write(piece);
            while (process.bytesToWrite() > 0 && process.state() == QProcess::Running)
                process.waitForBytesWritten(settings.SendmailTimeoutMs);
            if (process.state() != QProcess::Running)
                return;
        }
        // A message cut short must not go: the program is stopped before it sees the end.
        readFailed = file.error() != QFileDevice::NoError;
        if (readFailed)
            process.kill();
    });
    if (readFailed)
        return Failure(ZEL_MAIL_ATTACHMENT_OPEN_FAILURE, Format(SMailMessageUnreadable, {messageFile}));
    return result;
}
