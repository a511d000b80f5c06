/*
 * Takes a message apart by recursion and hands its texts and attachments to a receiver. Top
 * settles whether the input is a detached signature with its file, a CMS layer or MIME. Node walks
 * MIME parts, Cms opens one layer, and each calls the other when it meets the other's kind of
 * content. What covers a part travels down in a TContext, while Facts and the part count are
 * shared by the whole walk. Items are handed over as they are met, so a later part can still fail;
 * a receiver has to hold them back until ReadSmime returns.
 */
#include "SealpostSmimeRead.h"

#include "SealpostContainerFormat.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelMailMimeRead.h"

#include <QFileInfo>

namespace {

ZEL_RESOURCESTRING(SNotSmime, "\"%s\" is neither an S/MIME message nor a signed or encrypted file.");
ZEL_RESOURCESTRING(STooDeep, "The message is nested more than %d levels deep; Sealpost does not open it.");
ZEL_RESOURCESTRING(STooManyParts, "The message has more than %d parts; Sealpost does not open it.");
ZEL_RESOURCESTRING(STooLarge, "\"%s\" is larger than %s MB, the most Sealpost opens as a message.");
ZEL_RESOURCESTRING(SNoSigner, "A signed part of the message names no signer, so it cannot be checked.");
ZEL_RESOURCESTRING(SUnsignedContent, "The signed part of the message holds no content.");

// An attachment that names no file is saved under this name and its type's extension.
const QString UnnamedAttachment = QStringLiteral("attachment");

// Node and Cms each take a copy and change it before going deeper, so a signature or an encryption
// reaches what lies inside it and not the parts beside it.
struct TContext {
    int Depth = 0;
    TSmimeCover Cover;
    QString FromAddress;
};

bool EndsWith(const QString& name, const char* extension) {
    return name.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
}

bool IsCmsMediaType(const QByteArray& type) {
    return type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime";
}

bool IsSignatureMediaType(const QByteArray& type) {
    return type == "application/pkcs7-signature" || type == "application/x-pkcs7-signature";
}

// Base64 text, with or without PEM armour lines, as bytes; empty when it is none.
QByteArray DecodeBase64Text(const QByteArray& bytes) {
    QByteArray text;
    text.reserve(bytes.size());
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("-----BEGIN ") || trimmed.startsWith("-----END "))
            continue;
        text += trimmed;
    }
    // Decoding is strict, since a lenient one would skip foreign characters and make bytes out of
    // ordinary mail. The colon in a line such as "Subject: x" is enough for an empty result, and
    // Top then goes on to try MIME.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// The bytes of a CMS layer given as DER, base64 or PEM; empty when they are none.
QByteArray CmsBytes(const QByteArray& bytes) {
    if (ZelCmsKindOf(bytes.left(64)) != TZelCmsKind::None)
        return bytes;
    const QByteArray decoded = DecodeBase64Text(bytes);
    return ZelCmsKindOf(decoded.left(64)) != TZelCmsKind::None ? decoded : QByteArray();
}

// The name of a layer's content that is no MIME: the layer's own name without its extension
// ("report.pdf.p7m" holds "report.pdf"); "attachment" when that leaves no name of its own.
QString ContentName(const QString& layerName) {
    QString name = ContainerNamePart(layerName);
    // Each extension is tried once, in this order, and each has four characters. "a.p7s.p7m" loses
    // both and gives "a"; "a.p7m.p7s" loses only the last and gives "a.p7m".
    for (const char* extension : {".p7m", ".p7s", ".p7z"})
        if (EndsWith(name, extension))
            name.chop(4);
    if (name.isEmpty() || name.compare(QLatin1String("smime"), Qt::CaseInsensitive) == 0)
        return UnnamedAttachment;
    return name;
}

class TWalker {
public:
    TWalker(const QList<TZelCmsKeyPair>& ourIds, ISmimeContentReceiver& receiver)
        : FOurIds(ourIds), FReceiver(receiver) {}

    TSmimeReadFacts Facts;

