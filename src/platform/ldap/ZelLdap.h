#pragma once

// Searching a directory server over LDAP (OpenLDAP's libldap): ldap:// and ldaps://, StartTLS,
// anonymous or simple bind, one subtree search with a filter, bounded in time and size and
// cancellable from another thread.
//
// Every wait is bounded: the connection (TCP and TLS) by a network timeout, every answer by a
// deadline checked while the answers are polled in short steps, and the server is given the
// search's time limit as well. A server that accepts a connection and never answers cannot
// hold the caller longer than the time limit. Referrals are never followed (they would take the
// bind elsewhere), and TLS always checks the server's certificate and name.
//
// Failures raise EZelLdapError (an EZelUserError whose text names the server and the reason);
// a cancel raises EAbort.

#include "ZelCapiKeys.h"
#include "ZelExceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <utility>

enum class TZelLdapBind {
    Anonymous,
    Simple, // bind DN and password
};

// Where and as whom to connect.
struct TZelLdapConnection {
    // ldap://host[:port] or ldaps://host[:port], tried in order (replicas): the first that
    // answers serves. A server that cannot be reached or does not answer in its share of the
    // time leaves the next one to try; one that answers with an error (a refused bind, a
    // failed search) ends the search with that error.
    QStringList Urls;
    // For ldap:// URLs: StartTLS is required before the bind and the search.
    bool StartTls = false;
    // The trust anchors for the server's certificate (PEM); empty: the system's (the file in
    // SSL_CERT_FILE, else /etc/ssl/certs/ca-certificates.crt).
    QString CaFile;
    TZelLdapBind Bind = TZelLdapBind::Anonymous;
    QString BindDn;
    // Wiped when the connection settings go; never logged or shown. A simple bind is refused
    // over a connection without TLS, since it would carry the password in the clear.
    TCapiSecret Password;
};

// What to search for and how much to take.
struct TZelLdapSearch {
    QString BaseDn;
    // An RFC 4515 filter; values from outside are put in with ZelLdapFilterFor.
    QString Filter;
    // The attributes to return (for example "userCertificate;binary").
    QStringList Attributes;
    // The most the whole search takes, connections included, in seconds (at least 1).
    int TimeLimitSeconds = 10;
    // The most entries, and the most bytes of attribute values, taken; the rest is left and
    // the result says it was truncated.
    int MaxEntries = 100;
    qint64 MaxBytes = 4 * 1024 * 1024;
    // Set from another thread to cancel: the search ends with EAbort within a tenth of a
    // second, or when the connection's network timeout ends (the only step that cannot be
    // interrupted).
    const std::atomic<bool>* Cancel = nullptr;
    // Called between the polls, about ten times a second, with the entries taken so far; it
    // may raise (EAbort to cancel).
    std::function<void(int entries)> OnPoll;
};

struct TZelLdapEntry {
    QString Dn;
    // The attributes as the server named them ("userCertificate;binary"), with their values.
    QList<std::pair<QString, QList<QByteArray>>> Attributes;
    // The values of an attribute, by its name without options, letter case ignored: "userCertificate"
    // finds "userCertificate;binary" too.
    QList<QByteArray> Values(const QString& attribute) const;
};

struct TZelLdapResult {
    // The URL of the server that answered.
    QString Server;
    QList<TZelLdapEntry> Entries;
    // The server or our limits (MaxEntries, MaxBytes) left entries out.
    bool Truncated = false;
};

// Why a search failed.
enum class TZelLdapFailure {
    BadUrl,      // not an ldap:// or ldaps:// URL, or no URL at all
    Unreachable, // no connection (refused, no such host, TLS failed)
    TimedOut,    // no answer within the time limit
    Insecure,    // a simple bind without TLS
    BindFailed,  // the server refused the bind (a wrong password, an unknown DN)
    SearchFailed,
};

class EZelLdapError : public EZelUserError {
public:
    EZelLdapError(TZelLdapFailure failure, QString server, const QString& message)
        : EZelUserError(message), Failure(failure), Server(std::move(server)) {}
    QString ClassName() const override { return QStringLiteral("EZelLdapError"); }
    const TZelLdapFailure Failure;
    // The URL of the server concerned (of the last one tried when none answered).
    const QString Server;
};

// Connects to the first server that answers, binds and searches the subtree below BaseDn.
TZelLdapResult ZelLdapSearch(const TZelLdapConnection& connection, const TZelLdapSearch& search);

// The value as an RFC 4515 filter value: "*", "(", ")", "\", NUL and the other control
// characters written as "\xx" (its UTF-8 bytes), so no value can change the filter's shape.
QString ZelLdapEscapeFilterValue(const QString& value);
// The filter with every "%s" replaced by the escaped value.
QString ZelLdapFilterFor(const QString& filterTemplate, const QString& value);
// Whether the URL is one ZelLdapSearch takes (ldap:// or ldaps://, a host, nothing after it but
// an optional "/").
bool ZelLdapIsSearchUrl(const QString& url);
