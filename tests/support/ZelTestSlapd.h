#pragma once

// A directory server for tests: OpenLDAP's slapd on 127.0.0.1 with a configuration and an mdb
// database of its own in a new folder of the test profile, listening for ldap:// and ldaps://
// on free ports (its TLS certificate issued by the test PKI's intermediate for 127.0.0.1), run
// in the foreground and ended with its owner. Entries are added with ldapadd; the root DN may
// bind with RootPassword, and so may the reader cn=reader,<suffix> with ReaderPassword.
//
// And a server that never answers: a socket that takes connections and says nothing.

#include "ZelTestPki.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

class TTestSlapd {
public:
    // Starts slapd; the test fails (and IsRunning is false) when it does not come up.
    explicit TTestSlapd(const TTestPki& pki, const QString& suffix = QStringLiteral("dc=example,dc=org"));
    ~TTestSlapd();
    TTestSlapd(const TTestSlapd&) = delete;
    TTestSlapd& operator=(const TTestSlapd&) = delete;

    bool IsRunning() const;
    QString LdapUrl() const;  // ldap://127.0.0.1:PORT
    QString LdapsUrl() const; // ldaps://127.0.0.1:PORT
    // The trust anchor of the server's certificate (the PKI's root), as a PEM file.
    QString CaFile() const { return FCaFile; }
    const QString Suffix;
    QString RootDn() const { return QStringLiteral("cn=admin,") + Suffix; }
    QString ReaderDn() const { return QStringLiteral("cn=reader,") + Suffix; }
    static QByteArray RootPassword() { return "root-secret"; }
    static QByteArray ReaderPassword() { return "reader-secret"; }

    // Adds the entries of an LDIF with one ldapadd as the root DN; false (with ldapadd's
    // message in `error`) when that fails.
    bool Add(const QByteArray& ldif, QString* error = nullptr) const;

    // The LDIF of a person below the suffix: cn=<cn>, the mail address(es), and certificates
    // as userCertificate;binary (`smime` ones as userSMIMECertificate). An empty mail leaves
    // it out; `proxyAddresses` are written as they are ("smtp:..." values).
    static QByteArray PersonLdif(const QString& suffix, const QString& cn, const QStringList& mail,
                                 const QList<QByteArray>& certificates, const QList<QByteArray>& smime = {},
                                 const QStringList& proxyAddresses = {});

private:
    QString FDir;
    QString FCaFile;
    int FPort = 0;
    int FTlsPort = 0;
    std::unique_ptr<QProcess> FProcess;
};

// A free TCP port on 127.0.0.1 (free when asked; a race with other programs is unlikely).
int ZelFreeTcpPort();

// Listens on 127.0.0.1 and never accepts or answers: the kernel completes the connection, so a
// client connects and then waits for an answer that never comes.
class TTestSilentServer {
public:
    TTestSilentServer();
    ~TTestSilentServer();
    TTestSilentServer(const TTestSilentServer&) = delete;
    TTestSilentServer& operator=(const TTestSilentServer&) = delete;
    int Port() const { return FPort; }
    QString Url(const QString& scheme = QStringLiteral("ldap")) const;

private:
    int FSocket = -1;
    int FPort = 0;
};
