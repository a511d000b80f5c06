/*
 * Manages Digital IDs as records over the certificate stores and decides which are trusted, fit to
 * encrypt for and preferred for an address. An explicit trust decision is a copy of the
 * certificate in the TrustedPeople or Disallowed store; without one, the certificate's own
 * validity decides. TDigitalIDList loads a store, fixes each record's trust as it is added and
 * marks one preferred record per address. The look-up functions load a fresh list, find a record
 * and move it out with Extract. The remainder converts between files, byte arrays, length-prefixed
 * strings and Base64.
 */
#include "ZelCapiComUtils.h"

#include "ZelCapiChecks.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"

#include <QFile>
#include <QSet>

#include <QLocale>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString StoreMy = QStringLiteral("MY");
const QString StoreAddressBook = QStringLiteral("AddressBook");
const QString StoreTrustedPeople = QStringLiteral("TrustedPeople");
const QString StoreDisallowed = QStringLiteral("Disallowed");
const QString StoreRoot = QStringLiteral("Root");
const QString StoreCA = QStringLiteral("CA");

namespace {

ZEL_RESOURCESTRING(SKeyUsageExcludesEncryption,
                   "Its key usage does not allow encryption: files cannot be encrypted for it.");
ZEL_RESOURCESTRING(SNotForEmailProtection,
                   "It is not meant for e-mail protection: files cannot be encrypted for it.");

ZEL_RESOURCESTRING(SCertificateNotAssigned, "Certificate not assigned.");
ZEL_RESOURCESTRING(SCertificateNotFound, "Certificate not found in store.");
ZEL_RESOURCESTRING(SUnexpectedTrustMode, "Internal Error: Unexpected Trust Mode (%d).");
ZEL_RESOURCESTRING(STrustInherit, "Inherit from issuer");
ZEL_RESOURCESTRING(STrustAlways, "Always trust");
ZEL_RESOURCESTRING(STrustNever, "Never trust");
ZEL_RESOURCESTRING(STrustedNever, "No (Never)");
ZEL_RESOURCESTRING(STrustedAlways, "Yes (Always)");
ZEL_RESOURCESTRING(STrustedButUnfit, "%s, cannot encrypt");
ZEL_RESOURCESTRING(STrustedYes, "Yes");
ZEL_RESOURCESTRING(STrustedNo, "No");
ZEL_RESOURCESTRING(SDigitalIDNotAssigned, "Digital ID not assigned.");
ZEL_RESOURCESTRING(SBinaryStringTooShort, "Binary string is shorter than its length prefix.");
ZEL_RESOURCESTRING(SBinaryStringTruncated, "Binary string holds fewer bytes than its prefix declares.");
ZEL_RESOURCESTRING(SPrefixLength, "Length prefix must be 4 characters.");
ZEL_RESOURCESTRING(SRangeError, "Range check error");
ZEL_RESOURCESTRING(SFileError, "%s\r\nFile: %s");
ZEL_RESOURCESTRING(SUtilitiesMissing, "The certificate service utilities are not available.");

// Returned by reference so that CheckCapiUtilities can fill it; the pointer is null until then.
std::unique_ptr<TCapiUtilities>& UtilitiesObject() {
    static std::unique_ptr<TCapiUtilities> utilities;
    return utilities;
}

// The error number comes in as an argument, so it is read from errno before building the message
// or closing the file can change it.
[[noreturn]] void RaiseFileError(int error, const QString& fileName) {
    EOSError e(error);
    e.SetMessage(Format(SFileError, {e.Message(), fileName}));
    throw e;
}

// Key of the e-mail index. Adding and removing must both go through it, or addresses that differ
// only in case would get separate entries.
QString EmailKey(const QString& address) {
    return address.toCaseFolded();
}

// The thumbprints of a store's certificates.
QSet<QString> StoreThumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    TCapiCertificates& certificates = store.Certificates();
    QSet<QString> result;
    result.reserve(certificates.Count());
    // The collection counts from 1, so Count() itself is the last index.
    for (int i = 1; i <= certificates.Count(); ++i)
        result.insert(certificates.Item(i)->Thumbprint());
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Store primitives

void FindCertificateEx(int location, const QString& storeName, const QString& thumbprint,
                       TCapiCertificatePtr& certificate) {
    // The callers here take a null certificate to mean that the store does not hold this
    // thumbprint.
    TCapiStore store;
    store.Open(location, storeName, ZelCapi::StoreOpenReadOnly);
    // One file per thumbprint: the store can hold at most one match, read on its own.
    certificate = store.FindByThumbprint(thumbprint);
}

void FindCertificate(const QString& storeName, const QString& thumbprint, TCapiCertificatePtr& certificate) {
    FindCertificateEx(ZelCapi::StoreLocationCurrentUser, storeName, thumbprint, certificate);
}

void AddCertificateToStore(const QString& storeName, const TCapiCertificatePtr& certificate) {
    ZelAssert(certificate, SCertificateNotAssigned.Text());
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadWrite);
    store.Add(*certificate);
}

