/*
 * Connects delivery to the rest of the program through two kinds of hook: the table of container
 * operations, and the two procedures that windows call. The procedures are set after the table,
 * because sending a Digital ID may itself ask for a recipient through it. Uninstalling clears both
 * kinds.
 */
#include "SealpostDelivery.h"

#include "SealpostCache.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostDeliveryRoads.h"
#include "SealpostMainFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "SealpostUtils.h"
#include "ZelExceptions.h"

void InstallSealpostDeliveryRoads() {
    TSealpostDeliveryRoads roads;
    roads.OpenSealpostFile = [](const QString& fileName) {
        OpenSealpostFile(fileName);
    };
    roads.ExtractFileFromSealpostFile = &ExtractFileFromSealpostFile;
    roads.EncryptFileAndSendToEmailRecipient = &EncryptFileAndSendToEmailRecipient;
    roads.MakeCertUpdate_Base64String = &MakeCertUpdate_Base64String;
    roads.AddEmailLog = &AddEmailLog;
    roads.PromptForRecipient = [] {
        QString emailAddress;
        // A cancelled prompt leaves by Abort, so a caller that gets a return value can go on with
        // it.
        if (!PromptForRecipient(emailAddress, false))
            Abort();
        return emailAddress;
    };
    SetSealpostDeliveryRoads(std::move(roads));
}

void InstallDeliveryHooks() {
    InstallSealpostDeliveryRoads();
    SetShowUnsentFilesProc([](const QString& emailAddress) { ShowUnsentFilesFor(emailAddress, false); });
    SetSendMyDigitalIDProc([](const QString& inviterEmail, const QString& invitedEmail) {
        // Without an inviter the address comes through the table, so a replaced prompt takes
        // effect here too.
        const QString recipient = inviterEmail.isEmpty() ? Road_PromptForRecipient() : inviterEmail;
        PromptToSendMyCertificate(recipient, invitedEmail);
    });
}

void UninstallDeliveryHooks() {
    SetShowUnsentFilesProc(nullptr);
    SetSendMyDigitalIDProc(nullptr);
    // An empty table makes later Road_ calls raise EZelInternalError.
    SetSealpostDeliveryRoads({});
}
