// sealpost-cli: the container operations of Sealpost from the command line. It never shows a
// window: every question the operations ask is a request, answered here by its kind from the
// flags; a question no flag answers is refused and becomes the command's message.

#include "SealpostAppNames.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostRecipients.h"
#include "SealpostTerminalPassphrase.h"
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
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(
    SCliUsage, "Usage: sealpost-cli COMMAND ...\n"
               "  encrypt FILE --to ADDRESS [--yes]     write FILE.sealpost for ADDRESS (and you)\n"
               "  sign FILE [--yes]                     write FILE.sealpost, signed, not encrypted\n"
               "  extract CONTAINER [--dest DIR] [--yes] [--accept-signer] [--allow-unencrypted]\n"
               "                                        take the file out of a container (into the\n"
               "                                        current folder unless DIR is given)\n"
               "  test CONTAINER [--accept-signer]      check a container's signature\n"
               "  has-id ADDRESS                        whether ADDRESS has a trusted Digital ID\n"
               "  send FILE --to ADDRESS[;ADDRESS...] [--accept-signer]\n"
               "                                        encrypt FILE for each address and mail it at once;\n"
               "                                        an address without a Digital ID gets an invitation\n"
               "                                        and FILE waits in its cache of unsent files. Files\n"
               "                                        waiting for an address are sent along (each asks\n"
               "                                        --accept-signer unless your Digital ID is trusted).\n"
               "                                        Each address is reported; one that fails does not\n"
               "                                        stop the others\n"
               "Answers to the questions Sealpost would ask:\n"
               "  --yes                 create or overwrite files\n"
               "  --accept-signer       accept the Digital ID that signed the container\n"
               "  --allow-unencrypted   open a container that was not encrypted\n"
               "  --ignore-cert-issue   go on although the sender's Digital ID is not valid or not trusted\n"
               "  --passphrase-file P   the passphrase of your private key: the first line of P, which\n"
               "                        only you may read (otherwise it is asked for on the terminal)\n"
               "Options take their value as --opt VALUE or --opt=VALUE; \"--\" ends the options.\n"
               "  --help, help [COMMAND]   this text       --version   the program's version\n"
               "  --via-bus COMMAND ...   encrypt, extract (beside the container), has-id and send (one\n"
               "                          address) run in Sealpost itself, which asks with its dialogs\n"
               "Exit codes: 0 done, 1 refused or failed, 2 bad usage.\n");
