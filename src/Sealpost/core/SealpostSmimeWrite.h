#pragma once

// Writing standard S/MIME mail (RFC 8551) that any S/MIME mail program opens: the user's text
// and one file as an attachment, signed with the user's Digital ID and encrypted for the
// recipient and the sender. The message is made as it is written: the file is read once, in
// pieces, and memory stays at a few megabytes whatever its size (no limit is kept here; the
// mail provider's is the one that counts, see the large-file settings).
//
// The shape, from the outside in:
//   message headers (From, To, Subject, Date, Message-ID, MIME-Version), LF line ends
//   application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m   (base64)
//     EnvelopedData, AES-256-CBC, for the recipient and the sender (RSA or EC)
//       multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256   (CR LF)
//         multipart/mixed: text/plain (UTF-8), the file (base64, its name per RFC 2231)
//         application/pkcs7-signature; name=smime.p7s: SignedData (SHA-256, the signer's chain)

#include "SealpostRequests.h"
#include "ZelCapiCms.h"
#include "ZelMailHandoff.h"

#include <QDateTime>
#include <QString>

struct TSealpostSmimeMessage {
    // The sender as the From header shows him; an empty address takes the signer's.
    TZelMailAddress From;
    TZelMailAddress To;
    QString Subject;        // empty: the attachment's name
    QString Text;           // the body text (any line breaks)
    QString AttachmentPath; // the file to send under its own name; empty: the text alone
    QDateTime Date;         // invalid: now
};

// The recipient's preferred Digital ID in the address book; raises EZelUserError, naming the
// address, when there is none that can be encrypted for.
TCapiCertificatePtr SmimeRecipientCertificate(const QString& emailAddress);

// Writes the whole message to `out`, ready for `sendmail -t` or to be saved as a .eml file.
// Without a signer the program's signing certificate is chosen (ChooseSigningCertificate); its
// key is opened (passphrase asked) before anything is written. `progress` reports the file's
// bytes read. Raises EZelUserError for an address that cannot stand in a header.
void WriteSmimeMessage(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                       const TCapiCertificatePtr& signer, const TZelCmsSink& out,
                       const TZelCmsProgress& progress = {});

// The message as a .eml file, replacing `emlFile` only once it is whole; with the progress
// request of long work. A failure or a cancel leaves nothing behind.
void WriteSmimeMessageFile(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                           const TCapiCertificatePtr& signer, const QString& emlFile);

// Writes the message into a temporary file and hands it to the sendmail command of
// `settings`; raises EZelUserError with the mail program's answer when it refuses it.
void SendSmimeMessage(const TSealpostSmimeMessage& message, const TCapiCertificatePtr& recipient,
                      const TCapiCertificatePtr& signer, const TZelMailSettings& settings);
