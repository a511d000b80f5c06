#include "SealpostSmimeWrite.h"

#include "SealpostContainerWrite.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormat.h"
#include "ZelLXTempUtils.h"
#include "ZelMailMime.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

namespace {

ZEL_RESOURCESTRING(SBadAddress, "\"%s\" cannot be written as the address of a message.");
ZEL_RESOURCESTRING(SNoRecipientCertificate, "The Digital ID of %s has no certificate to encrypt for.");
ZEL_RESOURCESTRING(SNoSigningKey, "Your Digital ID has no private key on this computer, so it cannot sign.");
ZEL_RESOURCESTRING(SCannotReadAttachment, "The file \"%s\" cannot be read.");
ZEL_RESOURCESTRING(SWritingMessage, "Writing the encrypted message with %s");
ZEL_RESOURCESTRING(SNotSent, "The message could not be sent: %s");
// Labels of the format that mail programs show as they are, in the language of the format.
constexpr char SignedPreamble[] = "This is a signed message in MIME format (S/MIME).";
constexpr char EncryptedDescription[] = "S/MIME Encrypted Message";
constexpr char SignatureDescription[] = "S/MIME Cryptographic Signature";

constexpr qint64 ReadPiece = 1 << 20;

void CheckAddress(const QString& address) {
    if (!ZelIsPlainMailAddress(address))
        throw EZelUserError(Format(SBadAddress, {address}));
}

// The inner entity goes to the signer and to the cipher at once (the part that is signed), or
// to the cipher alone (the frame around it and the signature).
class TInnerWriter {
public:
    TInnerWriter(TZelCmsEnvelopeWriter& envelope, TZelCmsDetachedSigner& signer)
        : FEnvelope(envelope), FSigner(signer) {}
    void Signed(const char* data, qint64 size) {
        FSigner.Write(data, size);
        FEnvelope.Write(data, size);
    }
    void Signed(const QByteArray& bytes) { Signed(bytes.constData(), bytes.size()); }
    void Frame(const QByteArray& bytes) { FEnvelope.Write(bytes.constData(), bytes.size()); }

private:
    TZelCmsEnvelopeWriter& FEnvelope;
    TZelCmsDetachedSigner& FSigner;
};

} // namespace

TCapiCertificatePtr SmimeRecipientCertificate(const QString& emailAddress) {
    RequireRecipientDigitalID(emailAddress);
    const std::unique_ptr<TDigitalID> id =
        GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    TCapiCertificatePtr certificate;
    if (id)
        id->GetCertificate(QString(), certificate);
    if (!certificate)
        throw EZelUserError(Format(SNoRecipientCertificate, {emailAddress}));
    return certificate;
}

