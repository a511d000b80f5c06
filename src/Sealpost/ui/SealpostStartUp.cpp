/*
 * Runs the steps that precede the application's windows and works out where error reports are
 * sent. SealpostStartUpChecks is the entry point and calls the other functions in turn: the
 * settings file comes first, because the later reads depend on readable settings, and the support
 * address comes last. Each function handles its own read errors, so a failed read ends in a
 * message or a default value and start-up goes on.
 */
#include "SealpostStartUp.h"

#include "ZelExceptions.h"
#include "ZelFxSysReqsDlg.h"
#include "ZelGuardedApplication.h"
#include "ZelLXRegistry.h"
#include "ZelRegHive.h"
#include "ZelTrxExceptDlg.h"

namespace {

ZEL_RESOURCESTRING(SSettingsSetAside,
                   "Your settings could not be read: %s\r\n\r\nThe damaged settings file was kept as %s, and "
                   "Sealpost starts with default settings.");

const QString SealpostKey = QStringLiteral("\\Software\\Halvane\\Sealpost");
const QString InstallationKey = QStringLiteral("\\Software\\Halvane\\Mireda");
const QString DefaultSupportAddress = QStringLiteral("support@halvane.com");

} // namespace

// The stored value is trimmed and a blank one counts as missing, so "  " gives the default
// address. A failed read gives the default too, without a message.
QString SealpostSupportEmailAddress() {
    try {
        QString address;
        RegReadWideStringDef(HKEY_CURRENT_USER, SealpostKey, QStringLiteral("SupportEmailAddress"), address,
                             DefaultSupportAddress);
        return address.trimmed().isEmpty() ? DefaultSupportAddress : address.trimmed();
    } catch (const Exception&) {
        return DefaultSupportAddress;
    }
}

void SetAsideDamagedSettings() {
    try {
        QString reason;
        const QString aside = SetAsideDamagedHiveFile(RegHiveCurrentUserFile(), &reason);
        // An empty name means nothing was moved. Otherwise the notice is raised as an exception,
        // because ZelShowCurrentException below needs one in flight; real read errors take the
        // same path.
        if (!aside.isEmpty())
            throw EZelGeneralError(Format(SSettingsSetAside, {reason, aside}));
    } catch (...) {
        ZelShowCurrentException();
    }
}

QString ReadUninstallLink() {
    try {
        QString link;
        RegReadWideStringDef(HKEY_LOCAL_MACHINE, InstallationKey, QStringLiteral("UninstallLink"), link,
                             QString());
        return link;
    } catch (...) {
        ZelShowCurrentException();
        return {};
    }
}

bool SealpostStartUpChecks() {
    SetAsideDamagedSettings();
    const QString repairLink = ReadUninstallLink();
    // Only this check can stop the start; the earlier steps report their problems and carry on.
    if (!NeededComponentsExist(NeededCompSet(ncCAPICOM), repairLink))
        return false;
    SetSupportEmailAddress(SealpostSupportEmailAddress());
    return true;
}
