#pragma once

#include "ZelCapi.h"

#include <QDialog>

class QLabel;
class QTreeWidget;

// The certificate dialog: subject, issuer, validity, serial number, key, fingerprints,
// e-mail addresses and the chain as built against the stores. Double-clicking a certificate
// of the chain shows that one.
class TCapiCertificateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TCapiCertificateDialog(TCapiCertificatePtr cert, QWidget* parent = nullptr);
    // The text of a field ("Subject", "Issuer", "ValidFrom", "ValidTo", "Serial", "Key",
    // "SHA1", "SHA256", "Email", "Status"), for tests and accessibility.
    QString FieldText(const QString& field) const;
    QTreeWidget* ChainTree() const { return FChain; }

private:
    void AddField(class QFormLayout* layout, const QString& field, const QString& caption,
                  const QString& text);
    TCapiCertificatePtr FCert;
    QTreeWidget* FChain = nullptr;
};

// Shows the certificate dialog modally through the modal seam.
void ZelDisplayCertificate(const TCapiCertificatePtr& certificate, QWidget* parent = nullptr);
