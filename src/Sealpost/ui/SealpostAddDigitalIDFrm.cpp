/*
 * Lets the user add correspondents' Digital IDs from a certificate file to the address book, one
 * confirmation dialog per person. AddDigitalIDsFromFile does the work: it reads the file, turns
 * away anything with a private key as the user's own, and splits the certificates into people and
 * authorities. It then shows a TSealpostAddDigitalIDForm for each person who can be added. A
 * person's certificate is stored right after its own dialog is accepted, and the intermediate
 * authorities follow once at least one person was added. The remaining functions decide which file
 * names count as certificate files, for the file dialog and for the command line.
 */
#include "SealpostAddDigitalIDFrm.h"

#include "SealpostDigitalIDFiles.h"
#include "SealpostIDDisplay.h"
#include "SealpostSenderCheck.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SAddCaption, "Add a Digital ID");
ZEL_RESOURCESTRING(SAddCaptionOf, "Add a Digital ID (%d of %d)");
ZEL_RESOURCESTRING(SAddQuestion,
                   "Do you want to add this Digital ID to your address book? Before you rely on it, "
                   "compare its fingerprint with the one its owner tells you, for example on the "
                   "telephone.");
ZEL_RESOURCESTRING(SAddNameLabel, "Name:");
ZEL_RESOURCESTRING(SAddEmailLabel, "Email Address:");
ZEL_RESOURCESTRING(SAddIssuerLabel, "Issuer:");
ZEL_RESOURCESTRING(SAddValidFromLabel, "Valid From:");
ZEL_RESOURCESTRING(SAddValidToLabel, "Valid To:");
ZEL_RESOURCESTRING(SAddFingerprintLabel, "Fingerprint (SHA-256):");
ZEL_RESOURCESTRING(SAddNotValid,
                   "This Digital ID is not valid now: %s. You can still add it and decide later in its "
                   "properties whether to trust it.");
ZEL_RESOURCESTRING(SAddButton, "&Add to address book");
ZEL_RESOURCESTRING(SAddCannotRead, "The file \"%s\" could not be read.");
ZEL_RESOURCESTRING(SAddNotCertificate,
                   "The file \"%s\" holds no certificate. A correspondent's Digital ID comes as a "
                   "certificate file, usually ending in .cer, .crt, .pem, .der, .p7b or .p7c.");
ZEL_RESOURCESTRING(SAddOwnDigitalID,
                   "The file \"%s\" holds a Digital ID with its private key: your own Digital ID, not a "
                   "correspondent's. Your own Digital ID is imported in Tools > Your Digital ID "
                   "Options.\r\n\r\nDo you want to open Your Digital ID Options now?");
ZEL_RESOURCESTRING(SAddOnlyAuthorities,
                   "The file \"%s\" holds only certificates of certificate authorities, no person's "
                   "Digital ID.");
ZEL_RESOURCESTRING(SAddNoEmail,
                   "The Digital ID of \"%s\" in \"%s\" carries no e-mail address, so Sealpost cannot use "
                   "it to exchange files by e-mail. It was not added.");
ZEL_RESOURCESTRING(SAddAlreadyPresent, "The Digital ID of %s is already in your address book.");
ZEL_RESOURCESTRING(SCertificateFileFilter,
                   "Certificate files (*.cer *.crt *.pem *.der *.p7b *.p7c);;Digital ID files (*.p12 "
                   "*.pfx);;All files (*)");

// The endings keep their dot because they are compared with the end of the whole file name:
// "anna.cer" matches, "annacer" does not.
const QStringList& CertificateExtensions() {
    static const QStringList extensions{QStringLiteral(".cer"), QStringLiteral(".crt"),
                                        QStringLiteral(".pem"), QStringLiteral(".der"),
                                        QStringLiteral(".p7b"), QStringLiteral(".p7c")};
    return extensions;
}

// Cursor position 0 makes a value longer than the field show its beginning, not its end.
QLineEdit* ReadOnlyField(QWidget* parent, const QString& name, const QString& value) {
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setCursorPosition(0);
    return edit;
}

QString NameOf(const TCapiCertificatePtr& cert) {
    const QString name = cert->GetInfo(ZelCapi::InfoSubjectSimpleName);
    return name.isEmpty() ? cert->SubjectText() : name;
}

} // namespace

