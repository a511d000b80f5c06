/*
 * Builds the warning about a sender's Digital ID: a picture strip on the left and, to its right,
 * the message, two read-only fields, a check box and the buttons. The constructor runs
 * MakeControls, LayOut and Connect in that order, because the later two use the widgets that the
 * first one creates. The certificate is kept for the View button; the text fields start empty and
 * the box unchecked, and as public members they can be filled and read by whoever shows the
 * dialog.
 */
#include "SealpostCertWarningFrm.h"

#include "SealpostIDDisplay.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelCertificateDialog.h"
#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SCertWarningCaption, "Sealpost Security Warning");
ZEL_RESOURCESTRING(SCertWarningMessage,
                   "An issue was discovered with the sender's Digital ID.  It is recommended that you "
                   "not continue at this time.");
ZEL_RESOURCESTRING(SCertWarningIssuedTo, "Digital ID &issued to:");
ZEL_RESOURCESTRING(SCertWarningIssues, "Iss&ue with Digital ID:");
ZEL_RESOURCESTRING(SCertWarningIgnore, "I&gnore the issue for now.");
ZEL_RESOURCESTRING(SCertWarningViewCert, "&View Digital ID...");
ZEL_RESOURCESTRING(SCertWarningOK, "&OK");

} // namespace

TSealpostCertWarningForm::TSealpostCertWarningForm(const TCapiCertificatePtr& certificate, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FCertificate(certificate) {
    setObjectName(QStringLiteral("SealpostCertWarningForm"));
    setWindowTitle(SCertWarningCaption.Text());
    setFixedSize(460, 330);
    MakeControls();
    LayOut();
    Connect();
}

void TSealpostCertWarningForm::MakeControls() {
    Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("Picture"));
    Picture->setAutoFillBackground(true);
    // The side panel is a shade of the theme, light or dark, never a fixed colour.
    Picture->setBackgroundRole(QPalette::Dark);
    Picture->setAlignment(Qt::AlignCenter);
    Picture->setPixmap(SealpostPanelPicture(TSealpostPanelPicture::Warning, 48, devicePixelRatioF()));
    Picture->setFixedWidth(72);

    MessageLbl = new QLabel(SCertWarningMessage.Text(), this);
    MessageLbl->setWordWrap(true);
    FIssuedToLbl = new QLabel(SCertWarningIssuedTo.Text(), this);
    IssuedToEdit = new QLineEdit(this);
    IssuedToEdit->setObjectName(QStringLiteral("IssuedToEdit"));
    IssuedToEdit->setReadOnly(true);
    FIssuesLbl = new QLabel(SCertWarningIssues.Text(), this);
    IssuesBox = new QPlainTextEdit(this);
    IssuesBox->setObjectName(QStringLiteral("IssuesBox"));
    IssuesBox->setReadOnly(true);
    IssuesBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FIssuedToLbl->setBuddy(IssuedToEdit);
    FIssuesLbl->setBuddy(IssuesBox);
    IgnoreIssueBox = new QCheckBox(SCertWarningIgnore.Text(), this);
    IgnoreIssueBox->setObjectName(QStringLiteral("IgnoreIssueBox"));

    // The system's error icon, drawn at (10, 11) inside its panel.
    ErrIconPanel = new QWidget(this);
    ErrIconPanel->setObjectName(QStringLiteral("ErrIconPanel"));
    ErrIconPanel->setFixedSize(52, 56);
    // The icon is placed by hand, not by a layout: at 32 pixels square it ends at 42 by 43, inside
    // the panel's fixed 52 by 56.
    auto* errIcon = new QLabel(ErrIconPanel);
    errIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    errIcon->move(10, 11);

    ViewCertBtn = new QPushButton(SCertWarningViewCert.Text(), this);
    ViewCertBtn->setObjectName(QStringLiteral("ViewCertBtn"));
    // Push buttons in a dialog take Enter while they have the focus unless this is turned off;
    // without it, Enter on this button would open the certificate instead of pressing OK.
    ViewCertBtn->setAutoDefault(false);
    OKBtn = new QPushButton(SCertWarningOK.Text(), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    // OK gives mrOk whether or not IgnoreIssueBox is checked. The result alone does not say that
    // the user chose to ignore the issue; the box has to be read as well.
    SetButtonModalResult(OKBtn, mrOk);
}

void TSealpostCertWarningForm::LayOut() {
    auto* issuesRow = new QHBoxLayout;
    issuesRow->addWidget(ErrIconPanel, 0, Qt::AlignTop);
    issuesRow->addWidget(IssuesBox, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ViewCertBtn);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    auto* right = new QVBoxLayout;
    right->addWidget(MessageLbl);
    right->addWidget(FIssuedToLbl);
    right->addWidget(IssuedToEdit);
    right->addWidget(FIssuesLbl);
    // The issues row takes the spare height of the fixed window, and a longer text scrolls inside
    // IssuesBox.
    right->addLayout(issuesRow, 1);
    right->addWidget(IgnoreIssueBox);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Picture);
    layout->addLayout(right, 1);
}

void TSealpostCertWarningForm::Connect() {
    // The button stays enabled without a certificate; a click then does nothing.
    connect(ViewCertBtn, &QPushButton::clicked, this, [this] {
        if (FCertificate)
            ZelDisplayCertificate(FCertificate, this);
    });
}
