/*
 * Turns a mail message and an optional attachment into the bytes of one MIME message, using GMime.
 * ZelBuildMimeMessage fills the headers, builds the text part, then either hangs that part
 * directly on the message or puts it into a multipart with the attachment, and finally writes the
 * whole tree to a memory stream. The helpers before it clean the texts that go in. GMime objects
 * are reference counted: a parent takes its own reference to what is added, so the local
 * references are given back here.
 */
#include "ZelMailMime.h"

#include <gmime/gmime.h>

#include <mutex>

namespace {

// Has to run before other GMime calls. The flag is shared by all callers, so messages built on
// several threads at once still initialise the library a single time, and late arrivals wait until
// that is done.
void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T> class TGObject {
public:
    explicit TGObject(T* object) : FObject(object) {}
    ~TGObject() {
        if (FObject)
            g_object_unref(FObject);
    }
    // A copy would give the same reference back twice, so copying is ruled out.
    TGObject(const TGObject&) = delete;
    TGObject& operator=(const TGObject&) = delete;
    T* get() const { return FObject; }

private:
    T* FObject;
};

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

} // namespace

QByteArray ZelBuildMimeMessage(const TZelMailMessage& message, const QString& attachmentName,
                               const QByteArray& attachmentBytes, const QDateTime& date) {
    InitGMime();
    TGObject<GMimeMessage> mime(g_mime_message_new(TRUE));

    if (!message.Originator.Address.isEmpty())
        AddMailbox(mime.get(), GMIME_ADDRESS_TYPE_FROM, message.Originator);
    for (const TZelMailAddress& recipient : message.Recipients)
        AddMailbox(mime.get(), GMIME_ADDRESS_TYPE_TO, recipient);
    if (!message.Subject.isEmpty())
        g_mime_message_set_subject(mime.get(), HeaderText(message.Subject).constData(), "utf-8");

    // Qt and GLib both count this offset in seconds, so UTC+2 is 7200. The clock fields below are
    // taken in the date's own zone and give the moment only together with this offset.
    GTimeZone* zone = g_time_zone_new_offset(date.offsetFromUtc());
    GDateTime* when = g_date_time_new(zone, date.date().year(), date.date().month(), date.date().day(),
                                      date.time().hour(), date.time().minute(), date.time().second());
    g_time_zone_unref(zone);
    g_mime_message_set_date(mime.get(), when);
    g_date_time_unref(when);

    char* messageId = g_mime_utils_generate_message_id(MessageIdDomain(message).constData());
    g_mime_message_set_message_id(mime.get(), messageId);
    g_free(messageId);

    // The body: always present, so that a message with only an attachment still has text.
    TGObject<GMimePart> text(g_mime_part_new_with_type("text", "plain"));
    const QByteArray body = BodyText(message.Body);
    TGObject<GMimeStream> bodyStream(
        g_mime_stream_mem_new_with_buffer(body.constData(), size_t(body.size())));
    TGObject<GMimeDataWrapper> bodyWrapper(
        g_mime_data_wrapper_new_with_stream(bodyStream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(text.get(), bodyWrapper.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset", "utf-8");
    // GMime scans the content to choose an encoding, so the content must already be set. The 7-bit
    // limit makes a body with UTF-8 bytes above 127 go out as quoted-printable or base64.
    g_mime_part_set_content_encoding(
        text.get(), g_mime_part_get_best_content_encoding(text.get(), GMIME_ENCODING_CONSTRAINT_7BIT));

    // The name alone decides: without one attachmentBytes is ignored, and with one even zero bytes
    // make an attachment.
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
        // Base64 carries arbitrary bytes as short ASCII lines, so a change of line ends on the way
        // cannot alter the attachment.
        g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));

        g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(mixed.get()));
    }

    // Cloning null copies the default options, so the settings below apply to this message and
    // leave the library's defaults alone.
    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
    g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    TGObject<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(mime.get()), options, out.get());
    g_mime_format_options_free(options);

    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The array belongs to the stream, which is released on return, so the bytes are copied into
    // the result.
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}
