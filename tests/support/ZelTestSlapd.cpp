/*
 * Runs a private OpenLDAP server for a test and, separately, offers a socket that never replies.
 * The server's constructor writes certificates, a schema and slapd.conf into a new test folder,
 * picks two ports, starts slapd and polls until both ports accept connections. It then adds the
 * suffix entry and the reader through the same Add that tests call, so later entries have a parent
 * to lie under. A failed step is reported as a GoogleTest failure, not thrown, and a failed start
 * leaves the constructor early.
 */
#include "ZelTestSlapd.h"

#include "ZelTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An absolute path, so the start does not depend on PATH, which often lacks /usr/sbin for ordinary
// users.
const char* const Slapd = "/usr/sbin/slapd";

// A schema for what Active Directory's users carry besides inetOrgPerson: their other
// addresses ("smtp:..."). The numbers are of a private arc: test use only.
const char* const TestSchema =
    "attributetype ( 1.3.6.1.4.1.57264.1.1 NAME 'proxyAddresses'\n"
    "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
    "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "objectclass ( 1.3.6.1.4.1.57264.2.1 NAME 'sealpostTestMailbox' SUP top AUXILIARY\n"
    "  MAY proxyAddresses )\n";

// Binds to port 0 of 127.0.0.1 and returns the socket, its port in `port`.
int BoundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The zeroed address leaves sin_port at 0, which makes bind choose a free port; getsockname
    // then reads the choice back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        // `port` is left as the caller set it, so a caller that starts from 0 can tell failure by
        // it.
        return -1;
    }
    // The port arrives in network byte order: 8080 is stored as the bytes 1F 90, which a
    // little-endian machine would take for 36895 without ntohs.
    port = ntohs(address.sin_port);
    // The socket is still open and keeps the port reserved; the caller must close it.
    return fd;
}

// Only the TCP handshake is tried, no LDAP is spoken. If no socket can be made, connect fails on
// the descriptor -1 and the answer is false.
bool Connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Despite the name this gives one unbroken line, which LDIF needs here: a continuation line would
// have to begin with a space.
QByteArray Base64Lines(const QByteArray& bytes) {
    return bytes.toBase64();
}

} // namespace

// Returns 0 when no port could be bound. The socket never listened, so closing it frees the port
// at once for the server about to be started.
int ZelFreeTcpPort() {
    int port = 0;
    const int fd = BoundSocket(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

TTestSlapd::TTestSlapd(const TTestPki& pki, const QString& suffix) : Suffix(suffix) {
    FDir = MakeTestDir(QStringLiteral("slapd"));
    // slapd does not create the folder of an mdb database itself and would refuse to start without
    // it.
    QDir().mkpath(FDir + QStringLiteral("/db"));
    TTestCertSpec spec;
    spec.CommonName = QStringLiteral("127.0.0.1");
    // Clients connect to an IP address, which TLS checks against the iPAddress names of the
    // certificate.
    spec.SanIp = QStringLiteral("127.0.0.1");
    spec.ExtendedKeyUsage = "serverAuth";
    const TTestCertPtr server = MakeTestCert(spec, pki.Intermediate.get());
    // The server's own certificate must come first, then its issuer: clients are given only the
    // root in ca.pem and need the intermediate from the server to build the chain.
    WriteTestFile(FDir + QStringLiteral("/server.pem"), server->Pem() + pki.Intermediate->Pem());
    WriteTestFile(FDir + QStringLiteral("/server.key"), server->KeyPem());
    QFile::setPermissions(FDir + QStringLiteral("/server.key"), QFile::ReadOwner | QFile::WriteOwner);
    FCaFile = FDir + QStringLiteral("/ca.pem");
    WriteTestFile(FCaFile, pki.Root->Pem());
    WriteTestFile(FDir + QStringLiteral("/test.schema"), TestSchema);

    const QByteArray dir = QFile::encodeName(FDir);
    // Order matters twice. The schemas build on each other, inetorgperson on cosine and core. Of
    // the access rules the first that matches the target decides, so the one for userPassword must
    // stand before "access to *", or everyone could read passwords; "auth" lets them be used for a
    // bind only. The rootdn with rootpw can bind while the database is still empty, which the
    // first Add relies on. The maxsize is 4 GiB (4 * 1024^3 bytes), the most the database may grow
    // to.
    const QByteArray config = "include /etc/ldap/schema/core.schema\n"
                              "include /etc/ldap/schema/cosine.schema\n"
                              "include /etc/ldap/schema/inetorgperson.schema\n"
                              "include " +
                              dir + "/test.schema\n" + "pidfile " + dir + "/slapd.pid\n" +
                              "modulepath /usr/lib/ldap\n"
                              "moduleload back_mdb\n"
                              "TLSCertificateFile " +
                              dir + "/server.pem\n" + "TLSCertificateKeyFile " + dir + "/server.key\n" +
                              "database mdb\n"
                              "maxsize 4294967296\n"
                              "suffix \"" +
                              suffix.toUtf8() + "\"\n" + "rootdn \"" + RootDn().toUtf8() + "\"\n" +
                              "rootpw " + RootPassword() + "\n" + "directory " + dir + "/db\n" +
                              "index objectClass eq\n"
                              "index mail,proxyAddresses eq\n"
                              "access to attrs=userPassword by anonymous auth by * none\n"
                              "access to * by * read\n";
    WriteTestFile(FDir + QStringLiteral("/slapd.conf"), config);

    // Both ports must be set before LdapUrl and LdapsUrl are used below, as the URLs are built
    // from them.
    FPort = ZelFreeTcpPort();
    FTlsPort = ZelFreeTcpPort();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    // Any -d option, even level 0, keeps slapd in the foreground, so FProcess is the server itself
    // and the destructor can end it. The -h option takes both URLs as one argument, separated by a
    // space.
    FProcess->start(QString::fromLatin1(Slapd),
                    {QStringLiteral("-d"), QStringLiteral("0"), QStringLiteral("-f"),
                     FDir + QStringLiteral("/slapd.conf"), QStringLiteral("-h"),
                     LdapUrl() + QStringLiteral("/ ") + LdapsUrl() + u'/'});
    if (!FProcess->waitForStarted(10000)) {
        ADD_FAILURE() << "slapd did not start: " << FProcess->errorString().toStdString();
        return;
    }
    // A started process is not yet a listening one: slapd reads its configuration and opens the
    // database first. Both ports are therefore tried every 20 ms, for 20 seconds at most.
    const QDeadlineTimer deadline(20000);
    while (!(Connects(FPort) && Connects(FTlsPort))) {
        if (deadline.hasExpired() || FProcess->state() != QProcess::Running) {
            ADD_FAILURE() << "slapd did not come up on ports " << FPort << " and " << FTlsPort;
            return;
        }
        QThread::msleep(20);
    }
    QString error;
    // The parent entry must come before the reader below it. Its dc value has to match the first
    // part of the suffix: "dc=example,dc=org" is cut to "dc=example", then to "example".
    const QByteArray base =
        "dn: " + suffix.toUtf8() + "\nobjectClass: dcObject\nobjectClass: organization\no: Test\ndc: " +
        suffix.section(u',', 0, 0).section(u'=', 1).toUtf8() + "\n\ndn: " + ReaderDn().toUtf8() +
        "\nobjectClass: person\nobjectClass: simpleSecurityObject\ncn: reader\nsn: reader\n"
        "userPassword: " +
        ReaderPassword() + "\n";
    if (!Add(base, &error))
        ADD_FAILURE() << "the base entries were not added: " << error.toStdString();
}

TTestSlapd::~TTestSlapd() {
    if (!FProcess || FProcess->state() == QProcess::NotRunning)
        return;
    // SIGTERM lets slapd close its database in order; SIGKILL follows only if it still runs after
    // 10 seconds.
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000)) {
        FProcess->kill();
        FProcess->waitForFinished(5000);
    }
}

