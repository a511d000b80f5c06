/*
 * Parses MIME bytes with GMime and answers questions about the entities found. TZelMimeTree runs
 * the parser and mirrors its result as TZelMimeNode objects, built recursively in the node's
 * constructor. Each node keeps a reference on its GMime object, and the accessors read from that
 * object on demand, while kind, media type and children are fixed at construction. Content flows
 * through Decode, which undoes the transfer encoding in pieces; Decoded gathers those pieces and
 * Text converts them to a string. Nodes belong to the tree, so references to them end with it.
 * ZelLooksLikeMimeEntity examines raw bytes and needs no tree.
 */
#include "ZelMailMimeRead.h"

#include "ZelExceptions.h"
#include "ZelMailGObject.h"

#include <vector>

namespace {

ZEL_RESOURCESTRING(SMimePartTooLarge,
                   "A part of the message is larger than %s bytes, the most Sealpost reads.");
ZEL_RESOURCESTRING(SMimeNotParsed, "The message could not be read: it is not a MIME message.");

// Deeper structures than the parser's own bound are not built (the parser stops before).
constexpr int MaxDepth = 1100;

// A null pointer, GMime's answer for an absent header or parameter, becomes an empty string, so
// callers cannot tell absent from empty.
QString FromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

TZelMimeNode::TZelMimeNode(GMimeObject* object, int depth) : FObject(object) {
    g_object_ref(FObject);
    if (GMimeContentType* type = g_mime_object_get_content_type(FObject)) {
        char* mime = g_mime_content_type_get_mime_type(type);
        FMediaType = QByteArray(mime).toLower();
        g_free(mime);
    }
    // A node beyond the bound still exists with its media type, but it has no children and keeps
    // the kind Part. The root has depth 0.
    if (depth > MaxDepth)
        return;
    const auto add = [&](GMimeObject* child, int childDepth) {
        if (!child)
            return;
        // The constructor is private, so std::make_unique could not call it.
        FChildren.push_back(std::unique_ptr<TZelMimeNode>(new TZelMimeNode(child, childDepth)));
        // The raw pointer stays valid when FChildren grows, because only the unique_ptr objects
        // move, not the nodes they own.
        FChildView.append(FChildren.back().get());
    };
    if (GMIME_IS_MESSAGE(FObject)) {
        FKind = TKind::Message;
        add(g_mime_message_get_mime_part(GMIME_MESSAGE(FObject)), depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(FObject)) {
        FKind = TKind::Message;
        // An embedded message takes two levels: this node stands for the message/rfc822 part, its
        // only child for the message inside, and that child's child for the body. Both upper nodes
        // have the kind Message.
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(FObject)))
            add(GMIME_OBJECT(inner), depth + 1);
    } else if (GMIME_IS_MULTIPART(FObject)) {
        FKind = TKind::Multipart;
        GMimeMultipart* multipart = GMIME_MULTIPART(FObject);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            add(g_mime_multipart_get_part(multipart, i), depth + 1);
    }
}

TZelMimeNode::~TZelMimeNode() {
    g_object_unref(FObject);
}

QString TZelMimeNode::Parameter(const char* name) const {
    GMimeContentType* type = g_mime_object_get_content_type(FObject);
    return type ? FromUtf8(g_mime_content_type_get_parameter(type, name)) : QString();
}

QString TZelMimeNode::FileName() const {
    if (GMIME_IS_PART(FObject))
        return FromUtf8(g_mime_part_get_filename(GMIME_PART(FObject)));
    // GMime's file name lookup exists only for GMimePart, so for multiparts and embedded messages
    // the same order is followed by hand: disposition first, then the Content-Type name.
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(FObject))
        if (const char* name = g_mime_content_disposition_get_parameter(disposition, "filename"))
            return FromUtf8(name);
    return Parameter("name");
}

bool TZelMimeNode::IsAttachment() const {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(FObject);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

QString TZelMimeNode::FromAddress() const {
    GMimeMessage* message = GMIME_IS_MESSAGE(FObject) ? GMIME_MESSAGE(FObject)
                            : GMIME_IS_MESSAGE_PART(FObject)
                                ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(FObject))
                                : nullptr;
    if (!message)
        return {};
    InternetAddressList* from = g_mime_message_get_from(message);
    for (int i = 0; from && i < internet_address_list_length(from); ++i) {
        InternetAddress* address = internet_address_list_get_address(from, i);
        // An address group is no mailbox and is passed over; a From header holding only groups
        // gives an empty result.
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    return {};
}

// Accepts both kinds of Message node, so an embedded message's outer node and its child give the
// same subject.
QString TZelMimeNode::Subject() const {
    GMimeMessage* message = GMIME_IS_MESSAGE(FObject) ? GMIME_MESSAGE(FObject)
                            : GMIME_IS_MESSAGE_PART(FObject)
                                ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(FObject))
                                : nullptr;
    return message ? FromUtf8(g_mime_message_get_subject(message)) : QString();
}

