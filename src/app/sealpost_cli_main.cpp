// sealpost-cli: the container operations of Sealpost from the command line. It never shows a
// window: every question the operations ask is a request, answered here by its kind from the
// flags; a question no flag answers is refused and becomes the command's message.

#include "SealpostAppNames.h"
#include "SealpostCache.h"
#include "SealpostCliCommands.h"
#include "SealpostCliExit.h"
#include "SealpostCliRequests.h"
#include "SealpostCliStream.h"
#include "SealpostContainerWrite.h"
#include "SealpostDelivery.h"
#include "SealpostDirectory.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostLargeFiles.h"
#include "SealpostParts.h"
#include "SealpostRecipients.h"
#include "SealpostShare.h"
#include "SealpostSmimeOpen.h"
#include "SealpostUtils.h"
#include "ZelAutomation.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXCommandLine.h"
#include "ZelLXTempUtils.h"
#include "ZelLXTerminal.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelProgramResources.h"
#include "ZelSecretService.h"
#include "ZelShellFiles.h"
#include "ZelTrxResDll.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

// Usage() joins this head, the list made from Commands() and SCliUsageTail in that order. The
// strings below are filled by position through Format, so the order and number of their
// placeholders have to match the argument lists at the places that use them.
ZEL_RESOURCESTRING(SCliUsageHead, "Usage: sealpost-cli COMMAND ...\n");
ZEL_RESOURCESTRING(SCliEncryptHelp, "write FILE.sealpost for ADDRESS (and you); an\n"
                                    "address without a Digital ID in the address book\n"
                                    "is looked up in the directory, whose Digital ID\n"
                                    "is used with --accept-directory only");
ZEL_RESOURCESTRING(SCliSignHelp, "write FILE.sealpost, signed, not encrypted");
ZEL_RESOURCESTRING(SCliExtractHelp, "take the file out of a container (into the\n"
                                    "current folder unless DIR is given)");
ZEL_RESOURCESTRING(SCliExtractPartHelp, "the same from a part of a container: its other\n"
                                        "parts are found beside it and joined first");
ZEL_RESOURCESTRING(SCliExtractLinkHelp, "the same from a link to a container on a file\n"
                                        "share (NAME.sealpost-link): the container is\n"
                                        "downloaded and checked first");
ZEL_RESOURCESTRING(SCliJoinHelp, "join the parts of a container into DIR (the\n"
                                 "current folder unless given); one part given:\n"
                                 "its other parts are found beside it");
ZEL_RESOURCESTRING(SCliSplitHelp, "write the container's numbered parts into DIR (the\n"
                                  "current folder unless given), each small enough\n"
                                  "for one mail of SIZE (else the mail settings' limit)");
ZEL_RESOURCESTRING(SCliExtractSmimeHelp, "the attachments of an S/MIME message (.eml, .p7m,\n"
                                         ".p7s) under their own names; its texts are\n"
                                         "printed");
ZEL_RESOURCESTRING(SCliSendSmimeHelp, "send as standard S/MIME mail, whatever the\n"
                                      "address's setting; only to addresses with a\n"
                                      "Digital ID in your address book");
ZEL_RESOURCESTRING(SCliTestHelp, "check a container's signature");
ZEL_RESOURCESTRING(SCliHasIdHelp, "whether ADDRESS has a trusted Digital ID");
ZEL_RESOURCESTRING(SCliSendHelp, "encrypt FILE for each address and mail it at once;\n"
                                 "an address without a Digital ID gets an invitation\n"
                                 "and FILE waits in its cache of unsent files. Files\n"
                                 "waiting for an address are sent along (each asks\n"
                                 "--accept-signer unless your Digital ID is trusted).\n"
                                 "Each address is reported; one that fails does not\n"
                                 "stop the others. An address without a Digital ID\n"
                                 "is looked up in the directory first: with\n"
                                 "--accept-directory the Digital ID found there is\n"
                                 "added and used, without it the address is invited");
ZEL_RESOURCESTRING(SCliSendLargeHelp, "a file too large for one mail (larger than SIZE,\n"
                                      "\"20 MB\" for example, else than the limit of the\n"
                                      "mail settings) goes as numbered parts, one mail\n"
                                      "each, or through the file share with a link in\n"
                                      "the mail; without either, as the settings say");
ZEL_RESOURCESTRING(SCliPartsOrShare, "--parts and --share exclude each other");
ZEL_RESOURCESTRING(SCliSmimeNoWays, "--smime sends one message: it excludes --parts and --share");
// The %s is the text of the operation's own question. It is used when a file is too large for one
// mail and neither the flags nor the settings have chosen a way.
ZEL_RESOURCESTRING(SCliLargeFileAsks,
                   "%s Give --parts or --share, or choose in the program's mail settings.");
// The option list in this text is written by hand, while the options themselves are declared in
// RunCommand and switched on per command in Commands(). A new flag has to be added in all three
// places, or the help and the parser disagree.
ZEL_RESOURCESTRING(
    SCliUsageTail,
    "Answers to the questions Sealpost would ask:\n"
    "  --yes                 create or overwrite files\n"
    "  --accept-signer       accept the Digital ID that signed the container\n"
    "  --allow-unencrypted   open a container that was not encrypted\n"
    "  --ignore-cert-issue   go on although the sender's Digital ID is not valid or not trusted\n"
    "  --accept-directory    add the fit Digital ID the directory holds for an address that has\n"
    "                        none in the address book (Tools > Mail Settings, Directory)\n"
    "  --passphrase-file P   the passphrase of your private key: the first line of P, which\n"
    "                        only you may read (otherwise it is asked for on the terminal)\n"
    "Options take their value as --opt VALUE or --opt=VALUE; \"--\" ends the options.\n"
    "  --help, help [COMMAND]   this text       --version   the program's version\n"
    "  --via-bus COMMAND ...   encrypt, extract (beside the container), has-id and send (one\n"
    "                          address) run in Sealpost itself, which asks with its dialogs\n"
    "Exit codes: 0 done, 1 refused or failed, 2 bad usage.\n");
