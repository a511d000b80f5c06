#pragma once

// The signer warning: asks whether to accept content signed with a Digital ID, with a box to
// trust that Digital ID always. Before it, the sender check runs, and valid authority
// certificates from the sender's chain go into "CA" so that later checks succeed.

#include "ZelCapi.h"
#include "ZelLXForms.h"

class QCheckBox;
class QLabel;
class QPushButton;
class TZelHotLabel;

// The signer of a verified signed message: its certificate, judged on its own, and the chain
// built from it with the certificates the message carried (the certificate first).
struct TSealpostSigner {
    TCapiCertificatePtr Certificate;
    QList<TCapiCertificatePtr> Chain;
};

class TSealpostSignerWarningForm : public TZelFormLX {
    Q_OBJECT
public:
    explicit TSealpostSignerWarningForm(const TCapiCertificatePtr& certificate, QWidget* parent = nullptr);

    QLabel* Picture;
    QLabel* PromptLbl;
    TZelHotLabel* CertDescLbl;
    QLabel* IssuerDescLbl;
    QLabel* NoteLbl;
    QCheckBox* AlwaysTrustBox;
    QPushButton* ViewCertBtn;
    QPushButton* YesBtn;
    QPushButton* NoBtn;

private:
    TCapiCertificatePtr FCertificate;
};

// Returns when the user accepts content signed by the signer; aborts silently otherwise.
// AlwaysShow asks even about a Digital ID marked "Always trust".
void ShowSignerWarning(const QString& prompt, const TSealpostSigner* signer, const QString& note,
                       bool alwaysShow);
