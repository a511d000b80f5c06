#pragma once

// Adding correspondents' Digital IDs to the address book from a certificate file (PEM or DER,
// a certificate or a PKCS#7 bundle): each person's certificate is shown (name, e-mail address,
// issuer, SHA-256 fingerprint, validity) and goes into "AddressBook" only once the user
// confirms it. File > Import Digital ID..., a file dropped on the main window and a file named
// on the command line all come here.

#include "ZelCapi.h"
#include "ZelTrxForm.h"

#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks whether to add one certificate: `index` of `count` people in the file (from 1).
class TSealpostAddDigitalIDForm : public TZelTrxForm {
    Q_OBJECT
public:
    TSealpostAddDigitalIDForm(const TCapiCertificatePtr& certificate, int index, int count,
                              QWidget* parent = nullptr);

    QLineEdit* NameText = nullptr;
    QLineEdit* EmailAddressText = nullptr;
    QLineEdit* IssuerText = nullptr;
    QLineEdit* ValidFromText = nullptr;
    QLineEdit* ValidToText = nullptr;
    QLineEdit* FingerprintText = nullptr;
    // Why the Digital ID is not valid now; hidden when it is.
    QLabel* InvalidLbl = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    // The question, the fields each with its caption, the reason and the buttons (Add focused).
    void MakeControls(const TCapiCertificatePtr& certificate);
    void LayOut();

    QLabel* FQuestionLbl = nullptr;
    // In the fields' order, each leading to its field.
    QList<QLabel*> FFieldCaptions;
};

// Whether a file's name ends as certificate files do: .cer, .crt, .pem, .der, .p7b or .p7c.
bool IsCertificateFileName(const QString& fileName);

// The filter of the file dialog of File > Import Digital ID...: certificate files, Digital ID
// files (PKCS#12), all files.
QString CertificateFileFilter();

// Adds the people's certificates of the file to "AddressBook", each after the user confirmed
// it; certificate authorities that are not roots go along into "CA" once someone was added
// (roots, a trust decision, are left out). A certificate without an e-mail address is refused
// and one already in the address book is named, each in a message; the others still follow.
// A file with a private key (PKCS#12, or PEM with a key) is one's own Digital ID: the user
// learns where it is imported and, when he wishes, `importOwn` opens that place. Raises
// EZelUserError for a file that cannot be read or that holds no certificate. Returns the
// e-mail addresses added, in order.
QStringList AddDigitalIDsFromFile(const QString& fileName, const std::function<void()>& importOwn);

// The certificate file named on the command line: exactly one argument, whose name ends as
// certificate files do; empty otherwise.
QString CertificateFileFromCommandLine(const QStringList& arguments);
