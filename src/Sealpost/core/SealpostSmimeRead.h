#pragma once

// Taking received S/MIME apart (RFC 8551), without asking anything and without touching the
// stores: the layers decrypted with the key pairs given, each signature checked against its
// content, the texts and attachments handed to a receiver. Judging the signers, asking the
// user and keeping the files is SealpostSmimeOpen's business.
//
// Read are: a MIME message (.eml) whose body, or any part of it, is S/MIME: enveloped-data,
// opaque signed-data (application/pkcs7-mime, also the x- types and .p7m attachments),
// multipart/signed with an application/pkcs7-signature, nested in any order, also inside a
// forwarded message/rfc822; a CMS file alone (.p7m, smime.p7m: DER, base64 or PEM); a detached
// signature with its content (X.p7s beside X). The content of a layer is a MIME entity when it
// begins with MIME headers, else a file's bytes, named after the layer's file (report.pdf.p7m
// holds report.pdf).
//
// Hostile input is refused: at most MaxSmimeInputBytes in all and per decoded part, layers and
// parts nested at most MaxSmimeDepth deep, at most MaxSmimeParts parts; every attachment name
// passes SafeExtractName (its name part only; ".", "..", control and invisible characters
// refused); a layer that is damaged or whose signature does not match fails the whole message.

#include "ZelCapiCms.h"

#include <QByteArray>
#include <QList>
#include <QString>

constexpr quint64 MaxSmimeInputBytes = quint64(256) << 20;
constexpr int MaxSmimeDepth = 24;
constexpr int MaxSmimeParts = 1000;

// What covered a text or an attachment on its way.
struct TSmimeCover {
    bool Encrypted = false;
    int Signature = -1; // the index of the innermost good signature over it in Signatures; -1: none
};

struct TSmimeSignature {
    TZelCmsOpened Opened;  // Payload left empty
    QString FromAddress;   // the From of the message the signature came in; empty: none
    bool Detached = false; // multipart/signed or .p7s
};

class ISmimeContentReceiver {
public:
    virtual ~ISmimeContentReceiver() = default;
    virtual void Text(const QString& text, const TSmimeCover& cover) = 0;
    // An attachment under a name that passed SafeExtractName: where its bytes go.
    virtual TZelCmsSink Attachment(const QString& name, const QByteArray& mediaType,
                                   const TSmimeCover& cover) = 0;
};

struct TSmimeReadFacts {
    bool AnyEncrypted = false;
    QList<TSmimeSignature> Signatures;
    QString FromAddress; // of the outermost message; empty for a CMS file
    QString Subject;
};

// Reads `bytes` (a message, a CMS file, or with `detachedContent` a detached signature over
// it). `fileName` names the input (its name part names content that is no MIME). Raises
// EZelUserError for input that is no S/MIME or is refused as hostile, and the certificate
// service's EOleSysError (ZEL_E_NO_DECRYPT_KEY, ZEL_E_BAD_DATA, ZEL_E_BAD_SIGNATURE,
// ZEL_E_NOT_SIGNED) for a layer that fails.
TSmimeReadFacts ReadSmime(const QByteArray& bytes, const QString& fileName, const QByteArray* detachedContent,
                          const QList<TZelCmsKeyPair>& ourIds, ISmimeContentReceiver& receiver);

// Whether a file name is one the reader takes by its extension: .p7m, .p7s, .eml.
bool IsSmimeFileName(const QString& fileName);
