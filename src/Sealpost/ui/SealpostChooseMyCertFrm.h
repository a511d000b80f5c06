#pragma once

// The Your Digital ID dialog: the user picks "My Digital ID" among his own trusted Digital IDs
// in "MY", looks at it, obtains one when he has none, and answers an invitation by sending it.
// InitMyCertList fills any "My Digital ID" drop-down (the main window's and this dialog's).

#include "SealpostDigitalIDFiles.h"
#include "ZelTrxForm.h"

#include <QString>

#include <functional>

class QFrame;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QWidget;
class TZelComboBoxLX;

// Refills a "My Digital ID" box with the trusted Digital IDs of "MY" (value = thumbprint;
// columns: address, validity range, issuer) and selects the stored "My Digital ID"; when that
// is missing or gone, selects the first entry and stores it.
void InitMyCertList(TZelComboBoxLX& box);

// Shows the dialog modally. An empty `invitedEmail` is plain use; otherwise the user answers an
// invitation sent to `invitedEmail` by `inviterEmail`. On OK the chosen Digital ID is stored.
void PromptToChooseMyCertificate(const QString& invitedEmail, const QString& inviterEmail);

// The address of the maker's page on obtaining a Digital ID for e-mail: the setting
// "ObtainDigitalIDURL" under Software\Halvane\Sealpost, or the program's default.
QString ObtainDigitalIDURL();

class TSealpostChooseMyCertForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostChooseMyCertForm(QWidget* parent = nullptr);

    // Plain use or invitation mode; then fills the box and shows the right tab.
    void Prepare(const QString& invitedEmail, const QString& inviterEmail);

    QTabWidget* PageControl = nullptr;
    QWidget* GetCertTab = nullptr;
    QWidget* SpecifyCertTab = nullptr;
    QTextBrowser* Browser = nullptr;
    QPushButton* ImportBtn = nullptr;
    QPushButton* CreateBtn = nullptr;
    TZelComboBoxLX* CertBox = nullptr;
    QLineEdit* EmailAddressText = nullptr;
    QLineEdit* IssuerText = nullptr;
    QLineEdit* ValidFromText = nullptr;
    QLineEdit* ValidToText = nullptr;
    QLineEdit* ThumbprintText = nullptr;
    QPushButton* ViewCertBtn = nullptr;
    QPushButton* SendCertBtn = nullptr;
    QFrame* InvitationResponseBtnFlashOutline = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QTimer* CheckForMyCertExistenceTimer = nullptr;
    QTimer* FlashTimer = nullptr;

    // Whether the select tab's tab is shown.
    bool SpecifyCertTabVisible() const;
    // Whether the red rectangle around the send button shows now.
    bool FlashOutlineVisible() const { return FOutlineVisible; }
    const QString& InvitedEmail() const { return FInvitedEmail; }
    const QString& InviterEmail() const { return FInviterEmail; }
    // Times the existence timer found a Digital ID and beeped.
    int Beeps() const { return FBeeps; }

private:
    // Each tab with its controls and their layout: the access keys go by the order the controls
    // are made in, so the fields' captions stay ahead of the buttons under them.
    void MakeGetCertTab();
    void MakeSpecifyCertTab();
    void MakeTimers();
    void Connect();
    void FillFields();
    void ShowSpecifyCertTab();
    void CheckForMyCertExistence();
    void SetOutlineVisible(bool visible);
    void LeaveInvitationMode();
    void ViewCertificate();
    void SendCertificate();
    void ImportDigitalID();
    void CreateDigitalID();
    void DigitalIDAdded(const QString& thumbprint);
    // After an import: a Digital ID that is not valid is explained, and the authority that came
    // with it is offered for trust, which the user confirms or declines.
    void CheckImportedDigitalID(const TCertificateImport& imported, const QString& shownName);
    void OpenLink(const QUrl& url);

    QString FInvitedEmail;
    QString FInviterEmail;
    bool FOutlineVisible = false;
    int FBeeps = 0;
};

// Asks for a PKCS#12 file and its password and imports its Digital ID into "MY"; an error
// keeps the dialog open for another try.
class TSealpostImportDigitalIDForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostImportDigitalIDForm(QWidget* parent = nullptr);
    QLineEdit* FileNameEdit = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // The imported Digital ID's thumbprint, after OK.
    const QString& Thumbprint() const { return FImported.Thumbprint; }
    // What the import placed and left out, after OK.
    const TCertificateImport& Imported() const { return FImported; }
    // The name of the imported file, after OK.
    const QString& ShownName() const { return FShownName; }
    void accept() override;

private:
    TCertificateImport FImported;
    QString FShownName;
};

// Asks for an address and a name and creates a personal Digital ID; an error keeps the dialog
// open.
class TSealpostCreateDigitalIDForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostCreateDigitalIDForm(QWidget* parent = nullptr);
    QLineEdit* EmailEdit = nullptr;
    QLineEdit* NameEdit = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    const QString& Thumbprint() const { return FThumbprint; }
    void accept() override;

private:
    QString FThumbprint;
};
