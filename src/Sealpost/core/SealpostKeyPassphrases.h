#pragma once

// The passphrase that protects the private keys of one's own Digital IDs at rest. One object,
// made by the program at start, owns it: it is asked for through a KeyPassphrase request the
// first time a protected key is needed (after a look in the desktop's keyring, where the user
// may have asked to keep it), then kept in memory for the rest of the run, and wiped when the
// object goes. The certificate service reaches it through ICapiKeyPassphrases only.

#include "ZelCapiKeys.h"

#include <QString>

#include <vector>

// The rule for a passphrase chosen to protect keys; the passphrase of a key that exists
// already is taken as it is.
constexpr int MinNewPassphraseLength = 8; // characters (Unicode code points)

// What keeps a new passphrase from being taken, in the order the user meets it.
enum class TNewPassphraseProblem { None, Empty, TooShort, NotConfirmed, Differ };

// The first problem of a new passphrase and its confirmation (typed again).
TNewPassphraseProblem CheckNewPassphrase(const QString& passphrase, const QString& confirmation);
TNewPassphraseProblem CheckNewPassphrase(const TCapiSecret& passphrase, const TCapiSecret& confirmation);
// Says what is wrong; empty for None.
QString NewPassphraseProblemText(TNewPassphraseProblem problem);
// States the rule.
QString NewPassphraseRuleText();

class TSealpostKeyPassphrases : public ICapiKeyPassphrases {
public:
    // How often a wrong passphrase is asked for again before the key stays locked.
    static constexpr int MaxAttempts = 3;

    // Installs itself in the certificate service for its lifetime.
    TSealpostKeyPassphrases();
    ~TSealpostKeyPassphrases() override;
    TSealpostKeyPassphrases(const TSealpostKeyPassphrases&) = delete;
    TSealpostKeyPassphrases& operator=(const TSealpostKeyPassphrases&) = delete;

    void Unlock(const TCapiCertificate& cert,
                const std::function<bool(const TCapiSecret&)>& tryPassphrase) override;
    TCapiSecret NewPassphrase(const QList<const TCapiCertificate*>& certs) override;
    void KeysProtected(const QList<const TCapiCertificate*>& certs, const TCapiSecret& passphrase) override;
    // Takes the passphrase remembered for the key out of the desktop's keyring.
    void KeyRemoved(const TCapiCertificate& cert) override;

    // Wipes the passphrases kept in memory.
    void Forget();

private:
    void Keep(const TCapiSecret& passphrase);
    std::vector<TCapiSecret> FKept;
    bool FRememberNew = false;
    ICapiKeyPassphrases* FPrevious;
};
