#pragma once

// The sender check's warning: a sender's Digital ID that is not valid or that the user has
// marked "Never trust", which the user must explicitly choose to ignore.

#include "ZelCapi.h"
#include "ZelTrxForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TSealpostCertWarningForm : public TZelTrxForm {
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
    void MakeControls();
    void LayOut();
    void Connect();

    TCapiCertificatePtr FCertificate;
    // The captions of IssuedToEdit and IssuesBox.
    QLabel* FIssuedToLbl = nullptr;
    QLabel* FIssuesLbl = nullptr;
};
