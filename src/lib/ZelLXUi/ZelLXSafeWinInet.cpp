/*
 * Decides whether a URL may be opened and passes permitted ones to ShellOpenFile(). The offline
 * queries only report: SafeOpenURL() does not consult them and goes by InternetIsAllowed() alone.
 */
#include "ZelLXSafeWinInet.h"

#include "ZelExceptions.h"
#include "ZelLXVclUtils.h"
#include "ZelShellOpen.h"

namespace {

ZEL_RESOURCESTRING(SInternetNotAllowed, "Connection to Internet is currently not allowed.");

const bool InternetAllowed = false;

} // namespace

bool InternetIsAllowed() {
    return InternetAllowed;
}

bool UrlTargetUsesNetwork(const QString& url) {
    return !url.isEmpty() && ZelUrlUsesNetwork(url);
}

bool UrlTargetIsCached(const QString& url) {
    return url.isEmpty() || ZelUrlIsCachedOrMapped(url);
}

bool IsGlobalWorkOffline() {
    return ZelGlobalWorkOffline();
}

bool IsURLAvailableOffline(const QString& url) {
    if (IsGlobalWorkOffline() && UrlTargetUsesNetwork(url))
        return UrlTargetIsCached(url);
    return true;
}

Qt::CursorShape GetOfflineHandCursor() {
    return Qt::ForbiddenCursor;
}

void SafeOpenURL(const QString& url) {
    // Checked before the shell is called, so a refused target starts nothing. Local files pass,
    // and so does an empty URL.
    if (!InternetIsAllowed() && UrlTargetUsesNetwork(url))
        throw EZelGeneralError(SInternetNotAllowed.Text());
    ShellOpenFile(url, QString(), QString(), SW_SHOW);
}