void RemoveCertificateFromStore(const QString& storeName, const QString& thumbprint) {
    TCapiCertificatePtr certificate;
    FindCertificate(storeName, thumbprint, certificate);
    // Removing what is not there is no error. SetTrustMode relies on this when it clears a store
    // without looking first.
    if (!certificate)
        return;
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadWrite);
    store.Remove(*certificate);
}

bool CertIsValid(const TCapiCertificatePtr& certificate) {
    ZelAssert(certificate, SCertificateNotAssigned.Text());
    TCapiCertificateStatus& status = certificate->IsValid();
    // The online revocation check is taken out before Result() is asked; the other checks stay as
    // they were set.
    status.SetCheckFlag(status.CheckFlag() & ~ZelCapi::CheckOnlineRevocationStatus);
    return status.Result();
}

// ---------------------------------------------------------------------------------------------
// Trust

QString GetTrustModeDescription(int mode) {
    switch (mode) {
    case tmInheritFromIssuer:
        return STrustInherit;
    case tmAlwaysTrust:
        return STrustAlways;
    case tmNeverTrust:
        return STrustNever;
    default:
        // An unknown mode raises an error instead of showing an empty text.
        throw EZelInternalError(Format(SUnexpectedTrustMode, {mode}));
    }
}

void GetTrustModeDescription(int mode, QString& text) {
    text = GetTrustModeDescription(mode);
}

// ---------------------------------------------------------------------------------------------
// TDigitalID

namespace {

// An empty text means fit for encryption, and callers test just that. A new TCapiEncryptionBar
// value without its own case here would therefore read as fit.
QString UnfitForEncryptionText(TCapiEncryptionBar bar) {
    switch (bar) {
    case TCapiEncryptionBar::KeyUsage:
        return SKeyUsageExcludesEncryption.Text();
    case TCapiEncryptionBar::NotForEmail:
        return SNotForEmailProtection.Text();
    case TCapiEncryptionBar::None:
        break;
    }
    return {};
}

} // namespace

QString CertUnfitForEncryption(const TCapiCertificatePtr& certificate) {
    // The certificate is dereferenced unchecked, so it must not be null; the TDigitalID
    // constructor asserts this before calling.
    return UnfitForEncryptionText(CapiEncryptionBarOf(*certificate));
}

// Copies the facts out of the certificate and does not keep it. Later calls find it again by store
// name and thumbprint, so they see the store as it is then.
TDigitalID::TDigitalID(const QString& storeName, const TCapiCertificatePtr& certificate)
    : StoreName(storeName) {
    ZelAssert(certificate, SCertificateNotAssigned.Text());
    Thumbprint = certificate->Thumbprint();
    EmailAddress = certificate->GetInfo(ZelCapi::InfoSubjectEmailName);
    Issuer = certificate->GetInfo(ZelCapi::InfoIssuerSimpleName);
    ValidFrom = certificate->ValidFromDate();
    ValidTo = certificate->ValidToDate();
    UnfitForEncryption = CertUnfitForEncryption(certificate);
}

