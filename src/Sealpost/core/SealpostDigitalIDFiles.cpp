/*
 * Moves certificates between files and the current user's stores, and creates self-signed Digital
 * IDs. An import first checks what it was given, then builds a plan of store and certificate
 * pairs, and PlaceAll carries out that plan or takes back what it had added. A PKCS#12 file passes
 * through ReadPkcs12File into ImportDigitalID, whose result AuthorityCompletingChain can examine
 * afterwards for a root the user may want to trust. The way out is DigitalIDChainFromCA, which
 * collects the issuers, followed by DigitalIDAsPkcs12. The stores themselves are the shared state,
 * so the chain functions answer for what the stores hold at the time of the call.
 */
#include "SealpostDigitalIDFiles.h"

#include "ZelCapi.h"
#include "ZelCapiChecks.h"
#include "ZelCapiComUtils.h"
#include "ZelCapiCreate.h"
#include "ZelCapiPkcs12.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <utility>

namespace {

ZEL_RESOURCESTRING(SImportCannotRead, "The file \"%s\" could not be read.");
ZEL_RESOURCESTRING(SImportNotPkcs12,
                   "The file \"%s\" is not a Digital ID file. Digital ID files hold a certificate "
                   "with its private key (PKCS#12, usually ending in .p12 or .pfx).");
ZEL_RESOURCESTRING(SImportWrongPassword, "The password for \"%s\" is not correct.");
ZEL_RESOURCESTRING(SImportNoKey, "The file \"%s\" holds no certificate with its private key.");
ZEL_RESOURCESTRING(SImportPkcs12Failed,
                   "The file \"%s\" could not be read: it may use an obsolete encryption. Export it "
                   "again with a current tool.");
ZEL_RESOURCESTRING(SImportNoEmail,
                   "The Digital ID in \"%s\" carries no e-mail address, so it cannot be used for "
                   "e-mail security.");
ZEL_RESOURCESTRING(SImportNotOwn,
                   "The certificate in \"%s\" comes without its private key. The store MY holds only "
                   "your own Digital IDs.");
ZEL_RESOURCESTRING(SCreateBadEmail, "\"%s\" is not an e-mail address.");
ZEL_RESOURCESTRING(SCreateBadDays, "The number of days must be between 1 and 36500.");
ZEL_RESOURCESTRING(SCreateFailed, "The Digital ID could not be created.");

// Reads a Digital ID file; raises EZelUserError with what keeps it from being read. The password
// is the caller's to wipe: no copy of it is made here.
TCapiPkcs12Contents ReadPkcs12File(const QString& fileName, const QByteArray& password) {
    // Messages show the bare file name without its folder.
    const QString shown = QFileInfo(fileName).fileName();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SImportCannotRead, {shown}));
    TCapiPkcs12Contents contents;
    switch (CapiReadPkcs12(file.readAll(), password, contents)) {
    case TCapiPkcs12Result::Read:
        return contents;
    case TCapiPkcs12Result::NotPkcs12:
        throw EZelUserError(Format(SImportNotPkcs12, {shown}));
    case TCapiPkcs12Result::WrongPassword:
        throw EZelUserError(Format(SImportWrongPassword, {shown}));
    case TCapiPkcs12Result::NoKey:
        throw EZelUserError(Format(SImportNoKey, {shown}));
    // Leaves the switch for the throw below it, so the function ends in a returned value or an
    // exception on every path.
    case TCapiPkcs12Result::Unreadable:
        break;
    }
    throw EZelUserError(Format(SImportPkcs12Failed, {shown}));
}

