/*
 * Collects what is wrong with a sender's Digital ID into one text, puts it to the user, and stores
 * the user's trust choice. ShowSignerWarning fills "CA" first, then runs VerifySendersCert, then
 * asks its own question, so one signature can lead to two questions. A refusal at either leaves
 * through Abort, so a normal return means that the caller may go on. Trust is not held in memory:
 * it is looked up by thumbprint in the current user's stores.
 */
#include "SealpostSenderCheck.h"

#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXUtils.h"

namespace {

ZEL_RESOURCESTRING(SSenderNotValid, "The sender's Digital ID is not valid.");
ZEL_RESOURCESTRING(SSenderNotTrusted, "The sender's Digital ID is explicitly not trusted.");
ZEL_RESOURCESTRING(SNoCertificate, "Certificate not assigned.");
ZEL_RESOURCESTRING(SWeakDigest, "The sender signed with SHA-1, which is no longer safe against forgery.");
ZEL_RESOURCESTRING(SNoSigner, "Signer not assigned.");
ZEL_RESOURCESTRING(SNoSignerCertificate, "Signer certificate not assigned.");

// The name a warning shows for a Digital ID: its e-mail name, else its simple name.
QString DisplayName(const TCapiCertificatePtr& certificate) {
    const QString email = certificate->GetInfo(ZelCapi::InfoSubjectEmailName);
    return email.isEmpty() ? certificate->GetInfo(ZelCapi::InfoSubjectSimpleName) : email;
}

} // namespace

bool ThumbprintInStore(const QString& storeName, const QString& thumbprint) {
    TCapiCertificatePtr found;
    FindCertificate(storeName, thumbprint, found);
    return found != nullptr;
}

void VerifySendersCert(const TCapiCertificatePtr& certificate, bool weakDigest) {
    ZelAssert(certificate != nullptr, SNoCertificate.Text());
    const QString thumbprint = certificate->Thumbprint();
    QString issues;
    // A Digital ID trusted always has no issue of its own; a weak signature still has.
    if (!ThumbprintInStore(StoreTrustedPeople, thumbprint)) {
        // The two tests are independent: an expired Digital ID in "Disallowed", signed with a weak
        // digest, brings three issues into one question.
        if (!CertIsValid(certificate))
            ListAddItem(issues, SSenderNotValid.Text(), QStringLiteral("\r\n\r\n"));
        if (ThumbprintInStore(StoreDisallowed, thumbprint))
            ListAddItem(issues, SSenderNotTrusted.Text(), QStringLiteral("\r\n\r\n"));
    }
    if (weakDigest)
        ListAddItem(issues, SWeakDigest.Text(), QStringLiteral("\r\n\r\n"));
    if (issues.isEmpty())
        return;

    TSenderIssueRequest request(certificate, DisplayName(certificate), issues);
    SealpostAsk(request);
    if (!request.Ignore)
        Abort();
}

void ShowSignerWarning(const QString& prompt, const TSealpostSigner* signer, const QString& note,
                       bool alwaysShow) {
    ZelAssert(signer != nullptr, SNoSigner.Text());
    const TCapiCertificatePtr certificate = signer->Certificate;
    ZelAssert(certificate != nullptr, SNoSignerCertificate.Text());

    // Valid authority certificates of the sender's chain go into "CA" (never the sender's
    // own, never a root), so that the sender's Digital ID can be validated from now on.
    if (!CertIsValid(certificate)) {
        // Index 0 is the sender's own certificate, so the loop stops at 1: a chain of three visits
        // 2, then 1. The index is signed, so an empty chain starts at -1 and the loop does not
        // run.
        for (qsizetype i = signer->Chain.size() - 1; i >= 1; --i) {
            const TCapiCertificatePtr& link = signer->Chain[i];
            if (CertIsValid(link) && !ThumbprintInStore(StoreRoot, link->Thumbprint()))
                AddCertificateToStore(StoreCA, link);
        }
    }

    // Runs after the chain step, because its validity check can then use the authorities just
    // added.
    VerifySendersCert(certificate, signer->WeakDigest);
    const QString thumbprint = certificate->Thumbprint();
    const bool trusted = ThumbprintInStore(StoreTrustedPeople, thumbprint);
    if (!alwaysShow && trusted)
        return;

    TAcceptSignerRequest request(prompt, *signer, DisplayName(certificate),
                                 certificate->GetInfo(ZelCapi::InfoIssuerSimpleName), note, trusted);
    SealpostAsk(request);
    // Done before the Accepted test, so taking back "Always trust" holds even when the content is
    // refused. New trust is stored only after acceptance.
    if (!request.AlwaysTrust)
        RemoveCertificateFromStore(StoreTrustedPeople, thumbprint);
    if (!request.Accepted)
        Abort();
    if (request.AlwaysTrust)
        AddCertificateToStore(StoreTrustedPeople, certificate);
}
