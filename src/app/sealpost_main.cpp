// Sealpost: the program's entry. Three roads, fixed at start: a container named on the command
// line is opened without the main window; the automation system starts the program hidden to
// serve its automation object; otherwise the main window runs until it is closed.

#include "SealpostAddDigitalIDFrm.h"
#include "SealpostAppImpl.h"
#include "SealpostAppNames.h"
#include "SealpostContainerOpen.h"
#include "SealpostDialogRequests.h"
#include "SealpostIDDisplay.h"
#include "SealpostKeyPassphrases.h"
#include "SealpostMainFrm.h"
#include "SealpostStartUp.h"
#include "ZelApplication.h"
#include "ZelAutomation.h"
#include "ZelAutomationServer.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelGuardedApplication.h"
#include "ZelLXTempUtils.h"
#include "ZelLXVersion.h"
#include "ZelMessageDlg.h"
#include "ZelProgramResources.h"
#include "ZelResStrings.h"
#include "ZelSecretService.h"
#include "ZelTrxExceptDlg.h"
#include "ZelTrxResDll.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>
#include <string_view>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SProgramUsage,
                   "Usage: sealpost [FILE.sealpost]\n"
                   "Without arguments, opens the main window. With a Sealpost file, opens that file\n"
                   "without the main window: checks its signer, then opens or saves the file inside.\n"
                   "With a certificate file (.cer, .crt, .pem, .der, .p7b, .p7c), opens the main window\n"
                   "and shows whose Digital ID it is, to add to the address book.\n"
                   "  -REGSERVER     register the automation object on the session bus, then end\n"
                   "  -UNREGSERVER   remove that registration, then end\n"
                   "  -AUTOMATION    serve the automation object with the main window hidden\n"
                   "  --help         this text\n"
                   "  --version      the program's version\n"
                   "sealpost-cli and sealpost-certs do the same work on a terminal.\n");
ZEL_RESOURCESTRING(SProgramVersion, "Sealpost %s");

// "--help" and "--version" answer on the terminal: no window is made and no display is needed.
std::optional<int> AnswerOnTerminal(int argc, char* argv[]) {
    if (argc != 2)
        return std::nullopt;
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version" && arg != "-v")
        return std::nullopt;
    QCoreApplication app(argc, argv);
    SealpostNameApplication();
    StartTranslationOnTerminal();
    const QString text =
        help ? SProgramUsage.Text()
             : Format(SProgramVersion,
                      {FullVerToStr(1, GetFullVer(QCoreApplication::applicationFilePath()))}) +
                   u'\n';
    const QByteArray bytes = text.toLocal8Bit();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) ? 0 : 1;
}

// "-REGSERVER" and "-UNREGSERVER" write or remove files and end: they need no display, and
// make no window. Nothing when neither is given.
std::optional<int> RegisterOnTerminal(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TZelAutomationSwitches switches = ZelAutomationSwitches(arguments);
    if (!switches.RegServer && !switches.UnregServer)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    SealpostNameApplication();
    StartTranslationOnTerminal();
    return HandleSealpostRegistrationSwitches(QCoreApplication::arguments());
}

// SIGTERM and SIGINT (the session ending, Ctrl+C) end the program as closing its window
// does, so temporary files are cleaned up. The handler only writes a byte to a socket pair;
// the main loop reads it and quits.
int SignalSockets[2] = {-1, -1};
// Set once a termination signal was seen: a quit that came while the main window was still
// being built (its busy notice lets events through) must not be lost.
bool TerminationRequested = false;

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(SignalSockets[0], &byte, 1);
}

