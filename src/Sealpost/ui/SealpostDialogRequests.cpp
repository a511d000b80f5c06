#include "SealpostDialogRequests.h"

#include "SealpostCertWarningFrm.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostContainerOpen.h"
#include "SealpostDelivery.h"
#include "SealpostDirectoryIDFrm.h"
#include "SealpostFileDialogs.h"
#include "SealpostLargeFileWayFrm.h"
#include "SealpostPassphraseFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostSmimeMessageFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelApplication.h"
#include "ZelExceptions.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelLXFlashMsg.h"
#include "ZelLXHotLabel.h"
#include "ZelLXSafeWinInet.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <limits>
#include <memory>

namespace {

ZEL_RESOURCESTRING(SAlwaysTrustContentFrom, "&Always trust content from ");
ZEL_RESOURCESTRING(SProgressCancel, "Cancel");
ZEL_RESOURCESTRING(SPartsFolderCaption, "Folder With the Other Parts");

// Runs long work on a thread of its own while this one keeps the windows painted (user input
// waits). Once the work has taken `delayMs`, a progress dialog with Cancel shows modally
// through the modal seam until the work ends. A question the work asks is answered here, on
// the window thread; the progress dialog steps aside while it is open and comes back after
// it. A cancel reaches the work at its next report (or its next question); the work is
// always waited for, and a cancel counts even when the work got to its end meanwhile (what it
// made is kept only by the caller, after this returns).
void RunWithProgress(const QString& text, int delayMs, const TProgressRequest::TWork& work) {
    struct TShared {
        std::atomic<quint64> Done{0}, Total{0};
        std::atomic<bool> Cancelled{false}, Finished{false};
        std::exception_ptr Error;
    };
    TShared shared;
    TSealpostWorkerRequests questions;
    QEventLoop waiting;
    QProgressDialog dialog(text, SProgressCancel.Text(), 0, 1000, Application().MainForm());
    dialog.setObjectName(QStringLiteral("ProgressDialog"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // It shows only through the modal seam, never by its own timer.
    dialog.setMinimumDuration(std::numeric_limits<int>::max());
    dialog.setValue(0);
    bool steppedAside = false;
    questions.OnQuestion = [&](bool open) {
        // Hiding ends the dialog's modal showing; it shows again once the answer is given.
        if (open && dialog.isVisible()) {
            steppedAside = true;
            dialog.hide();
        }
    };

    std::unique_ptr<QThread> worker(QThread::create([&] {
        const TSealpostWorkerRequests::TEnter enter(questions);
        try {
            work([&shared](quint64 done, quint64 total) {
                shared.Done = done;
                shared.Total = total;
                if (shared.Cancelled)
                    throw EAbort();
            });
        } catch (...) {
            shared.Error = std::current_exception();
        }
        shared.Finished = true;
    }));
    QObject::connect(worker.get(), &QThread::finished, &dialog, [&] {
        waiting.quit();
        if (dialog.isVisible() && !dialog.wasCanceled())
            dialog.done(mrOk);
    });
    // However this ends, the work is told to stop, its questions go unanswered, and it is
    // waited for before anything it uses goes.
    struct TStop {
        TShared& Shared;
        TSealpostWorkerRequests& Questions;
        QThread& Worker;
        void operator()(bool cancel) {
            if (cancel)
                Shared.Cancelled = true;
            Questions.Close();
            Worker.wait();
        }
        ~TStop() { (*this)(true); }
    } stop{shared, questions, *worker};
    worker->start();

    // The work may end before the dialog shows: it then closes as soon as it has shown.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, &dialog, [&] {
        if (shared.Finished && dialog.isVisible() && !dialog.wasCanceled())
            dialog.done(mrOk);
    });
    closer.start();

    // A delay of 0 shows the dialog whatever the work's length (it closes by itself at the end).
    const bool showAlways = delayMs <= 0;
    if (!showAlways) {
        QTimer::singleShot(delayMs, &waiting, &QEventLoop::quit);
        if (!shared.Finished)
            waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bool cancelled = false;
    if (showAlways || !shared.Finished) {
        QTimer update;
        update.setInterval(100);
        QObject::connect(&update, &QTimer::timeout, &dialog, [&] {
            const quint64 total = shared.Total;
            const int value = total == 0 ? 0 : int(std::min<quint64>(shared.Done, total) * 1000 / total);
            if (value != dialog.value())
                dialog.setValue(value);
        });
        update.start();
        for (;;) {
            steppedAside = false;
            ZelShowModal(dialog);
            if (dialog.wasCanceled()) {
                cancelled = true;
                break;
            }
            // Stepped aside for a question, now answered: the dialog comes back.
            if (steppedAside && !shared.Finished)
                continue;
            // The dialog closes by itself only once the work has ended: any other close is a cancel.
            cancelled = !shared.Finished;
            break;
        }
    }
    stop(cancelled);
    if (cancelled)
        throw EAbort();
    if (shared.Error)
        std::rethrow_exception(shared.Error);
}

// A dialog of the core's questions has its own taskbar button when no main window is shown.
bool OwnTaskBarButton() {
    return !Application().MainFormShown();
}

void AnswerSenderIssue(TSenderIssueRequest& request) {
    TSealpostCertWarningForm form(request.Certificate);
    form.SetTaskBarButton(OwnTaskBarButton());
    form.IssuedToEdit->setText(request.IssuedTo);
    form.IssuesBox->setPlainText(request.Issues);
    request.Ignore = form.ShowModal() == mrOk && form.IgnoreIssueBox->isChecked();
}

void AnswerSigner(TAcceptSignerRequest& request) {
    TSealpostSignerWarningForm form(request.Signer.Certificate);
    form.SetTaskBarButton(OwnTaskBarButton());
    form.PromptLbl->setText(ZelLabelText(request.Text));
    form.CertDescLbl->setText(request.SignerName);
    if (request.NotVerified.isEmpty())
        form.ShowIssuer(request.IssuerName);
    else
        form.ShowNotVerified(request.NotVerified);
    form.NoteLbl->setText(ZelLabelText(request.Note));
    form.NoteLbl->setVisible(!request.Note.isEmpty());
    // The name comes from the certificate: an "&" in it is shown, not made an access key.
    form.AlwaysTrustBox->setText(SAlwaysTrustContentFrom.Text() +
                                 QString(request.SignerName).replace(u'&', QStringLiteral("&&")));
    form.AlwaysTrustBox->setChecked(request.AlwaysTrust);
    request.Accepted = form.ShowModal() == mrOk;
    request.AlwaysTrust = form.AlwaysTrustBox->isChecked();
}

// Says which parts are missing, then lets the user choose the folder that holds them, starting
// beside the part opened.
void AnswerPartsFolder(TPartsFolderRequest& request) {
    if (ZelMessageDlg(request.Text, mtInformation, mbOKCancel) != mrOk)
        return;
    request.Folder = AskForFolder(Application().MainForm(), QStringLiteral("PartsFolderDialog"),
                                  SPartsFolderCaption.Text(), QFileInfo(request.PartFile).absolutePath());
}

} // namespace

void TSealpostDialogRequests::Answer(TSealpostRequest& request) {
    switch (request.Kind) {
    case TSealpostRequestKind::CreateOrOverwrite:
        request.As<TCreateOrOverwriteRequest>().Proceed = ZelConfirm(request.Text);
        break;
    case TSealpostRequestKind::SenderIssue:
        AnswerSenderIssue(request.As<TSenderIssueRequest>());
        break;
    case TSealpostRequestKind::AcceptSigner:
        AnswerSigner(request.As<TAcceptSignerRequest>());
        break;
    case TSealpostRequestKind::PrivacyWarning:
        request.As<TPrivacyWarningRequest>().Proceed =
            ZelMessageDlg(request.Text, mtWarning, mbYesNoCancel) == mrYes;
        break;
    case TSealpostRequestKind::BadData:
        if (ZelMessageDlg(request.Text, mtError, mbYesNoCancel) == mrYes)
            SafeOpenURL(request.As<TBadDataRequest>().HelpUrl);
        break;
    case TSealpostRequestKind::OpenOrSave:
        DisplayFileOpenSaveAsDialog(request.As<TOpenOrSaveRequest>().FileName);
        break;
    case TSealpostRequestKind::ChooseMyDigitalID: {
        const auto& choose = request.As<TChooseMyDigitalIDRequest>();
        PromptToChooseMyCertificate(choose.InvitedEmail, choose.InviterEmail);
        break;
    }
    case TSealpostRequestKind::Recipient: {
        QString address;
        if (PromptForRecipient(address, false))
            request.As<TRecipientRequest>().Address = address;
        break;
    }
    case TSealpostRequestKind::UnsentFiles:
        ShowUnsentFilesFor(request.As<TUnsentFilesRequest>().EmailAddress, false);
        break;
    case TSealpostRequestKind::Notice:
        ZelShowMessage(request.Text);
        break;
    case TSealpostRequestKind::Busy:
        request.As<TBusyRequest>().Token = std::shared_ptr<TFlashObject>(FlashMessage(request.Text));
        break;
    case TSealpostRequestKind::MailSent:
        request.As<TMailSentRequest>().Sent = ZelMessageDlg(request.Text, mtConfirmation, mbYesNo) == mrYes;
        break;
    case TSealpostRequestKind::Progress: {
        auto& progress = request.As<TProgressRequest>();
        const QString text = progress.Text;
        const int delayMs = ProgressDelayMs;
        progress.Run = [text, delayMs](const TProgressRequest::TWork& work) {
            RunWithProgress(text, delayMs, work);
        };
        break;
    }
    case TSealpostRequestKind::KeyPassphrase:
        AnswerKeyPassphrase(request.As<TKeyPassphraseRequest>(), OwnTaskBarButton());
        break;
    case TSealpostRequestKind::LargeFileWay:
        AnswerLargeFileWay(request.As<TLargeFileWayRequest>(), OwnTaskBarButton());
        break;
    case TSealpostRequestKind::PartsFolder:
        AnswerPartsFolder(request.As<TPartsFolderRequest>());
        break;
    case TSealpostRequestKind::SmimeMessage:
        DisplaySmimeMessageDialog(request.As<TSmimeMessageRequest>(), OwnTaskBarButton());
        break;
    case TSealpostRequestKind::DirectoryDigitalID:
        AnswerDirectoryDigitalID(request.As<TDirectoryDigitalIDRequest>(), OwnTaskBarButton());
        break;
    }
}

int OpenSealpostFileFromCommandLine(const QString& fileName, int lingerMs) {
    try {
        OpenSealpostFile(fileName);
    } catch (const EAbort&) {
        return 0;
    } catch (const std::exception& e) {
        Application().ShowException(e);
        return 1;
    }
    // The opened document's program may still be reading the extracted file.
    QEventLoop loop;
    QTimer::singleShot(lingerMs, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}