bool TTestSlapd::IsRunning() const {
    return FProcess && FProcess->state() == QProcess::Running;
}

QString TTestSlapd::LdapUrl() const {
    return QStringLiteral("ldap://127.0.0.1:") + QString::number(FPort);
}

QString TTestSlapd::LdapsUrl() const {
    return QStringLiteral("ldaps://127.0.0.1:") + QString::number(FTlsPort);
}

// The random file name keeps calls from overwriting each other's LDIF. ldapadd stops at the first
// entry refused, so after a false result the entries before it are in the directory.
bool TTestSlapd::Add(const QByteArray& ldif, QString* error) const {
    const QString ldifFile = FDir + QStringLiteral("/add-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ldif");
    const QString passwordFile = FDir + QStringLiteral("/root.pw");
    WriteTestFile(ldifFile, ldif);
    // Written without a line end, because ldapadd -y takes the whole file as the password, a
    // newline included.
    WriteTestFile(passwordFile, RootPassword());
    const TProcessResult result =
        RunProcess(QStringLiteral("ldapadd"),
                   {QStringLiteral("-x"), QStringLiteral("-H"), LdapUrl(), QStringLiteral("-D"), RootDn(),
                    QStringLiteral("-y"), passwordFile, QStringLiteral("-f"), ldifFile},
                   {}, 600000);
    QFile::remove(ldifFile);
    if (result.ExitCode == 0)
        return true;
    if (error)
        *error = QString::fromUtf8(result.Err);
    return false;
}

// The closing blank line ends the entry, so several results can be joined and added with one Add.
// inetOrgPerson requires an sn, for which cn serves again; the auxiliary class sealpostTestMailbox
// is what permits proxyAddresses.
QByteArray TTestSlapd::PersonLdif(const QString& suffix, const QString& cn, const QStringList& mail,
                                  const QList<QByteArray>& certificates, const QList<QByteArray>& smime,
                                  const QStringList& proxyAddresses) {
    QByteArray ldif = "dn: cn=" + cn.toUtf8() + ',' + suffix.toUtf8() +
                      "\nobjectClass: inetOrgPerson\nobjectClass: sealpostTestMailbox\ncn: " + cn.toUtf8() +
                      "\nsn: " + cn.toUtf8() + '\n';
    for (const QString& address : mail)
        ldif += "mail: " + address.toUtf8() + '\n';
    for (const QString& address : proxyAddresses)
        ldif += "proxyAddresses: " + address.toUtf8() + '\n';
    // The double colon marks a Base64 value in LDIF; with a single one the server would store the
    // Base64 text itself.
    for (const QByteArray& der : certificates)
        ldif += "userCertificate;binary:: " + Base64Lines(der) + '\n';
    for (const QByteArray& der : smime)
        ldif += "userSMIMECertificate:: " + Base64Lines(der) + '\n';
    return ldif + '\n';
}

// Connections wait in the kernel's queue, whose length the backlog of 16 bounds, since nothing
// ever takes one out.
TTestSilentServer::TTestSilentServer() {
    FSocket = BoundSocket(FPort);
    if (FSocket < 0 || ::listen(FSocket, 16) != 0)
        ADD_FAILURE() << "the silent server cannot listen";
}

TTestSilentServer::~TTestSilentServer() {
    if (FSocket >= 0)
        ::close(FSocket);
}

QString TTestSilentServer::Url(const QString& scheme) const {
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(FPort);
}
