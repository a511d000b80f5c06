/*
 * Turns what is wrong with a signer's certificate into text, puts it to the user and aborts the
 * operation when the answer is no. VerifySendersCert gathers the issues of one certificate into a
 * single question. ShowSignerWarning first tops up the "CA" store, then runs that check, and only
 * then asks whether the signed content is accepted. The certificate stores are the state that
 * lasts between calls: a certificate in StoreTrustedPeople skips the validity question, and the
 * answer to the signer warning decides whether it is in there afterwards.
 */
#include "SealpostSenderCheck.h"

#include "ZelCapiChecks.h"
#include "ZelCapiComUtils.h"
#include "ZelDateTime.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXUtils.h"

#include <QLocale>

namespace {

// The SInvalid clauses below replace %s here, so they begin in lower case and have no full stop of
// their own.
ZEL_RESOURCESTRING(SSenderNotValidWhy, "The sender's Digital ID is not valid: %s.");
ZEL_RESOURCESTRING(SInvalidSelfSigned, "it is self-signed, and nobody you trust vouches for it");
ZEL_RESOURCESTRING(SInvalidUntrustedIssuer, "it was issued by an authority you do not trust");
ZEL_RESOURCESTRING(SInvalidExpired, "it expired on %s");
ZEL_RESOURCESTRING(SInvalidIssuerExpired, "the Digital ID of the authority that issued it expired on %s");
ZEL_RESOURCESTRING(SInvalidNotYetValid, "it is valid only from %s");
ZEL_RESOURCESTRING(SInvalidIssuerNotYetValid,
                   "the Digital ID of the authority that issued it is valid only from %s");
ZEL_RESOURCESTRING(SInvalidWeakAlgorithm,
                   "it is signed with an algorithm that is no longer safe against forgery (such as MD5)");
ZEL_RESOURCESTRING(SInvalidWeakKey, "its key, or the key of its issuing authority, is too short to be safe");
ZEL_RESOURCESTRING(SInvalidBadSignature,
                   "its signature does not match the authority that issued it: it may have been altered");
ZEL_RESOURCESTRING(SInvalidUnfitForEmail, "it is not meant for protecting e-mail");
ZEL_RESOURCESTRING(SInvalidNotAnAuthority, "it was issued by a Digital ID that may not issue Digital IDs");
ZEL_RESOURCESTRING(SInvalidMalformed, "it is not made as a Digital ID must be");
ZEL_RESOURCESTRING(SInvalidOther, "the check of its authorities failed (%s)");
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

// Drops the time of day and writes the date in the short form of the system's locale.
QString ValidityDate(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value).date(), QLocale::ShortFormat);
}

} // namespace

QString InvalidityText(const TCapiInvalidity& why) {
    switch (why.Reason) {
    case TCapiInvalidReason::None:
        return {};
    case TCapiInvalidReason::SelfSigned:
        return SInvalidSelfSigned.Text();
    case TCapiInvalidReason::UntrustedIssuer:
        return SInvalidUntrustedIssuer.Text();
    case TCapiInvalidReason::Expired:
        // OfIssuer tells whose date it is: with it set, the text speaks of the authority's Digital
        // ID, otherwise of the sender's own.
        return Format(why.OfIssuer ? SInvalidIssuerExpired : SInvalidExpired, {ValidityDate(why.Date)});
    case TCapiInvalidReason::NotYetValid:
        return Format(why.OfIssuer ? SInvalidIssuerNotYetValid : SInvalidNotYetValid,
                      {ValidityDate(why.Date)});
    case TCapiInvalidReason::WeakAlgorithm:
        return SInvalidWeakAlgorithm.Text();
    case TCapiInvalidReason::WeakKey:
        return SInvalidWeakKey.Text();
    case TCapiInvalidReason::BadSignature:
        return SInvalidBadSignature.Text();
    case TCapiInvalidReason::UnfitForEmail:
        return SInvalidUnfitForEmail.Text();
    case TCapiInvalidReason::NotAnAuthority:
        return SInvalidNotAnAuthority.Text();
    case TCapiInvalidReason::Malformed:
        return SInvalidMalformed.Text();
    // Leaves the switch for the general text below, which is the one that shows VerifyError.
    case TCapiInvalidReason::Other:
        break;
    }
    return Format(SInvalidOther, {CapiVerifyErrorText(why.VerifyError)});
}

