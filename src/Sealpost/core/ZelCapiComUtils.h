#pragma once

// Digital IDs on the certificate service: the Digital ID record and list, trust modes kept as
// store membership, the look-ups of the program, and the binary data conversions.
// Every call opens the stores it needs (chain checks keep their results while the stores stay
// as they are).

#include "ZelCapi.h"
#include "ZelDateTime.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

extern const QString StoreMy;            // "MY"
extern const QString StoreAddressBook;   // "AddressBook"
extern const QString StoreTrustedPeople; // "TrustedPeople"
extern const QString StoreDisallowed;    // "Disallowed"
extern const QString StoreRoot;          // "Root"
extern const QString StoreCA;            // "CA"

// ---------------------------------------------------------------------------------------------
// Store primitives

// The single certificate with this SHA-1 thumbprint in the store, or null.
void FindCertificateEx(int location, const QString& storeName, const QString& thumbprint,
                       TCapiCertificatePtr& certificate);
void FindCertificate(const QString& storeName, const QString& thumbprint, TCapiCertificatePtr& certificate);
void AddCertificateToStore(const QString& storeName, const TCapiCertificatePtr& certificate);
// Does nothing when the thumbprint is not in the store.
void RemoveCertificateFromStore(const QString& storeName, const QString& thumbprint);
// The chain is valid up to a trusted root; revocation is not checked.
bool CertIsValid(const TCapiCertificatePtr& certificate);

// ---------------------------------------------------------------------------------------------
// Trust

enum TTrustMode : int { tmInheritFromIssuer = 0, tmAlwaysTrust = 1, tmNeverTrust = 2 };

QString GetTrustModeDescription(int mode);
void GetTrustModeDescription(int mode, QString& text);

// Why the certificate cannot be a recipient of encrypted files (its key usage or extended
// key usage excludes it); empty when it can.
QString CertUnfitForEncryption(const TCapiCertificatePtr& certificate);

// ---------------------------------------------------------------------------------------------
// Digital ID record and list

class TDigitalID {
public:
    TDigitalID(const QString& storeName, const TCapiCertificatePtr& certificate);
    // The same record from a store's listing.
    TDigitalID(const QString& storeName, const TCapiListedCertificate& listed);

    QString StoreName;
    QString Thumbprint;
    QString EmailAddress;
    QString Issuer;
    TDateTime ValidFrom = 0;
    TDateTime ValidTo = 0;
    bool Preferred = false;
    // Why files cannot be encrypted for this Digital ID; empty when they can. Such a Digital ID
    // is listed but never preferred, so it is neither offered nor used as a recipient.
    QString UnfitForEncryption;
    // The trust as worked out when the record was listed (by TDigitalIDList), for showing a
    // list without looking at the stores again for every row; IsTrusted looks again.
    TTrustMode ListedTrustMode = tmInheritFromIssuer;
    bool ListedTrusted = false;
    // GetTrustedText's wording of the listed trust.
    QString ListedTrustedText() const;

    // Looks the certificate up again, in `storeName` or (when empty) in its own store.
    void GetCertificate(const QString& storeName, TCapiCertificatePtr& certificate) const;
    void RemoveFromStore(const QString& storeName) const;
    void CopyToStore(const QString& targetStore, const QString& sourceStore = QString()) const;
    // Found in its own store and valid; false once it is no longer there.
    bool CertificateIsValid() const;
    TTrustMode GetTrustMode() const;
    bool IsTrusted() const;
    QString GetTrustedText() const;
    void SetTrustMode(int mode) const;
};

// An owning list of Digital IDs read from one store, with the preferred trusted Digital ID of
// every e-mail address marked: the one that expires last, the first in store order on a tie.
class TDigitalIDList {
public:
    TDigitalIDList() = default;
    TDigitalIDList(const TDigitalIDList&) = delete;
    TDigitalIDList& operator=(const TDigitalIDList&) = delete;

    int Count() const { return int(FItems.size()); }
    TDigitalID* Items(int index) const;
    void Clear();
    void LoadFromStore(const QString& storeName, bool onlyTrusted, int requiredInfo);
    // Appends (taking ownership) and updates the preferred choice.
    void Add(TDigitalID* digitalID);
    TDigitalID* FindByThumbprint(const QString& thumbprint) const;
    TDigitalID* FindPreferredByEmail(const QString& emailAddress) const;
    // Takes a record out of the list without freeing it; the caller owns it.
    std::unique_ptr<TDigitalID> Extract(TDigitalID* digitalID);

private:
    void AddWithTrust(std::unique_ptr<TDigitalID> digitalID, TTrustMode mode, bool trusted);
    std::vector<std::unique_ptr<TDigitalID>> FItems;
    std::unique_ptr<std::map<QString, TDigitalID*>> FEmailIndex; // by case-folded address
};

// ---------------------------------------------------------------------------------------------
// Look-ups

std::unique_ptr<TDigitalID> GetDigitalIDByThumbprint(const QString& thumbprint, const QString& storeName,
                                                     bool onlyTrusted);
std::unique_ptr<TDigitalID> GetPreferredDigitalIDByEmailAddress(const QString& emailAddress,
                                                                const QString& storeName);
// For an address without a preferred Digital ID in the store: why a trusted Digital ID of that
// address cannot be used to encrypt for it, or empty when it has none such.
QString UnfitDigitalIDReason(const QString& emailAddress, const QString& storeName);
int NumberOfTrusted_My_Certificates();
// Our own Digital IDs that can sign and decrypt: the certificates of "MY" with their private keys.
QList<TCapiCertificatePtr> GetOwnKeyPairs();
// The e-mail name, or the simple name, the locale's list separator, a blank and the e-mail name.
QString CertSubjectEmailName(const TCapiCertificatePtr& certificate, bool preferEmail);
void CertSubjectEmailName(const TCapiCertificatePtr& certificate, bool preferEmail, QString& name);
// The list separator of the user's locale (the default locale): ";" where the decimal separator is ",", else
// ",".
QChar LocaleListSeparator();

// ---------------------------------------------------------------------------------------------
// Binary data conversions. A byte array and a binary string are both QByteArray; the
// length-prefixed binary string is a QString of 16-bit characters: the byte count as four
// characters (64 bits, low first), then the bytes two per character, low byte first, with a
// zero pad byte when the count is odd.

int LengthOfVarByteArray(const QByteArray& bytes);
void FileToByteArray(const QString& fileName, QByteArray& bytes);
void ByteArrayToFile(const QByteArray& bytes, const QString& fileName);
qint64 Zel_BinaryString_Length(const QString& s);
QString LengthTo_Zel_BinaryString(qint64 n);
void ByteArrayTo_Zel_BinaryString(const QByteArray& bytes, QString& s);
void Zel_BinaryString_ToByteArray(const QString& s, QByteArray& bytes);
QString Base64Encode(const QByteArray& s);
QByteArray Base64Decode(const QString& text);
void BinaryStringToByteArray(const QByteArray& s, QByteArray& bytes);
void ByteArrayToBinaryString(const QByteArray& bytes, QByteArray& s);
// Makes sure the one utilities object exists; it lives until the program ends.
void CheckCapiUtilities();
