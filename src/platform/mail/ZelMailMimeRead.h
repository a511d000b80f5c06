#pragma once

// Reading MIME messages and entities from outside: a parsed tree of the entities, with the
// facts a reader of signed and encrypted mail needs. The parser bounds the nesting itself
// (GMime stops at 1024 levels); callers bound the depth they follow and the sizes they accept.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

typedef struct _GMimeObject GMimeObject;

class TZelMimeNode {
public:
    enum class TKind {
        Part,      // a leaf with content
        Multipart, // Children: its parts
        Message,   // message/rfc822, or the top of a parsed message: Children holds its body
    };
    ~TZelMimeNode();
    TZelMimeNode(const TZelMimeNode&) = delete;
    TZelMimeNode& operator=(const TZelMimeNode&) = delete;

    TKind Kind() const { return FKind; }
    // Lower case: "application/pkcs7-mime".
    const QByteArray& MediaType() const { return FMediaType; }
    // A Content-Type parameter, decoded (RFC 2047 and 2231); empty when absent.
    QString Parameter(const char* name) const;
    // The file name of Content-Disposition, else Content-Type's name, decoded; empty when none.
    // Outside text: judge it before it names a file.
    QString FileName() const;
    // Content-Disposition says "attachment".
    bool IsAttachment() const;
    // Message: the address of its first From mailbox, and its subject (empty when none).
    QString FromAddress() const;
    QString Subject() const;
    const QList<const TZelMimeNode*>& Children() const { return FChildView; }

    // Part: its content with the transfer encoding undone, handed on in pieces; returns the
    // number of bytes. Raises EZelUserError once more than `maxBytes` came (the part is larger
    // than the caller accepts).
    quint64 Decode(const std::function<void(const char* data, qint64 size)>& out, quint64 maxBytes) const;
    QByteArray Decoded(quint64 maxBytes) const;
    // Part of type text/*: its text, converted from its charset.
    QString Text(quint64 maxBytes) const;
    // The entity as it stands in the message, headers and body: what a signature over it covers.
    QByteArray Serialized() const;

private:
    friend class TZelMimeTree;
    TZelMimeNode(GMimeObject* object, int depth);
    GMimeObject* FObject; // one reference
    TKind FKind = TKind::Part;
    QByteArray FMediaType;
    std::vector<std::unique_ptr<TZelMimeNode>> FChildren;
    QList<const TZelMimeNode*> FChildView;
};

class TZelMimeTree {
public:
    // Parses a whole message (headers, then its body), or an entity alone (the content of an
    // encrypted or signed layer). Anything parses: text that is no MIME becomes a text/plain
    // part.
    TZelMimeTree(const QByteArray& bytes, bool message);
    ~TZelMimeTree();
    TZelMimeTree(const TZelMimeTree&) = delete;
    TZelMimeTree& operator=(const TZelMimeTree&) = delete;
    const TZelMimeNode& Root() const { return *FRoot; }

private:
    std::unique_ptr<TZelMimeNode> FRoot;
};

// Whether bytes begin with a MIME header block that names a Content-Type: the content of a
// signed or encrypted layer is then a MIME entity, else a file's bytes as they are.
bool ZelLooksLikeMimeEntity(const QByteArray& bytes);
