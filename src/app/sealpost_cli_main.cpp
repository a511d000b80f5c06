// sealpost-cli: the container operations of Sealpost from the command line. It never shows a
// window: every question the operations would ask is answered by a flag, or the command
// fails with the question in its message.

#include "SealpostCache.h"
#include "SealpostCertWarningFrm.h"
#include "SealpostDelivery.h"
#include "SealpostOptions.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "SealpostUtils.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXHotLabel.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelMessageDlg.h"
#include "ZelProgramResources.h"
#include "ZelShellFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextStream>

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
               "                                        --accept-signer unless your Digital ID is trusted)\n"
               "Answers to the questions Sealpost would ask:\n"
               "  --yes                 create or overwrite files\n"
               "  --accept-signer       accept the Digital ID that signed the container\n"
               "  --allow-unencrypted   open a container that was not encrypted\n"
               "  --ignore-cert-issue   go on although the sender's Digital ID is not valid or not trusted\n"
               "Exit codes: 0 done, 1 refused or failed, 2 bad usage.\n");
ZEL_RESOURCESTRING(SCliError, "sealpost-cli: %s");
ZEL_RESOURCESTRING(SCliUnknownCommand, "unknown command \"%s\"");
ZEL_RESOURCESTRING(SCliBadArguments, "wrong arguments for \"%s\"");
ZEL_RESOURCESTRING(SCliAsks, "Sealpost asks: %s\nGive %s to answer Yes.");
ZEL_RESOURCESTRING(SCliSignerAsks,
                   "Sealpost asks: %s\nSigned by: %s (Digital ID verified by: %s)\nGive --accept-signer to "
                   "accept it.");
ZEL_RESOURCESTRING(
    SCliCertIssue,
    "The sender's Digital ID (%s) has an issue:\n%s\nGive --ignore-cert-issue to go on anyway.");
ZEL_RESOURCESTRING(SCliWouldShow, "Sealpost would show the dialog \"%s\": %s");
ZEL_RESOURCESTRING(SCliNoMyDigitalID,
                   "No usable My Digital ID: create or import one with sealpost-certs (a Digital ID with its "
                   "private key in MY, trusted), and choose it in Sealpost when you have several.");
ZEL_RESOURCESTRING(SCliCancelled, "cancelled");
ZEL_RESOURCESTRING(SCliCreated, "Created %s");
ZEL_RESOURCESTRING(SCliExtracted, "Extracted %s (signed by %s; %s)");
ZEL_RESOURCESTRING(SCliEncrypted, "encrypted");
ZEL_RESOURCESTRING(SCliNotEncrypted, "not encrypted");
ZEL_RESOURCESTRING(SCliSignatureGood, "Signature is valid: %s was signed by %s");
ZEL_RESOURCESTRING(SCliHasId, "%s: %s (valid to %s, issued by %s)");
ZEL_RESOURCESTRING(SCliHasNoId, "%s has no trusted Digital ID in the address book");
ZEL_RESOURCESTRING(SCliDestExists, "%s exists already; give --yes to replace it");
ZEL_RESOURCESTRING(SCliNotAFolder, "%s is not a folder");
ZEL_RESOURCESTRING(SCliSentWaiting, "%s: sent the %d files that were waiting in the cache");
ZEL_RESOURCESTRING(SCliNoSuchFile, "%s does not exist");
ZEL_RESOURCESTRING(SCliSent, "%s: sent %s");
ZEL_RESOURCESTRING(SCliCachedInvited,
                   "%s: no Digital ID yet; %s waits in the cache of unsent files and an invitation was sent");

struct TUsageError {
    QString Message;
};

QTextStream& Out() {
    static QTextStream out(stdout);
    return out;
}

QTextStream& Err() {
    static QTextStream err(stderr);
    return err;
}

struct TFlags {
    bool Yes = false;
    bool AcceptSigner = false;
    bool AllowUnencrypted = false;
    bool IgnoreCertIssue = false;
};