void QuitOnTermination(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalSockets) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalSockets[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(SignalSockets[1], &byte, 1);
        TerminationRequested = true;
        // exit, not quit: a dialog of the start-up (its own event loop) ends too.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A parent may have started us with these signals blocked; they are ours to handle now.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// Serves the automation object while the main window stays hidden; the program ends when the
// last client has left or no call came for a while. Null when the object cannot be served
// (the message has been printed).
std::unique_ptr<TZelAutomationServer> ServeAutomation(TSealpostApp& app) {
    try {
        std::unique_ptr<TZelAutomationServer> server = CreateSealpostAppServer(app);
        QObject::connect(server.get(), &TZelAutomationServer::Finished, qApp, &QCoreApplication::quit);
        // Without its session nothing can reach or answer the program: it ends, dialogs and all.
        QObject::connect(server.get(), &TZelAutomationServer::SessionEnded, qApp,
                         [] { QCoreApplication::exit(0); });
        server->Start(SealpostAppBusName);
        return server;
    } catch (const Exception& e) {
        qWarning("%s", qPrintable(e.Message()));
        return nullptr;
    }
}
// Every exception that reaches the top level ends in the exception dialog, for the whole run.
class TExceptionHandlerScope {
public:
    TExceptionHandlerScope() { InitializeHandler(); }
    ~TExceptionHandlerScope() { UnInitializeHandler(); }
    TExceptionHandlerScope(const TExceptionHandlerScope&) = delete;
    TExceptionHandlerScope& operator=(const TExceptionHandlerScope&) = delete;
};

// The start-up steps and the three roads; exceptions reach the exception dialog.
int RunSealpost();

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = AnswerOnTerminal(argc, argv))
        return *answered;
    if (const std::optional<int> registered = RegisterOnTerminal(argc, argv))
        return *registered;
    // Passphrases and private keys are in memory: no core file may hold them.
    ZelKeepSecretsOutOfCoreDumps();
    // Qt's event dispatch is guarded: an exception of a slot or event handler is shown, never
    // carried out of the event loop.
    TZelGuardedApplication app(argc, argv);
    SealpostNameApplication();
    // The translation module chosen for the user is installed before anything else; once the
    // exception dialog is in place it is checked against this build (and brought up to date),
    // still before any form exists.
    LoadPreferredTranslation();
    Application().SetTitle(QStringLiteral("Sealpost"));
    QApplication::setWindowIcon(SealpostAppIcon());
    TExceptionHandlerScope exceptionHandler;
    InstallTrxUiNotices();
    CheckResourceDllVersion(
        [](const QString& message) { ZelMessageDlgCaption(QString(), message, mtCustom, mbOK); });
    TZelTempFilesScope tempFiles;
    TSealpostDialogRequestsScope dialogs;
    // The passphrase of the private keys lives here for the run, and is wiped at its end.
    TSealpostKeyPassphrases passphrases;
    QuitOnTermination(app);
    return ZelRunGuarded(RunSealpost);
}

namespace {

int RunSealpost() {
    if (!SealpostStartUpChecks())
        return 1;

    // A container named on the command line opens without the main window; the program ends
    // 60 seconds after the open (at once when it failed).
    // Without the main window, the program's windows are its questions: the last of them
    // closing must not end the program (nor the open or the call that asked it).
    QString container;
    FileToOpenFromCommandLine(container);
    if (!container.isEmpty()) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return OpenSealpostFileFromCommandLine(container);
    }

    // Started for automation, the main window stays hidden while the automation object is served.
    const bool startedForAutomation = SealpostStartedForAutomation(QCoreApplication::arguments());
    if (startedForAutomation)
        QGuiApplication::setQuitOnLastWindowClosed(false);

    TSealpostMainForm mainForm(startedForAutomation);
    Application().SetMainForm(&mainForm);
    TSealpostApp automationObject;
    std::unique_ptr<TZelAutomationServer> automation;
    if (startedForAutomation) {
        automation = ServeAutomation(automationObject);
        if (!automation) {
            Application().SetMainForm(nullptr);
            return 1;
        }
    } else {
        mainForm.show();
        // A certificate file named on the command line (opened from the file manager) is
        // shown for the user to add once the window is up.
        const QString certificate = CertificateFileFromCommandLine(QCoreApplication::arguments());
        if (!certificate.isEmpty())
            QTimer::singleShot(0, &mainForm,
                               [&mainForm, certificate] { mainForm.AddDigitalIDsFrom(certificate); });
    }
    const int result = TerminationRequested ? 0 : QApplication::exec();
    Application().SetMainForm(nullptr);
    return result;
}

} // namespace