// The outer wrapper of an error line: ReportSend and SendWaitingFiles format their own message
// first and put the result in here, and main hands the same string to CliRun for the errors that
// end a command.
ZEL_RESOURCESTRING(SCliError, "sealpost-cli: %s");
ZEL_RESOURCESTRING(SCliUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(SCliVersion, "sealpost-cli %s");
ZEL_RESOURCESTRING(SCliMissingOption, "%s is required for \"%s\"");
// The first %s is the question, the second the flag that would answer it, so one string serves
// both --yes and --allow-unencrypted.
ZEL_RESOURCESTRING(SCliAsks, "Sealpost asks: %s\nGive %s to answer Yes.");
ZEL_RESOURCESTRING(SCliSignerAsks,
                   "Sealpost asks: %s\nSigned by: %s (Digital ID verified by: %s)\nGive --accept-signer to "
                   "accept it.");
// The second %s is a filled SCliDirectoryCandidate, or an empty line when the request came without
// a Digital ID.
ZEL_RESOURCESTRING(SCliDirectoryAsks, "Sealpost asks: %s\n%s\nGive --accept-directory to add it.");
ZEL_RESOURCESTRING(SCliDirectoryCandidate,
                   "Digital ID found: %s <%s>, issued by %s, valid %s to %s, SHA-1 %s, SHA-256 %s");
ZEL_RESOURCESTRING(
    SCliCertIssue,
    "The sender's Digital ID (%s) has an issue:\n%s\nGive --ignore-cert-issue to go on anyway.");
ZEL_RESOURCESTRING(SCliNoMyDigitalID,
                   "No usable My Digital ID: create or import one with sealpost-certs (a Digital ID with its "
                   "private key in MY, trusted), and choose it in Sealpost when you have several.");
ZEL_RESOURCESTRING(SCliCancelled, "cancelled");
// The doubled percent sign prints one: a name and 75 give "name: 75%".
ZEL_RESOURCESTRING(SCliProgress, "%s: %d%%");
ZEL_RESOURCESTRING(SCliCreated, "Created %s");
ZEL_RESOURCESTRING(SCliExtracted, "Extracted %s (signed by %s; %s)");
ZEL_RESOURCESTRING(SCliJoined, "Joined %s");
ZEL_RESOURCESTRING(SCliWrotePart, "Wrote %s");
ZEL_RESOURCESTRING(SCliEncrypted, "encrypted");
ZEL_RESOURCESTRING(SCliNotEncrypted, "not encrypted");
ZEL_RESOURCESTRING(SCliSignatureGood, "Signature is valid: %s was signed by %s");
ZEL_RESOURCESTRING(SCliHasId, "%s: %s (valid to %s, issued by %s)");
ZEL_RESOURCESTRING(SCliHasNoId, "%s has no trusted Digital ID in the address book");
// Told apart from SCliHasNoId by HasId: here the address book does hold something for the address,
// and the second %s says why it can't be used.
ZEL_RESOURCESTRING(SCliHasUnfitId,
                   "%s has no Digital ID in the address book that files can be encrypted for: %s");
ZEL_RESOURCESTRING(SCliDestExists, "%s exists already; give --yes to replace it");
ZEL_RESOURCESTRING(SCliNotAFolder, "%s is not a folder");
ZEL_RESOURCESTRING(SCliSentWaiting, "%s: sent the %d files that were waiting in the cache");
ZEL_RESOURCESTRING(SCliNoSuchFile, "%s does not exist");
ZEL_RESOURCESTRING(SCliSent, "%s: sent %s");
ZEL_RESOURCESTRING(SCliSendFailed, "%s: not sent: %s");
ZEL_RESOURCESTRING(SCliKeptInCache, "%s: the file waits in the cache of unsent files all the same: %s");
ZEL_RESOURCESTRING(SCliWaitingFailed, "%s: the files waiting in the cache were not all sent: %s");
ZEL_RESOURCESTRING(SCliCachedInvited,
                   "%s: no Digital ID yet; %s waits in the cache of unsent files and an invitation was sent");

ZEL_RESOURCESTRING(SCliSmimeFrom, "From: %s");
ZEL_RESOURCESTRING(SCliSmimeSubject, "Subject: %s");
ZEL_RESOURCESTRING(SCliSmimeSigned, "Signed by: %s");
ZEL_RESOURCESTRING(SCliSmimeText, "Text (%s):");
ZEL_RESOURCESTRING(SCliNotSigned, "not signed");
ZEL_RESOURCESTRING(SCliSignedBy, "signed by %s");
ZEL_RESOURCESTRING(SCliExtractedPart, "Extracted %s (%s)");
ZEL_RESOURCESTRING(SCliNoAttachments, "The message has no attachments.");

ZEL_RESOURCESTRING(SCliNotViaBus, "\"%s\" is not offered with --via-bus");
ZEL_RESOURCESTRING(SCliViaBusOneAddress, "--via-bus sends to one address at a time");
// Shorter than SCliHasId because the bus call answers with a plain yes or no, so there is no
// thumbprint, date or issuer to print.
ZEL_RESOURCESTRING(SCliViaBusHasId, "%s has a trusted Digital ID in the address book");
ZEL_RESOURCESTRING(SCliViaBusSent, "%s: %s handed to Sealpost, which sent it (or invited the address)");
ZEL_RESOURCESTRING(SCliViaBusExtracted, "Extracted %s");

TCliStream& Out() {
    return CliOut();
}

TCliStream& Err() {
    return CliErr();
}

QString Plain(const QString& text) {
    return CliPlain(text);
}

// The answers given on the command line. Each starts as false, which refuses the matching
// question, and RunCommand overwrites all five before the command's work begins. The handlers set
// up in AnswerFromFlags read them at the moment a question is asked.
struct TFlags {
    bool Yes = false;
    bool AcceptSigner = false;
    bool AllowUnencrypted = false;
    bool IgnoreCertIssue = false;
    bool AcceptDirectory = false;
};

// Written by the signal handler and read by TCliProgress::Update. A volatile sig_atomic_t is what
// the language lets a handler write to portably; another type could be seen half written or not at
// all.
volatile std::sig_atomic_t Interrupted = 0;

// Sets the flag and nothing more, since printing, allocating or throwing is not allowed in a
// signal handler. The work notices at its next call of Update.
void OnInterrupt(int) {
    Interrupted = 1;
}

// Long work: a progress line on a terminal (none otherwise) once the work has taken a second.
// Ctrl+C cancels it cleanly while it runs, leaving nothing behind.
class TCliProgress {
public:
    // The terminal test looks at stderr, where the progress line goes, so progress still shows
    // when stdout is redirected to a file. The handler that was in place for SIGINT is kept for
    // the destructor to put back.
    explicit TCliProgress(const QString& text)
        : FText(text), FTerminal(::isatty(STDERR_FILENO) == 1), FPrevious(std::signal(SIGINT, OnInterrupt)) {
        // The flag is shared by the whole program. Without this reset, a Ctrl+C that cancelled one
        // piece of work would also cancel the next one at its first Update, for example the next
        // address of a send.
        Interrupted = 0;
        FTimer.start();
    }
    // Puts the earlier SIGINT handling back, so that outside long work Ctrl+C acts as it did
    // before. SIG_ERR means that installing the handler failed and there is no earlier handler to
    // restore; the default is used then. The newline ends a progress line that was drawn, so that
    // the next message starts on a line of its own.
    ~TCliProgress() {
        std::signal(SIGINT, FPrevious == SIG_ERR ? SIG_DFL : FPrevious);
        if (FShown)
            std::fputs("\n", stderr);
    }
    // A copy would restore the signal handler a second time and end the line twice.
    TCliProgress(const TCliProgress&) = delete;
    TCliProgress& operator=(const TCliProgress&) = delete;

    // Called by the work with what is done so far. The result is the order to go on: false after
    // Ctrl+C, whether or not a line is being drawn, so cancelling works without a terminal too.
    bool Update(quint64 done, quint64 total) {
        if (FTerminal && FTimer.elapsed() >= 1000) {
            // A total of 0 gives 0 percent instead of a division by zero, and done is capped at
            // total so that the line can't pass 100. With done 150 and total 200 it is 15000 / 200
            // = 75.
            const int percent = total == 0 ? 0 : int(std::min(done, total) * 100 / total);
            // Redraws only when the whole percent has changed, so a work that reports thousands of
            // small steps writes about a hundred lines at most while it moves forward. The
            // carriage return goes back to the start of the line and overwrites the last one.
            if (!FShown || percent != FPercent) {
                const QByteArray line =
                    TerminalSafe(Format(SCliProgress, {Plain(FText), percent})).toLocal8Bit();
                std::fprintf(stderr, "\r%s", line.constData());
                // The line has no newline, so it is flushed by hand to appear at once.
                std::fflush(stderr);
                FShown = true;
                FPercent = percent;
            }
        }
        return Interrupted == 0;
    }

private:
    QString FText;
    bool FTerminal;
    void (*FPrevious)(int);
    QElapsedTimer FTimer;
    bool FShown = false;
    int FPercent = -1;
};

// The day alone, in a fixed year-month-day order that does not depend on the user's locale.
QString DayText(TDateTime value) {
    return DateTimeToQt(value).toString(QStringLiteral("yyyy-MM-dd"));
}

// The answers the flags give to the operations' questions; a question no flag answers is
// refused with what the user would give to answer it.
void AnswerFromFlags(TCliRequests& requests, const TFlags& flags) {
    // The handlers hold a reference to the flags, not a copy. That is what lets main register them
    // before the command line is parsed: the values are read when a question comes. The flags must
    // therefore stay at the same address for as long as requests can be answered, which TSession
    // sees to by holding both.
    requests.AnswerKind(TSealpostRequestKind::CreateOrOverwrite, [&flags](TSealpostRequest& request) {
        if (flags.Yes)
            request.As<TCreateOrOverwriteRequest>().Proceed = true;
        else
            request.Refuse(Format(SCliAsks, {Plain(request.Text), QStringLiteral("--yes")}));
    });
    requests.AnswerKind(TSealpostRequestKind::SenderIssue, [&flags](TSealpostRequest& request) {
        auto& issue = request.As<TSenderIssueRequest>();
        // The refusal carries the name the Digital ID was issued to and the list of issues, so the
        // user can judge them before repeating the command with --ignore-cert-issue.
        if (flags.IgnoreCertIssue)
            issue.Ignore = true;
        else
            request.Refuse(Format(SCliCertIssue, {issue.IssuedTo, Plain(issue.Issues)}));
    });
    requests.AnswerKind(TSealpostRequestKind::AcceptSigner, [&flags](TSealpostRequest& request) {
        auto& signer = request.As<TAcceptSignerRequest>();
        // The refusal names the signer and the issuer that vouches for it. The user sees whom the
        // flag would accept before giving it.
        if (flags.AcceptSigner)
            signer.Accepted = true;
        else
            request.Refuse(
                Format(SCliSignerAsks, {Plain(request.Text), signer.SignerName, signer.IssuerName}));
    });
    requests.AnswerKind(TSealpostRequestKind::PrivacyWarning, [&flags](TSealpostRequest& request) {
        if (flags.AllowUnencrypted)
            request.As<TPrivacyWarningRequest>().Proceed = true;
        else
            request.Refuse(Format(SCliAsks, {Plain(request.Text), QStringLiteral("--allow-unencrypted")}));
    });
    // Picks by position, as nobody can choose from a list here. Because fit Digital IDs are sorted
    // first, looking at the first entry is enough: if it is not fit, none is, and the request is
    // refused even with --accept-directory.
    requests.AnswerKind(TSealpostRequestKind::DirectoryDigitalID, [&flags](TSealpostRequest& request) {
        auto& found = request.As<TDirectoryDigitalIDRequest>();
        // Fit ones come first, the one valid longest at the top.
        if (flags.AcceptDirectory && !found.DigitalIDs.isEmpty() && found.DigitalIDs.constFirst().Fit) {
            found.Chosen = 0;
            return;
        }
        QString candidate;
        // Describes the first entry with both fingerprints, so the user can compare it with what
        // the owner of the address says. With an empty list the candidate stays empty and the
        // refusal holds the question alone.
        if (!found.DigitalIDs.isEmpty()) {
            const TDirectoryDigitalID& id = found.DigitalIDs.constFirst();
            candidate =
                Format(SCliDirectoryCandidate,
                       {Plain(id.Name), Plain(id.EmailAddress), Plain(id.Issuer), DayText(id.ValidFrom),
                        DayText(id.ValidTo), id.Thumbprint, id.Certificate->Sha256Fingerprint()});
        }
        request.Refuse(Format(SCliDirectoryAsks, {Plain(request.Text), candidate}));
    });
    // No flag is looked at here, because --parts and --share do not work through an answer: they
    // travel with the command as TLargeFileOverrides. When this question still comes up, neither
    // was decisive, so it is refused with a hint to give one.
    requests.AnswerKind(TSealpostRequestKind::LargeFileWay, [](TSealpostRequest& request) {
        request.Refuse(Format(SCliLargeFileAsks, {Plain(request.Text)}));
    });
    // Refused whatever the flags are: no option names a Digital ID of the user's own, so the
    // message says where to create or choose one.
    requests.AnswerKind(TSealpostRequestKind::ChooseMyDigitalID,
                        [](TSealpostRequest& request) { request.Refuse(SCliNoMyDigitalID.Text()); });
    // Not a question but an offer to show progress. The display lives as long as the request's
    // Token, which shares ownership of it; letting go of the Token restores the SIGINT handler and
    // ends the line.
    requests.AnswerKind(TSealpostRequestKind::Progress, [](TSealpostRequest& request) {
        auto& progress = request.As<TProgressRequest>();
        auto line = std::make_shared<TCliProgress>(progress.Text);
        // Holds a plain pointer, as the Token keeps the object alive. Update must not be called
        // once the Token has been released.
        progress.Update = [line = line.get()](quint64 done, quint64 total) {
            return line->Update(done, total);
        };
        progress.Token = line;
    });
}

// What a run of the program answers with.
struct TSession {
    TCliRequests Requests;
    TFlags Flags;
};

// Resolves a relative name against the current folder; an absolute one stays as it is.
QString Absolute(const QString& fileName) {
    return QFileInfo(fileName).absoluteFilePath();
}

// One command's arguments as its parser read them.
struct TArgs {
    QStringList Positional;
    QString To;
    QString Dest;
    // The same value as TFlags::Yes. That one answers questions the operations ask; this one is
    // for RefuseExisting, where the command itself checks the destination.
    bool Yes = false;
    bool Smime = false;
    TLargeFileOverrides LargeFiles;
};

int Encrypt(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    // Comes before the container is created, so an address that has no usable Digital ID ends the
    // command before the question about overwriting a file.
    RequireRecipientDigitalID(args.To);
    PromptTo_Create_EncryptedFileForRecipient(file, args.To);
    // The extension is added to the full name, not put in place of the old one: the container of
    // report.pdf keeps the ".pdf" in its name.
    Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    return 0;
}

int Sign(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    PromptTo_Create_SignedFile(file);
    Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    return 0;
}

// The folder that --dest names, or the current one.
QString DestFolder(const TArgs& args) {
    const QString dest = MakePath(Absolute(args.Dest.isEmpty() ? QStringLiteral(".") : args.Dest));
    if (!DirectoryExists(dest))
        throw EZelUserError(Format(SCliNotAFolder, {dest}));
    return dest;
}

// A run that was killed leaves its private folder (and the part of a file in it) behind; such
// a folder is named after the process that made it, so one whose process is gone is removed.
// Folders of extractions still running are left alone.
void RemoveStaleScratchFolders(const QString& dest) {
    // The Hidden filter is needed because the names begin with a dot, and NoSymLinks keeps a link
    // that carries such a name from being followed and emptied.
    const QStringList folders = QDir(dest).entryList({QStringLiteral(".sealpost-extract-*")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& folder : folders) {
        bool numeric = false;
        // The process number is the third field between dashes: ".sealpost-extract-4711-Ab12Cd"
        // splits into ".sealpost", "extract", "4711" and "Ab12Cd". A name without a number there
        // is left alone.
        const qint64 pid = folder.section(u'-', 2, 2).toLongLong(&numeric);
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
        // gone; a process of another user answers EPERM and keeps its folder. Zero and negative
        // numbers are ruled out since kill takes them for process groups. If the number has been
        // given to a new process, the folder stays until a later run.
        if (numeric && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            RemoveTree(dest + folder);
    }
}

// A private folder inside the destination, where what is taken out waits until it is whole and
// every question is answered; removed with this object.
class TScratchFolder {
public:
    explicit TScratchFolder(const QString& dest) {
        RemoveStaleScratchFolders(dest);
        // The process number in the name is what RemoveStaleScratchFolders reads in later runs, so
        // the two have to change together. mkdtemp replaces the six X with a unique ending and
        // creates the folder with access for its owner alone.
        QByteArray scratch = QFile::encodeName(
            dest + QStringLiteral(".sealpost-extract-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
        if (!mkdtemp(scratch.data()))
            RaiseLastOSError();
        // The name is read back from the buffer because mkdtemp has changed it in place.
        Folder = QFile::decodeName(scratch);
    }
    ~TScratchFolder() { RemoveTree(Folder); }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    QString Folder;
};

// Moves a file taken out into place; rename replaces a file or a link of that name itself, it
// never writes through it.
void MoveIntoPlace(const QString& from, const QString& target) {
    // On one file system rename is a single step: another program sees the old file or the
    // complete new one, not something in between.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) != 0)
        RaiseLastOSError();
}

// Without --yes anything of that name is in the way. With it, a file may be replaced but a folder
// is still refused, as rename can't put a file in the place of a folder. Callers check before the
// first move, so a refusal leaves the destination as it was.
void RefuseExisting(const QString& target, bool yes) {
    if (EntryExists(target) && (!yes || DirectoryExists(target)))
        throw EZelUserError(Format(SCliDestExists, {target}));
}

// Signature and encryption are told separately because a part may have one without the other, for
// example "not signed; encrypted".
QString CoverText(const TSealpostSmimeCover& cover) {
    return (cover.Signed ? Format(SCliSignedBy, {cover.SignerEmail}) : SCliNotSigned.Text()) +
           QStringLiteral("; ") + (cover.Encrypted ? SCliEncrypted.Text() : SCliNotEncrypted.Text());
}

// An S/MIME message: its texts printed, its attachments saved into the destination under their
// checked names once every one of them may go there.
int ExtractSmime(const QString& fileName, const TArgs& args) {
    // The destination is checked before the message is opened, so a wrong --dest is reported
    // before a passphrase or a question comes up.
    const QString dest = DestFolder(args);
    const TScratchFolder scratch(dest);
    TSealpostSmimeOpenOptions options;
    options.DestFolder = scratch.Folder + u'/';
    options.ExpectEncryption = true;
    const TSealpostSmimeOpenResult opened = OpenSmimeFile(fileName, options);
    // The first of two passes: the targets of all attachments are worked out and checked here, and
    // the moves come in a later loop. If the third of three names exists already and --yes is
    // missing, the first two have not been moved either. Entry i of targets belongs to attachment
    // i.
    QStringList targets;
    for (const TSealpostSmimeAttachment& attachment : opened.Attachments) {
        // Takes the bare file name and drops the folder, which is the scratch folder the
        // attachment was saved in.
        targets << dest + QFileInfo(attachment.FileName).fileName();
        RefuseExisting(targets.back(), args.Yes);
    }
    // From here on the message is printed. This waits until opening and the checks have succeeded,
    // so a refused message shows none of its texts. Sender, subject and signer are left out when
    // they are empty.
    if (!opened.FromAddress.isEmpty())
        Out() << Format(SCliSmimeFrom, {opened.FromAddress}) << '\n';
    if (!opened.Subject.isEmpty())
        Out() << Format(SCliSmimeSubject, {opened.Subject}) << '\n';
    if (!opened.SignerEmail.isEmpty())
        Out() << Format(SCliSmimeSigned, {opened.SignerEmail}) << '\n';
    for (const TSealpostSmimeText& text : opened.Texts)
        Out() << Format(SCliSmimeText, {CoverText(text.Cover)}) << '\n' << text.Text << '\n';
    for (qsizetype i = 0; i < opened.Attachments.size(); ++i) {
        MoveIntoPlace(opened.Attachments[i].FileName, targets[i]);
        Out() << Format(SCliExtractedPart, {targets[i], CoverText(opened.Attachments[i].Cover)}) << '\n';
    }
    if (opened.Attachments.isEmpty())
        Out() << SCliNoAttachments.Text() << '\n';
    return 0;
}

// Extracts into a private folder inside the destination, then moves the file into place, so
// an existing file is only replaced when the user said so.
int Extract(const TArgs& args) {
    QString container = Absolute(args.Positional[0]);
    // The kind of input is decided from the file, not by an option: S/MIME first, then a part,
    // then a link, and what is left is opened as a container.
    if (IsSmimeFile(container))
        return ExtractSmime(container, args);
    // A part is joined with its other parts in a private folder first, and that container is
    // extracted as any other.
    std::optional<TZelTempFolderScope> joined;
    if (IsContainerPart(container)) {
        // The scope is created only when needed, but declared outside the branch: the joined or
        // downloaded container lies in its folder and must still be there when it is opened
        // further down.
        joined.emplace();
        container = JoinContainerParts(FindContainerParts(container), joined->Folder);
    } else if (IsLinkFile(container)) {
        // A link: the container is downloaded (and checked) into a private folder first.
        joined.emplace();
        container = FetchLinkedContainer(ReadLinkFile(container), joined->Folder);
    }
    const QString dest = DestFolder(args);
    const TScratchFolder scratch(dest);
    TSealpostOpenOptions options;
    options.Extracting = true;
    options.DestFolder = scratch.Folder + u'/';
    const TSealpostOpenResult opened = InternalOpenSealpostFile(container, options);
    // The name comes from what was taken out, not from the container's own file name. It is not
    // known before the container has been opened, which is why the check for an existing file
    // follows only now.
    const QString target = dest + QFileInfo(opened.ExtractedFileName).fileName();
    RefuseExisting(target, args.Yes);
    MoveIntoPlace(opened.ExtractedFileName, target);
    Out() << Format(SCliExtracted, {target, opened.SignerEmail,
                                    opened.Encrypted ? SCliEncrypted.Text() : SCliNotEncrypted.Text()})
          << '\n';
    return 0;
}

// Writes the container's parts, each small enough for one mail of the limit given (else the
// mail settings' limit), into the destination.
int Split(const TArgs& args) {
    const QString container = Absolute(args.Positional[0]);
    // Checked here so that a mistyped name gets a plain message before any part is written.
    if (!FileExists(container))
        throw EZelUserError(Format(SCliNoSuchFile, {container}));
    // A --mail-limit given on the command line takes the place of the one in the settings for this
    // run.
    const qint64 limit = LargeFileSettingsWith(args.LargeFiles).MailLimit;
    // The limit is for a whole mail, so it is turned into the number of bytes an attachment may
    // have first. The call is made once, before the loop: the names are printed after the
    // splitting has finished.
    for (const QString& part :
         SplitContainerIntoParts(container, DestFolder(args), AttachmentBytesForMail(limit)))
        Out() << Format(SCliWrotePart, {part}) << '\n';
    return 0;
}

int Join(const TArgs& args) {
    QStringList parts;
    for (const QString& part : args.Positional)
        parts.append(Absolute(part));
    // A single part stands for the whole set and the others are looked for beside it. With two or
    // more names the list is used as the user gave it and nothing is searched for.
    if (parts.size() == 1)
        parts = FindContainerParts(parts.constFirst());
    Out() << Format(SCliJoined, {JoinContainerParts(parts, DestFolder(args))}) << '\n';
    return 0;
}

int Test(const TArgs& args) {
    const QString container = Absolute(args.Positional[0]);
    // There is no result to test afterwards: the success line is printed whenever this call
    // returns, so a signature that fails the check has to leave it by an exception.
    const TSealpostOpenResult opened = InternalTestFileSignature(container);
    Out() << Format(SCliSignatureGood, {QFileInfo(container).fileName(), opened.SignerEmail}) << '\n';
    return 0;
}

// Prints what became of one address; false when it failed. A refusal's reason is the
// address's own, not the command's.
bool ReportSend(const TRecipientOutcome& outcome, const QString& name) {
    QString reason = outcome.Error;
    switch (outcome.Result) {
    case TRecipientResult::Sent:
        Out() << Format(SCliSent, {outcome.Address, name}) << '\n';
        Out().flush();
        return true;
    case TRecipientResult::Invited:
        Out() << Format(SCliCachedInvited, {outcome.Address, name}) << '\n';
        Out().flush();
        return true;
    case TRecipientResult::Refused:
        // A refusal without a reason, such as a cancelled piece of work, gets the word "cancelled"
        // instead of an empty message.
        reason = outcome.Refusal.isEmpty() ? SCliCancelled.Text() : outcome.Refusal;
        break;
    case TRecipientResult::Failed:
        break;
    }
    Err() << Format(SCliError, {Format(SCliSendFailed, {outcome.Address, Plain(reason)})}) << '\n';
    // Follows the failure line when the file was nevertheless put in the cache, so the user knows
    // that it is still waiting there.
    if (!outcome.CachedFile.isEmpty())
        Err() << Format(SCliError, {Format(SCliKeptInCache, {outcome.Address, outcome.CachedFile})}) << '\n';
    Err().flush();
    return false;
}

// Sends the files waiting for an address; false when that failed. Only the files this
// program sent are counted: another one may be sending the same address's files.
bool SendWaitingFiles(const QString& address, const TLargeFileOverrides& largeFiles) {
    // Stays 0 when the call throws; a failure is then reported without a count, though some files
    // may have gone out before it.
    int sent = 0;
    try {
        sent = SendCachedFiles(address, GetCachedFilesOldestFirst(address), true, largeFiles);
    } catch (const EAbort& abort) {
        const auto* declined = dynamic_cast<const ESealpostDeclined*>(&abort);
        const QString reason =
            declined && !declined->Reason().isEmpty() ? declined->Reason() : SCliCancelled.Text();
        Err() << Format(SCliError, {Format(SCliWaitingFailed, {address, Plain(reason)})}) << '\n';
        Err().flush();
        return false;
    } catch (const Exception& e) {
        Err() << Format(SCliError, {Format(SCliWaitingFailed, {address, Plain(e.Message())})}) << '\n';
        Err().flush();
        return false;
    }
    // Zero is no error and prints nothing: another program may have sent the files in the
    // meantime.
    if (sent > 0) {
        Out() << Format(SCliSentWaiting, {address, sent}) << '\n';
        Out().flush();
    }
    return true;
}

// Encrypts and mails at once to each address of the recipient text, reporting each as it goes;
// one address that fails does not stop the others.
int Send(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    // Checked once before the loop, as a missing file would fail for all addresses alike.
    if (!FileExists(file))
        throw EZelUserError(Format(SCliNoSuchFile, {file}));
    const QString name = QFileInfo(file).fileName();
    bool anyFailed = false;
    for (const QString& address : ParseRecipientText(args.To)) {
        // What goes wrong with an address comes back in the outcome and not as the end of the
        // command, which lets the loop go on. Without --smime the format is left unset, so the
        // address's own setting decides.
        const TRecipientOutcome outcome =
            SendFileToRecipient(file, address, true, false, args.LargeFiles,
                                args.Smime ? std::optional(TMailFormat::Smime) : std::nullopt);
        if (!ReportSend(outcome, name)) {
            anyFailed = true;
            continue;
        }
        // The files waiting for an address go after its own message is reported.
        if (outcome.Result == TRecipientResult::Sent && NumberOfCachedFiles(address) > 0 &&
            !SendWaitingFiles(address, args.LargeFiles))
            anyFailed = true;
    }
    // One failure decides the exit code: with one address sent, one invited and one failed it is
    // 1, although two were served.
    return anyFailed ? 1 : 0;
}

int HasId(const TArgs& args) {
    const std::unique_ptr<TDigitalID> id =
        GetPreferredDigitalIDByEmailAddress(args.Positional[0], StoreAddressBook);
    // No usable Digital ID may mean none at all or one that is unfit. The second lookup tells them
    // apart: an empty reason means there is none. Both are answers, not errors, so they go to
    // stdout, with exit code 1 for scripts.
    if (!id) {
        const QString unfit = UnfitDigitalIDReason(args.Positional[0], StoreAddressBook);
        Out() << (unfit.isEmpty() ? Format(SCliHasNoId, {args.Positional[0]})
                                  : Format(SCliHasUnfitId, {args.Positional[0], unfit}))
              << '\n';
        return 1;
    }
    Out() << Format(SCliHasId, {id->EmailAddress, id->Thumbprint,
                                DateTimeToQt(id->ValidTo).toString(QStringLiteral("yyyy-MM-dd")), id->Issuer})
          << '\n';
    return 0;
}

// What each command takes besides --help and --version: its positional argument (one, or with
// `Many` one or more) and its options, and what does its work.
struct TCommandRun {
    const char* Argument;
    bool To, Dest, Yes, AcceptSigner, AllowUnencrypted, IgnoreCertIssue;
    // Returns the exit code, 0 or 1. Errors that end the command are thrown instead and turned
    // into a message by CliRun.
    int (*Work)(const TArgs& args);
    bool Many = false;
    // Options for containers too large for one mail: --mail-limit, and with SendWays --parts and
    // --share.
    enum { NoLimit, Limit, SendWays } LargeFiles = NoLimit;
    // --smime: standard S/MIME mail.
    bool Smime = false;
    // --accept-directory: a Digital ID from the directory for an address without one.
    bool AcceptDirectory = false;
};
using TCommand = TCliCommand<TCommandRun>;

// Built at the first call and kept until the program ends, so the pointers FindCommand returns
// stay valid. In a row the six booleans stand for --to, --dest, --yes, --accept-signer,
// --allow-unencrypted and --ignore-cert-issue: the row of "test" has false, false, false, true,
// false, true and so takes --accept-signer and --ignore-cert-issue.
const QList<TCommand>& Commands() {
    static const QList<TCommand> commands{
        {QStringLiteral("encrypt"),
         {{QStringLiteral("FILE --to ADDRESS [--yes] [--accept-directory]"), &SCliEncryptHelp}},
         {"FILE", true, false, true, false, false, false, Encrypt, false, TCommandRun::NoLimit, false, true}},
        {QStringLiteral("sign"),
         {{QStringLiteral("FILE [--yes]"), &SCliSignHelp}},
         {"FILE", false, false, true, false, false, false, Sign}},
        {QStringLiteral("extract"),
         {{QStringLiteral("CONTAINER [--dest DIR] [--yes] [--accept-signer] [--allow-unencrypted]"),
           &SCliExtractHelp},
          {QStringLiteral("PART [--dest DIR] [--yes] [--accept-signer] [--allow-unencrypted]"),
           &SCliExtractPartHelp},
          {QStringLiteral("LINK [--dest DIR] [--yes] [--accept-signer] [--allow-unencrypted]"),
           &SCliExtractLinkHelp},
          {QStringLiteral("FILE.eml|FILE.p7m [--dest DIR] [--yes] [--accept-signer] [--allow-unencrypted]"),
           &SCliExtractSmimeHelp}},
         {"CONTAINER", false, true, true, true, true, true, Extract}},
        {QStringLiteral("split"),
         {{QStringLiteral("CONTAINER [--mail-limit SIZE] [--dest DIR]"), &SCliSplitHelp}},
         {"CONTAINER", false, true, false, false, false, false, Split, false, TCommandRun::Limit}},
        {QStringLiteral("join"),
         {{QStringLiteral("PART... [--dest DIR]"), &SCliJoinHelp}},
         {"PART", false, true, false, false, false, false, Join, true}},
        {QStringLiteral("test"),
         {{QStringLiteral("CONTAINER [--accept-signer]"), &SCliTestHelp}},
         {"CONTAINER", false, false, false, true, false, true, Test}},
        {QStringLiteral("has-id"),
         {{QStringLiteral("ADDRESS"), &SCliHasIdHelp}},
         {"ADDRESS", false, false, false, false, false, false, HasId}},
        {QStringLiteral("send"),
         {{QStringLiteral("FILE --to ADDRESS[;ADDRESS...] [--accept-signer] [--accept-directory]"),
           &SCliSendHelp},
          {QStringLiteral("FILE --to ADDRESS... [--parts|--share] [--mail-limit SIZE]"), &SCliSendLargeHelp},
          {QStringLiteral("FILE --to ADDRESS... --smime"), &SCliSendSmimeHelp}},
         {"FILE", true, false, false, true, false, true, Send, false, TCommandRun::SendWays, true, true}},
    };
    return commands;
}

// Gives null for an unknown name; callers test for that before they use the result.
const TCommand* FindCommand(const QString& name) {
    return FindCliCommand(Commands(), name);
}

// Also handed to CliRun as a function, so the text is put together only when it is needed.
QString Usage() {
    return SCliUsageHead.Text() + CliUsageList(Commands(), 40) + SCliUsageTail.Text();
}

// The version is read from the program's own file, whose path Qt knows only once the
// QCoreApplication exists.
void ShowVersion() {
    Out() << Format(SCliVersion, {FullVerToStr(1, GetFullVer(QCoreApplication::applicationFilePath()))})
          << '\n';
}

// An option without a value: it is either set or not.
QCommandLineOption Flag(const char* name) {
    return QCommandLineOption(QString::fromLatin1(name));
}

// Parses one command's arguments: --opt=value and --opt value, "--" ends the options, a
// value is never read as a flag; a bad argument is a usage error that names it.
int RunCommand(const TCommand& command, const QStringList& arguments, TSession& session) {
    const TCommandRun& run = command.Run;
    // Help, version and the passphrase file are offered by each command run here; the rest depends
    // on the command's row.
    QList<QCommandLineOption> options{
        Flag("help"), Flag("version"),
        QCommandLineOption(QStringLiteral("passphrase-file"), QString(), QStringLiteral("P"))};
    if (run.To)
        options << QCommandLineOption(QStringLiteral("to"), QString(), QStringLiteral("ADDRESS"));
    if (run.Dest)
        options << QCommandLineOption(QStringLiteral("dest"), QString(), QStringLiteral("DIR"));
    if (run.LargeFiles == TCommandRun::SendWays)
        options << Flag("parts") << Flag("share");
    if (run.Smime)
        options << Flag("smime");
    if (run.LargeFiles != TCommandRun::NoLimit)
        options << QCommandLineOption(QStringLiteral("mail-limit"), QString(), QStringLiteral("SIZE"));
    // The type of the whole list is deduced from its first entry, which is why that one alone is
    // spelled out as std::pair.
    for (const auto& [wanted, name] : {std::pair{run.Yes, "yes"},
                                       {run.AcceptSigner, "accept-signer"},
                                       {run.AllowUnencrypted, "allow-unencrypted"},
                                       {run.IgnoreCertIssue, "ignore-cert-issue"},
                                       {run.AcceptDirectory, "accept-directory"}})
        if (wanted)
            options << Flag(name);
    TZelCommandLine line(command.Name, options);
    line.Parse(arguments);
    // Looked at before the required arguments, so that "encrypt --help" works without FILE and
    // --to.
    if (line.IsSet(QStringLiteral("help"))) {
        Out() << Usage();
        return 0;
    }
    if (line.IsSet(QStringLiteral("version"))) {
        ShowVersion();
        return 0;
    }
    TArgs args;
    // A command with Many takes the list as it came. When that list is empty it goes the way of
    // the other commands, with the argument's name passed along, so a missing PART is handled like
    // a missing FILE.
    args.Positional = run.Many && !line.Positional().isEmpty()
                          ? line.Positional()
                          : line.Positional({QString::fromLatin1(run.Argument)});
    if (run.To) {
        args.To = line.Value(QStringLiteral("to"));
        // An option that is missing and one given with an empty value are treated alike.
        if (args.To.isEmpty())
            throw EZelUsageError(Format(SCliMissingOption, {QStringLiteral("--to"), command.Name}));
    }
    if (run.Dest)
        args.Dest = line.Value(QStringLiteral("dest"));
    if (run.LargeFiles != TCommandRun::NoLimit) {
        // Commands such as split take --mail-limit but have no --parts or --share. Those two are
        // asked for only when they were declared.
        const bool ways = run.LargeFiles == TCommandRun::SendWays;
        const bool parts = ways && line.IsSet(QStringLiteral("parts"));
        const bool share = ways && line.IsSet(QStringLiteral("share"));
        if (parts && share)
            throw EZelUsageError(SCliPartsOrShare.Text());
        // Without either flag Way stays unset, which leaves the choice to the settings, or to the
        // question that AnswerFromFlags refuses.
        if (parts || share)
            args.LargeFiles.Way = parts ? TLargeFileWay::Parts : TLargeFileWay::Share;
        if (line.IsSet(QStringLiteral("mail-limit")))
            args.LargeFiles.MailLimit = ParseSizeText(line.Value(QStringLiteral("mail-limit")));
    }
    // The offered test comes first, so the parser is not asked about an option it was not told of.
    const auto flag = [&line](bool offered, const char* name) {
        return offered && line.IsSet(QString::fromLatin1(name));
    };
    // These have to be set before run.Work is called: the request handlers read them from the
    // session as soon as an operation asks.
    session.Flags.Yes = flag(run.Yes, "yes");
    session.Flags.AcceptSigner = flag(run.AcceptSigner, "accept-signer");
    session.Flags.AllowUnencrypted = flag(run.AllowUnencrypted, "allow-unencrypted");
    session.Flags.IgnoreCertIssue = flag(run.IgnoreCertIssue, "ignore-cert-issue");
    session.Flags.AcceptDirectory = flag(run.AcceptDirectory, "accept-directory");
    // Just the name of the file is passed on. It is empty when the option is missing, and the
    // passphrase is then asked for on the terminal.
    session.Requests.Passphrase.PassphraseFile = line.Value(QStringLiteral("passphrase-file"));

    args.Yes = session.Flags.Yes;
    args.Smime = run.Smime && line.IsSet(QStringLiteral("smime"));
    // Checked on Way, which is set by --parts or --share alone, so --mail-limit by itself does not
    // trigger this error.
    if (args.Smime && args.LargeFiles.Way)
        throw EZelUsageError(SCliSmimeNoWays.Text());
    return run.Work(args);
}

// --via-bus: the command runs in the Sealpost program that serves the automation object on the
// session bus (the bus starts it when none runs), and its dialogs ask what the flags would
// answer here. Names of files go as full paths.
int RunViaBus(const QStringList& positional) {
    const QString name = positional.value(0);
    const TCommand* command = FindCommand(name);
    const bool offered = command && name != QLatin1String("sign") && name != QLatin1String("test") &&
                         name != QLatin1String("join");
    if (!offered)
        throw ECliUsageError(Format(SCliNotViaBus, {name}));
    // Just --help and --to are known here. Flags such as --yes or --dest are usage errors, since
    // Sealpost's own dialogs ask those questions.
    QList<QCommandLineOption> options{Flag("help")};
    if (command->Run.To)
        options << QCommandLineOption(QStringLiteral("to"), QString(), QStringLiteral("ADDRESS"));
    TZelCommandLine line(name, options);
    line.Parse(positional.mid(1));
    if (line.IsSet(QStringLiteral("help"))) {
        Out() << Usage();
        return 0;
    }
    const QString argument = line.Positional({QString::fromLatin1(command->Run.Argument)}).constFirst();
    const QString to = command->Run.To ? line.Value(QStringLiteral("to")) : QString();
    if (command->Run.To && to.isEmpty())
        throw EZelUsageError(Format(SCliMissingOption, {QStringLiteral("--to"), name}));
    const auto call = [](const char* method, const QVariantList& arguments) {
        return ZelAutomationCall(SealpostAppBusName, SealpostAppObjectPath, SealpostAppInterface,
                                 QString::fromLatin1(method), arguments);
    };
    // The receiving program has its own current folder, so a relative name would mean another file
    // there. Cleaning also takes out "." and "..": /home/a/../b becomes /home/b.
    const QString file = QDir::cleanPath(Absolute(argument));
    if (name == QLatin1String("encrypt")) {
        call("EncryptFileForRecip", {file, to});
        Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    } else if (name == QLatin1String("extract")) {
        call("ExtractFileFromSealpostFile", {file});
        Out() << Format(SCliViaBusExtracted, {file.left(file.size() - SealpostExtension.size())}) << '\n';
    } else if (name == QLatin1String("has-id")) {
        // Passes the address as typed, not the path made from it above. A reply without a value
        // reads as false, that is, as no trusted Digital ID.
        const bool has = call("HasTrustedDigitalID", {argument}).value(0).toBool();
        Out() << Format(has ? SCliViaBusHasId : SCliHasNoId, {argument}) << '\n';
        return has ? 0 : 1;
    } else {
        // The bus call takes one recipient, so a list is refused before anything is sent: two
        // addresses split into two entries and fail the test for size 1. A single empty entry is
        // refused as well.
        const QStringList addresses = SplitRecipientText(to);
        if (addresses.size() != 1 || addresses.constFirst().isEmpty())
            throw EZelUsageError(SCliViaBusOneAddress.Text());
        call("EncryptFileAndSendEmail", {file, addresses.constFirst(), QString(), QString()});
        Out() << Format(SCliViaBusSent, {addresses.constFirst(), QFileInfo(file).fileName()}) << '\n';
    }
    return 0;
}

// Picks what to do in a fixed order: version, help, a missing command, the bus, and last a command
// run in this process. Earlier ones win, so --version together with a command prints the version
// and runs nothing.
int Run(const QStringList& argv, TSession& session) {
    // The program's own options end at the command; the command parses the rest.
    TZelCommandLine program(QString(), {Flag("help"), Flag("version"), Flag("via-bus")}, true);
    program.Parse(argv);
    if (program.IsSet(QStringLiteral("version"))) {
        ShowVersion();
        return 0;
    }
    const QStringList positional = program.Positional();
    if (program.IsSet(QStringLiteral("help")) || positional.value(0) == QLatin1String("help")) {
        // "help" followed by an unknown command is an error; a known one gets the same full text
        // as "help" alone.
        if (positional.size() > 1 && !FindCommand(positional[1]))
            throw ECliUsageError(Format(SCliUnknownCommand, {positional[1]}));
        Out() << Usage();
        return 0;
    }
    if (positional.isEmpty())
        throw ECliUsageError(QString());
    // Branches off before the session is used: neither the flags nor the request handlers play a
    // part when Sealpost does the work.
    if (program.IsSet(QStringLiteral("via-bus")))
        return RunViaBus(positional);
    const TCommand* command = FindCommand(positional[0]);
    if (!command)
        throw ECliUsageError(Format(SCliUnknownCommand, {positional[0]}));
    return RunCommand(*command, positional.mid(1), session);
}

} // namespace

// The order of the objects matters, as they are destroyed in reverse: the request scope ends
// first, then the session it refers to, then the passphrases, and the temporary files go last,
// when nothing works with them any more.
int main(int argc, char* argv[]) {
    // Passphrases and private keys are in memory: no core file may hold them.
    ZelKeepSecretsOutOfCoreDumps();
    QCoreApplication app(argc, argv);
    SealpostNameApplication();
    // The translation the user chose, checked against this build, before any message.
    StartTranslationOnTerminal();
    TZelTempFilesScope tempFiles;
    // The passphrase of the private keys lives here for the run, and is wiped at its end.
    TSealpostKeyPassphrases passphrases;
    TSession session;
    // Registers the handlers while the flags still have their defaults; RunCommand fills in the
    // real values later in the same session object.
    AnswerFromFlags(session.Requests, session.Flags);
    // Makes the session's handlers the ones that answer for as long as this object lives, so it
    // must exist before CliRun starts the work.
    const TSealpostRequestScope scope(session.Requests);
    // Run is passed as a function so that it is called inside CliRun, where its exceptions become
    // a message and an exit code. The program's own name is dropped from the arguments first.
    return CliRun({SCliError, &SCliCancelled, Usage, true},
                  [&session] { return Run(QCoreApplication::arguments().mid(1), session); });
}