    void Top(const QByteArray& bytes, const QString& fileName, const QByteArray* detachedContent) {
        TContext context;
        if (detachedContent) {
            // A signature beside its file: the file's bytes as they are, no MIME.
            const QByteArray signature = CmsBytes(bytes);
            if (signature.isEmpty())
                throw EZelUserError(Format(SNotSmime, {ContainerNamePart(fileName)}));
            // The signature is checked and recorded before the file is handed on, so the
            // attachment carries its index and a mismatch hands nothing over.
            AddSignature(ZelCmsVerifyDetached(*detachedContent, signature, false), context, true);
            Attachment(ContentName(fileName), "application/octet-stream", context,
                       [&](const TZelCmsSink& sink) {
                           sink(detachedContent->constData(), detachedContent->size());
                       });
            return;
        }
        const QByteArray cms = CmsBytes(bytes);
        if (!cms.isEmpty()) {
            Cms(cms, fileName, context);
            return;
        }
        if (!ZelLooksLikeMimeEntity(bytes))
            throw EZelUserError(Format(SNotSmime, {ContainerNamePart(fileName)}));
        const TZelMimeTree tree(bytes, true);
        Facts.FromAddress = tree.Root().FromAddress();
        Facts.Subject = tree.Root().Subject();
        Node(tree.Root(), context);
    }

private:
    // Depth sits in the caller's copy of the context and counts one branch; FParts counts the
    // whole input. Level 24 is still taken, level 25 refused. A pkcs7-mime part counts twice, once
    // in Node and once for its layer in Cms.
    void Enter(TContext& context) {
        if (++context.Depth > MaxSmimeDepth)
            throw EZelUserError(Format(STooDeep, {MaxSmimeDepth}));
        if (++FParts > MaxSmimeParts)
            throw EZelUserError(Format(STooManyParts, {MaxSmimeParts}));
    }

    // Has to run before the content is walked, because the content inherits the index set here. A
    // signature further in replaces that index in its own copy of the context, which is how the
    // innermost one wins.
    void AddSignature(TZelCmsOpened opened, TContext& context, bool detached) {
        // A signed layer without a signer proves nothing and is not taken for a signed one.
        if (opened.SignerCount < 1 || opened.SignerCertificate.isEmpty())
            throw EZelUserError(SNoSigner.Text());
        opened.Payload = QByteArray();
        Facts.Signatures.append({std::move(opened), context.FromAddress, detached});
        context.Cover.Signature = int(Facts.Signatures.size() - 1);
    }

    void Node(const TZelMimeNode& node, TContext context) {
        Enter(context);
        switch (node.Kind()) {
        case TZelMimeNode::TKind::Message:
            // A forwarded message brings its own sender for the signatures inside it; one without
            // a From address keeps that of the message around it.
            if (const QString from = node.FromAddress(); !from.isEmpty())
                context.FromAddress = from;
            for (const TZelMimeNode* child : node.Children())
                Node(*child, context);
            return;
        case TZelMimeNode::TKind::Multipart:
            // A multipart/signed of any other shape is walked as a plain multipart, and its parts
            // get no signature from it.
            if (node.MediaType() == "multipart/signed" && node.Children().size() == 2 &&
                IsSignatureMediaType(node.Children()[1]->MediaType())) {
                const TZelMimeNode& content = *node.Children()[0];
                const QByteArray signature = node.Children()[1]->Decoded(MaxSmimeInputBytes);
                // The signature was made over the part with its headers and transfer encoding, so
                // the serialized part is checked, not its decoded content. The signature part
                // itself is never walked and does not count towards the limits.
                AddSignature(ZelCmsVerifyDetached(content.Serialized(), signature, true), context, true);
                Node(content, context);
                return;
            }
            for (const TZelMimeNode* child : node.Children())
                Node(*child, context);
            return;
        case TZelMimeNode::TKind::Part:
            break;
        }
        const QByteArray type = node.MediaType();
        const QString name = node.FileName();
        // An unnamed layer is called "smime.p7m", which ContentName turns into "attachment" when
        // the content is no MIME.
        if (IsCmsMediaType(type) || (type == "application/octet-stream" && EndsWith(name, ".p7m"))) {
            Cms(node.Decoded(MaxSmimeInputBytes), name.isEmpty() ? QStringLiteral("smime.p7m") : name,
                context);
            return;
        }
        // Only unnamed text not marked as an attachment is message text; a text/csv part named
        // "data.csv" goes out as an attachment.
        if (type.startsWith("text/") && !node.IsAttachment() && name.isEmpty()) {
            FReceiver.Text(node.Text(MaxSmimeInputBytes), context.Cover);
            return;
        }
        Attachment(name.isEmpty() ? UnnamedAttachment : name, type, context,
                   [&](const TZelCmsSink& sink) { node.Decode(sink, MaxSmimeInputBytes); });
    }