// Text compared without its blanks and line breaks (questions are word-wrapped).
QString Squeezed(const QString& text) {
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Answers the dialogs of the operations from the flags; a question no flag answers is
// refused, and its text becomes the command's message.
class TCliModalHandler : public IZelModalHandler {
public:
    explicit TCliModalHandler(const TFlags& flags) : FFlags(flags) {}
    QString Refusal;

    int ShowModal(QDialog& dialog) override {
        if (auto* message = qobject_cast<TZelMessageForm*>(&dialog))
            return AnswerMessage(*message);
        if (auto* signer = qobject_cast<TSealpostSignerWarningForm*>(&dialog)) {
            if (FFlags.AcceptSigner)
                return mrOk;
            return Refuse(
                Format(SCliSignerAsks, {Plain(signer->PromptLbl->text()), signer->CertDescLbl->text(),
                                        signer->IssuerDescLbl->text()}));
        }
        if (auto* warning = qobject_cast<TSealpostCertWarningForm*>(&dialog)) {
            if (FFlags.IgnoreCertIssue) {
                warning->IgnoreIssueBox->setChecked(true);
                return mrOk;
            }
            return Refuse(Format(SCliCertIssue, {warning->IssuedToEdit->text(),
                                                 warning->IssuesBox->toPlainText().replace(
                                                     QStringLiteral("\r\n"), QStringLiteral("\n"))}));
        }
        return Refuse(Format(SCliWouldShow, {dialog.windowTitle(), ZelDialogText(dialog)}));
    }

private:
    int AnswerMessage(TZelMessageForm& message) {
        const QString text = message.Message();
        const QString squeezed = Squeezed(text);
        const bool createOrOverwrite = squeezed.startsWith(Squeezed(Format(SAskCreate, {QString()}))) ||
                                       squeezed.startsWith(Squeezed(Format(SAskOverwrite, {QString()})));
        if (createOrOverwrite)
            return FFlags.Yes ? mrYes : Refuse(Format(SCliAsks, {Plain(text), QStringLiteral("--yes")}));
        if (squeezed == Squeezed(SPrivacyWarning.Text()))
            return FFlags.AllowUnencrypted
                       ? mrYes
                       : Refuse(Format(SCliAsks, {Plain(text), QStringLiteral("--allow-unencrypted")}));
        if (message.DlgType() == mtInformation && message.Buttons().size() == 1) {
            Out() << Plain(text) << '\n';
            Out().flush();
            return mrOk;
        }
        // Anything else (an error box that offers a web page) is declined.
        Refuse(Plain(text));
        return message.Buttons().size() > 1 ? mrNo : mrOk;
    }

    static QString Plain(const QString& text) {
        return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    int Refuse(const QString& reason) {
        if (Refusal.isEmpty())
            Refusal = reason;
        return mrCancel;
    }

    TFlags FFlags;
};

TCliModalHandler* Handler = nullptr;

// Whether a question was declined (the road then ended without effect).
bool Refused() {
    return Handler && !Handler->Refusal.isEmpty();
}

struct TArgs {
    QStringList Positional;
    QString To;
    QString Dest;
    TFlags Flags;
};

TArgs ParseArgs(const QStringList& args, const QString& command, const QStringList& allowed) {
    TArgs result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            result.Positional << arg;
            continue;
        }
        if (!allowed.contains(arg))
            throw TUsageError{Format(SCliBadArguments, {command})};
        if (arg == QLatin1String("--to") || arg == QLatin1String("--dest")) {
            if (i + 1 >= args.size())
                throw TUsageError{Format(SCliBadArguments, {command})};
            (arg == QLatin1String("--to") ? result.To : result.Dest) = args[++i];
        } else if (arg == QLatin1String("--yes")) {
            result.Flags.Yes = true;
        } else if (arg == QLatin1String("--accept-signer")) {
            result.Flags.AcceptSigner = true;
        } else if (arg == QLatin1String("--allow-unencrypted")) {
            result.Flags.AllowUnencrypted = true;
        } else if (arg == QLatin1String("--ignore-cert-issue")) {
            result.Flags.IgnoreCertIssue = true;
        }
    }
    return result;
}

