#include "ZelMailMime.h"

#include "ZelMailGObject.h"

namespace {

// A header text on one line: control characters (line breaks among them) become blanks.
QByteArray HeaderText(const QString& text) {
    QString result = text;
    for (QChar& c : result)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    // simplified() also trims the ends and joins runs of blanks: "A\r\nB" has become "A", two
    // blanks and "B" by now, and leaves as "A B".
    return result.simplified().toUtf8();
}

// The body with LF line ends, as the sendmail interface wants them.
QByteArray BodyText(const QString& body) {
    QString text = body;
    // The pair goes first, since replacing single CRs first would turn each CRLF into two line
    // ends. "a\r\nb\rc" leaves this function as "a\nb\nc\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // An empty body stays empty and does not gain a blank line.
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    return text.toUtf8();
}

QByteArray MessageIdDomain(const TZelMailMessage& message) {
    const QString& sender = message.Originator.Address;
    const qsizetype at = sender.lastIndexOf(u'@');
    // The last @ counts, and it needs text on both sides: "a@b" gives "b", while "@b" and "a@"
    // fall through to the host name.
    if (at > 0 && at + 1 < sender.size())
        return sender.mid(at + 1).toUtf8();
    const char* host = g_get_host_name();
    return host && *host ? QByteArray(host) : QByteArrayLiteral("localhost");
}

void AddMailbox(GMimeMessage* message, GMimeAddressType type, const TZelMailAddress& address) {
    const QByteArray name = HeaderText(address.Name);
    const QByteArray addr = address.Address.toUtf8();
    // A null name makes a mailbox that is written as the bare address, without a display name.
    InternetAddress* mailbox =
        internet_address_mailbox_new(name.isEmpty() ? nullptr : name.constData(), addr.constData());
    // Names outside US-ASCII are encoded as UTF-8, not in the smallest charset that holds them.
    internet_address_set_charset(mailbox, "utf-8");
    internet_address_list_add(g_mime_message_get_addresses(message, type), mailbox);
    // The list holds its own reference now, so the one from the constructor goes back.
    g_object_unref(mailbox);
}

// A message with its headers (From, To, Subject, Date, Message-ID) and no body yet.
GMimeMessage* NewMessage(const TZelMailMessage& message, const QDateTime& date) {
    ZelInitGMime();
    GMimeMessage* mime = g_mime_message_new(TRUE);
    if (!message.Originator.Address.isEmpty())
        AddMailbox(mime, GMIME_ADDRESS_TYPE_FROM, message.Originator);
    for (const TZelMailAddress& recipient : message.Recipients)
        AddMailbox(mime, GMIME_ADDRESS_TYPE_TO, recipient);
    if (!message.Subject.isEmpty())
        g_mime_message_set_subject(mime, HeaderText(message.Subject).constData(), "utf-8");

    GTimeZone* zone = g_time_zone_new_offset(date.offsetFromUtc());
    GDateTime* when = g_date_time_new(zone, date.date().year(), date.date().month(), date.date().day(),
                                      date.time().hour(), date.time().minute(), date.time().second());
    g_time_zone_unref(zone);
    g_mime_message_set_date(mime, when);
    g_date_time_unref(when);

    char* messageId = g_mime_utils_generate_message_id(MessageIdDomain(message).constData());
    g_mime_message_set_message_id(mime, messageId);
    g_free(messageId);
    return mime;
}

QByteArray ToBytes(GMimeObject* object, GMimeNewLineFormat newline) {
    const TGMimeFormat options(newline);
    TGObject<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, options.get(), out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

// A part with the entity's Content-* headers and no content.
GMimePart* NewHeadPart(const TZelMimeHead& head) {
    ZelInitGMime();
    const qsizetype slash = head.MediaType.indexOf('/');
    const QByteArray type = head.MediaType.left(slash);
    const QByteArray subtype = head.MediaType.mid(slash + 1);
    GMimePart* part = g_mime_part_new_with_type(type.constData(), subtype.constData());
    for (const auto& [name, value] : head.Parameters)
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), name.constData(),
                                                 HeaderText(value).constData());
    if (!head.Disposition.isEmpty())
        g_mime_object_set_disposition(GMIME_OBJECT(part), head.Disposition.constData());
    if (!head.FileName.isEmpty())
        g_mime_part_set_filename(part, HeaderText(head.FileName).constData());
    if (!head.Description.isEmpty())
        g_mime_part_set_content_description(part, HeaderText(head.Description).constData());
    if (!head.TransferEncoding.isEmpty())
        g_mime_part_set_content_encoding(part, g_mime_content_encoding_from_string(head.TransferEncoding));
    // Values outside US-ASCII are encoded as UTF-8, which every reader knows, not in the
    // smallest charset that holds them.
    const auto utf8 = [](GMimeParamList* list) {
        for (int i = 0; list && i < g_mime_param_list_length(list); ++i)
            g_mime_param_set_charset(g_mime_param_list_get_parameter_at(list, i), "utf-8");
    };
    utf8(g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part))));
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part)))
        utf8(g_mime_content_disposition_get_parameters(disposition));
    return part;
}