    // Opens one layer and tries what came out as another CMS layer, then as MIME, and else takes
    // it for a file's bytes. The name passes on to a layer directly inside, so signed data within
    // an encrypted "report.pdf.p7m" still gives "report.pdf".
    void Cms(const QByteArray& der, const QString& layerName, TContext context) {
        Enter(context);
        QByteArray content;
        if (ZelCmsKindOf(der.left(64)) == TZelCmsKind::Enveloped) {
            content = ZelCmsDecrypt(der, FOurIds);
            context.Cover.Encrypted = true;
            Facts.AnyEncrypted = true;
        } else {
            TZelCmsOpened opened = ZelCmsVerify(der);
            // Moved out first, because AddSignature empties the payload.
            content = std::move(opened.Payload);
            AddSignature(std::move(opened), context, false);
        }
        // An encrypted layer may hold a CMS layer directly (signed data, as containers are made).
        if (ZelCmsKindOf(content.left(64)) != TZelCmsKind::None) {
            Cms(content, layerName, context);
            return;
        }
        if (ZelLooksLikeMimeEntity(content)) {
            const TZelMimeTree tree(content, false);
            // From here on the tree has to hold the data itself, and it must live until Node
            // returns, since its nodes are handed down by reference.
            content = QByteArray();
            Node(tree.Root(), context);
            return;
        }
        // Without this check a signature over nothing would come out as an empty file that counts
        // as signed. Empty content that was only encrypted becomes an empty attachment.
        if (content.isEmpty() && context.Cover.Signature >= 0)
            throw EZelUserError(SUnsignedContent.Text());
        Attachment(ContentName(layerName), "application/octet-stream", context,
                   [&](const TZelCmsSink& sink) { sink(content.constData(), content.size()); });
    }

    void Attachment(const QString& name, const QByteArray& type, const TContext& context,
                    const std::function<void(const TZelCmsSink&)>& write) {
        // Only the name part, and none that is no name (".", "..") or hides what it is.
        const TZelCmsSink sink = FReceiver.Attachment(SafeExtractName(name), type, context.Cover);
        if (sink)
            write(sink);
    }

    const QList<TZelCmsKeyPair>& FOurIds;
    ISmimeContentReceiver& FReceiver;
    int FParts = 0;
};

} // namespace

TSmimeReadFacts ReadSmime(const QByteArray& bytes, const QString& fileName, const QByteArray* detachedContent,
                          const QList<TZelCmsKeyPair>& ourIds, ISmimeContentReceiver& receiver) {
    if (quint64(bytes.size()) > MaxSmimeInputBytes ||
        (detachedContent && quint64(detachedContent->size()) > MaxSmimeInputBytes))
        throw EZelUserError(
            Format(STooLarge, {ContainerNamePart(fileName), QString::number(MaxSmimeInputBytes >> 20)}));
    TWalker walker(ourIds, receiver);
    walker.Top(bytes, fileName, detachedContent);
    return std::move(walker.Facts);
}

bool IsSmimeFileName(const QString& fileName) {
    return EndsWith(fileName, ".p7m") || EndsWith(fileName, ".p7s") || EndsWith(fileName, ".eml");
}
