#pragma once

// A WebDAV server of the test's own: Apache 2 with mod_dav_fs and basic authentication
// (tests/support/webdav-server) on a free port of 127.0.0.1, its files in a folder of the test
// profile, stopped with the object. ShareUrl serves the share to User and Password; PublicUrl
// lets anyone read it (GET, HEAD), as a share's public link does. Ready stays false (Why says
// why) when Apache is not installed or does not start.
//
// TTestFaultyProxy stands in front of such a server (tests/support/faulty-proxy) and breaks
// the connection, stalls, or refuses partial uploads, as a network or server may.

#include <QProcess>
#include <QString>
#include <QStringList>

class TTestWebDavServer {
public:
    TTestWebDavServer();
    ~TTestWebDavServer();
    TTestWebDavServer(const TTestWebDavServer&) = delete;
    TTestWebDavServer& operator=(const TTestWebDavServer&) = delete;

    bool Ready = false;
    QString Why;
    quint16 Port = 0;
    QString User = QStringLiteral("alice");
    QString Password = QStringLiteral("correct horse");
    // The share as the server holds it on disk (its folders belong to the server's user).
    QString DataFolder;

    QString ShareUrl() const { return UrlAt(Port, QStringLiteral("/dav")); }
    QString PublicUrl() const { return UrlAt(Port, QStringLiteral("/public")); }
    static QString UrlAt(quint16 port, const QString& path) {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    // The entries below the share's folder on disk, by relative name ("/" ends a folder).
    QStringList Entries() const;

private:
    QString FFolder;
    QProcess FServer;
};

class TTestFaultyProxy {
public:
    // Starts the proxy in front of `upstreamPort`: "pass", "break-upload N [TIMES]", "stall-after N" or
    // "refuse-ranges" (see the script).
    TTestFaultyProxy(quint16 upstreamPort, const QStringList& mode);
    ~TTestFaultyProxy();
    TTestFaultyProxy(const TTestFaultyProxy&) = delete;
    TTestFaultyProxy& operator=(const TTestFaultyProxy&) = delete;

    bool Ready = false;
    quint16 Port = 0;

private:
    QProcess FProxy;
};