// Builds the same record from a store listing, without opening the certificate. Both constructors
// take their text from UnfitForEncryptionText, so a reason reads the same either way.
TDigitalID::TDigitalID(const QString& storeName, const TCapiListedCertificate& listed)
    : StoreName(storeName), Thumbprint(listed.Thumbprint), EmailAddress(listed.SubjectEmailName),
      Issuer(listed.IssuerSimpleName), ValidFrom(listed.ValidFrom), ValidTo(listed.ValidTo),
      UnfitForEncryption(UnfitForEncryptionText(
          CapiEncryptionBarOf(listed.ExtensionFlags, listed.KeyUsage, listed.ExtendedKeyUsage))) {}

void TDigitalID::GetCertificate(const QString& storeName, TCapiCertificatePtr& certificate) const {
    // An empty store name stands for the store the record came from.
    FindCertificate(storeName.isEmpty() ? StoreName : storeName, Thumbprint, certificate);
}

void TDigitalID::RemoveFromStore(const QString& storeName) const {
    // Here the name is passed on as given; an empty one is not replaced by the record's own store.
    RemoveCertificateFromStore(storeName, Thumbprint);
}

void TDigitalID::CopyToStore(const QString& targetStore, const QString& sourceStore) const {
    TCapiCertificatePtr certificate;
    GetCertificate(sourceStore, certificate);
    // When the source store no longer holds the certificate, this raises before the target store
    // is touched.
    ZelAssert(certificate, SCertificateNotFound.Text());
    AddCertificateToStore(targetStore, certificate);
}

bool TDigitalID::CertificateIsValid() const {
    TCapiCertificatePtr certificate;
    GetCertificate(QString(), certificate);
    // A certificate that has gone from its store counts as not valid, not as an error.
    return certificate && CertIsValid(certificate);
}

TTrustMode TDigitalID::GetTrustMode() const {
    TCapiCertificatePtr certificate;
    // TrustedPeople is asked first, so a certificate that is in both stores counts as always
    // trusted. LoadFromStore keeps the same precedence, and the two have to agree.
    FindCertificate(StoreTrustedPeople, Thumbprint, certificate);
    if (certificate)
        return tmAlwaysTrust;
    FindCertificate(StoreDisallowed, Thumbprint, certificate);
    return certificate ? tmNeverTrust : tmInheritFromIssuer;
}

bool TDigitalID::IsTrusted() const {
    // An explicit decision wins over validity: under tmAlwaysTrust the certificate is not checked
    // at all. Only the inherited mode looks at it.
    switch (GetTrustMode()) {
    case tmNeverTrust:
        return false;
    case tmAlwaysTrust:
        return true;
    default:
        return CertificateIsValid();
    }
}

namespace {

// The trust as the user reads it; a trusted Digital ID that files cannot be encrypted for says
// so too.
QString TrustedText(TTrustMode mode, bool trusted, const QString& unfitForEncryption) {
    QString text;
    switch (mode) {
    case tmNeverTrust:
        return STrustedNever;
    case tmAlwaysTrust:
        text = STrustedAlways;
        break;
    default:
        text = trusted ? STrustedYes.Text() : STrustedNo.Text();
    }
    // The addition is made only for trusted records: an inherited, valid but unfit one reads "Yes,
    // cannot encrypt", an untrusted one just "No".
    return trusted && !unfitForEncryption.isEmpty() ? Format(STrustedButUnfit, {text}) : text;
}

} // namespace

QString TDigitalID::GetTrustedText() const {
    // Reads the trust stores at the moment of the call, and checks validity only when neither
    // store decides.
    const TTrustMode mode = GetTrustMode();
    return TrustedText(mode, mode == tmAlwaysTrust || (mode != tmNeverTrust && CertificateIsValid()),
                       UnfitForEncryption);
}