QString CertInvalidityText(const TCapiCertificatePtr& certificate) {
    ZelAssert(certificate != nullptr, SNoCertificate.Text());
    // This check alone decides that the result is empty. Once it has failed, a text must come
    // back, because VerifySendersCert takes an empty one to mean that there is no issue.
    if (CertIsValid(certificate))
        return {};
    TCapiCertificateStatus& status = certificate->IsValid();
    TCapiInvalidity why = status.Invalidity();
    // The stores changed between the two checks: no reason to name.
    if (why.Reason == TCapiInvalidReason::None)
        why = {TCapiInvalidReason::Other, CapiVerifyErrorUnspecified};
    return InvalidityText(why);
}

// The answer rests on the pointer alone: it starts as null, and only a certificate found in the
// store fills it.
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
        // Reached only for a certificate outside StoreTrustedPeople, so an expired one that the
        // user always trusts raises no question here.
        if (const QString why = CertInvalidityText(certificate); !why.isEmpty())
            ListAddItem(issues, Format(SSenderNotValidWhy, {why}), QStringLiteral("\r\n\r\n"));
        // Asked separately from validity: a valid certificate can be disallowed, and one that is
        // both invalid and disallowed gets both texts in the same question.
        if (ThumbprintInStore(StoreDisallowed, thumbprint))
            ListAddItem(issues, SSenderNotTrusted.Text(), QStringLiteral("\r\n\r\n"));
    }
    if (weakDigest)
        ListAddItem(issues, SWeakDigest.Text(), QStringLiteral("\r\n\r\n"));
    if (issues.isEmpty())
        return;

    // One request carries the collected issues, so the user answers once, and ignoring applies to
    // all of them together.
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
        // Index 0 is the sender's own certificate and is left out; a chain of three is walked as
        // 2, then 1. Starting at the far end means that an authority just added to "CA" is already
        // there when the next link is checked. The index is signed, so an empty chain starts at -1
        // and the loop does not run.
        for (qsizetype i = signer->Chain.size() - 1; i >= 1; --i) {
            const TCapiCertificatePtr& link = signer->Chain[i];
            if (CertIsValid(link) && !ThumbprintInStore(StoreRoot, link->Thumbprint()))
                AddCertificateToStore(StoreCA, link);
        }
    }

    // Must follow the additions to "CA", which can make a certificate valid that was not so a
    // moment ago. If the user does not ignore the issues, this aborts and the question below is
    // never asked.
    VerifySendersCert(certificate, signer->WeakDigest);
    const QString thumbprint = certificate->Thumbprint();
    const bool trusted = ThumbprintInStore(StoreTrustedPeople, thumbprint);
    if (!alwaysShow && trusted)
        return;

    TAcceptSignerRequest request(prompt, *signer, DisplayName(certificate),
                                 certificate->GetInfo(ZelCapi::InfoIssuerSimpleName), note, trusted);
    // Worked out afresh because the check above says nothing about the validity of an always
    // trusted certificate; with alwaysShow the question can still give the reason.
    request.NotVerified = CertInvalidityText(certificate);
    SealpostAsk(request);
    // Comes before the test of Accepted, so clearing "always trust" takes effect even when the
    // content is declined. Adding to the store waits until after that test: declining with "always
    // trust" set leaves the store as it was.
    if (!request.AlwaysTrust)
        RemoveCertificateFromStore(StoreTrustedPeople, thumbprint);
    if (!request.Accepted)
        Abort();
    if (request.AlwaysTrust)
        AddCertificateToStore(StoreTrustedPeople, certificate);
}
