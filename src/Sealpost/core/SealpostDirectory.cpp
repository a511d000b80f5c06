/*
 * Finds other people's Digital IDs in an LDAP directory and adds chosen ones to the address book.
 * The settings are kept in the registry and the login password in the keyring, filed under the
 * first server and the login DN. Both lookups check their input and meet in Search, which queries
 * the server in the background, unpacks the certificates, drops duplicates and has
 * JudgeDirectoryDigitalID decide which are fit. AddDigitalIDFromDirectory judges the chosen one
 * again before it is imported. Settings are checked both when saved and before a search, so a
 * search does not depend on their having come from the registry.
 */
#include "SealpostDirectory.h"

#include "SealpostDigitalIDFiles.h"
#include "SealpostRequests.h"
#include "SealpostSenderCheck.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXRegistry.h"
#include "ZelLdap.h"
#include "ZelResStrings.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// The leading "|" is LDAP's "or": an entry is found when either attribute matches. The wanted
// value belongs at both places marked %s.
const QString DefaultDirectoryFilter = QStringLiteral("(|(mail=%s)(proxyAddresses=smtp:%s))");
const QString DefaultDirectoryNameFilter = QStringLiteral("(|(cn=%s)(displayName=%s))");

namespace {

ZEL_RESOURCESTRING(SDirectoryBadUrl,
                   "\"%s\" is no directory address: it must begin with ldap:// or ldaps:// and "
                   "name a server, for example ldaps://ldap.example.org.");
// The doubled percent sign comes out of Format as a single one, so the user reads (mail=%s) as the
// example.
ZEL_RESOURCESTRING(SDirectoryBadFilter,
                   "The search filter \"%s\" must be in parentheses and contain %%s where the "
                   "address goes, for example (mail=%%s).");
ZEL_RESOURCESTRING(SDirectoryBadTimeLimit,
                   "The time limit of the directory must be between %d and %d seconds.");
ZEL_RESOURCESTRING(SDirectoryNoBindDn, "A login to the directory needs the DN to log in as.");
ZEL_RESOURCESTRING(SDirectoryInsecureBind,
                   "The password for the directory would travel unencrypted to %s: use an "
                   "ldaps:// address or StartTLS.");
ZEL_RESOURCESTRING(SDirectoryNotSet, "No directory server is set up (Tools > Mail Settings, Directory).");
ZEL_RESOURCESTRING(SDirectoryBadAddress, "\"%s\" is no e-mail address.");
ZEL_RESOURCESTRING(SDirectoryBadName, "Enter the name or the e-mail address to look up.");
ZEL_RESOURCESTRING(SDirectoryBadNameFilter,
                   "The search filter for names \"%s\" must be in parentheses and contain %%s where the "
                   "name goes, for example (cn=%%s).");
ZEL_RESOURCESTRING(SDirectoryNoPassword,
                   "The password for the directory login as %s is not in the keyring: enter "
                   "it in Tools > Mail Settings, Directory.");
ZEL_RESOURCESTRING(SDirectoryPasswordLabel, "Sealpost: password of the directory %s");
ZEL_RESOURCESTRING(SDirectoryLookingUp, "Looking up the Digital ID of %s in the directory...");
ZEL_RESOURCESTRING(SDirectoryNoEmail, "it names no e-mail address");
ZEL_RESOURCESTRING(SDirectoryOtherAddress, "it is the Digital ID of %s, not of %s");
ZEL_RESOURCESTRING(SDirectoryNeverTrust, "you chose never to trust it");
ZEL_RESOURCESTRING(SDirectoryNotValid, "it is not valid: %s");
ZEL_RESOURCESTRING(SDirectoryNotFit, "The Digital ID %s from the directory cannot be added: %s.");
ZEL_RESOURCESTRING(SDirectoryShownName, "the directory");
ZEL_RESOURCESTRING(SDirectoryNoCertificate, "Certificate not assigned.");

const QString DirectoryKey = QStringLiteral("\\Software\\Halvane\\Sealpost\\Directory");
const QString UrlsValue = QStringLiteral("Urls");
const QString BaseDnValue = QStringLiteral("BaseDn");
const QString BindValue = QStringLiteral("Bind");
const QString BindDnValue = QStringLiteral("BindDn");
const QString StartTlsValue = QStringLiteral("StartTls");
const QString CaFileValue = QStringLiteral("CaFile");
const QString FilterValue = QStringLiteral("Filter");
const QString NameFilterValue = QStringLiteral("NameFilter");
const QString TimeLimitValue = QStringLiteral("TimeLimit");
const QString DirectorySchema = QStringLiteral("org.halvane.Sealpost.Directory");

// Used both to ask the server and to read the entries, so the names must be the same in both
// places. The ";binary" option is LDAP's way of requesting a certificate in its encoded binary
// form.
const QStringList CertificateAttributes{QStringLiteral("userCertificate;binary"),
                                        QStringLiteral("userSMIMECertificate")};

// A value that does not exist reads as an empty string, which GetDirectorySettings takes as "not
// set".
QString ReadValue(const QString& name) {
    QString value;
    if (RegValueExists(HKEY_CURRENT_USER, DirectoryKey, name))
        RegReadWideString(HKEY_CURRENT_USER, DirectoryKey, name, value);
    return value.trimmed();
}

bool IsFilterTemplate(const QString& filter) {
    const QString trimmed = filter.trimmed();
    return trimmed.contains(QStringLiteral("%s")) && trimmed.startsWith(u'(') && trimmed.endsWith(u')');
}

QStringList SplitUrls(const QString& text) {
    // Runs of blanks, commas and semicolons count as one separator: "a, b;c" gives a, b and c. An
    // empty text gives an empty list, not a list with one empty address.
    static const QRegularExpression blanks(QStringLiteral("[\\s,;]+"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

// The attributes under which the password is filed. Lookup, store and clear must build them alike,
// so they share this function. Putting another server first or changing the login DN leads to a
// different keyring entry.
QMap<QString, QString> PasswordAttributes(const TDirectorySettings& settings) {
    // value(0) gives an empty string for an empty list, where direct indexing would be out of
    // range.
    return {{QStringLiteral("url"), settings.Urls.value(0).trimmed()},
            {QStringLiteral("binddn"), settings.BindDn}};
}

// Compares whole addresses without regard to case, over all the addresses the certificate names
// and not just the first.
bool NamesAddress(const TCapiCertificatePtr& certificate, const QString& address) {
    const QStringList addresses = certificate->EmailAddresses();
    return std::any_of(addresses.cbegin(), addresses.cend(), [&address](const QString& named) {
        return named.trimmed().compare(address, Qt::CaseInsensitive) == 0;
    });
}

// The certificates in one attribute value: a certificate (DER or PEM), or a PKCS#7 bundle as
// userSMIMECertificate often holds; authorities are left out (they are no one's Digital ID).
QList<TCapiCertificatePtr> CertificatesOf(const QByteArray& value) {
    TCertificateFileContents contents;
    // Called when a value holds an encrypted private key. Abort ends the reading with EAbort,
    // caught below, so the user is not asked for a password and the value counts as unreadable.
    const auto noPassword = []() -> QByteArray {
        Abort();
    };
    try {
        if (ReadCertificateFile(value, noPassword, contents) != TCertificateFileResult::Read)
            return {};
    } catch (const EAbort&) {
        return {};
    }
    QList<TCapiCertificatePtr> people;
    for (const TCapiCertificatePtr& cert : contents.Certificates)
        if (!IsCa(cert))
            people.append(cert);
    // The list can be empty for a value that was read but held nothing except authorities; Search
    // counts such a value as Unreadable too.
    return people;
}

} // namespace

TDirectorySettings GetDirectorySettings() {
    TDirectorySettings settings;
    settings.Urls = SplitUrls(ReadValue(UrlsValue));
    settings.BaseDn = ReadValue(BaseDnValue);
    // Anything other than "Simple", a missing value included, means an anonymous login.
    settings.Bind = ReadValue(BindValue).compare(QStringLiteral("Simple"), Qt::CaseInsensitive) == 0
                        ? TDirectoryBind::Simple
                        : TDirectoryBind::Anonymous;
    settings.BindDn = ReadValue(BindDnValue);
    settings.StartTls = ReadValue(StartTlsValue) == QLatin1String("1");
    settings.CaFile = ReadValue(CaFileValue);
    // An empty stored filter leaves the field as the settings object initialised it.
    if (const QString filter = ReadValue(FilterValue); !filter.isEmpty())
        settings.Filter = filter;
    if (const QString filter = ReadValue(NameFilterValue); !filter.isEmpty())
        settings.NameFilter = filter;
    bool ok = false;
    // Text that is no number, or a number outside the limits, is ignored and the initial time
    // limit stays. Reading does not raise, so a damaged registry value cannot keep the settings
    // from loading.
    const int limit = ReadValue(TimeLimitValue).toInt(&ok);
    if (ok && limit >= MinimumDirectoryTimeLimit && limit <= MaximumDirectoryTimeLimit)
        settings.TimeLimitSeconds = limit;
    return settings;
}

void CheckDirectorySettings(const TDirectorySettings& settings) {
    // An empty list passes, so settings without a server can be saved. Search refuses them
    // separately through IsConfigured.
    for (const QString& url : settings.Urls)
        if (!ZelLdapIsSearchUrl(url))
            throw EZelUserError(Format(SDirectoryBadUrl, {url}));
    if (!IsFilterTemplate(settings.Filter))
        throw EZelUserError(Format(SDirectoryBadFilter, {settings.Filter}));
    if (!IsFilterTemplate(settings.NameFilter))
        throw EZelUserError(Format(SDirectoryBadNameFilter, {settings.NameFilter}));
    if (settings.TimeLimitSeconds < MinimumDirectoryTimeLimit ||
        settings.TimeLimitSeconds > MaximumDirectoryTimeLimit)
        throw EZelUserError(
            Format(SDirectoryBadTimeLimit, {MinimumDirectoryTimeLimit, MaximumDirectoryTimeLimit}));
    // The remaining rules concern a login with a password, which an anonymous connection does not
    // send.
    if (settings.Bind != TDirectoryBind::Simple)
        return;
    if (settings.BindDn.trimmed().isEmpty())
        throw EZelUserError(SDirectoryNoBindDn.Text());
    if (!settings.StartTls)
        for (const QString& url : settings.Urls)
            if (!url.trimmed().startsWith(QStringLiteral("ldaps://"), Qt::CaseInsensitive))
                throw EZelUserError(Format(SDirectoryInsecureBind, {url}));
}

void SetDirectorySettings(const TDirectorySettings& settings) {
    // Comes before the registry is opened, so refused settings leave the stored ones as they were.
    CheckDirectorySettings(settings);
    TZelRegistryLX registry(regAccessAll);
    registry.SetRootKey(HKEY_CURRENT_USER);
    registry.OpenKeyLX(DirectoryKey, true);
    QStringList urls;
    for (const QString& url : settings.Urls)
        urls << url.trimmed();
    // Joined with a blank, one of the separators at which SplitUrls takes the list apart again.
    registry.WriteWideString(UrlsValue, urls.join(u' '));
    registry.WriteWideString(BaseDnValue, settings.BaseDn.trimmed());
    registry.WriteWideString(BindValue, settings.Bind == TDirectoryBind::Simple
                                            ? QStringLiteral("Simple")
                                            : QStringLiteral("Anonymous"));
    registry.WriteWideString(BindDnValue, settings.BindDn.trimmed());
    registry.WriteWideString(StartTlsValue, settings.StartTls ? QStringLiteral("1") : QStringLiteral("0"));
    registry.WriteWideString(CaFileValue, settings.CaFile.trimmed());
    registry.WriteWideString(FilterValue, settings.Filter.trimmed());
    registry.WriteWideString(NameFilterValue, settings.NameFilter.trimmed());
    registry.WriteWideString(TimeLimitValue, QString::number(settings.TimeLimitSeconds));
}

TZelSecretLookup LookupDirectoryPassword(const TDirectorySettings& settings, TCapiSecret& password) {
    return ZelSecretLookup(DirectorySchema, PasswordAttributes(settings), password);
}

bool StoreDirectoryPassword(const TDirectorySettings& settings, const TCapiSecret& password) {
    return ZelSecretStore(DirectorySchema, PasswordAttributes(settings),
                          Format(SDirectoryPasswordLabel, {settings.Urls.value(0).trimmed()}), password);
}

bool ClearDirectoryPassword(const TDirectorySettings& settings) {
    return ZelSecretClear(DirectorySchema, PasswordAttributes(settings));
}

// Keeps the order of DigitalIDs, so after a lookup the first one returned is the fit one with the
// latest end of validity.
QList<TDirectoryDigitalID> TDirectoryLookup::FitDigitalIDs() const {
    QList<TDirectoryDigitalID> fit;
    for (const TDirectoryDigitalID& id : DigitalIDs)
        if (id.Fit)
            fit.append(id);
    return fit;
}

TDirectoryDigitalID JudgeDirectoryDigitalID(const TCapiCertificatePtr& certificate, const QString& address) {
    TDirectoryDigitalID id;
    id.Certificate = certificate;
    id.Address = address;
    id.Name = certificate->GetInfo(ZelCapi::InfoSubjectSimpleName);
    const bool namesAddress = NamesAddress(certificate, address);
    // When the certificate names the address looked up, that one is shown, even if it is not the
    // main one. Otherwise the subject's address is taken, which the reason below can then name.
    id.EmailAddress = namesAddress ? address : certificate->GetInfo(ZelCapi::InfoSubjectEmailName);
    id.Issuer = certificate->GetInfo(ZelCapi::InfoIssuerSimpleName);
    id.Thumbprint = certificate->Thumbprint();
    id.ValidFrom = certificate->ValidFromDate();
    id.ValidTo = certificate->ValidToDate();
    // An empty text means that nothing speaks against the certificate's validity.
    id.ChainText = CertInvalidityText(certificate);
    id.ChainValid = id.ChainText.isEmpty();
    id.InAddressBook = ThumbprintInStore(StoreAddressBook, id.Thumbprint);

    // The first reason that applies is the one reported. A lookup for Ann that yields Bob's
    // expired certificate therefore says that it belongs to Bob, not that it has expired. Without
    // any address the message differs, as there is no other owner to name.
    if (!namesAddress)
        id.UnfitReason = id.EmailAddress.isEmpty()
                             ? SDirectoryNoEmail.Text()
                             : Format(SDirectoryOtherAddress, {id.EmailAddress, address});
    else if (ThumbprintInStore(StoreDisallowed, id.Thumbprint))
        id.UnfitReason = SDirectoryNeverTrust.Text();
    else if (!id.ChainValid)
        id.UnfitReason = Format(SDirectoryNotValid, {id.ChainText});
    else
        id.UnfitReason = CertUnfitForEncryption(certificate);
    id.Fit = id.UnfitReason.isEmpty();
    return id;
}

namespace {

// The address a certificate found by name is judged for: the first it names.
QString NamedAddress(const TCapiCertificatePtr& certificate) {
    const QStringList addresses = certificate->EmailAddresses();
    // The empty result for a certificate without addresses matches no address, so
    // JudgeDirectoryDigitalID finds it unfit.
    return addresses.isEmpty() ? QString() : addresses.constFirst().trimmed();
}

// Searches with the filter made of the template and the wanted value, and judges every
// certificate found: for the address looked up, or (byName) for the address it names.
TDirectoryLookup Search(const QString& wanted, const QString& filterTemplate, bool byName,
                        const TDirectorySettings& settings, const TCapiSecret* password) {
    if (!settings.IsConfigured())
        throw EZelUserError(SDirectoryNotSet.Text());
    // The caller may pass settings that were never saved, so they are checked here too, before a
    // password is fetched or sent.
    CheckDirectorySettings(settings);

    TZelLdapConnection connection;
    connection.Urls = settings.Urls;
    connection.StartTls = settings.StartTls;
    connection.CaFile = settings.CaFile;
    if (settings.Bind == TDirectoryBind::Simple) {
        connection.Bind = TZelLdapBind::Simple;
        connection.BindDn = settings.BindDn;
        // A password handed in by the caller takes precedence and the keyring is not asked. A copy
        // goes into the connection, so the caller keeps its own secret.
        if (password)
            connection.Password = password->Copy();
        else if (LookupDirectoryPassword(settings, connection.Password) != TZelSecretLookup::Found)
            throw EZelUserError(Format(SDirectoryNoPassword, {settings.BindDn}));
    }
    TZelLdapSearch search;
    search.BaseDn = settings.BaseDn;
    search.Filter = ZelLdapFilterFor(filterTemplate.trimmed(), wanted);
    search.Attributes = CertificateAttributes;
    search.TimeLimitSeconds = settings.TimeLimitSeconds;
    search.MaxEntries = MaxDirectoryEntries;
    search.MaxBytes = MaxDirectoryBytes;

    // Only the search runs beside the caller; the certificates are judged here, where the
    // stores may be read.
    TZelLdapResult found;
    TSealpostProgress progress(Format(SDirectoryLookingUp, {wanted}));
    // The lambda refers to local variables of this function, and `found` is read right after Run,
    // so Run must not return before the search has ended.
    progress.Run([&](const TProgressRequest::TReport& report) {
        QElapsedTimer clock;
        clock.start();
        const quint64 limitMs = quint64(settings.TimeLimitSeconds) * 1000;
        search.OnPoll = [&](int) {
            // The elapsed time is capped at the limit, so progress stays within its range. With a
            // limit of 10 seconds, 10300 ms is reported as 10000 of 10000.
            report(std::min<quint64>(quint64(clock.elapsed()), limitMs), limitMs);
        };
        found = ZelLdapSearch(connection, search);
    });

    TDirectoryLookup lookup;
    lookup.Address = wanted;
    lookup.Server = found.Server;
    lookup.Truncated = found.Truncated;
    // One certificate can appear in both attributes or in several entries. It is listed once, with
    // the DN of the entry where it was first found.
    QSet<QString> seen;
    for (const TZelLdapEntry& entry : std::as_const(found.Entries)) {
        for (const QString& attribute : CertificateAttributes) {
            for (const QByteArray& value : entry.Values(attribute)) {
                const QList<TCapiCertificatePtr> certificates = CertificatesOf(value);
                if (certificates.isEmpty())
                    ++lookup.Unreadable;
                for (const TCapiCertificatePtr& certificate : certificates) {
                    if (seen.contains(certificate->Thumbprint()))
                        continue;
                    // At the limit the loops run on, so unreadable values are still counted.
                    // Duplicates were skipped above, so Truncated is set here only when a
                    // certificate not yet listed had to be dropped.
                    if (lookup.DigitalIDs.size() >= MaxDirectoryDigitalIDs) {
                        lookup.Truncated = true;
                        continue;
                    }
                    seen.insert(certificate->Thumbprint());
                    TDirectoryDigitalID id =
                        JudgeDirectoryDigitalID(certificate, byName ? NamedAddress(certificate) : wanted);
                    id.Entry = entry.Dn;
                    lookup.DigitalIDs.append(std::move(id));
                }
            }
        }
    }
    // Fit ones first, the one valid longest at the top.
    std::stable_sort(lookup.DigitalIDs.begin(), lookup.DigitalIDs.end(),
                     [](const TDirectoryDigitalID& a, const TDirectoryDigitalID& b) {
                         if (a.Fit != b.Fit)
                             return a.Fit;
                         // Two unfit ones compare as equal, and the stable sort leaves them in the
                         // order found. Given one fit until March, an unfit one and one fit until
                         // June, the result is June, March, unfit.
                         return a.Fit && a.ValidTo > b.ValidTo;
                     });
    return lookup;
}

} // namespace

TDirectoryLookup LookUpDigitalIDs(const QString& address, const TDirectorySettings& settings,
                                  const TCapiSecret* password) {
    const QString wanted = address.trimmed();
    // The check runs on the trimmed address, while the message shows it as it was entered.
    if (!PlausibleEmailAddress(wanted))
        throw EZelUserError(Format(SDirectoryBadAddress, {address}));
    return Search(wanted, settings.Filter, false, settings, password);
}

TDirectoryLookup LookUpDigitalIDsByName(const QString& name, const TDirectorySettings& settings,
                                        const TCapiSecret* password) {
    const QString wanted = name.simplified();
    // Control characters are looked for in the original text, because simplified() turns tabs and
    // line breaks into blanks and would hide them. A name with a tab inside is therefore refused,
    // while several blanks in a row are merged into one.
    const bool control =
        std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    // The length counts after simplifying: 256 characters pass, 257 do not.
    if (wanted.isEmpty() || control || wanted.size() > 256)
        throw EZelUserError(SDirectoryBadName.Text());
    return Search(wanted, settings.NameFilter, true, settings, password);
}

QString AddDigitalIDFromDirectory(const TDirectoryDigitalID& digitalID) {
    ZelAssert(digitalID.Certificate != nullptr, SDirectoryNoCertificate.Text());
    // The Fit flag passed in is not relied on, since the stores or the validity may have changed
    // after the lookup. Judging again for the same address catches a certificate that has expired
    // or been disallowed in the meantime.
    const TDirectoryDigitalID now = JudgeDirectoryDigitalID(digitalID.Certificate, digitalID.Address);
    if (!now.Fit)
        throw EZelUserError(Format(SDirectoryNotFit, {now.Thumbprint, now.UnfitReason}));
    // The certificate goes through the same all-or-nothing import as those from files; the shown
    // name stands in for a file name in its messages.
    ImportCertificates(StoreAddressBook, {digitalID.Certificate}, SDirectoryShownName.Text());
    return now.Thumbprint;
}
