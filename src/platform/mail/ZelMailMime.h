#pragma once

#include "ZelMailHandoff.h"

#include <QByteArray>
#include <QDateTime>

// Builds a complete Internet message: From (when the originator has an address), To, Subject,
// Date, Message-ID and MIME-Version headers, texts outside US-ASCII encoded for headers; a
// text/plain UTF-8 body; the attachment, when given, as base64 with its file name. Lines end
// with LF, as the sendmail interface expects. Line breaks and other control characters in
// header texts become blanks, so no text can add a header of its own.
QByteArray ZelBuildMimeMessage(const TZelMailMessage& message, const QString& attachmentName,
                               const QByteArray& attachmentBytes, const QDateTime& date);