QString Absolute(const QString& fileName) {
    return QFileInfo(fileName).absoluteFilePath();
}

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

// Extracts into a private folder inside the destination, then moves the file into place, so
// an existing file is only replaced when the user said so.
int Extract(const TArgs& args) {
    const QString container = Absolute(args.Positional[0]);
    const QString dest = MakePath(Absolute(args.Dest.isEmpty() ? QStringLiteral(".") : args.Dest));
    if (!DirectoryExists(dest))
        throw EZelUserError(Format(SCliNotAFolder, {dest}));
    QByteArray scratch = QFile::encodeName(dest + QStringLiteral(".sealpost-extract-XXXXXX"));
    if (!mkdtemp(scratch.data()))
        RaiseLastOSError();
    const QString scratchDir = QFile::decodeName(scratch);
    TSealpostOpenInfo info;
    try {
        QString extracted;
        InternalOpenSealpostFile(container, true, extracted, true, QString(), false, scratchDir + u'/',
                                 &info);
        const QString target = dest + QFileInfo(extracted).fileName();
        if (EntryExists(target) && (!args.Flags.Yes || DirectoryExists(target)))
            throw EZelUserError(Format(SCliDestExists, {target}));
        // rename replaces a file or a link of that name itself; it never writes through it.
        if (::rename(QFile::encodeName(extracted).constData(), QFile::encodeName(target).constData()) != 0)
            RaiseLastOSError();
        RemoveTree(scratchDir);
        Out() << Format(SCliExtracted, {target, info.SignerEmail,
                                        info.Encrypted ? SCliEncrypted.Text() : SCliNotEncrypted.Text()})
              << '\n';
    } catch (...) {
        RemoveTree(scratchDir);
        throw;
    }
    return 0;
}

int Test(const TArgs& args) {
    const QString container = Absolute(args.Positional[0]);
    TSealpostOpenInfo info;
    InternalTestFileSignature(container, &info);
    Out() << Format(SCliSignatureGood, {QFileInfo(container).fileName(), info.SignerEmail}) << '\n';
    return 0;
}

// Encrypts and mails at once to each address of the recipient text, reporting each as it goes.
int Send(const TArgs& args) {
    const QString file = Absolute(args.Positional[0]);
    if (!FileExists(file))
        throw EZelUserError(Format(SCliNoSuchFile, {file}));
    const QString name = QFileInfo(file).fileName();
    // The files waiting for an address go after its own message is reported.
    EncryptFileAndSendToRecipients(
        file, args.To, true, false, [&name](const QString& address, bool hadDigitalID) {
            Out() << Format(hadDigitalID ? SCliSent : SCliCachedInvited, {address, name}) << '\n';
            Out().flush();
            if (const int waiting = hadDigitalID ? NumberOfCachedFiles(address) : 0; waiting > 0) {
                ShowUnsentFilesFor(address, true);
                Out() << Format(SCliSentWaiting, {address, waiting}) << '\n';
                Out().flush();
            }
        });
    return Refused() ? 1 : 0;
}

int HasId(const TArgs& args) {
    const std::unique_ptr<TDigitalID> id =
        GetPreferredDigitalIDByEmailAddress(args.Positional[0], StoreAddressBook);
    if (!id) {
        Out() << Format(SCliHasNoId, {args.Positional[0]}) << '\n';
        return 1;
    }
    Out() << Format(SCliHasId, {id->EmailAddress, id->Thumbprint,
                                DateTimeToQt(id->ValidTo).toString(QStringLiteral("yyyy-MM-dd")), id->Issuer})
          << '\n';
    return 0;
}