// Returns 0 without calling `out` when the node is no leaf part or has no content. The data
// pointer given to `out` is valid only during that call, since the buffer is reused.
quint64 TZelMimeNode::Decode(const std::function<void(const char*, qint64)>& out, quint64 maxBytes) const {
    if (!GMIME_IS_PART(FObject))
        return 0;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(FObject));
    if (!wrapper)
        return 0;
    GMimeStream* raw = g_mime_data_wrapper_get_stream(wrapper);
    if (!raw)
        return 0;
    // The stream belongs to the parsed part and stays where the last read left it; without the
    // reset a second Decode would find nothing.
    g_mime_stream_reset(raw);
    TGObject<GMimeStream> filtered(g_mime_stream_filter_new(raw));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    // Only these encodings change the bytes. Content in 7bit, 8bit or binary passes through the
    // stream with no filter added.
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        TGObject<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
    }
    std::vector<char> buffer(1 << 16);
    quint64 total = 0;
    for (;;) {
        const ssize_t n = g_mime_stream_read(filtered.get(), buffer.data(), buffer.size());
        if (n <= 0)
            break;
        // Checked before the piece is handed on, so `out` never gets more than maxBytes in total,
        // and exactly maxBytes is accepted. Pieces delivered before the exception have already
        // reached the caller, who must discard them.
        total += quint64(n);
        if (total > maxBytes)
            throw EZelUserError(Format(SMimePartTooLarge, {QString::number(maxBytes)}));
        out(buffer.data(), qint64(n));
    }
    return total;
}

QByteArray TZelMimeNode::Decoded(quint64 maxBytes) const {
    QByteArray bytes;
    Decode([&bytes](const char* data, qint64 size) { bytes.append(data, size); }, maxBytes);
    return bytes;
}

QString TZelMimeNode::Text(quint64 maxBytes) const {
    const QByteArray bytes = Decoded(maxBytes);
    const QString charset = Parameter("charset").trimmed();
    if (charset.isEmpty() || charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
        charset.compare(QLatin1String("us-ascii"), Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(bytes);
    // Any other charset through GMime's converter; one it does not know is read as Latin-1.
    const QByteArray name = charset.toLatin1();
    gsize written = 0;
    // g_convert also returns null for bytes that are invalid in a charset it does know; the whole
    // text is then read as Latin-1, not just the bad bytes.
    gchar* utf8 = g_convert(bytes.constData(), gssize(bytes.size()), "UTF-8", name.constData(), nullptr,
                            &written, nullptr);
    if (!utf8)
        return QString::fromLatin1(bytes);
    QString text = QString::fromUtf8(utf8, qsizetype(written));
    g_free(utf8);
    return text;
}

QByteArray TZelMimeNode::Serialized() const {
    // GMime writes an entity back byte for byte as it parsed it.
    TGObject<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(FObject, nullptr, out.get());
    // The array still belongs to the stream, so its bytes are copied into the result before `out`
    // is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

TZelMimeTree::TZelMimeTree(const QByteArray& bytes, bool message) {
    ZelInitGMime();
    TGObject<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    TGObject<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GMimeObject* root = message ? GMIME_OBJECT(g_mime_parser_construct_message(parser.get(), nullptr))
                                : g_mime_parser_construct_part(parser.get(), nullptr);
    if (!root)
        throw EZelUserError(SMimeNotParsed.Text());
    // The node takes its own reference, which lets the parser's reference be dropped right after.
    FRoot.reset(new TZelMimeNode(root, 0));
    g_object_unref(root);
}

TZelMimeTree::~TZelMimeTree() = default;

bool ZelLooksLikeMimeEntity(const QByteArray& bytes) {
    // The header block: lines "Name: value" (or their continuations) up to an empty line.
    bool contentType = false;
    qsizetype at = 0;
    for (int lines = 0; lines < 200 && at < bytes.size(); ++lines) {
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = end + 1;
        // The empty line ends the header block and decides the answer. "Content-Type: text/plain",
        // CRLF, CRLF gives true; the same header without the empty line gives false, as does a
        // block that has not ended within 200 lines.
        if (line.isEmpty())
            return contentType;
        // A continuation needs a header before it, so leading white space on the very first line
        // rules out MIME.
        if (line[0] == ' ' || line[0] == '\t') {
            if (lines == 0)
                return false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        // A header name consists of the visible ASCII characters 33 to 126. "Subject : x" fails on
        // the space before the colon, and binary data usually fails here or for lack of a colon.
        for (qsizetype i = 0; i < colon; ++i)
            if (quint8(line[i]) <= 32 || quint8(line[i]) >= 127)
                return false;
        if (line.left(colon).compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = true;
    }
    return false;
}
