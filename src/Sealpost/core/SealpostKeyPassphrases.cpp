/*
 * Supplies the passphrases of private keys while a TSealpostKeyPassphrases object exists, which
 * registers itself with CapiSetKeyPassphrases. To open a key, Unlock tries the passphrases kept in
 * memory, then the keyring, then asks the user. To protect keys, NewPassphrase obtains a
 * passphrase that meets the rule, and KeysProtected, called afterwards, keeps it and stores it in
 * the keyring if the user wished. FKept and FRememberNew carry the state between these calls.
 */
#include "SealpostKeyPassphrases.h"

#include "SealpostRequests.h"
#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelSecretService.h"

#include <QMap>
#include <QStringList>

namespace {

ZEL_RESOURCESTRING(SKeyPassphraseOpen,
                   "Enter the passphrase that protects the private key of your Digital ID %s.");
ZEL_RESOURCESTRING(SKeyPassphraseWrong,
                   "The passphrase is not correct. Enter the passphrase that protects the private key of "
                   "your Digital ID %s.");
ZEL_RESOURCESTRING(SKeyPassphraseNew,
                   "Choose a passphrase to protect the private key of your Digital ID %s. Sealpost asks for "
                   "it when it signs or decrypts with this Digital ID; without it the Digital ID cannot be "
                   "used.");
ZEL_RESOURCESTRING(SKeyPassphraseDiffer, "The two passphrases differ. Type the same passphrase twice.");
ZEL_RESOURCESTRING(SKeyPassphraseEmpty, "A passphrase cannot be empty.");
ZEL_RESOURCESTRING(SKeyPassphraseTooShort, "The passphrase is too short: it needs at least %d characters.");
ZEL_RESOURCESTRING(SKeyPassphraseNotConfirmed, "Type the passphrase again to confirm it.");
ZEL_RESOURCESTRING(SKeyPassphraseRule, "A passphrase has at least %d characters.");
ZEL_RESOURCESTRING(SKeyPassphraseLocked,
                   "The passphrase for the private key of your Digital ID %s is not correct. Nothing was "
                   "signed or decrypted.");
ZEL_RESOURCESTRING(SKeyPassphraseNotChosen,
                   "No passphrase was chosen for the private key of your Digital ID %s. Nothing was "
                   "written.");
// The label only describes the entry to a reader; lookups go by the schema and the attributes.
ZEL_RESOURCESTRING(SKeyPassphraseLabel, "Sealpost: passphrase of the Digital ID %s");

// Storing, looking up and clearing must all use this schema with the same attributes. If either
// changes, entries stored before are no longer found.
const QString KeyringSchema = QStringLiteral("org.halvane.Sealpost.KeyPassphrase");

QMap<QString, QString> KeyringAttributes(const TCapiCertificate& cert) {
    // The thumbprint tells apart two Digital IDs of the same address, which may have different
    // passphrases.
    return {{QStringLiteral("thumbprint"), cert.Thumbprint()}};
}

// How a Digital ID is named to the user: its e-mail address, else its name.
QString DigitalIDName(const TCapiCertificate& cert) {
    const QString email = cert.GetInfo(ZelCapi::InfoSubjectEmailName);
    return email.isEmpty() ? cert.GetInfo(ZelCapi::InfoSubjectSimpleName) : email;
}

QString DigitalIDNames(const QList<const TCapiCertificate*>& certs) {
    QStringList names;
    for (const TCapiCertificate* cert : certs)
        names << DigitalIDName(*cert);
    names.removeDuplicates();
    return names.join(QStringLiteral(", "));
}

// Characters of UTF-8 bytes: every byte but the continuation bytes starts one.
qsizetype CharacterCount(const TCapiSecret& secret) {
    // For example "é" is the bytes C3 A9: C3 & C0 gives C0 and counts, A9 & C0 gives 80 and does
    // not, so the result is 1.
    qsizetype count = 0;
    for (std::size_t i = 0; i < secret.Size(); ++i)
        if ((static_cast<unsigned char>(secret.Data()[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Characters of a text: a surrogate pair is one.
qsizetype CharacterCount(const QString& text) {
    // A character outside the basic plane, such as D83D DE00, counts at its high half only. Its
    // four UTF-8 bytes also count as one above, so both overloads judge the same text alike.
    qsizetype count = 0;
    for (const QChar c : text)
        if (!c.isLowSurrogate())
            ++count;
    return count;
}

} // namespace

namespace {

// The rule, whatever holds the passphrase: the first problem, in the order the user meets them.
TNewPassphraseProblem JudgeNewPassphrase(qsizetype characters, bool confirmed, bool same) {
    // Zero is tested ahead of the minimum so that an empty field gets its own message.
    if (characters == 0)
        return TNewPassphraseProblem::Empty;
    if (characters < MinNewPassphraseLength)
        return TNewPassphraseProblem::TooShort;
    // An empty confirmation also differs from the passphrase, so this test has to come before the
    // comparison to be told apart.
    if (!confirmed)
        return TNewPassphraseProblem::NotConfirmed;
    return same ? TNewPassphraseProblem::None : TNewPassphraseProblem::Differ;
}

} // namespace

TNewPassphraseProblem CheckNewPassphrase(const QString& passphrase, const QString& confirmation) {
    return JudgeNewPassphrase(CharacterCount(passphrase), !confirmation.isEmpty(),
                              passphrase == confirmation);
}

TNewPassphraseProblem CheckNewPassphrase(const TCapiSecret& passphrase, const TCapiSecret& confirmation) {
    return JudgeNewPassphrase(CharacterCount(passphrase), !confirmation.IsEmpty(),
                              passphrase.Equals(confirmation));
}

QString NewPassphraseProblemText(TNewPassphraseProblem problem) {
    // None leaves the switch and yields the empty text. With no default label, a compiler can warn
    // when a new problem has no text here.
    switch (problem) {
    case TNewPassphraseProblem::None:
        break;
    case TNewPassphraseProblem::Empty:
        return SKeyPassphraseEmpty.Text();
    case TNewPassphraseProblem::TooShort:
        return Format(SKeyPassphraseTooShort, {MinNewPassphraseLength});
    case TNewPassphraseProblem::NotConfirmed:
        return SKeyPassphraseNotConfirmed.Text();
    case TNewPassphraseProblem::Differ:
        return SKeyPassphraseDiffer.Text();
    }
    return {};
}

QString NewPassphraseRuleText() {
    return Format(SKeyPassphraseRule, {MinNewPassphraseLength});
}

// The object's address is registered and the earlier provider is kept for the destructor to put
// back.
TSealpostKeyPassphrases::TSealpostKeyPassphrases() : FPrevious(CapiSetKeyPassphrases(this)) {}

TSealpostKeyPassphrases::~TSealpostKeyPassphrases() {
    // Nested objects must go in the reverse order of their creation, or this would put back one
    // that is already destroyed.
    CapiSetKeyPassphrases(FPrevious);
    Forget();
}

void TSealpostKeyPassphrases::Forget() {
    FKept.clear(); // each one wipes itself
}

// Stores a copy, so the caller still owns its secret. A passphrase that serves several keys is
// kept once, which spares Unlock from trying it twice.
void TSealpostKeyPassphrases::Keep(const TCapiSecret& passphrase) {
    for (const TCapiSecret& kept : FKept)
        if (kept.Equals(passphrase))
            return;
    FKept.push_back(passphrase.Copy());
}

// A normal return means that tryPassphrase accepted a passphrase. Giving up takes the form of an
// exception: Abort when the user gives none, EZelUserError when the attempts run out.
void TSealpostKeyPassphrases::Unlock(const TCapiCertificate& cert,
                                     const std::function<bool(const TCapiSecret&)>& tryPassphrase) {
    // A passphrase given earlier in this run usually serves every key.
    for (const TCapiSecret& kept : FKept)
        if (tryPassphrase(kept))
            return;
    TCapiSecret remembered;
    const TZelSecretLookup lookup = ZelSecretLookup(KeyringSchema, KeyringAttributes(cert), remembered);
    // A remembered passphrase that does not open the key leads on to the question; its keyring
    // entry is not cleared here.
    if (lookup == TZelSecretLookup::Found && tryPassphrase(remembered)) {
        Keep(remembered);
        return;
    }
    const QString name = DigitalIDName(cert);
    for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
        const bool retry = attempt > 1;
        // Remembering is offered unless the keyring is unavailable; a keyring that merely has no
        // entry for this key can still take one.
        TKeyPassphraseRequest request(Format(retry ? SKeyPassphraseWrong : SKeyPassphraseOpen, {name}), name,
                                      false, retry, lookup != TZelSecretLookup::Unavailable);
        SealpostAsk(request);
        if (!request.Given)
            Abort();
        // The passphrase must prove itself before it is kept or stored, or a mistyped one would be
        // tried again for later keys.
        if (!tryPassphrase(request.Passphrase))
            continue;
        Keep(request.Passphrase);
        if (request.Remember)
            ZelSecretStore(KeyringSchema, KeyringAttributes(cert), Format(SKeyPassphraseLabel, {name}),
                           request.Passphrase);
        return;
    }
    throw EZelUserError(Format(SKeyPassphraseLocked, {name}));
}

TCapiSecret TSealpostKeyPassphrases::NewPassphrase(const QList<const TCapiCertificate*>& certs) {
    const QString names = DigitalIDNames(certs);
    TCapiSecret unused;
    // The lookup serves only to learn whether the keyring can be reached, and what it finds is not
    // used. With no certificate there is no thumbprint to ask with, and the keyring is taken as
    // reachable.
    const bool canRemember =
        certs.isEmpty() || ZelSecretLookup(KeyringSchema, KeyringAttributes(*certs.first()), unused) !=
                               TZelSecretLookup::Unavailable;
    const QString asked = Format(SKeyPassphraseNew, {names}) + u' ' + NewPassphraseRuleText();
    QString text = asked;
    for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
        TKeyPassphraseRequest request(text, names, true, attempt > 1, canRemember);
        SealpostAsk(request);
        if (!request.Given)
            Abort();
        TNewPassphraseProblem problem = CheckNewPassphrase(request.Passphrase, request.Confirmation);
        // Typed again as nothing is typed differently.
        if (problem == TNewPassphraseProblem::NotConfirmed)
            problem = TNewPassphraseProblem::Differ;
        if (problem != TNewPassphraseProblem::None) {
            // The problem is put in front of the unchanged question, so an earlier problem does
            // not pile up with the next.
            text = NewPassphraseProblemText(problem) + QStringLiteral("\r\n") + asked;
            continue;
        }
        // Only the wish is noted, since the keys do not have this passphrase yet. Storing it now
        // would leave a wrong keyring entry if protecting them failed.
        FRememberNew = request.Remember && canRemember;
        // Returning a member of a local object does not move it by itself, hence the explicit
        // move.
        return std::move(request.Passphrase);
    }
    throw EZelUserError(Format(SKeyPassphraseNotChosen, {names}));
}

void TSealpostKeyPassphrases::KeysProtected(const QList<const TCapiCertificate*>& certs,
                                            const TCapiSecret& passphrase) {
    Keep(passphrase);
    // The wish is used up as it is read, so a later call without a new NewPassphrase stores
    // nothing. With two certificates the same passphrase gets two entries, one under each
    // thumbprint.
    if (std::exchange(FRememberNew, false))
        for (const TCapiCertificate* cert : certs)
            ZelSecretStore(KeyringSchema, KeyringAttributes(*cert),
                           Format(SKeyPassphraseLabel, {DigitalIDName(*cert)}), passphrase);
}

void TSealpostKeyPassphrases::KeyRemoved(const TCapiCertificate& cert) {
    // Only the keyring entry goes. The passphrase stays in FKept, where it may still serve other
    // keys, until Forget.
    ZelSecretClear(KeyringSchema, KeyringAttributes(cert));
}