// The head of an entity as GMime writes it: its headers and the blank line that ends them.
QByteArray HeadOf(GMimeObject* object, GMimeNewLineFormat newline) {
    const TGMimeFormat options(newline);
    char* text = g_mime_object_get_headers(object, options.get());
    QByteArray head(text);
    g_free(text);
    head += newline == GMIME_NEWLINE_FORMAT_DOS ? "\r\n" : "\n";
    return head;
}

GMimeNewLineFormat NewlineFormat(TZelMimeNewline newline) {
    return newline == TZelMimeNewline::CrLf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX;
}

} // namespace

QByteArray ZelBuildMimeMessage(const TZelMailMessage& message, const QString& attachmentName,
                               const QByteArray& attachmentBytes, const QDateTime& date) {
    TGObject<GMimeMessage> mime(NewMessage(message, date));

    // The body: always present, so that a message with only an attachment still has text.
    TGObject<GMimePart> text(g_mime_part_new_with_type("text", "plain"));
    const QByteArray body = BodyText(message.Body);
    TGObject<GMimeStream> bodyStream(
        g_mime_stream_mem_new_with_buffer(body.constData(), size_t(body.size())));
    TGObject<GMimeDataWrapper> bodyWrapper(
        g_mime_data_wrapper_new_with_stream(bodyStream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(text.get(), bodyWrapper.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset", "utf-8");
    g_mime_part_set_content_encoding(
        text.get(), g_mime_part_get_best_content_encoding(text.get(), GMIME_ENCODING_CONSTRAINT_7BIT));

    if (attachmentName.isEmpty()) {
        g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(text.get()));
    } else {
        TGObject<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));

        TGObject<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
        TGObject<GMimeStream> content(g_mime_stream_mem_new_with_buffer(
            reinterpret_cast<const char*>(attachmentBytes.constData()), size_t(attachmentBytes.size())));
        TGObject<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(part.get(), wrapper.get());
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
        g_mime_part_set_filename(part.get(), HeaderText(attachmentName).constData());
        g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));

        g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(mixed.get()));
    }

    return ToBytes(GMIME_OBJECT(mime.get()), GMIME_NEWLINE_FORMAT_UNIX);
}

QByteArray ZelMimeMessageHead(const TZelMailMessage& message, const QDateTime& date,
                              const TZelMimeHead& entity) {
    TGObject<GMimeMessage> mime(NewMessage(message, date));
    TGObject<GMimePart> part(NewHeadPart(entity));
    g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(part.get()));
    // The message's headers (MIME-Version among them) and its entity's.
    const TGMimeFormat options(GMIME_NEWLINE_FORMAT_UNIX);
    char* text = g_mime_object_get_headers(GMIME_OBJECT(mime.get()), options.get());
    QByteArray head(text);
    g_free(text);
    if (!head.contains("Content-Type:"))
        head += HeadOf(GMIME_OBJECT(part.get()), GMIME_NEWLINE_FORMAT_UNIX);
    else
        head += "\n";
    return head;
}

QByteArray ZelMimeEntityHead(const TZelMimeHead& head, TZelMimeNewline newline) {
    TGObject<GMimePart> part(NewHeadPart(head));
    return HeadOf(GMIME_OBJECT(part.get()), NewlineFormat(newline));
}

QByteArray ZelMimeTextEntity(const QString& text, TZelMimeNewline newline) {
    ZelInitGMime();
    TGObject<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
    const QByteArray body = BodyText(text);
    g_mime_text_part_set_text(part.get(), body.constData());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    g_mime_part_set_content_encoding(
        GMIME_PART(part.get()),
        g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT));
    return ToBytes(GMIME_OBJECT(part.get()), NewlineFormat(newline));
}

QByteArray ZelMimeNewBoundary() {
    ZelInitGMime();
    char* boundary = g_mime_utils_generate_message_id("boundary");
    QByteArray result = QByteArrayLiteral("=_") + QByteArray(boundary).replace('@', '.');
    g_free(boundary);
    return result;
}

TZelMimeBase64Writer::TZelMimeBase64Writer(TOut out, TZelMimeNewline newline)
    : FOut(std::move(out)), FNewline(newline == TZelMimeNewline::CrLf ? "\r\n" : "\n") {}

void TZelMimeBase64Writer::Write(const char* data, qint64 size) {
    // Whole lines of 76 characters (57 bytes) at a time.
    constexpr qint64 lineBytes = 57;
    QByteArray lines;
    while (size > 0) {
        const qint64 take = std::min<qint64>(size, lineBytes - FPending.size());
        FPending.append(data, take);
        data += take;
        size -= take;
        if (FPending.size() == lineBytes) {
            lines += FPending.toBase64() + FNewline;
            FPending.clear();
            if (lines.size() >= (1 << 16)) {
                FOut(lines.constData(), lines.size());
                lines.clear();
            }
        }
    }
    if (!lines.isEmpty())
        FOut(lines.constData(), lines.size());
}

void TZelMimeBase64Writer::Finish() {
    if (FPending.isEmpty())
        return;
    const QByteArray line = FPending.toBase64() + FNewline;
    FPending.clear();
    FOut(line.constData(), line.size());
}
