#include "SealpostDialogRequests.h"

#include "SealpostCertWarningFrm.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostContainerOpen.h"
#include "SealpostPassphraseFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelApplication.h"
#include "ZelExceptions.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelLXFlashMsg.h"
#include "ZelLXHotLabel.h"
#include "ZelLXSafeWinInet.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>

namespace {

ZEL_RESOURCESTRING(SAlwaysTrustContentFrom, "&Always trust content from ");
ZEL_RESOURCESTRING(SProgressCancel, "Cancel");

// Long work shows a progress dialog with Cancel once it has taken a second. The work runs on
// this thread: every report lets the window system in (a few times a second), so the main
// window stays painted and Cancel can be pressed.
std::shared_ptr<QProgressDialog> ShowProgress(TProgressRequest& request) {
    auto dialog = std::make_shared<QProgressDialog>(request.Text, SProgressCancel.Text(), 0, 1000,
                                                    Application().MainForm());
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(1000);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    auto lastEvents = std::make_shared<QElapsedTimer>();
    lastEvents->start();
    request.Update = [dialog = dialog.get(), lastEvents](quint64 done, quint64 total) {
        if (lastEvents->elapsed() >= 50) {
            const int value = total == 0 ? 0 : int(std::min<quint64>(done, total) * 1000 / total);
            if (value != dialog->value())
                dialog->setValue(value);
            // Until the dialog shows (and blocks the other windows), the user's input waits:
            // no command may start in the middle of this one.
            QCoreApplication::processEvents(dialog->isVisible() ? QEventLoop::AllEvents
                                                                : QEventLoop::ExcludeUserInputEvents);
            lastEvents->restart();
        }
        return !dialog->wasCanceled();
    };
    return dialog;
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
    form.PromptLbl->setText(request.Text);
    form.CertDescLbl->setText(request.SignerName);
    form.IssuerDescLbl->setText(request.IssuerName);
    form.NoteLbl->setText(request.Note);
    form.NoteLbl->setVisible(!request.Note.isEmpty());
    form.AlwaysTrustBox->setText(SAlwaysTrustContentFrom.Text() + request.SignerName);
    form.AlwaysTrustBox->setChecked(request.AlwaysTrust);
    request.Accepted = form.ShowModal() == mrOk;
    request.AlwaysTrust = form.AlwaysTrustBox->isChecked();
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
        progress.Token = ShowProgress(progress);
        break;
    }
    case TSealpostRequestKind::KeyPassphrase:
        AnswerKeyPassphrase(request.As<TKeyPassphraseRequest>(), OwnTaskBarButton());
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