QString TDigitalID::ListedTrustedText() const {
    // Uses the trust fixed when the record joined its list, without touching a store. A later
    // SetTrustMode does not change these fields.
    return TrustedText(ListedTrustMode, ListedTrusted, UnfitForEncryption);
}

// Each explicit mode first clears the opposite store, so the certificate does not end up in both.
// Were it left in TrustedPeople, for example, GetTrustMode would go on answering tmAlwaysTrust
// after a change to tmNeverTrust.
void TDigitalID::SetTrustMode(int mode) const {
    switch (mode) {
    case tmInheritFromIssuer:
        RemoveFromStore(StoreTrustedPeople);
        RemoveFromStore(StoreDisallowed);
        break;
    case tmAlwaysTrust:
        RemoveFromStore(StoreDisallowed);
        CopyToStore(StoreTrustedPeople);
        break;
    case tmNeverTrust:
        RemoveFromStore(StoreTrustedPeople);
        CopyToStore(StoreDisallowed);
        break;
    default:
        throw EZelInternalError(Format(SUnexpectedTrustMode, {mode}));
    }
}

// ---------------------------------------------------------------------------------------------
// TDigitalIDList

TDigitalID* TDigitalIDList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw ERangeError(SRangeError.Text());
    // The list keeps ownership; the pointer is good until the record is cleared or the list is
    // destroyed.
    return FItems[size_t(index)].get();
}

// The index holds plain pointers to the records in FItems, so both must be emptied together.
void TDigitalIDList::Clear() {
    if (FEmailIndex)
        FEmailIndex->clear();
    FItems.clear();
}

void TDigitalIDList::LoadFromStore(const QString& storeName, bool onlyTrusted, int requiredInfo) {
    Clear();
    // The listing reads each certificate's facts and chain result as kept from an earlier
    // load of the same bytes, decoding and checking only what is new.
    const QString name = CapiCanonicalStoreName(storeName);
    const QList<TCapiListedCertificate> listed = CapiListStore(name);
    // Both trust stores are read once before the loop, which spares every record the two store
    // look-ups of GetTrustMode.
    const QSet<QString> alwaysTrusted = StoreThumbprints(StoreTrustedPeople);
    const QSet<QString> neverTrusted = StoreThumbprints(StoreDisallowed);
    for (const TCapiListedCertificate& certificate : listed) {
        // A certificate that lacks the required piece of information is left out: with
        // InfoSubjectEmailName, one without an e-mail name never enters the list.
        if (certificate.GetInfo(requiredInfo).isEmpty())
            continue;
        auto digitalID = std::make_unique<TDigitalID>(name, certificate);
        // Trust is worked out once per record, at the moment it is added, as IsTrusted does.
        const TTrustMode mode = alwaysTrusted.contains(digitalID->Thumbprint)  ? tmAlwaysTrust
                                : neverTrusted.contains(digitalID->Thumbprint) ? tmNeverTrust
                                                                               : tmInheritFromIssuer;
        // For an inherited mode the listing's Valid flag decides; otherwise trusted is true for
        // tmAlwaysTrust and false for tmNeverTrust.
        const bool trusted = mode == tmInheritFromIssuer ? certificate.Valid : mode == tmAlwaysTrust;
        if (onlyTrusted && !trusted)
            continue;
        AddWithTrust(std::move(digitalID), mode, trusted);
    }
}

// Takes ownership of the record, so the caller must not delete it.
void TDigitalIDList::Add(TDigitalID* digitalID) {
    ZelAssert(digitalID, SDigitalIDNotAssigned.Text());
    // Owned from here on, so the record is freed if one of the trust look-ups below raises.
    std::unique_ptr<TDigitalID> owned(digitalID);
    const TTrustMode mode = owned->GetTrustMode();
    const bool trusted = mode == tmInheritFromIssuer ? owned->CertificateIsValid() : mode == tmAlwaysTrust;
    AddWithTrust(std::move(owned), mode, trusted);
}

