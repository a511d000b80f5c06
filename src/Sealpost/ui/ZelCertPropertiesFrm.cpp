/*
 * Shows the facts of one Digital ID read-only and lets the user choose its trust mode. The
 * constructor fills the form and ticks the radio button of the current mode; the form itself
 * changes nothing. DisplayCertificateProperties runs it, reads ChosenTrustMode after OK and stores
 * the mode only if it differs, so Cancel leaves the Digital ID as it was. The mode travels as a
 * property on each radio button, which ties the visible choice to the value that is stored.
 */
#include "ZelCertPropertiesFrm.h"

#include "SealpostIDDisplay.h"
#include "ZelCapiComUtils.h"
#include "ZelCertificateDialog.h"
#include "ZelExceptions.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SPropertiesCaption, "Properties for: %s");
ZEL_RESOURCESTRING(SInformation, "Information");
ZEL_RESOURCESTRING(SEmailAddressLabel, "Email Address:");
ZEL_RESOURCESTRING(SIssuerLabel, "Issuer:");
ZEL_RESOURCESTRING(SValidFromToLabel, "Valid From/To:");
ZEL_RESOURCESTRING(SThumbprintLabel, "Thumbprint:");
ZEL_RESOURCESTRING(STrust, "Trust");
ZEL_RESOURCESTRING(SViewCertificate, "View Certificate...");
ZEL_RESOURCESTRING(SNoCertificateToDisplay, "There is no certificate to display.");
ZEL_RESOURCESTRING(SNoTrustModeSelected, "No trust mode is selected.");

// The leading space is padding for display and is part of the field's text, so code that reads the
// field must trim it. Cursor position 0 makes a long value show its beginning.
QLineEdit* ReadOnlyField(QWidget* parent, const QString& name, const QString& value) {
    auto* edit = new QLineEdit(QLatin1Char(' ') + value, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setCursorPosition(0);
    return edit;
}

} // namespace

// The form keeps a reference to digitalID, not a copy, and ViewCertificate uses it later, so the
// object must outlive the form.
TZelCertPropertiesForm::TZelCertPropertiesForm(const TDigitalID& digitalID, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FDigitalID(digitalID) {
    setObjectName(QStringLiteral("ZelCertPropertiesForm"));
    setWindowTitle(Format(SPropertiesCaption, {digitalID.EmailAddress}));
    setProperty("BorderStyle", 3); // dialog: fixed size
    auto* layout = new QVBoxLayout(this);

    InformationBox = new QGroupBox(SInformation, this);
    InformationBox->setObjectName(QStringLiteral("InformationBox"));
    auto* grid = new QGridLayout(InformationBox);
    ThumbprintText = ReadOnlyField(InformationBox, QStringLiteral("ThumbprintText"), digitalID.Thumbprint);
    EmailAddressText =
        ReadOnlyField(InformationBox, QStringLiteral("EmailAddressText"), digitalID.EmailAddress);
    IssuerText = ReadOnlyField(InformationBox, QStringLiteral("IssuerText"), digitalID.Issuer);
    ValidFromText =
        ReadOnlyField(InformationBox, QStringLiteral("ValidFromText"), ShortDateText(digitalID.ValidFrom));
    ValidToText =
        ReadOnlyField(InformationBox, QStringLiteral("ValidToText"), ShortDateText(digitalID.ValidTo));
    AddDigitalIDFields(
        grid, InformationBox,
        {SEmailAddressLabel.Text(), SIssuerLabel.Text(), SValidFromToLabel.Text(), SThumbprintLabel.Text()},
        EmailAddressText, IssuerText, ValidFromText, ValidToText, ThumbprintText);
    layout->addWidget(InformationBox);
    // Why this Digital ID is listed but never used as a recipient.
    UnfitLbl = new QLabel(digitalID.UnfitForEncryption, this);
    UnfitLbl->setObjectName(QStringLiteral("UnfitLbl"));
    UnfitLbl->setTextFormat(Qt::PlainText);
    UnfitLbl->setWordWrap(true);
    // An empty reason hides the label, so a Digital ID that can be used shows no gap text here.
    UnfitLbl->setVisible(!digitalID.UnfitForEncryption.isEmpty());
    layout->addWidget(UnfitLbl);

    TrustModeBox = new QGroupBox(STrust, this);
    TrustModeBox->setObjectName(QStringLiteral("TrustModeBox"));
    auto* trustLayout = new QVBoxLayout(TrustModeBox);
    const TTrustMode current = digitalID.GetTrustMode();
    // The buttons share TrustModeBox as parent, which makes Qt treat them as exclusive: ticking
    // one clears the others.
    for (int mode : {tmInheritFromIssuer, tmAlwaysTrust, tmNeverTrust}) {
        auto* item = new QRadioButton(GetTrustModeDescription(mode), TrustModeBox);
        item->setObjectName(QStringLiteral("TrustMode%1").arg(mode));
        item->setProperty("TrustMode", mode);
        item->setChecked(mode == current);
        trustLayout->addWidget(item);
        TrustModeItems.append(item);
    }
    // A current mode outside the three above would tick no button. ChosenTrustMode would then give
    // -1, which must not reach the index below.
    ZelAssert(ChosenTrustMode() >= 0, SNoTrustModeSelected.Text());
    // The mode serves as a position in TrustModeItems, so the order in the loop above must agree
    // with the numeric values of the modes.
    TrustModeItems[ChosenTrustMode()]->setFocus();
    layout->addWidget(TrustModeBox);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    ViewCertBtn = new QPushButton(SViewCertificate, this);
    ViewCertBtn->setObjectName(QStringLiteral("ViewCertBtn"));
    ViewCertBtn->setAutoDefault(false);
    connect(ViewCertBtn, &QPushButton::clicked, this, &TZelCertPropertiesForm::ViewCertificate);
    row->addWidget(ViewCertBtn);
    row->addStretch(1);
    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    SetButtonModalResult(OKBtn, mrOk);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    layout->addLayout(row);

    // The dialog is at least 520 wide and otherwise as large as its content: a hint of 480 x 390
    // gives 520 x 390, and one of 610 x 390 stays as it is.
    setFixedSize(QSize(520, 0).expandedTo(sizeHint()));
}

// Returns the stored mode, not the button's position, so callers can pass the result straight to
// SetTrustMode once they have ruled out -1.
int TZelCertPropertiesForm::ChosenTrustMode() const {
    for (const QRadioButton* item : TrustModeItems)
        if (item->isChecked())
            return item->property("TrustMode").toInt();
    return -1;
}

void TZelCertPropertiesForm::ViewCertificate() {
    // This runs as a slot, so errors from fetching or showing the certificate are shown here and
    // do not pass into Qt.
    try {
        TCapiCertificatePtr cert;
        FDigitalID.GetCertificate(QString(), cert);
        if (!cert) {
            ZelShowMessage(SNoCertificateToDisplay);
            return;
        }
        ZelDisplayCertificate(cert, this);
    } catch (...) {
        SafeShowException();
    }
}

bool DisplayCertificateProperties(const TDigitalID& digitalID) {
    TZelCertPropertiesForm form(digitalID);
    if (form.ShowModal() != mrOk)
        return false;
    const int chosen = form.ChosenTrustMode();
    // OK with the mode left unchanged counts as no change: nothing is written, and the result is
    // false just as after Cancel.
    if (chosen < 0 || chosen == digitalID.GetTrustMode())
        return false;
    digitalID.SetTrustMode(chosen);
    return true;
}
