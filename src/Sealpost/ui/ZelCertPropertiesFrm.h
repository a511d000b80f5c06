#pragma once

// The properties dialog of an address-book Digital ID: its facts and its trust mode.

#include "ZelTrxForm.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QLabel;
class QRadioButton;
class TDigitalID;

class TZelCertPropertiesForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TZelCertPropertiesForm(const TDigitalID& digitalID, QWidget* parent = nullptr);

    QGroupBox* InformationBox = nullptr;
    QLineEdit* EmailAddressText = nullptr;
    QLineEdit* IssuerText = nullptr;
    QLineEdit* ValidFromText = nullptr;
    QLineEdit* ValidToText = nullptr;
    QLineEdit* ThumbprintText = nullptr;
    QLabel* UnfitLbl = nullptr;
    QGroupBox* TrustModeBox = nullptr;
    // The items of TrustModeBox, in mode order (Inherit, Always, Never).
    QList<QRadioButton*> TrustModeItems;
    QPushButton* ViewCertBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The mode of the checked item, or -1.
    int ChosenTrustMode() const;

private:
    // The fields (their captions come with the layout), the trust modes and the buttons.
    void MakeControls();
    void LayOut();
    void Connect();
    void ViewCertificate();
    const TDigitalID& FDigitalID;
};

// Shows the properties of the Digital ID; on OK with another trust mode than the one in force,
// sets it and returns true.
bool DisplayCertificateProperties(const TDigitalID& digitalID);