void TDigitalIDList::AddWithTrust(std::unique_ptr<TDigitalID> digitalID, TTrustMode mode, bool trusted) {
    // Taken before the move empties digitalID. The pointer stays good as FItems grows, because the
    // vector moves the owning pointers and not the records.
    TDigitalID* record = digitalID.get();
    record->ListedTrustMode = mode;
    record->ListedTrusted = trusted;
    FItems.push_back(std::move(digitalID));
    // Only a Digital ID that files can be encrypted for is anyone's preferred one.
    if (!trusted || !record->UnfitForEncryption.isEmpty())
        return;
    // Made for the first trusted and fit record only, which is why Clear and Extract test it for
    // null.
    if (!FEmailIndex)
        FEmailIndex = std::make_unique<std::map<QString, TDigitalID*>>();
    // When the address already has an entry, emplace leaves it alone and `it` points to the record
    // preferred so far.
    const auto [it, inserted] = FEmailIndex->emplace(EmailKey(record->EmailAddress), record);
    if (inserted) {
        record->Preferred = true;
    } else if (record->ValidTo > it->second->ValidTo) {
        it->second->Preferred = false;
        record->Preferred = true;
        it->second = record;
    }
}

TDigitalID* TDigitalIDList::FindByThumbprint(const QString& thumbprint) const {
    for (const auto& item : FItems)
        if (item->Thumbprint.compare(thumbprint, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

TDigitalID* TDigitalIDList::FindPreferredByEmail(const QString& emailAddress) const {
    // Goes by the Preferred flag that AddWithTrust keeps, so untrusted or unfit records are never
    // returned.
    for (const auto& item : FItems)
        if (item->Preferred && item->EmailAddress.compare(emailAddress, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

// Moves a record out of the list to the caller. A null or unknown pointer matches nothing and
// gives null, so the look-ups below can pass on the result of a search unchecked.
std::unique_ptr<TDigitalID> TDigitalIDList::Extract(TDigitalID* digitalID) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        if (it->get() == digitalID) {
            // Moved out before the erase, which would otherwise destroy the record.
            std::unique_ptr<TDigitalID> result = std::move(*it);
            FItems.erase(it);
            if (FEmailIndex) {
                auto entry = FEmailIndex->find(EmailKey(result->EmailAddress));
                // The entry goes only if it points to this very record; it may belong to another
                // record with the same address.
                if (entry != FEmailIndex->end() && entry->second == digitalID)
                    FEmailIndex->erase(entry);
            }
            return result;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Look-ups

std::unique_ptr<TDigitalID> GetDigitalIDByThumbprint(const QString& thumbprint, const QString& storeName,
                                                     bool onlyTrusted) {
    TDigitalIDList list;
    // The e-mail name is required here too, so a certificate without one is not found even when
    // its thumbprint matches.
    list.LoadFromStore(storeName, onlyTrusted, ZelCapi::InfoSubjectEmailName);
    return list.Extract(list.FindByThumbprint(thumbprint));
}

std::unique_ptr<TDigitalID> GetPreferredDigitalIDByEmailAddress(const QString& emailAddress,
                                                                const QString& storeName) {
    TDigitalIDList list;
    list.LoadFromStore(storeName, true, ZelCapi::InfoSubjectEmailName);
    // Extract lets the record outlive the local list. The result is null when the address has no
    // trusted record fit for encryption.
    return list.Extract(list.FindPreferredByEmail(emailAddress));
}

// Gives the reason of the first trusted but unfit record for the address. An empty result means
// there is none; whether a fit one exists as well is not looked at.
QString UnfitDigitalIDReason(const QString& emailAddress, const QString& storeName) {
    TDigitalIDList list;
    list.LoadFromStore(storeName, true, ZelCapi::InfoSubjectEmailName);
    for (int i = 0; i < list.Count(); ++i) {
        const TDigitalID* id = list.Items(i);
        if (!id->UnfitForEncryption.isEmpty() &&
            id->EmailAddress.compare(emailAddress, Qt::CaseInsensitive) == 0)
            return id->UnfitForEncryption;
    }
    return {};
}

int NumberOfTrusted_My_Certificates() {
    TDigitalIDList list;
    list.LoadFromStore(StoreMy, true, ZelCapi::InfoSubjectEmailName);
    // Counts trusted records whether or not files can be encrypted for them.
    return list.Count();
}

QChar LocaleListSeparator() {
    // Where the comma is the decimal sign, as in German, a semicolon separates, since "1,5, 2"
    // would be hard to read.
    return QLocale().decimalPoint() == QLatin1String(",") ? QChar(u';') : QChar(u',');
}

QString CertSubjectEmailName(const TCapiCertificatePtr& certificate, bool preferEmail) {
    ZelAssert(certificate, SCertificateNotAssigned.Text());
    const QString email = certificate->GetInfo(ZelCapi::InfoSubjectEmailName);
    if (preferEmail && !email.isEmpty())
        return email;
    QString name = certificate->GetInfo(ZelCapi::InfoSubjectSimpleName);
    // A certificate without a name of its own shows its e-mail name as simple name: then the
    // e-mail name stands alone rather than twice.
    if (name.compare(email, Qt::CaseInsensitive) == 0)
        name.clear();
    // With a comma as separator, name N and e-mail name E become "N, E".
    if (!name.isEmpty())
        name += LocaleListSeparator() + QStringLiteral(" ");
    return name + email;
}

void CertSubjectEmailName(const TCapiCertificatePtr& certificate, bool preferEmail, QString& name) {
    name = CertSubjectEmailName(certificate, preferEmail);
}

// ---------------------------------------------------------------------------------------------
// Binary data conversions

int LengthOfVarByteArray(const QByteArray& bytes) {
    return int(bytes.size());
}

void FileToByteArray(const QString& fileName, QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseFileError(errno, fileName);
    // Closes the descriptor on each way out, including the exceptions raised below.
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseFileError(errno, fileName);
    // Larger sizes would not fit the int that LengthOfVarByteArray returns.
    if (st.st_size > 0x7FFFFFFF)
        throw ERangeError(SRangeError.Text());
    QByteArray result;
    result.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    // A read may deliver less than asked, so the loop goes on until the size seen by fstat is
    // reached.
    while (done < result.size()) {
        const ssize_t n = ::read(fd, result.data() + done, size_t(result.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseFileError(errno, fileName);
        if (n == 0)
            break;
        done += n;
    }
    // Cuts the array to what was really read, in case the file became shorter after fstat.
    result.truncate(done);
    // Assigned only at the end, so a failure leaves the caller's array as it was.
    bytes = result;
}

void ByteArrayToFile(const QByteArray& bytes, const QString& fileName) {
    ZelReplaceFile(fileName, bytes);
}

qint64 Zel_BinaryString_Length(const QString& s) {
    ZelAssert(s.size() >= 4, SBinaryStringTooShort.Text());
    // The length stands in the first four UTF-16 units, 16 bits each, lowest first, so the loop
    // starts at the highest. Units 5, 1, 0, 0 give 1 * 65536 + 5 = 65541.
    quint64 n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 16) | s[i].unicode();
    return qint64(n);
}

QString LengthTo_Zel_BinaryString(qint64 n) {
    QString result(4, QChar(0));
    // The inverse of Zel_BinaryString_Length: 65541 becomes the units 5, 1, 0, 0.
    const quint64 value = quint64(n);
    for (int i = 0; i < 4; ++i)
        result[i] = QChar(char16_t((value >> (16 * i)) & 0xFFFF));
    return result;
}

void ByteArrayTo_Zel_BinaryString(const QByteArray& bytes, QString& s) {
    const qint64 n = LengthOfVarByteArray(bytes);
    // Four units of prefix, then two bytes to a unit, rounded up. The three bytes 41 42 43 (hex)
    // make six units: 3, 0, 0, 0, 4241, 0043.
    QString result(4 + (n + 1) / 2, QChar(0));
    const QString prefix = LengthTo_Zel_BinaryString(n);
    ZelAssert(prefix.size() == 4, SPrefixLength.Text());
    for (int i = 0; i < 4; ++i)
        result[i] = prefix[i];
    for (qint64 k = 0; k < n; k += 2) {
        const quint8 low = quint8(bytes[k]);
        // An odd last byte is paired with zero; the prefix tells the reader that this half is
        // padding.
        const quint8 high = k + 1 < n ? quint8(bytes[k + 1]) : 0;
        result[4 + k / 2] = QChar(char16_t(low | (high << 8)));
    }
    s = result;
}

void Zel_BinaryString_ToByteArray(const QString& s, QByteArray& bytes) {
    ZelAssert(s.size() >= 4, SBinaryStringTooShort.Text());
    const qint64 n = Zel_BinaryString_Length(s);
    // The prefix is read as a signed number, so one with its top bit set turns up negative and is
    // refused here.
    if (n < 0 || n > 0x7FFFFFFF)
        throw ERangeError(SRangeError.Text());
    // The units after the prefix hold 2 * (size - 4) bytes. A string of six units can carry up to
    // 4, so a prefix of 5 is refused before anything is allocated or read past the end. Surplus
    // units are ignored.
    ZelAssert(n <= 2 * qint64(s.size()) - 8, SBinaryStringTruncated.Text());
    QByteArray result(qsizetype(n), '\0');
    for (qint64 k = 0; k < n; ++k) {
        const char16_t c = s[4 + k / 2].unicode();
        // Even positions take the low byte of a unit, odd ones the high byte, as
        // ByteArrayTo_Zel_BinaryString packed them.
        result[k] = char(k % 2 == 0 ? (c & 0xFF) : (c >> 8));
    }
    bytes = result;
}

void CheckCapiUtilities() {
    std::unique_ptr<TCapiUtilities>& utilities = UtilitiesObject();
    // Made at the first call and kept for later ones. The four conversions below call this first,
    // since they use the pointer without a test of their own.
    if (!utilities)
        utilities = std::make_unique<TCapiUtilities>();
    ZelAssert(utilities, SUtilitiesMissing.Text());
}

QString Base64Encode(const QByteArray& s) {
    CheckCapiUtilities();
    return UtilitiesObject()->Base64Encode(s);
}

QByteArray Base64Decode(const QString& text) {
    CheckCapiUtilities();
    return UtilitiesObject()->Base64Decode(text);
}

void BinaryStringToByteArray(const QByteArray& s, QByteArray& bytes) {
    CheckCapiUtilities();
    bytes = UtilitiesObject()->BinaryStringToByteArray(s);
}

void ByteArrayToBinaryString(const QByteArray& bytes, QByteArray& s) {
    CheckCapiUtilities();
    s = UtilitiesObject()->ByteArrayToBinaryString(bytes);
}

// Our own Digital IDs that can decrypt: the certificates of "MY" with their private keys.
QList<TCapiCertificatePtr> GetOwnKeyPairs() {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadOnly);
    QList<TCapiCertificatePtr> result;
    TCapiCertificates& certificates = store.Certificates();
    // The private key is the only condition. Neither trust nor validity is asked, so an expired
    // Digital ID still counts for opening what was encrypted for it.
    for (int i = 1; i <= certificates.Count(); ++i)
        if (TCapiCertificatePtr certificate = certificates.Item(i); certificate->HasPrivateKey())
            result.append(certificate);
    return result;
}
