#pragma once

// The signer warning: asks whether to accept content signed with a Digital ID, with a box to
// trust that Digital ID always.

#include "ZelCapi.h"
#include "ZelTrxForm.h"

class QCheckBox;
class QLabel;
class QPushButton;
class TZelHotLabel;

class TSealpostSignerWarningForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostSignerWarningForm(const TCapiCertificatePtr& certificate, QWidget* parent = nullptr);

    QLabel* Picture;
    QLabel* PromptLbl;
    TZelHotLabel* CertDescLbl;
    QLabel* VerifiedByLbl;
    QLabel* IssuerDescLbl;
    QLabel* NoteLbl;
    QCheckBox* AlwaysTrustBox;
    QPushButton* ViewCertBtn;
    QPushButton* YesBtn;
    QPushButton* NoBtn;

    // Names the authority that vouches for the Digital ID.
    void ShowIssuer(const QString& issuerName);
    // Says why nobody vouches for it, in place of an issuer.
    void ShowNotVerified(const QString& reason);

private:
    void MakeControls();
    void LayOut();
    void Connect();

    TCapiCertificatePtr FCertificate;
    // "Signed by:", leading to CertDescLbl.
    QLabel* FSignedByLbl = nullptr;
};
