#pragma once

#include "ZelMailHandoff.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <functional>
#include <utility>

// Builds a complete Internet message: From (when the originator has an address), To, Subject,
// Date, Message-ID and MIME-Version headers, texts outside US-ASCII encoded for headers; a
// text/plain UTF-8 body; the attachment, when given, as base64 with its file name. Lines end
// with LF, as the sendmail interface expects. Line breaks and other control characters in
// header texts become blanks, so no text can add a header of its own.
QByteArray ZelBuildMimeMessage(const TZelMailMessage& message, const QString& attachmentName,
                               const QByteArray& attachmentBytes, const QDateTime& date);

// ---- Pieces for messages built part by part (the S/MIME writer streams its body) ----

// Line breaks: LF for a message handed to sendmail or saved, CR LF for the canonical form
// inside a signature or an encryption.
enum class TZelMimeNewline { Lf, CrLf };

// The Content-* headers of one entity. Texts are made header-safe as above; a file name or a
// parameter outside US-ASCII is written as RFC 2231 asks (name*=utf-8''...).
struct TZelMimeHead {
    QByteArray MediaType;                             // "application/pkcs7-mime"
    QList<std::pair<QByteArray, QString>> Parameters; // of Content-Type, in this order
    QByteArray TransferEncoding;                      // "base64"; empty: none
    QByteArray Disposition;                           // "attachment"; empty: none
    QString FileName; // Content-Disposition's filename and Content-Type's name; empty: none
    QString Description;
};

// The headers of an entity and the blank line that ends them.
QByteArray ZelMimeEntityHead(const TZelMimeHead& head, TZelMimeNewline newline);
// The header block of a message whose body the caller writes after it: the message's headers
// as ZelBuildMimeMessage writes them (with MIME-Version), the entity's Content-* headers, the
// blank line. LF line ends.
QByteArray ZelMimeMessageHead(const TZelMailMessage& message, const QDateTime& date,
                              const TZelMimeHead& entity);
// A whole text/plain entity (UTF-8, quoted-printable where needed) with the text's line breaks
// made `newline`.
QByteArray ZelMimeTextEntity(const QString& text, TZelMimeNewline newline);
// A new boundary for a multipart entity, unique to this message.
QByteArray ZelMimeNewBoundary();

// Base64 in lines of 76 characters, written as the bytes arrive.
class TZelMimeBase64Writer {
public:
    using TOut = std::function<void(const char* data, qint64 size)>;
    TZelMimeBase64Writer(TOut out, TZelMimeNewline newline);
    void Write(const char* data, qint64 size);
    // Writes the last, shorter line.
    void Finish();

private:
    TOut FOut;
    QByteArray FNewline;
    QByteArray FPending;
};
