#pragma once

// Opening received S/MIME messages and files as the user does: .eml messages, .p7m (DER,
// base64 or PEM), X.p7s with X beside it (see SealpostSmimeRead.h for every shape read).
// Decryption uses one's own Digital IDs (their passphrase asked when a message names one);
// every signer goes through the same sender check and signer warning as a container's, trust
// modes included. A signer whose Digital ID does not carry the message's From address is
// named in the warning, which is then shown even for a Digital ID trusted always. The texts
// come back; the attachments are written into the destination folder, only after every check
// has passed and every question has been answered (a failure or a refusal leaves nothing).

#include <QList>
#include <QString>
#include <QStringList>

struct TSealpostSmimeOpenOptions {
    // Where the attachments go; a new temporary folder when empty.
    QString DestFolder;
    // Ask the privacy warning before going on with a message that was not encrypted.
    bool ExpectEncryption = false;
    // Show the signer warning even for a Digital ID marked "Always trust".
    bool AlwaysShow = false;
    // The signer warning's question; empty for the usual one.
    QString Prompt;
};

// What covered a text or an attachment: a part beside a signed one is not signed.
struct TSealpostSmimeCover {
    bool Encrypted = false;
    bool Signed = false;
    QString SignerEmail; // of the innermost signature over it
};

struct TSealpostSmimeText {
    QString Text;
    TSealpostSmimeCover Cover;
};

struct TSealpostSmimeAttachment {
    QString FileName; // full name of the file written into the destination folder
    QString Name;     // the name the message gave it, as checked (its name part)
    TSealpostSmimeCover Cover;
};

struct TSealpostSmimeOpenResult {
    // Everything the message holds was encrypted / lay under a good signature.
    bool Encrypted = false;
    bool Signed = false;
    // The signer (of the first signature found, from the outside in); empty when unsigned.
    QString SignerEmail;
    QString SignerThumbprint;
    // The From address of the message; empty for a file that is no message.
    QString FromAddress;
    // A signer's Digital ID does not carry the From address of the message it signed.
    bool SignerMismatch = false;
    QString Subject;
    QList<TSealpostSmimeText> Texts;
    QList<TSealpostSmimeAttachment> Attachments;
    QString DestFolder; // where the attachments are, with a trailing "/"
};

// Opens the message or file. Raises EZelUserError for what is no S/MIME, is refused as
// hostile, or has no Digital ID here to decrypt it; EOleSysError for a damaged layer or a
// signature that does not match; aborts silently when a question is declined.
TSealpostSmimeOpenResult OpenSmimeFile(const QString& fileName,
                                       const TSealpostSmimeOpenOptions& options = {});

// Whether the file is one OpenSmimeFile takes (by extension: .p7m, .p7s, .eml).
bool IsSmimeFile(const QString& fileName);
