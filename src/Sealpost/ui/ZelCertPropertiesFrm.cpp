/*
 * Shows the facts of one Digital ID in read-only fields and lets the user change its trust mode.
 * DisplayCertificateProperties() is the entry point: it runs the form modally, reads the checked
 * radio button back and writes the mode only after OK and only if it differs. The form itself
 * changes nothing in the Digital ID. It holds the Digital ID by reference, so the caller's object
 * must outlive the form. The constructor must call MakeControls() before LayOut() and Connect(),
 * since both of these use the widgets it creates.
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

// The leading space sets the text off from the frame. With the cursor at 0, a value longer than
// the field, such as a long issuer, shows its beginning and not its end.
QLineEdit* ReadOnlyField(QWidget* parent, const QString& name, const QString& value) {
    auto* edit = new QLineEdit(QLatin1Char(' ') + value, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setCursorPosition(0);
    return edit;
}

} // namespace

TZelCertPropertiesForm::TZelCertPropertiesForm(const TDigitalID& digitalID, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FDigitalID(digitalID) {
    setObjectName(QStringLiteral("ZelCertPropertiesForm"));
    setWindowTitle(Format(SPropertiesCaption, {digitalID.EmailAddress}));
    setProperty("BorderStyle", 3); // dialog: fixed size
    MakeControls();
    LayOut();
    Connect();
    // The width is at least 520 and the height comes from the layout alone: a size hint of 480 x
    // 410 gives 520 x 410, one of 560 x 410 stays as it is. LayOut() must have run by now, or the
    // hint would not know the controls.
    setFixedSize(QSize(520, 0).expandedTo(sizeHint()));
}

void TZelCertPropertiesForm::MakeControls() {
    InformationBox = new QGroupBox(SInformation, this);
    InformationBox->setObjectName(QStringLiteral("InformationBox"));
    ThumbprintText = ReadOnlyField(InformationBox, QStringLiteral("ThumbprintText"), FDigitalID.Thumbprint);
    EmailAddressText =
        ReadOnlyField(InformationBox, QStringLiteral("EmailAddressText"), FDigitalID.EmailAddress);
    IssuerText = ReadOnlyField(InformationBox, QStringLiteral("IssuerText"), FDigitalID.Issuer);
    ValidFromText =
        ReadOnlyField(InformationBox, QStringLiteral("ValidFromText"), ShortDateText(FDigitalID.ValidFrom));
    ValidToText =
        ReadOnlyField(InformationBox, QStringLiteral("ValidToText"), ShortDateText(FDigitalID.ValidTo));
    // Why this Digital ID is listed but never used as a recipient.
    UnfitLbl = new QLabel(FDigitalID.UnfitForEncryption, this);
    UnfitLbl->setObjectName(QStringLiteral("UnfitLbl"));
    // The reason is shown literally, even if it contains something that looks like markup.
    UnfitLbl->setTextFormat(Qt::PlainText);
    UnfitLbl->setWordWrap(true);
    // A hidden label takes no room in the layout, so a fit Digital ID leaves no gap here.
    UnfitLbl->setVisible(!FDigitalID.UnfitForEncryption.isEmpty());

    TrustModeBox = new QGroupBox(STrust, this);
    TrustModeBox->setObjectName(QStringLiteral("TrustModeBox"));
    const TTrustMode current = FDigitalID.GetTrustMode();
    // Radio buttons with the same parent exclude each other, so no button group is needed. Each
    // button carries its mode as a property, which ChosenTrustMode() reads back.
    for (int mode : {tmInheritFromIssuer, tmAlwaysTrust, tmNeverTrust}) {
        auto* item = new QRadioButton(GetTrustModeDescription(mode), TrustModeBox);
        item->setObjectName(QStringLiteral("TrustMode%1").arg(mode));
        item->setProperty("TrustMode", mode);
        item->setChecked(mode == current);
        TrustModeItems.append(item);
    }
    // If the mode in force is none of the three, no button is checked and ChosenTrustMode() gives
    // -1. Stopping here keeps that from being used as an index below.
    ZelAssert(ChosenTrustMode() >= 0, SNoTrustModeSelected.Text());
    // The mode serves as the list index, so the order of the loop above has to agree with the
    // values of the mode constants.
    TrustModeItems[ChosenTrustMode()]->setFocus();

    ViewCertBtn = new QPushButton(SViewCertificate, this);
    ViewCertBtn->setObjectName(QStringLiteral("ViewCertBtn"));
    // Without this the button would take over Enter from OKBtn while it has the focus.
    ViewCertBtn->setAutoDefault(false);
    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    SetButtonModalResult(OKBtn, mrOk);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);
}

void TZelCertPropertiesForm::LayOut() {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout(InformationBox);
    AddDigitalIDFields(
        grid, InformationBox,
        {SEmailAddressLabel.Text(), SIssuerLabel.Text(), SValidFromToLabel.Text(), SThumbprintLabel.Text()},
        EmailAddressText, IssuerText, ValidFromText, ValidToText, ThumbprintText);
    layout->addWidget(InformationBox);
    layout->addWidget(UnfitLbl);

    auto* trustLayout = new QVBoxLayout(TrustModeBox);
    for (QRadioButton* item : std::as_const(TrustModeItems))
        trustLayout->addWidget(item);
    layout->addWidget(TrustModeBox);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addWidget(ViewCertBtn);
    row->addStretch(1);
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    layout->addLayout(row);
}

void TZelCertPropertiesForm::Connect() {
    connect(ViewCertBtn, &QPushButton::clicked, this, &TZelCertPropertiesForm::ViewCertificate);
}

int TZelCertPropertiesForm::ChosenTrustMode() const {
    for (const QRadioButton* item : TrustModeItems)
        if (item->isChecked())
            return item->property("TrustMode").toInt();
    return -1;
}

// Runs as a slot: the catch keeps an exception from leaving through Qt's event loop and shows it
// instead. The dialog stays open either way.
void TZelCertPropertiesForm::ViewCertificate() {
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
    // Choosing the mode already in force counts as no change, so nothing is written and the caller
    // has no reason to refresh.
    if (chosen < 0 || chosen == digitalID.GetTrustMode())
        return false;
    digitalID.SetTrustMode(chosen);
    return true;
}