// The index counts from 1, so the second of three dialogs is titled "Add a Digital ID (2 of 3)"; a
// single one gets the plain title. MakeControls must run before LayOut, which places the widgets
// it made, and the size is fixed last because the size hint comes from the finished layout.
TSealpostAddDigitalIDForm::TSealpostAddDigitalIDForm(const TCapiCertificatePtr& certificate, int index,
                                                     int count, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostAddDigitalIDForm"));
    setWindowTitle(count > 1 ? Format(SAddCaptionOf, {index, count}) : SAddCaption.Text());
    setProperty("BorderStyle", 3); // dialog: fixed size
    MakeControls(certificate);
    LayOut();
    setFixedSize(sizeHint());
}

void TSealpostAddDigitalIDForm::MakeControls(const TCapiCertificatePtr& certificate) {
    FQuestionLbl = new QLabel(SAddQuestion, this);
    FQuestionLbl->setObjectName(QStringLiteral("QuestionLbl"));
    FQuestionLbl->setWordWrap(true);

    NameText = ReadOnlyField(this, QStringLiteral("NameText"), NameOf(certificate));
    // Shows the certificate's addresses together, while AddDigitalIDsFromFile checks and returns
    // just the one from InfoSubjectEmailName.
    EmailAddressText = ReadOnlyField(this, QStringLiteral("EmailAddressText"),
                                     certificate->EmailAddresses().join(QStringLiteral(", ")));
    IssuerText = ReadOnlyField(this, QStringLiteral("IssuerText"),
                               certificate->GetInfo(ZelCapi::InfoIssuerSimpleName));
    ValidFromText =
        ReadOnlyField(this, QStringLiteral("ValidFromText"), ShortDateText(certificate->ValidFromDate()));
    ValidToText =
        ReadOnlyField(this, QStringLiteral("ValidToText"), ShortDateText(certificate->ValidToDate()));
    // The leading :: is needed: inside the class the plain name means the member field, which
    // hides the free function that formats the fingerprint.
    FingerprintText = ReadOnlyField(this, QStringLiteral("FingerprintText"),
                                    ::FingerprintText(certificate->Sha256Fingerprint()));
    // The whole fingerprint in view: it is read out and compared pair by pair.
    FingerprintText->setMinimumWidth(
        FingerprintText->fontMetrics().horizontalAdvance(FingerprintText->text()) +
        FingerprintText->fontMetrics().height());
    // The order here becomes the row order of the grid in LayOut. The fields must already exist,
    // since the array copies their pointers.
    const std::pair<const ZelResString*, QLineEdit*> fields[] = {
        {&SAddNameLabel, NameText},       {&SAddEmailLabel, EmailAddressText},
        {&SAddIssuerLabel, IssuerText},   {&SAddValidFromLabel, ValidFromText},
        {&SAddValidToLabel, ValidToText}, {&SAddFingerprintLabel, FingerprintText},
    };
    for (const auto& [label, field] : fields) {
        auto* caption = new QLabel(label->Text(), this);
        caption->setBuddy(field);
        FFieldCaptions << caption;
    }

    // An empty reason means the certificate is valid now. The label is created either way, so that
    // LayOut can add it unconditionally; while hidden it takes no room.
    const QString why = CertInvalidityText(certificate);
    InvalidLbl = new QLabel(why.isEmpty() ? QString() : Format(SAddNotValid, {why}), this);
    InvalidLbl->setObjectName(QStringLiteral("InvalidLbl"));
    InvalidLbl->setTextFormat(Qt::PlainText);
    InvalidLbl->setWordWrap(true);
    InvalidLbl->setVisible(!why.isEmpty());

    AddBtn = new QPushButton(SAddButton, this);
    AddBtn->setObjectName(QStringLiteral("AddBtn"));
    AddBtn->setDefault(true);
    SetButtonModalResult(AddBtn, mrOk);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);
    // Moves the focus off the read-only fields, which were created earlier and come first in the
    // tab order.
    AddBtn->setFocus();
}

void TSealpostAddDigitalIDForm::LayOut() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FQuestionLbl);
    auto* grid = new QGridLayout;
    int row = 0;
    // Each field is reached through its caption's buddy, so every label in FFieldCaptions needs
    // one set.
    for (QLabel* caption : std::as_const(FFieldCaptions)) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(caption->buddy(), row, 1);
        ++row;
    }
    layout->addLayout(grid);
    layout->addWidget(InvalidLbl);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(AddBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
}

bool IsCertificateFileName(const QString& fileName) {
    for (const QString& extension : CertificateExtensions())
        if (fileName.endsWith(extension, Qt::CaseInsensitive))
            return true;
    return false;
}

