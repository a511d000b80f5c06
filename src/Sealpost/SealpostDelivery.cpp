#include "SealpostDelivery.h"

#include "SealpostCache.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostDeliveryRoads.h"
#include "SealpostMainFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"

void InstallDeliveryHooks() {
    SetNumberOfCachedFilesProc([](const QString& emailAddress) { return NumberOfCachedFiles(emailAddress); });
    SetShowUnsentFilesProc([](const QString& emailAddress) { ShowUnsentFilesFor(emailAddress, false); });
    SetSendMyDigitalIDProc([](const QString& inviterEmail, const QString& invitedEmail) {
        const QString recipient = inviterEmail.isEmpty() ? Road_PromptForRecipient() : inviterEmail;
        PromptToSendMyCertificate(recipient, invitedEmail);
    });
}