int Run(const QStringList& all) {
    if (all.isEmpty())
        throw TUsageError{};
    const QString command = all.first();
    const QStringList rest = all.mid(1);
    const QStringList answers = {QStringLiteral("--yes"), QStringLiteral("--accept-signer"),
                                 QStringLiteral("--allow-unencrypted"),
                                 QStringLiteral("--ignore-cert-issue")};
    if (command == QLatin1String("encrypt")) {
        const TArgs args = ParseArgs(rest, command, answers + QStringList{QStringLiteral("--to")});
        if (args.Positional.size() != 1 || args.To.isEmpty())
            throw TUsageError{Format(SCliBadArguments, {command})};
        return Encrypt(args);
    }
    if (command == QLatin1String("sign")) {
        const TArgs args = ParseArgs(rest, command, answers);
        if (args.Positional.size() != 1)
            throw TUsageError{Format(SCliBadArguments, {command})};
        return Sign(args);
    }
    if (command == QLatin1String("extract")) {
        const TArgs args = ParseArgs(rest, command, answers + QStringList{QStringLiteral("--dest")});
        if (args.Positional.size() != 1)
            throw TUsageError{Format(SCliBadArguments, {command})};
        return Extract(args);
    }
    if (command == QLatin1String("test")) {
        const TArgs args = ParseArgs(rest, command, answers);
        if (args.Positional.size() != 1)
            throw TUsageError{Format(SCliBadArguments, {command})};
        return Test(args);
    }
    if (command == QLatin1String("send")) {
        const TArgs args = ParseArgs(rest, command, answers + QStringList{QStringLiteral("--to")});
        if (args.Positional.size() != 1 || args.To.isEmpty())
            throw TUsageError{Format(SCliBadArguments, {command})};
        return Send(args);
    }
    if (command == QLatin1String("has-id")) {
        const TArgs args = ParseArgs(rest, command, {});
        if (args.Positional.size() != 1)
            throw TUsageError{Format(SCliBadArguments, {command})};
        return HasId(args);
    }
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        Out() << SCliUsage.Text();
        return 0;
    }
    throw TUsageError{Format(SCliUnknownCommand, {command})};
}

TFlags FlagsOf(const QStringList& args) {
    TFlags flags;
    flags.Yes = args.contains(QStringLiteral("--yes"));
    flags.AcceptSigner = args.contains(QStringLiteral("--accept-signer"));
    flags.AllowUnencrypted = args.contains(QStringLiteral("--allow-unencrypted"));
    flags.IgnoreCertIssue = args.contains(QStringLiteral("--ignore-cert-issue"));
    return flags;
}

} // namespace

int main(int argc, char* argv[]) {
    // Dialogs are made (and answered here) but never shown: no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sealpost"));
    InstallProgramResources();
    TZelTempFilesScope tempFiles;
    InstallSealpostDeliveryRoads();

    const QStringList args = QCoreApplication::arguments().mid(1);
    TCliModalHandler handler(FlagsOf(args));
    TZelModalHandlerScope scope(handler);
    Handler = &handler;
    SetPromptToChooseMyCertificate([&handler](const QString&, const QString&) {
        if (handler.Refusal.isEmpty())
            handler.Refusal = SCliNoMyDigitalID.Text();
    });
    int code = 1;
    try {
        code = Run(args);
        // Some roads end quietly, without effect, when a question is declined.
        if (!handler.Refusal.isEmpty()) {
            Err() << Format(SCliError, {handler.Refusal}) << '\n';
            code = 1;
        }
    } catch (const TUsageError& usage) {
        if (!usage.Message.isEmpty())
            Err() << Format(SCliError, {usage.Message}) << '\n';
        Err() << SCliUsage.Text();
        code = 2;
    } catch (const EAbort&) {
        Err() << Format(SCliError, {handler.Refusal.isEmpty() ? SCliCancelled.Text() : handler.Refusal})
              << '\n';
        code = 1;
    } catch (const Exception& e) {
        Err() << Format(SCliError,
                        {QString(e.Message()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))})
              << '\n';
        code = 1;
    } catch (const std::exception& e) {
        Err() << Format(SCliError, {QString::fromLocal8Bit(e.what())}) << '\n';
        code = 1;
    }
    Out().flush();
    Err().flush();
    return code;
}