// Adds every certificate to its store, each store in one change (its order is read and written
// once, however many certificates it takes); when a store fails, removes again what the stores
// before it took.
void PlaceAll(const QList<std::pair<QString, TCapiCertificatePtr>>& plan) {
    // QHash keeps no order, so this list remembers the stores in the order the plan first names
    // them. A plan of MY, CA, CA gives the stores MY, CA, with two certificates under CA.
    QStringList stores;
    QHash<QString, QList<TCapiCertificatePtr>> byStore;
    for (const auto& [store, cert] : plan) {
        if (!byStore.contains(store))
            stores << store;
        byStore[store] << cert;
    }
    // Filled from what Add returns, after the store has taken its certificates. A store whose Add
    // raises contributes nothing here, so the rollback covers the stores before it.
    QList<std::pair<QString, QString>> added;
    try {
        for (const QString& store : std::as_const(stores)) {
            TCapiStore target;
            target.Open(ZelCapi::StoreLocationCurrentUser, store, ZelCapi::StoreOpenReadWrite);
            for (const QString& thumbprint : target.Add(byStore.value(store)))
                added.append({store, thumbprint});
        }
    } catch (...) {
        for (const auto& [store, thumbprint] : added) {
            // Each removal has its own try: one that fails must not keep the others from being
            // undone, nor replace the error that the caller is to see.
            try {
                RemoveCertificateFromStore(store, thumbprint);
            } catch (const Exception&) {
            }
        }
        throw;
    }
}

} // namespace

bool IsCa(const TCapiCertificatePtr& cert) {
    return CapiIsCa(*cert);
}

bool IsSelfSigned(const TCapiCertificatePtr& cert) {
    return CapiIsSelfSigned(*cert);
}

bool IsPkcs12(const QByteArray& bytes) {
    return CapiIsPkcs12(bytes);
}

TCertificateImport ImportDigitalIDFromFile(const QString& fileName, const QByteArray& password) {
    const TCapiPkcs12Contents contents = ReadPkcs12File(fileName, password);
    return ImportDigitalID(contents.Own, contents.Others, QFileInfo(fileName).fileName());
}

QString ImportDigitalIDFile(const QString& fileName, const QByteArray& password) {
    return ImportDigitalIDFromFile(fileName, password).Thumbprint;
}

TCertificateImport ImportDigitalID(const TCapiCertificatePtr& own, const QList<TCapiCertificatePtr>& others,
                                   const QString& shownName) {
    // Both refusals come before PlaceAll, so a refused Digital ID leaves the stores untouched.
    if (!own->HasPrivateKey())
        throw EZelUserError(Format(SImportNotOwn, {shownName}));
    if (own->GetInfo(ZelCapi::InfoSubjectEmailName).isEmpty())
        throw EZelUserError(Format(SImportNoEmail, {shownName}));
    TCertificateImport result;
    result.Thumbprint = own->Thumbprint();
    // The Digital ID goes first in the plan, so MY is changed before CA, and a failure at CA takes
    // it out of MY again.
    result.Placed.append({StoreMy, own});
    for (const TCapiCertificatePtr& cert : others) {
        // With an intermediate authority, a root and a colleague's certificate in `others`, the
        // intermediate goes to CA, while the root and the colleague's certificate end up in
        // LeftOut.
        if (IsCa(cert) && !IsSelfSigned(cert))
            result.Placed.append({StoreCA, cert});
        else
            result.LeftOut << cert;
    }
    PlaceAll(result.Placed);
    return result;
}

TCapiCertificatePtr AuthorityCompletingChain(const TCertificateImport& imported) {
    // The Digital ID is found by its store, not by the Thumbprint field. A result of
    // ImportCertificates has no entry for MY, so it yields null here.
    TCapiCertificatePtr own;
    for (const auto& [store, cert] : imported.Placed)
        if (store == StoreMy)
            own = cert;
    if (!own || own->IsValid().Result())
        return nullptr;
    const QList<TCapiCertificatePtr> chain = own->BuildChain();
    // An empty chain means the Digital ID itself is the last known link. Otherwise the search is
    // for the issuer of the chain's end: with own and intermediate in the chain, a left-out root
    // that issued the intermediate is returned.
    const TCapiCertificatePtr top = chain.isEmpty() ? own : chain.last();
    for (const TCapiCertificatePtr& cert : imported.LeftOut) {
        // A root that already ends the chain is passed over. Being self-signed it would match
        // itself as issuer, yet offering it would add no link.
        if (!IsCa(cert) || !IsSelfSigned(cert) || cert->Thumbprint() == top->Thumbprint())
            continue;
        if (CapiIssuerMatches(*cert, *top))
            return cert;
    }
    return nullptr;
}