void WriteSmimeMessage(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                       const TCapiCertificatePtr& signerCertificate, const TZelCmsSink& out,
                       const TZelCmsProgress& progress) {
    ZelAssert(recipient != nullptr, SNoRecipientCertificate.Text());
    const TCapiCertificatePtr signer = signerCertificate ? signerCertificate : ChooseSigningCertificate();
    if (!signer->HasPrivateKey())
        throw EZelUserError(SNoSigningKey.Text());

    TZelMailMessage headers;
    headers.Originator = message.From;
    if (headers.Originator.Address.isEmpty())
        headers.Originator.Address = signer->GetInfo(ZelCapi::InfoSubjectEmailName);
    headers.Recipients = {message.To};
    CheckAddress(headers.Originator.Address);
    CheckAddress(message.To.Address);
    const QString attachmentName =
        message.AttachmentPath.isEmpty() ? QString() : QFileInfo(message.AttachmentPath).fileName();
    headers.Subject = message.Subject.isEmpty() ? attachmentName : message.Subject;

    QFile attachment(message.AttachmentPath);
    if (!message.AttachmentPath.isEmpty() && !attachment.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SCannotReadAttachment, {message.AttachmentPath}));
    const quint64 total = attachment.isOpen() ? quint64(std::max<qint64>(attachment.size(), 0)) : 0;

    QList<TCapiCertificatePtr> chain;
    const QList<X509*> extra = ChainToSend(signer, chain);
    // The signing key is opened before the first byte is written: its passphrase is asked first.
    TZelCmsDetachedSigner signing({signer->Handle(), signer->PrivateKey()}, extra);

    // The outer entity: the message's headers, then the encrypted layer as base64.
    TZelMimeHead outer;
    outer.MediaType = "application/pkcs7-mime";
    outer.Parameters = {{"smime-type", QStringLiteral("enveloped-data")},
                        {"name", QStringLiteral("smime.p7m")}};
    outer.TransferEncoding = "base64";
    outer.Disposition = "attachment";
    outer.FileName = QStringLiteral("smime.p7m");
    outer.Description = QString::fromLatin1(EncryptedDescription);
    const QByteArray head = ZelMimeMessageHead(
        headers, message.Date.isValid() ? message.Date : QDateTime::currentDateTime(), outer);
    out(head.constData(), head.size());
    TZelMimeBase64Writer base64(out, TZelMimeNewline::Lf);
    // Every recipient gets the full key strength, whatever the length of his public key; the
    // sender can open what he sent.
    QList<X509*> recipients{recipient->Handle()};
    if (recipient->Thumbprint() != signer->Thumbprint())
        recipients.append(signer->Handle());
    TZelCmsEnvelopeWriter envelope(recipients,
                                   [&base64](const char* data, qint64 size) { base64.Write(data, size); });
    TInnerWriter inner(envelope, signing);

    // Inside the encryption: multipart/signed, in canonical form (CR LF). Desktop mail programs
    // send signed and encrypted mail in this shape, so every S/MIME reader takes it; it also
    // lets the signed part stream by (its signature comes after it, no length is needed first),
    // and a reader that verifies after decrypting sees plain MIME. The parts are base64 or
    // quoted-printable, so nothing on the way can change what was signed.
    const QByteArray signedBoundary = ZelMimeNewBoundary();
    const QByteArray mixedBoundary = ZelMimeNewBoundary();
    TZelMimeHead signedHead;
    signedHead.MediaType = "multipart/signed";
    signedHead.Parameters = {{"protocol", QStringLiteral("application/pkcs7-signature")},
                             {"micalg", QStringLiteral("sha-256")},
                             {"boundary", QString::fromLatin1(signedBoundary)}};
    inner.Frame(ZelMimeEntityHead(signedHead, TZelMimeNewline::CrLf) + QByteArray(SignedPreamble) +
                "\r\n\r\n--" + signedBoundary + "\r\n");

    TZelMimeHead mixedHead;
    mixedHead.MediaType = "multipart/mixed";
    mixedHead.Parameters = {{"boundary", QString::fromLatin1(mixedBoundary)}};
    inner.Signed(ZelMimeEntityHead(mixedHead, TZelMimeNewline::CrLf) + "--" + mixedBoundary + "\r\n" +
                 ZelMimeTextEntity(message.Text, TZelMimeNewline::CrLf));
    if (attachment.isOpen()) {
        TZelMimeHead fileHead;
        fileHead.MediaType = "application/octet-stream";
        fileHead.TransferEncoding = "base64";
        fileHead.Disposition = "attachment";
        fileHead.FileName = attachmentName;
        inner.Signed("\r\n--" + mixedBoundary + "\r\n" + ZelMimeEntityHead(fileHead, TZelMimeNewline::CrLf));
        TZelMimeBase64Writer fileBase64([&inner](const char* data, qint64 size) { inner.Signed(data, size); },
                                        TZelMimeNewline::CrLf);
        std::vector<char> buffer(static_cast<size_t>(ReadPiece));
        quint64 done = 0;
        if (progress)
            progress(0, total);
        for (;;) {
            const qint64 n = attachment.read(buffer.data(), ReadPiece);
            if (n < 0)
                throw EZelUserError(Format(SCannotReadAttachment, {message.AttachmentPath}));
            if (n == 0)
                break;
            fileBase64.Write(buffer.data(), n);
            done += quint64(n);
            if (progress)
                progress(done, std::max(done, total));
        }
        fileBase64.Finish();
        inner.Signed("--" + mixedBoundary + "--\r\n");
    } else {
        inner.Signed("\r\n--" + mixedBoundary + "--\r\n");
    }

    TZelMimeHead signatureHead;
    signatureHead.MediaType = "application/pkcs7-signature";
    signatureHead.Parameters = {{"name", QStringLiteral("smime.p7s")}};
    signatureHead.TransferEncoding = "base64";
    signatureHead.Disposition = "attachment";
    signatureHead.FileName = QStringLiteral("smime.p7s");
    signatureHead.Description = QString::fromLatin1(SignatureDescription);
    inner.Frame("\r\n--" + signedBoundary + "\r\n" + ZelMimeEntityHead(signatureHead, TZelMimeNewline::CrLf));
    const QByteArray signature = signing.Finish();
    TZelMimeBase64Writer signatureBase64(
        [&inner](const char* data, qint64 size) { inner.Frame(QByteArray::fromRawData(data, size)); },
        TZelMimeNewline::CrLf);
    signatureBase64.Write(signature.constData(), signature.size());
    signatureBase64.Finish();
    inner.Frame("\r\n--" + signedBoundary + "--\r\n");
    envelope.Finish();
    base64.Finish();
}

void WriteSmimeMessageFile(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                           const TCapiCertificatePtr& signer, const QString& emlFile) {
    // The key is opened here, where the user is; the writing may run beside the window.
    const TCapiCertificatePtr signing = signer ? signer : ChooseSigningCertificate();
    if (signing->HasPrivateKey())
        signing->PrivateKey();
    TZelAtomicFile file(emlFile);
    TSealpostProgress progress(Format(SWritingMessage, {QFileInfo(emlFile).fileName()}));
    progress.Run([&](const TProgressRequest::TReport& report) {
        WriteSmimeMessage(
            message, recipient, signing, [&file](const char* data, qint64 size) { file.Write(data, size); },
            report);
    });
    file.Commit();
}

void SendSmimeMessage(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                      const TCapiCertificatePtr& signer, const TZelMailSettings& settings) {
    const TZelTempFolderScope folder;
    const QString eml = folder.Folder + QStringLiteral("message.eml");
    WriteSmimeMessageFile(message, recipient, signer, eml);
    const TZelMailResult sent = ZelSendMessageFile(eml, settings);
    if (sent.Code != ZEL_MAIL_SUCCESS)
        throw EZelUserError(Format(SNotSent, {sent.Detail}));
}
