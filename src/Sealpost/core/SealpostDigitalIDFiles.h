#pragma once

// Bringing certificates into the stores, with the same rules for the Your Digital ID dialog and
// sealpost-certs: importing one's own Digital ID (a certificate with its private key) into "MY",
// importing other people's certificates into a store, and creating a personal (self-signed)
// Digital ID.

#include "ZelCapi.h"
#include "ZelCapiCertificateFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// What an import placed where, in order: every certificate with the store that now holds it
// (it may have been there already), and what came along but was left out.
struct TCertificateImport {
    QString Thumbprint; // the Digital ID's, for an import of one
    QList<std::pair<QString, TCapiCertificatePtr>> Placed;
    // Roots (a trust decision left to the user) and end-entity certificates other than the
    // Digital ID's own.
    QList<TCapiCertificatePtr> LeftOut;
};

// Whether the bytes are a PKCS#12 file (DER), whatever its password.
bool IsPkcs12(const QByteArray& bytes);

// The certificates of a PEM or DER file (certificates, or PKCS#7 bundles of them as .p7b and
// .p7c files hold) and the private key that came with them, if any: the certificate the key
// belongs to comes first and carries it.
using TCertificateFileContents = TCapiCertificateFileContents;
using TCertificateFileResult = TCapiCertificateFileResult;
// Reads a PEM or DER file; `password` is called only for an encrypted private key, and what it
// raises passes through.
TCertificateFileResult ReadCertificateFile(const QByteArray& bytes,
                                           const std::function<QByteArray()>& password,
                                           TCertificateFileContents& contents);

// Imports the Digital ID of a PKCS#12 file into "MY"; see ImportDigitalID. Raises EZelUserError
// for an unreadable file, a wrong password and a file without a Digital ID, besides the
// refusals of ImportDigitalID.
TCertificateImport ImportDigitalIDFromFile(const QString& fileName, const QByteArray& password);
// The same, for the Your Digital ID dialog: returns the Digital ID's thumbprint.
QString ImportDigitalIDFile(const QString& fileName, const QByteArray& password);

// Imports one's own Digital ID into "MY": `own` carries its private key and must carry an
// e-mail address. Of the certificates that came with it, certificate authorities that are not
// roots go to "CA"; the others are left out. Nothing is added when any step fails. `shownName`
// names the source in messages. Raises EZelUserError for a certificate without its private key
// and for one without an e-mail address.
TCertificateImport ImportDigitalID(const TCapiCertificatePtr& own, const QList<TCapiCertificatePtr>& others,
                                   const QString& shownName);

// The authority certificate that came along with an imported Digital ID (among LeftOut) and
// completes its chain: a self-signed authority that issued the last certificate of the Digital
// ID's chain as the stores build it now. Null when the Digital ID is valid already or none of
// what came along completes its chain. Trusting it (ImportCertificates into "Root") is the
// user's decision alone.
TCapiCertificatePtr AuthorityCompletingChain(const TCertificateImport& imported);

// The certificate authorities of "CA" above one's own Digital ID, the nearest first: each the
// issuer of the one before whose signature it verifies, up to a self-signed one or one whose
// issuer "CA" does not hold.
QList<TCapiCertificatePtr> DigitalIDChainFromCA(const TCapiCertificatePtr& cert);
// One's own Digital ID with its private key and `chain` as a PKCS#12 file under `password`
// (CapiPkcs12Create), named by the subject's simple name. Empty when it cannot be made.
QByteArray DigitalIDAsPkcs12(const TCapiCertificatePtr& cert, const QList<TCapiCertificatePtr>& chain,
                             const QByteArray& password);

// Whether the certificate may issue certificates, and whether it issued itself (a root).
bool IsCa(const TCapiCertificatePtr& cert);
bool IsSelfSigned(const TCapiCertificatePtr& cert);

// Imports other people's certificates (no private keys) into the store, all or nothing. "MY"
// holds only one's own Digital IDs, so it takes none of them: that raises EZelUserError.
TCertificateImport ImportCertificates(const QString& storeName,
                                      const QList<TCapiCertificatePtr>& certificates,
                                      const QString& shownName);

// Creates a personal Digital ID for the address (RSA 3072, SHA-256, valid for `days` days from
// now) in "MY" and marks it "Always trust", since no issuer vouches for it. Raises
// EZelUserError for an implausible address or a number of days outside 1 to 36500.
QString CreatePersonalDigitalID(const QString& emailAddress, const QString& name, int days = 1095);

// An address with one "@" between non-empty parts and no blanks, commas, quotes or brackets.
bool PlausibleEmailAddress(const QString& emailAddress);
