/*
 * Shows one certificate as rows of selectable text, with its certification path as a tree below.
 * The constructor reads everything from the certificate object at once, so verification settings
 * must be in place before the dialog is built; ZelDisplayCertificate sees to that. Activating
 * another certificate in the tree calls ZelDisplayCertificate again, which opens a further modal
 * dialog on top of this one. The rows are labels named by field, and FieldText reads them back by
 * that name.
 */
#include "ZelCertificateDialog.h"

#include "ZelAccessKeys.h"

#include "ZelModal.h"

#include "ZelExceptions.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

ZEL_RESOURCESTRING(SCertDlgCaption, "Certificate");
ZEL_RESOURCESTRING(SCertDlgSubject, "Subject:");
ZEL_RESOURCESTRING(SCertDlgIssuer, "Issuer:");
ZEL_RESOURCESTRING(SCertDlgValidFrom, "Valid from:");
ZEL_RESOURCESTRING(SCertDlgValidTo, "Valid to:");
ZEL_RESOURCESTRING(SCertDlgSerial, "Serial number:");
ZEL_RESOURCESTRING(SCertDlgKey, "Public key:");
// Filled with the algorithm name first and the key length second, so a translation must keep the
// placeholders in this order.
ZEL_RESOURCESTRING(SCertDlgKeyText, "%s (%d bits)");
ZEL_RESOURCESTRING(SCertDlgSha1, "SHA-1 fingerprint:");
ZEL_RESOURCESTRING(SCertDlgSha256, "SHA-256 fingerprint:");
ZEL_RESOURCESTRING(SCertDlgEmail, "E-mail addresses:");
ZEL_RESOURCESTRING(SCertDlgStatus, "Status:");
ZEL_RESOURCESTRING(SCertDlgValid, "This certificate is valid.");
ZEL_RESOURCESTRING(SCertDlgInvalid, "This certificate could not be verified up to a trusted root.");
ZEL_RESOURCESTRING(SCertDlgChain, "Certification &path:");
ZEL_RESOURCESTRING(SCertDlgChainDescription,
                   "From the trusted root down to this certificate; Enter shows the selected one.");

// Puts a colon between bytes: "0A1B2C" becomes "0A:1B:2C". An odd digit at the end stands alone,
// and empty input gives an empty text.
QString Grouped(const QString& hex) {
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(u':');
}

// Uses the date format of the user's system settings, whatever language the program's texts are
// in.
QString DateText(TDateTime value) {
    return QLocale::system().toString(DateTimeToQt(value), QLocale::ShortFormat);
}

} // namespace

// The certificate must not be null, as it is read without a check.
TCapiCertificateDialog::TCapiCertificateDialog(TCapiCertificatePtr cert, QWidget* parent)
    : QDialog(parent), FCert(std::move(cert)) {
    setObjectName(QStringLiteral("CapiCertificateDialog"));
    setWindowTitle(SCertDlgCaption);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    AddField(form, QStringLiteral("Subject"), SCertDlgSubject, FCert->SubjectText());
    AddField(form, QStringLiteral("Issuer"), SCertDlgIssuer, FCert->IssuerText());
    AddField(form, QStringLiteral("ValidFrom"), SCertDlgValidFrom, DateText(FCert->ValidFromDate()));
    AddField(form, QStringLiteral("ValidTo"), SCertDlgValidTo, DateText(FCert->ValidToDate()));
    AddField(form, QStringLiteral("Serial"), SCertDlgSerial, Grouped(FCert->SerialNumber()));
    AddField(form, QStringLiteral("Key"), SCertDlgKey,
             Format(SCertDlgKeyText, {FCert->KeyAlgorithmName(), FCert->PublicKey().Length()}));
    AddField(form, QStringLiteral("SHA1"), SCertDlgSha1, Grouped(FCert->Thumbprint()));
    AddField(form, QStringLiteral("SHA256"), SCertDlgSha256, Grouped(FCert->Sha256Fingerprint()));
    AddField(form, QStringLiteral("Email"), SCertDlgEmail,
             FCert->EmailAddresses().join(QStringLiteral(", ")));

    // The status and the chain come from one verification with the certificate's own flags.
    const QList<TCapiCertificatePtr> chain = FCert->BuildChain();
    AddField(form, QStringLiteral("Status"), SCertDlgStatus,
             FCert->IsValid().Result() ? SCertDlgValid.Text() : SCertDlgInvalid.Text());

    auto* chainLabel = new QLabel(SCertDlgChain, this);
    layout->addWidget(chainLabel);
    FChain = new QTreeWidget(this);
    FChain->setObjectName(QStringLiteral("ChainTree"));
    // The buddy makes the label's access key move the focus to the tree, and also lets
    // ZelAssignAccessKeys include this label.
    chainLabel->setBuddy(FChain);
    // Screen readers get the caption without mark and colon: "Certification &path:" becomes
    // "Certification path".
    FChain->setAccessibleName(ZelStripAccessKeys(SCertDlgChain).remove(u':'));
    FChain->setAccessibleDescription(SCertDlgChainDescription);
    FChain->setHeaderHidden(true);
    QTreeWidgetItem* parentItem = nullptr;
    QList<TCapiCertificatePtr> fromRoot = chain;
    // The chain starts at this certificate, but a tree item needs its parent first, so the order
    // is turned round. Each certificate then nests under the one before it: root, intermediate,
    // this certificate.
    std::reverse(fromRoot.begin(), fromRoot.end());
    for (const TCapiCertificatePtr& link : fromRoot) {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(FChain);
        item->setText(0, link->GetInfo(ZelCapi::InfoSubjectSimpleName));
        // The thumbprint ties the item to its certificate, since simple names in a path may be
        // alike.
        item->setData(0, Qt::UserRole, link->Thumbprint());
        parentItem = item;
    }
    FChain->expandAll();
    // A double click or Enter shows a certificate of the path.
    connect(FChain, &QTreeWidget::itemActivated, this, [this, chain](QTreeWidgetItem* item) {
        const QString thumb = item->data(0, Qt::UserRole).toString();
        for (const TCapiCertificatePtr& link : chain)
            if (link->Thumbprint() == thumb && thumb != FCert->Thumbprint())
                ZelDisplayCertificate(link, this);
    });
    layout->addWidget(FChain);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box reports it through rejected and not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TCapiCertificateDialog::AddField(QFormLayout* layout, const QString& field, const QString& caption,
                                      const QString& text) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText); // a certificate's names are never markup
    label->setObjectName(field);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // addRow creates the caption label and makes the value its buddy, so captions can receive
    // access keys. The value label has no buddy, and an ampersand in a name shows as it stands.
    layout->addRow(caption, label);
}

// The name must be one passed to AddField, such as "SHA1". An unknown name gives an empty text,
// just like a field without a value.
QString TCapiCertificateDialog::FieldText(const QString& field) const {
    const auto* label = findChild<QLabel*>(field);
    return label ? label->text() : QString();
}

void ZelDisplayCertificate(const TCapiCertificatePtr& certificate, QWidget* parent) {
    // The dialog keeps its own reference: the certificate shown outlives the caller's.
    auto shown = std::make_shared<TCapiCertificate>(certificate->Handle());
    // The flags and extra intermediates are copied before the dialog exists, because its
    // constructor builds the chain and asks for the status. Without them the result could differ
    // from the caller's own verification.
    shown->IsValid().SetCheckFlag(certificate->IsValid().CheckFlag());
    shown->SetExtraIntermediates(certificate->ExtraIntermediates());
    TCapiCertificateDialog dialog(shown, parent);
    ZelShowModal(dialog);
}