QList<TCapiCertificatePtr> DigitalIDChainFromCA(const TCapiCertificatePtr& cert) {
    TCapiStore ca;
    ca.Open(ZelCapi::StoreLocationCurrentUser, StoreCA, ZelCapi::StoreOpenReadOnly);
    const TCapiCertificates& authorities = ca.Certificates();
    QList<TCapiCertificatePtr> chain;
    // Thumbprints already used cannot be picked again. Without this, two authorities that
    // certified each other would keep the loop running for good.
    QStringList seen{cert->Thumbprint()};
    TCapiCertificatePtr current = cert;
    // A self-signed Digital ID has no issuer above it, so the chain comes back empty.
    while (!CapiIsSelfSigned(*current)) {
        TCapiCertificatePtr issuer;
        // Item counts from 1. The loop ends at the first certificate that matches as issuer and
        // also verifies the signature, since several authorities can share a name while holding
        // different keys.
        for (int i = 1; i <= authorities.Count() && !issuer; ++i) {
            const TCapiCertificatePtr candidate = authorities.Item(i);
            if (!seen.contains(candidate->Thumbprint()) && CapiIssuerMatches(*candidate, *current) &&
                CapiSignedBy(*current, *candidate))
                issuer = candidate;
        }
        // An issuer missing from CA is no error: the chain found so far is returned.
        if (!issuer)
            break;
        seen << issuer->Thumbprint();
        chain << issuer;
        current = issuer;
    }
    return chain;
}

QByteArray DigitalIDAsPkcs12(const TCapiCertificatePtr& cert, const QList<TCapiCertificatePtr>& chain,
                             const QByteArray& password) {
    return CapiPkcs12Create(*cert, chain, password, cert->GetInfo(ZelCapi::InfoSubjectSimpleName).toUtf8());
}

TCertificateImport ImportCertificates(const QString& storeName,
                                      const QList<TCapiCertificatePtr>& certificates,
                                      const QString& shownName) {
    // The canonical form is compared, so that another spelling of the name that stands for MY is
    // refused as well.
    const QString store = CapiCanonicalStoreName(storeName);
    if (store == StoreMy)
        throw EZelUserError(Format(SImportNotOwn, {shownName}));
    TCertificateImport result;
    for (const TCapiCertificatePtr& cert : certificates)
        result.Placed.append({store, cert});
    PlaceAll(result.Placed);
    return result;
}

TCertificateFileResult ReadCertificateFile(const QByteArray& bytes,
                                           const std::function<QByteArray()>& password,
                                           TCertificateFileContents& contents) {
    return CapiReadCertificateFile(bytes, password, contents);
}

bool PlausibleEmailAddress(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    // A missing "@" gives -1 and a leading one gives 0, so one comparison refuses both. "a@b"
    // passes; "@b", "a@" and "a@b@c" do not.
    if (at <= 0 || at != email.lastIndexOf(u'@') || at == email.size() - 1)
        return false;
    for (QChar c : email)
        if (c.isSpace() || c.unicode() < 0x21 || c == u',' || c == u';' || c == u'<' || c == u'>' ||
            c == u'"' || c == u'\\' || c == u'/')
            return false;
    return true;
}

QString CreatePersonalDigitalID(const QString& emailAddress, const QString& name, int days) {
    const QString email = emailAddress.trimmed();
    if (!PlausibleEmailAddress(email))
        throw EZelUserError(Format(SCreateBadEmail, {email}));
    if (days < 1 || days > 36500)
        throw EZelUserError(SCreateBadDays.Text());
    // A name that is empty or all blanks is replaced by the address, so the certificate has a
    // common name in either case.
    const QString commonName = name.trimmed().isEmpty() ? email : name.trimmed();

    const TCapiCertificatePtr created = CapiCreateSelfSigned(commonName, email, days);
    if (!created)
        throw EZelGeneralError(SCreateFailed.Text());
    AddCertificateToStore(StoreMy, created);
    // The Digital ID is to be in both stores or in neither. When marking it as trusted fails, it
    // is taken out of MY again and the original error goes on to the caller.
    try {
        AddCertificateToStore(StoreTrustedPeople, std::make_shared<TCapiCertificate>(created->Handle()));
    } catch (...) {
        RemoveCertificateFromStore(StoreMy, created->Thumbprint());
        throw;
    }
    return created->Thumbprint();
}
