#pragma once

// The sender check: a warning about a sender's Digital ID that is not valid or that the user
// has marked "Never trust", which the user must explicitly choose to ignore.

#include "ZelCapi.h"
#include "ZelLXForms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TSealpostCertWarningForm : public TZelFormLX {
    Q_OBJECT
public:
    explicit TSealpostCertWarningForm(const TCapiCertificatePtr& certificate, QWidget* parent = nullptr);

    QLabel* Picture;
    QLabel* MessageLbl;
    QLineEdit* IssuedToEdit;
    QPlainTextEdit* IssuesBox;
    QCheckBox* IgnoreIssueBox;
    QWidget* ErrIconPanel;
    QPushButton* ViewCertBtn;
    QPushButton* OKBtn;

private:
    TCapiCertificatePtr FCertificate;
};

// Returns when the sender's Digital ID is "Always trust", has no issue, or the user chose to
// ignore its issues; otherwise aborts silently.
void VerifySendersCert(const TCapiCertificatePtr& certificate);

// Whether a thumbprint is in a store of the current user.
bool ThumbprintInStore(const QString& storeName, const QString& thumbprint);
