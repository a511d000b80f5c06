/*
 * Asks a modal Yes or No question about one signing certificate, with a picture panel beside the
 * texts. The constructor creates the controls, then arranges and connects them; the prompt, signer
 * name, note and check box caption are left blank for the caller to fill through the public
 * members. ShowIssuer and ShowNotVerified write the same two labels, so the last call decides what
 * is shown. The answer is the modal result, mrOk for Yes and mrCancel for No, and the check box is
 * not acted on here. The certificate is kept only so that it can be viewed.
 */
#include "SealpostSignerWarningFrm.h"

#include "SealpostIDDisplay.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelCertificateDialog.h"
#include "ZelExceptions.h"
#include "ZelLXHotLabel.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SSignerWarningCaption, "Sealpost Security Warning");
ZEL_RESOURCESTRING(SSignedBy, "&Signed and distributed by:");
ZEL_RESOURCESTRING(SVerifiedBy, "Digital ID authenticity verified by:");
ZEL_RESOURCESTRING(SNotVerified, "Digital ID authenticity not verified:");
ZEL_RESOURCESTRING(SViewDigitalIDHint, "View Digital ID");
ZEL_RESOURCESTRING(SSignerViewCert, "&View Digital ID...");
ZEL_RESOURCESTRING(SSignerYes, "&Yes");
ZEL_RESOURCESTRING(SSignerNo, "&No");

} // namespace

TSealpostSignerWarningForm::TSealpostSignerWarningForm(const TCapiCertificatePtr& certificate,
                                                       QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FCertificate(certificate) {
    setObjectName(QStringLiteral("SealpostSignerWarningForm"));
    setWindowTitle(SSignerWarningCaption.Text());
    // The size never adapts to the texts: of the 480 pixels the picture panel takes 72, which
    // leaves 408 for the right column, less margins and spacing.
    setFixedSize(480, 300);
    // MakeControls has to run first: LayOut and Connect use the control pointers, and most of
    // those have no initial value in the class.
    MakeControls();
    LayOut();
    Connect();
}

void TSealpostSignerWarningForm::MakeControls() {
    Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("Picture"));
    // A QLabel does not paint its own background by default, so without this the Dark role set
    // below would not show.
    Picture->setAutoFillBackground(true);
    // The side panel is a shade of the theme, light or dark, never a fixed colour.
    Picture->setBackgroundRole(QPalette::Dark);
    Picture->setAlignment(Qt::AlignCenter);
    Picture->setPixmap(SealpostPanelPicture(TSealpostPanelPicture::Question, 48, devicePixelRatioF()));
    Picture->setFixedWidth(72);

    PromptLbl = new QLabel(this);
    PromptLbl->setObjectName(QStringLiteral("PromptLbl"));
    PromptLbl->setWordWrap(true);
    // The & in this caption works as a shortcut only through the setBuddy call below; a QLabel
    // without a buddy would show the ampersand itself.
    FSignedByLbl = new QLabel(SSignedBy.Text(), this);
    CertDescLbl = new TZelHotLabel(this);
    CertDescLbl->setObjectName(QStringLiteral("CertDescLbl"));
    // The address reads as a link in the theme's colours, lighting up in its text colour.
    CertDescLbl->SetFontColor(palette().color(QPalette::Link));
    CertDescLbl->SetHotColor(palette().color(QPalette::Text));
    QFont underlined = CertDescLbl->font();
    underlined.setUnderline(true);
    CertDescLbl->setFont(underlined);
    CertDescLbl->setToolTip(SViewDigitalIDHint.Text());
    // The label leads to the name, which opens the Digital ID.
    FSignedByLbl->setBuddy(CertDescLbl);
    CertDescLbl->setAccessibleDescription(SViewDigitalIDHint.Text());
    VerifiedByLbl = new QLabel(SVerifiedBy.Text(), this);
    VerifiedByLbl->setObjectName(QStringLiteral("VerifiedByLbl"));
    IssuerDescLbl = new QLabel(this);
    IssuerDescLbl->setObjectName(QStringLiteral("IssuerDescLbl"));
    IssuerDescLbl->setWordWrap(true);
    // QLabel's default format guesses from the text whether it is rich text, so the labels filled
    // at run time are switched to plain text in the loop below. VerifiedByLbl is left out because
    // it only ever gets this form's own captions.
    NoteLbl = new QLabel(this);
    // The names come from the sender's certificate and container: shown as they are, never as markup.
    for (QLabel* label : {PromptLbl, static_cast<QLabel*>(CertDescLbl), IssuerDescLbl, NoteLbl})
        label->setTextFormat(Qt::PlainText);
    NoteLbl->setObjectName(QStringLiteral("NoteLbl"));
    NoteLbl->setWordWrap(true);
    AlwaysTrustBox = new QCheckBox(this);
    AlwaysTrustBox->setObjectName(QStringLiteral("AlwaysTrustBox"));

    ViewCertBtn = new QPushButton(SSignerViewCert.Text(), this);
    ViewCertBtn->setObjectName(QStringLiteral("ViewCertBtn"));
    ViewCertBtn->setAutoDefault(false);
    YesBtn = new QPushButton(SSignerYes.Text(), this);
    YesBtn->setObjectName(QStringLiteral("YesBtn"));
    SetButtonModalResult(YesBtn, mrOk);
    NoBtn = new QPushButton(SSignerNo.Text(), this);
    NoBtn->setObjectName(QStringLiteral("NoBtn"));
    // Enter therefore answers No unless the focused control takes the key itself.
    NoBtn->setDefault(true);
    SetButtonModalResult(NoBtn, mrCancel);
}

void TSealpostSignerWarningForm::LayOut() {
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ViewCertBtn);
    buttons->addStretch(1);
    buttons->addWidget(YesBtn);
    buttons->addWidget(NoBtn);
    auto* right = new QVBoxLayout;
    right->addWidget(PromptLbl);
    right->addSpacing(8);
    right->addWidget(FSignedByLbl);
    right->addWidget(CertDescLbl);
    right->addWidget(VerifiedByLbl);
    right->addWidget(IssuerDescLbl);
    right->addWidget(NoteLbl);
    // The stretch takes up the spare height, so the check box and buttons stay at the bottom
    // however short the texts are.
    right->addStretch(1);
    right->addWidget(AlwaysTrustBox);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Picture);
    layout->addLayout(right, 1);
}

void TSealpostSignerWarningForm::Connect() {
    connect(ViewCertBtn, &QPushButton::clicked, this, [this] {
        // A form made with a null certificate still works; viewing then does nothing.
        if (FCertificate)
            ZelDisplayCertificate(FCertificate, this);
    });
    // The name goes through the button, so both share one handler. As click() has no effect on a
    // disabled button, disabling ViewCertBtn turns the link off too.
    connect(CertDescLbl, &TZelHotLabel::Clicked, ViewCertBtn, &QPushButton::click);
}

void TSealpostSignerWarningForm::ShowIssuer(const QString& issuerName) {
    // The heading is set again each time, so this also undoes an earlier ShowNotVerified.
    VerifiedByLbl->setText(SVerifiedBy.Text());
    IssuerDescLbl->setText(issuerName);
}

void TSealpostSignerWarningForm::ShowNotVerified(const QString& reason) {
    VerifiedByLbl->setText(SNotVerified.Text());
    IssuerDescLbl->setText(reason);
}
