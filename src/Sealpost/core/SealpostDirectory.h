#pragma once

// Digital IDs from the organisation's directory. Where the address book has no Digital ID for
// an address, the directory (OpenLDAP, Active Directory) may hold one in an entry of that
// address: `userCertificate;binary` and `userSMIMECertificate`. LookUpDigitalIDs finds them and
// judges each as the address book would, AddDigitalIDFromDirectory adds a fit one to the address
// book as importing a correspondent's certificate does.
//
// The settings live under Software\Halvane\Sealpost\Directory; the password of a simple bind is
// kept in the desktop's keyring, never in the settings.

#include "ZelCapi.h"
#include "ZelDateTime.h"
#include "ZelSecretService.h"

#include <QList>
#include <QString>
#include <QStringList>

// The filter that finds an address in OpenLDAP's and Active Directory's people alike.
extern const QString DefaultDirectoryFilter; // (|(mail=%s)(proxyAddresses=smtp:%s))
// The filter that finds people by name (Find in Directory).
extern const QString DefaultDirectoryNameFilter; // (|(cn=%s)(displayName=%s))

enum class TDirectoryBind { Anonymous, Simple };

struct TDirectorySettings {
    // ldap:// or ldaps:// URLs of the server and its replicas, tried in order; none: no
    // directory is used.
    QStringList Urls;
    // Where the search begins (for example dc=example,dc=org).
    QString BaseDn;
    TDirectoryBind Bind = TDirectoryBind::Anonymous;
    QString BindDn;
    // For ldap:// URLs: StartTLS is required.
    bool StartTls = false;
    // The trust anchors of the server's certificate (PEM); empty: the system's.
    QString CaFile;
    // The search filter; every "%s" stands for the address, escaped as RFC 4515 asks.
    QString Filter = DefaultDirectoryFilter;
    // The search filter for a name; every "%s" stands for the name, escaped as the address is.
    QString NameFilter = DefaultDirectoryNameFilter;
    // The longest a lookup takes, in seconds.
    int TimeLimitSeconds = 10;

    bool IsConfigured() const { return !Urls.isEmpty(); }
};

constexpr int MinimumDirectoryTimeLimit = 1;
constexpr int MaximumDirectoryTimeLimit = 300;

// The settings in use, the defaults where a value is missing or unreadable.
TDirectorySettings GetDirectorySettings();
// Checks (CheckDirectorySettings) and stores them.
void SetDirectorySettings(const TDirectorySettings& settings);
// Raises EZelUserError naming what is wrong: a URL that is not ldap:// or ldaps://, a filter
// (for addresses or names) without "%s" or outside parentheses, a time limit outside 1 to 300 seconds, a
// simple bind without a bind DN or over ldap:// without StartTLS (the password would travel in the clear).
void CheckDirectorySettings(const TDirectorySettings& settings);

// The keyring entry of the bind password (by the first URL and the bind DN).
TZelSecretLookup LookupDirectoryPassword(const TDirectorySettings& settings, TCapiSecret& password);
bool StoreDirectoryPassword(const TDirectorySettings& settings, const TCapiSecret& password);
bool ClearDirectoryPassword(const TDirectorySettings& settings);

// One certificate the directory holds for an address, judged.
struct TDirectoryDigitalID {
    TCapiCertificatePtr Certificate;
    QString Address;      // the address it was looked up for
    QString Entry;        // the DN of the directory entry that holds it
    QString Name;         // the subject's simple name
    QString EmailAddress; // the address the certificate names (the one looked up when it names it)
    QString Issuer;
    QString Thumbprint; // SHA-1, upper-case hexadecimal, as the address book shows it
    TDateTime ValidFrom = 0, ValidTo = 0;
    // The chain check against the trusted roots, and why it failed (empty when valid).
    bool ChainValid = false;
    QString ChainText;
    // Fit to become the address's Digital ID: it names the address (letter case ignored),
    // chains to a trusted root, is fit for encryption and not marked "Never trust". Otherwise
    // UnfitReason says why not, in the words the user reads.
    bool Fit = false;
    QString UnfitReason;
    // The address book holds it already.
    bool InAddressBook = false;
};

struct TDirectoryLookup {
    QString Address; // what was looked up: the address, or the name
    QString Server;  // the URL of the server that answered
    // Every certificate found, once each, fit ones first.
    QList<TDirectoryDigitalID> DigitalIDs;
    // Values of the certificate attributes that are no certificate (left out).
    int Unreadable = 0;
    // The directory held more than a lookup takes (MaxDirectoryEntries, MaxDirectoryBytes,
    // MaxDirectoryDigitalIDs): what was found is only part of it.
    bool Truncated = false;

    QList<TDirectoryDigitalID> FitDigitalIDs() const;
};

// The bounds of one lookup.
constexpr int MaxDirectoryEntries = 50;
constexpr qint64 MaxDirectoryBytes = 2 * 1024 * 1024;
constexpr int MaxDirectoryDigitalIDs = 50;

// Looks the address up in the directory: the search runs beside the caller with progress and
// Cancel (the Progress request; a cancel ends in the silent abort), at most the settings' time
// limit. A simple bind uses `password`, or (when null) the one in the keyring. Raises
// EZelUserError for an implausible address, settings without a URL, a simple bind without a
// password, and what the server answered (EZelLdapError, naming the server and the reason).
TDirectoryLookup LookUpDigitalIDs(const QString& address, const TDirectorySettings& settings,
                                  const TCapiSecret* password = nullptr);

// Looks people up by name with the settings' name filter, as LookUpDigitalIDs does for an
// address; each certificate found is judged for the address it names (one naming none is not
// fit). Raises EZelUserError for an empty name or one with control characters, and as
// LookUpDigitalIDs does.
TDirectoryLookup LookUpDigitalIDsByName(const QString& name, const TDirectorySettings& settings,
                                        const TCapiSecret* password = nullptr);

// Judges a certificate as LookUpDigitalIDs does, for the address (also when the stores may have
// changed since the lookup).
TDirectoryDigitalID JudgeDirectoryDigitalID(const TCapiCertificatePtr& certificate, const QString& address);

// Adds a fit Digital ID to the address book, as importing a correspondent's certificate does
// (ImportCertificates into "AddressBook"), after judging it again. Raises EZelUserError with the
// reason when it is not fit (any more). Returns the thumbprint.
QString AddDigitalIDFromDirectory(const TDirectoryDigitalID& digitalID);