ZEL_RESOURCESTRING(SCliError, "sealpost-cli: %s");
ZEL_RESOURCESTRING(SCliUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(SCliVersion, "sealpost-cli %s");
ZEL_RESOURCESTRING(SCliMissingOption, "%s is required for \"%s\"");
ZEL_RESOURCESTRING(SCliAsks, "Sealpost asks: %s\nGive %s to answer Yes.");
ZEL_RESOURCESTRING(SCliSignerAsks,
                   "Sealpost asks: %s\nSigned by: %s (Digital ID verified by: %s)\nGive --accept-signer to "
                   "accept it.");
ZEL_RESOURCESTRING(
    SCliCertIssue,
    "The sender's Digital ID (%s) has an issue:\n%s\nGive --ignore-cert-issue to go on anyway.");
ZEL_RESOURCESTRING(SCliNoMyDigitalID,
                   "No usable My Digital ID: create or import one with sealpost-certs (a Digital ID with its "
                   "private key in MY, trusted), and choose it in Sealpost when you have several.");
ZEL_RESOURCESTRING(SCliCancelled, "cancelled");
ZEL_RESOURCESTRING(SCliProgress, "%s: %d%%");
ZEL_RESOURCESTRING(SCliCreated, "Created %s");
ZEL_RESOURCESTRING(SCliExtracted, "Extracted %s (signed by %s; %s)");
ZEL_RESOURCESTRING(SCliEncrypted, "encrypted");
ZEL_RESOURCESTRING(SCliNotEncrypted, "not encrypted");
ZEL_RESOURCESTRING(SCliSignatureGood, "Signature is valid: %s was signed by %s");
ZEL_RESOURCESTRING(SCliHasId, "%s: %s (valid to %s, issued by %s)");
ZEL_RESOURCESTRING(SCliHasNoId, "%s has no trusted Digital ID in the address book");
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

ZEL_RESOURCESTRING(SCliNotViaBus, "\"%s\" is not offered with --via-bus");
ZEL_RESOURCESTRING(SCliViaBusOneAddress, "--via-bus sends to one address at a time");
ZEL_RESOURCESTRING(SCliViaBusHasId, "%s has a trusted Digital ID in the address book");
ZEL_RESOURCESTRING(SCliViaBusSent, "%s: %s handed to Sealpost, which sent it (or invited the address)");
ZEL_RESOURCESTRING(SCliViaBusExtracted, "Extracted %s");

struct TUsageError {
    QString Message;
};

class TTerminalStream {
public:
    explicit TTerminalStream(FILE* file) : FStream(file) {}
    TTerminalStream& operator<<(const QString& text) {
        FStream << TerminalSafe(text);
        return *this;
    }
    TTerminalStream& operator<<(char c) {
        FStream << c;
        return *this;
    }
    void flush() { FStream.flush(); }

private:
    QTextStream FStream;
};

TTerminalStream& Out() {
    static TTerminalStream out(stdout);
    return out;
}

TTerminalStream& Err() {
    static TTerminalStream err(stderr);
    return err;
}

QString Plain(const QString& text) {
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

struct TFlags {
    bool Yes = false;
    bool AcceptSigner = false;
    bool AllowUnencrypted = false;
    bool IgnoreCertIssue = false;
};

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) {
    Interrupted = 1;
}

// Long work: a progress line on a terminal (none otherwise) once the work has taken a second.
// Ctrl+C cancels it cleanly while it runs, leaving nothing behind.
class TCliProgress {
public:
    explicit TCliProgress(const QString& text)
        : FText(text), FTerminal(::isatty(STDERR_FILENO) == 1), FPrevious(std::signal(SIGINT, OnInterrupt)) {
        Interrupted = 0;
        FTimer.start();
    }
    ~TCliProgress() {
        std::signal(SIGINT, FPrevious == SIG_ERR ? SIG_DFL : FPrevious);
        if (FShown)
            std::fputs("\n", stderr);
    }
    TCliProgress(const TCliProgress&) = delete;
    TCliProgress& operator=(const TCliProgress&) = delete;

    bool Update(quint64 done, quint64 total) {
        if (FTerminal && FTimer.elapsed() >= 1000) {
            const int percent = total == 0 ? 0 : int(std::min(done, total) * 100 / total);
            if (!FShown || percent != FPercent) {
                const QByteArray line = Format(SCliProgress, {Plain(FText), percent}).toLocal8Bit();
                std::fprintf(stderr, "\r%s", line.constData());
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

// Answers the operations' requests by kind from the flags. A request no flag answers keeps
// its declining answer, and the first such refusal becomes the command's message.
class TCliRequests : public ISealpostRequestHandler {
public:
    TFlags Flags;
    TSealpostTerminalPassphrase Passphrase;
    QString Refusal;

    void Answer(TSealpostRequest& request) override {
        switch (request.Kind) {
        case TSealpostRequestKind::CreateOrOverwrite:
            if (Flags.Yes)
                request.As<TCreateOrOverwriteRequest>().Proceed = true;
            else
                Refuse(Format(SCliAsks, {Plain(request.Text), QStringLiteral("--yes")}));
            break;
        case TSealpostRequestKind::SenderIssue: {
            auto& issue = request.As<TSenderIssueRequest>();
            if (Flags.IgnoreCertIssue)
                issue.Ignore = true;
            else
                Refuse(Format(SCliCertIssue, {issue.IssuedTo, Plain(issue.Issues)}));
            break;
        }
        case TSealpostRequestKind::AcceptSigner: {
            auto& signer = request.As<TAcceptSignerRequest>();
            if (Flags.AcceptSigner)
                signer.Accepted = true;
            else
                Refuse(Format(SCliSignerAsks, {Plain(request.Text), signer.SignerName, signer.IssuerName}));
            break;
        }
        case TSealpostRequestKind::PrivacyWarning:
            if (Flags.AllowUnencrypted)
                request.As<TPrivacyWarningRequest>().Proceed = true;
            else
                Refuse(Format(SCliAsks, {Plain(request.Text), QStringLiteral("--allow-unencrypted")}));
            break;
        case TSealpostRequestKind::ChooseMyDigitalID:
            Refuse(SCliNoMyDigitalID.Text());
            break;
        case TSealpostRequestKind::Notice:
            Out() << Plain(request.Text) << '\n';
            Out().flush();
            break;
        case TSealpostRequestKind::Busy:
            break;
        case TSealpostRequestKind::Progress: {
            auto& progress = request.As<TProgressRequest>();
            auto line = std::make_shared<TCliProgress>(progress.Text);
            progress.Update = [line = line.get()](quint64 done, quint64 total) {
                return line->Update(done, total);
            };
            progress.Token = line;
            break;
        }
        case TSealpostRequestKind::KeyPassphrase: {
            QString reason;
            if (!Passphrase.Answer(request.As<TKeyPassphraseRequest>(), reason))
                Refuse(reason);
            break;
        }
        case TSealpostRequestKind::BadData:
        case TSealpostRequestKind::OpenOrSave:
        case TSealpostRequestKind::Recipient:
        case TSealpostRequestKind::UnsentFiles:
        case TSealpostRequestKind::MailSent:
            // Questions only a window can put: declined, with what the program would show.
            Refuse(Plain(request.Text));
            break;
        }
    }

private:
    void Refuse(const QString& reason) {
        if (Refusal.isEmpty())
            Refusal = reason;
    }
};

TCliRequests* Requests = nullptr;

// Whether a question was declined (some roads then end quietly, without effect).
bool Refused() {
    return Requests && !Requests->Refusal.isEmpty();
}

QString Absolute(const QString& fileName) {
    return QFileInfo(fileName).absoluteFilePath();
}

// One command's arguments as its parser read them.
struct TArgs {
    QStringList Positional;
    QString To;
    QString Dest;
};

int Encrypt(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    PromptTo_Create_EncryptedFileForRecipient(file, args.To);
    if (Refused())
        return 1;
    Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    return 0;
}

int Sign(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    PromptTo_Create_SignedFile(file);
    if (Refused())
        return 1;
    Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    return 0;
}

// A run that was killed leaves its private folder (and the part of a file in it) behind; such
// a folder is named after the process that made it, so one whose process is gone is removed.
// Folders of extractions still running are left alone.
void RemoveStaleScratchFolders(const QString& dest) {
    const QStringList folders = QDir(dest).entryList({QStringLiteral(".sealpost-extract-*")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& folder : folders) {
        bool numeric = false;
        const qint64 pid = folder.section(u'-', 2, 2).toLongLong(&numeric);
        if (numeric && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            RemoveTree(dest + folder);
    }
}

// Extracts into a private folder inside the destination, then moves the file into place, so
// an existing file is only replaced when the user said so.
int Extract(const TArgs& args, bool yes) {
    const QString container = Absolute(args.Positional[0]);
    const QString dest = MakePath(Absolute(args.Dest.isEmpty() ? QStringLiteral(".") : args.Dest));
    if (!DirectoryExists(dest))
        throw EZelUserError(Format(SCliNotAFolder, {dest}));
    RemoveStaleScratchFolders(dest);
    QByteArray scratch = QFile::encodeName(
        dest + QStringLiteral(".sealpost-extract-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
    if (!mkdtemp(scratch.data()))
        RaiseLastOSError();
    const QString scratchDir = QFile::decodeName(scratch);
    try {
        TSealpostOpenOptions options;
        options.Extracting = true;
        options.DestFolder = scratchDir + u'/';
        const TSealpostOpenResult opened = InternalOpenSealpostFile(container, options);
        const QString target = dest + QFileInfo(opened.ExtractedFileName).fileName();
        if (EntryExists(target) && (!yes || DirectoryExists(target)))
            throw EZelUserError(Format(SCliDestExists, {target}));
        // rename replaces a file or a link of that name itself; it never writes through it.
        if (::rename(QFile::encodeName(opened.ExtractedFileName).constData(),
                     QFile::encodeName(target).constData()) != 0)
            RaiseLastOSError();
        RemoveTree(scratchDir);
        Out() << Format(SCliExtracted, {target, opened.SignerEmail,
                                        opened.Encrypted ? SCliEncrypted.Text() : SCliNotEncrypted.Text()})
              << '\n';
    } catch (...) {
        RemoveTree(scratchDir);
        throw;
    }
    return 0;
}

int Test(const TArgs& args) {
    const QString container = Absolute(args.Positional[0]);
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
        reason = Requests->Refusal.isEmpty() ? SCliCancelled.Text() : Requests->Refusal;
        Requests->Refusal.clear();
        break;
    case TRecipientResult::Failed:
        break;
    }
    Err() << Format(SCliError, {Format(SCliSendFailed, {outcome.Address, Plain(reason)})}) << '\n';
    if (!outcome.CachedFile.isEmpty())
        Err() << Format(SCliError, {Format(SCliKeptInCache, {outcome.Address, outcome.CachedFile})}) << '\n';
    Err().flush();
    return false;
}

// Sends the files waiting for an address; false when that failed. Only the files this
// program sent are counted: another one may be sending the same address's files.
bool SendWaitingFiles(const QString& address) {
    int sent = 0;
    try {
        sent = SendCachedFiles(address, GetCachedFilesOldestFirst(address), true);
    } catch (const EAbort&) {
        const QString reason = Requests->Refusal.isEmpty() ? SCliCancelled.Text() : Requests->Refusal;
        Requests->Refusal.clear();
        Err() << Format(SCliError, {Format(SCliWaitingFailed, {address, Plain(reason)})}) << '\n';
        Err().flush();
        return false;
    } catch (const Exception& e) {
        Err() << Format(SCliError, {Format(SCliWaitingFailed, {address, Plain(e.Message())})}) << '\n';
        Err().flush();
        return false;
    }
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
    if (!FileExists(file))
        throw EZelUserError(Format(SCliNoSuchFile, {file}));
    const QString name = QFileInfo(file).fileName();
    bool anyFailed = false;
    for (const QString& address : ParseRecipientText(args.To)) {
        const TRecipientOutcome outcome = SendFileToRecipient(file, address, true, false);
        if (!ReportSend(outcome, name)) {
            anyFailed = true;
            continue;
        }
        // The files waiting for an address go after its own message is reported.
        if (outcome.Result == TRecipientResult::Sent && NumberOfCachedFiles(address) > 0 &&
            !SendWaitingFiles(address))
            anyFailed = true;
    }
    return anyFailed ? 1 : 0;
}

int HasId(const TArgs& args) {
    const std::unique_ptr<TDigitalID> id =
        GetPreferredDigitalIDByEmailAddress(args.Positional[0], StoreAddressBook);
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

// What each command takes besides --help and --version: its one positional argument and its
// options.
struct TCommand {
    const char* Name;
    const char* Argument;
    bool To, Dest, Yes, AcceptSigner, AllowUnencrypted, IgnoreCertIssue;
};

const TCommand Commands[] = {
    {"encrypt", "FILE", true, false, true, false, false, false},
    {"sign", "FILE", false, false, true, false, false, false},
    {"extract", "CONTAINER", false, true, true, true, true, true},
    {"test", "CONTAINER", false, false, false, true, false, true},
    {"send", "FILE", true, false, false, true, false, true},
    {"has-id", "ADDRESS", false, false, false, false, false, false},
};

const TCommand* FindCommand(const QString& name) {
    for (const TCommand& command : Commands)
        if (name == QLatin1String(command.Name))
            return &command;
    return nullptr;
}

void ShowVersion() {
    Out() << Format(SCliVersion, {FullVerToStr(1, GetFullVer(QCoreApplication::applicationFilePath()))})
          << '\n';
}

QCommandLineOption Flag(const char* name) {
    return QCommandLineOption(QString::fromLatin1(name));
}

// Parses one command's arguments: --opt=value and --opt value, "--" ends the options, a
// value is never read as a flag; a bad argument is a usage error that names it.
int RunCommand(const TCommand& command, const QStringList& arguments) {
    QList<QCommandLineOption> options{
        Flag("help"), Flag("version"),
        QCommandLineOption(QStringLiteral("passphrase-file"), QString(), QStringLiteral("P"))};
    if (command.To)
        options << QCommandLineOption(QStringLiteral("to"), QString(), QStringLiteral("ADDRESS"));
    if (command.Dest)
        options << QCommandLineOption(QStringLiteral("dest"), QString(), QStringLiteral("DIR"));
    for (const auto& [wanted, name] : {std::pair{command.Yes, "yes"},
                                       {command.AcceptSigner, "accept-signer"},
                                       {command.AllowUnencrypted, "allow-unencrypted"},
                                       {command.IgnoreCertIssue, "ignore-cert-issue"}})
        if (wanted)
            options << Flag(name);
    TZelCommandLine line(QString::fromLatin1(command.Name), options);
    line.Parse(arguments);
    if (line.IsSet(QStringLiteral("help"))) {
        Out() << SCliUsage.Text();
        return 0;
    }
    if (line.IsSet(QStringLiteral("version"))) {
        ShowVersion();
        return 0;
    }
    TArgs args;
    args.Positional = line.Positional({QString::fromLatin1(command.Argument)});
    if (command.To) {
        args.To = line.Value(QStringLiteral("to"));
        if (args.To.isEmpty())
            throw EZelUsageError(
                Format(SCliMissingOption, {QStringLiteral("--to"), QString::fromLatin1(command.Name)}));
    }
    if (command.Dest)
        args.Dest = line.Value(QStringLiteral("dest"));
    const auto flag = [&line](bool offered, const char* name) {
        return offered && line.IsSet(QString::fromLatin1(name));
    };
    Requests->Flags.Yes = flag(command.Yes, "yes");
    Requests->Flags.AcceptSigner = flag(command.AcceptSigner, "accept-signer");
    Requests->Flags.AllowUnencrypted = flag(command.AllowUnencrypted, "allow-unencrypted");
    Requests->Flags.IgnoreCertIssue = flag(command.IgnoreCertIssue, "ignore-cert-issue");
    Requests->Passphrase.PassphraseFile = line.Value(QStringLiteral("passphrase-file"));

    const QString name = QString::fromLatin1(command.Name);
    if (name == QLatin1String("encrypt"))
        return Encrypt(args);
    if (name == QLatin1String("sign"))
        return Sign(args);
    if (name == QLatin1String("extract"))
        return Extract(args, Requests->Flags.Yes);
    if (name == QLatin1String("test"))
        return Test(args);
    if (name == QLatin1String("send"))
        return Send(args);
    return HasId(args);
}

// --via-bus: the command runs in the Sealpost program that serves the automation object on the
// session bus (the bus starts it when none runs), and its dialogs ask what the flags would
// answer here. Names of files go as full paths.
int RunViaBus(const QStringList& positional) {
    const QString name = positional.value(0);
    const TCommand* command = FindCommand(name);
    const bool offered = command && name != QLatin1String("sign") && name != QLatin1String("test");
    if (!offered)
        throw TUsageError{Format(SCliNotViaBus, {name})};
    QList<QCommandLineOption> options{Flag("help")};
    if (command->To)
        options << QCommandLineOption(QStringLiteral("to"), QString(), QStringLiteral("ADDRESS"));
    TZelCommandLine line(name, options);
    line.Parse(positional.mid(1));
    if (line.IsSet(QStringLiteral("help"))) {
        Out() << SCliUsage.Text();
        return 0;
    }
    const QString argument = line.Positional({QString::fromLatin1(command->Argument)}).constFirst();
    const QString to = command->To ? line.Value(QStringLiteral("to")) : QString();
    if (command->To && to.isEmpty())
        throw EZelUsageError(Format(SCliMissingOption, {QStringLiteral("--to"), name}));
    const auto call = [](const char* method, const QVariantList& arguments) {
        return ZelAutomationCall(SealpostAppBusName, SealpostAppObjectPath, SealpostAppInterface,
                                 QString::fromLatin1(method), arguments);
    };
    const QString file = QDir::cleanPath(Absolute(argument));
    if (name == QLatin1String("encrypt")) {
        call("EncryptFileForRecip", {file, to});
        Out() << Format(SCliCreated, {file + SealpostExtension}) << '\n';
    } else if (name == QLatin1String("extract")) {
        call("ExtractFileFromSealpostFile", {file});
        Out() << Format(SCliViaBusExtracted, {file.left(file.size() - SealpostExtension.size())}) << '\n';
    } else if (name == QLatin1String("has-id")) {
        const bool has = call("HasTrustedDigitalID", {argument}).value(0).toBool();
        Out() << Format(has ? SCliViaBusHasId : SCliHasNoId, {argument}) << '\n';
        return has ? 0 : 1;
    } else {
        const QStringList addresses = SplitRecipientText(to);
        if (addresses.size() != 1 || addresses.constFirst().isEmpty())
            throw EZelUsageError(SCliViaBusOneAddress.Text());
        call("EncryptFileAndSendEmail", {file, addresses.constFirst(), QString(), QString()});
        Out() << Format(SCliViaBusSent, {addresses.constFirst(), QFileInfo(file).fileName()}) << '\n';
    }
    return 0;
}

int Run(const QStringList& argv) {
    // The program's own options end at the command; the command parses the rest.
    TZelCommandLine program(QString(), {Flag("help"), Flag("version"), Flag("via-bus")}, true);
    program.Parse(argv);
    if (program.IsSet(QStringLiteral("version"))) {
        ShowVersion();
        return 0;
    }
    const QStringList positional = program.Positional();
    if (program.IsSet(QStringLiteral("help")) || positional.value(0) == QLatin1String("help")) {
        if (positional.size() > 1 && !FindCommand(positional[1]))
            throw TUsageError{Format(SCliUnknownCommand, {positional[1]})};
        Out() << SCliUsage.Text();
        return 0;
    }
    if (positional.isEmpty())
        throw TUsageError{};
    if (program.IsSet(QStringLiteral("via-bus")))
        return RunViaBus(positional);
    const TCommand* command = FindCommand(positional[0]);
    if (!command)
        throw TUsageError{Format(SCliUnknownCommand, {positional[0]})};
    return RunCommand(*command, positional.mid(1));
}

} // namespace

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
    TCliRequests requests;
    TSealpostRequestScope scope(requests);
    Requests = &requests;

    int code = 1;
    try {
        code = Run(QCoreApplication::arguments().mid(1));
        // Some roads end quietly, without effect, when a question is declined.
        if (!requests.Refusal.isEmpty()) {
            Err() << Format(SCliError, {requests.Refusal}) << '\n';
            code = 1;
        }
    } catch (const TUsageError& usage) {
        if (!usage.Message.isEmpty())
            Err() << Format(SCliError, {usage.Message}) << '\n';
        Err() << SCliUsage.Text();
        code = 2;
    } catch (const EZelUsageError& usage) {
        Err() << Format(SCliError, {usage.Message()}) << '\n' << SCliUsage.Text();
        code = 2;
    } catch (const EAbort&) {
        Err() << Format(SCliError, {requests.Refusal.isEmpty() ? SCliCancelled.Text() : requests.Refusal})
              << '\n';
        code = 1;
    } catch (const Exception& e) {
        Err() << Format(SCliError, {Plain(e.Message())}) << '\n';
        code = 1;
    } catch (const std::exception& e) {
        Err() << Format(SCliError, {QString::fromLocal8Bit(e.what())}) << '\n';
        code = 1;
    }
    Out().flush();
    Err().flush();
    Requests = nullptr;
    return code;
}