QString CertificateFileFilter() {
    return SCertificateFileFilter.Text();
}

// Returns the e-mail addresses of the Digital IDs added; the list is empty when the user cancels
// at the first dialog or the file is his own Digital ID. Throws EZelUserError when the file cannot
// be read, holds no certificate or holds only authorities.
QStringList AddDigitalIDsFromFile(const QString& fileName, const std::function<void()>& importOwn) {
    const QString shown = QFileInfo(fileName).fileName();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SAddCannotRead, {shown}));
    const QByteArray bytes = file.readAll();
    file.close();
    // Shared ending for each case in which the file proves to be one's own. It returns an empty
    // list whatever the answer, and importOwn, which may be empty, is called only after Yes.
    const auto own = [&] {
        if (ZelMessageDlg(Format(SAddOwnDigitalID, {shown}), mtConfirmation, mbYesNo) == mrYes && importOwn)
            importOwn();
        return QStringList();
    };
    if (IsPkcs12(bytes))
        return own();
    TCertificateFileContents contents;
    // An encrypted private key is not opened: whatever its password, the file is one's own.
    switch (ReadCertificateFile(
        bytes, [] { return QByteArray(); }, contents)) {
    case TCertificateFileResult::Read:
        break;
    case TCertificateFileResult::NotCertificate:
        throw EZelUserError(Format(SAddNotCertificate, {shown}));
    // With the empty password given above, an encrypted key ends up here, and a key alone is just
    // as much a sign of one's own file.
    case TCertificateFileResult::WrongPassword:
    case TCertificateFileResult::KeyWithoutCertificate:
        return own();
    }
    if (contents.HasKey)
        return own();

    QList<TCapiCertificatePtr> people;
    QList<TCapiCertificatePtr> intermediates;
    // A lone self-signed certificate with an e-mail address is a person's, even where its maker
    // marked it as an authority (as "openssl req -x509" does by default).
    const bool lonePersonal =
        contents.Certificates.size() == 1 && IsSelfSigned(contents.Certificates.front()) &&
        !contents.Certificates.front()->GetInfo(ZelCapi::InfoSubjectEmailName).isEmpty();
    // Self-signed authorities go into neither list, so a root is never imported from here. A file
    // with a person, an intermediate and a root gives one entry in people, one in intermediates,
    // and drops the root.
    for (const TCapiCertificatePtr& cert : std::as_const(contents.Certificates)) {
        if (!IsCa(cert) || lonePersonal)
            people << cert;
        else if (!IsSelfSigned(cert))
            intermediates << cert;
    }
    if (people.isEmpty())
        throw EZelUserError(Format(SAddOnlyAuthorities, {shown}));
    // Sorted out before the first dialog so that the count in the titles is right: of four people,
    // one without an address and one already present, the dialogs say "1 of 2" and "2 of 2".
    QList<TCapiCertificatePtr> candidates;
    for (const TCapiCertificatePtr& cert : std::as_const(people)) {
        const QString email = cert->GetInfo(ZelCapi::InfoSubjectEmailName);
        if (email.isEmpty())
            ZelMessageDlg(Format(SAddNoEmail, {NameOf(cert), shown}), mtWarning, mbOK);
        else if (ThumbprintInStore(StoreAddressBook, cert->Thumbprint()))
            ZelMessageDlg(Format(SAddAlreadyPresent, {email}), mtInformation, mbOK);
        else
            candidates << cert;
    }
    QStringList added;
    // Cancelling ends the whole run but keeps what was accepted before: with three candidates and
    // Cancel at the second, the first stays in the address book and the third is never shown.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        TSealpostAddDigitalIDForm form(candidates[i], int(i + 1), int(candidates.size()));
        if (form.ShowModal() != mrOk)
            break;
        ImportCertificates(StoreAddressBook, {candidates[i]}, shown);
        added << candidates[i]->GetInfo(ZelCapi::InfoSubjectEmailName);
    }
    // The authorities between a person and a root make the chain that vouches for him.
    if (!added.isEmpty() && !intermediates.isEmpty())
        ImportCertificates(StoreCA, intermediates, shown);
    return added;
}

// Accepts exactly one argument after the program's own path, so options or several files give an
// empty string. The size is tested first, which keeps arguments[1] within range.
QString CertificateFileFromCommandLine(const QStringList& arguments) {
    if (arguments.size() == 2 && IsCertificateFileName(arguments[1]))
        return arguments[1];
    return {};
}
