#pragma once

// Whether a web page may be opened at all, and opening it.

#include <QString>
#include <Qt>

// Whether the program may reach the Internet. Off, and nothing switches it on.
bool InternetIsAllowed();
// False for an empty URL; true when the target is reached over the network (any scheme but
// "file"; local paths are not).
bool UrlTargetUsesNetwork(const QString& url);
// True for an empty URL; true when the target is available without the network.
bool UrlTargetIsCached(const QString& url);
// Whether the user chose to work offline (never, where the desktop has no such state).
bool IsGlobalWorkOffline();
// When working offline and the URL uses the network: whether it is cached; otherwise true.
bool IsURLAvailableOffline(const QString& url);
// The cursor for links that cannot be followed offline: the "not allowed" cursor.
Qt::CursorShape GetOfflineHandCursor();
// Opens the URL with the desktop shell. Raises EZelGeneralError "Connection to Internet is
// currently not allowed." for a target on the network while Internet access is off.
void SafeOpenURL(const QString& url);
