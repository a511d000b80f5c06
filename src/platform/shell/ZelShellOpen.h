#pragma once

#include <QString>

// Opening documents and URLs with the desktop's opener, xdg-open as PATH finds it.
//
// The result is a shell result code: above 32 on success; otherwise
//   2  the file was not found            3  its folder was not found
//   5  access to the file was denied     27 the opener found the application but it failed
//   31 no application is associated with the file (or the verb is not supported, such as
//      "print")
//   others: the opener's own exit code, or 1 when it crashed or could not be started.
// The target is given to the opener as a single argument and never run as a program itself;
// parameters are not passed on (a document takes none through the opener).
int ZelShellExecute(const QString& verb, const QString& file, const QString& parameters,
                    const QString& directory);

// Facts about a URL, decided from the URL itself: a local path or a "file:" URL does not use
// the network; any other scheme (http, https, ftp, mailto, ...) does.
bool ZelUrlUsesNetwork(const QString& url);
// Whether the target is available without the network: local files are.
bool ZelUrlIsCachedOrMapped(const QString& url);
// Whether the user chose to work offline; the desktop keeps no such state here.
bool ZelGlobalWorkOffline();
