/*
 * Holds the texts that the service's errors are formatted from, along with the helpers for store
 * names, UTF-16 bytes and Base64. A store name passes one check before it becomes part of a path:
 * the folder function calls the canonical-name function, which throws instead of returning an
 * unfit name. Base64 text is written in lines and read back with breaks and blanks dropped, so
 * encoded output can be passed straight to the decoder. Nothing here keeps state between calls.
 */
#include "ZelCapiInternal.h"

#include "ZelExceptions.h"
#include "ZelShellFolders.h"

// The service's messages, its store names and its text utilities. The certificates, the stores,
// chain checks and store listings have files of their own (ZelCapiInternal.h).

namespace ZelCapiInternal {

ZEL_RESOURCESTRING(SCapiBadStoreName, "The certificate store name \"%s\" is not valid.");
ZEL_RESOURCESTRING(SCapiBadLocation, "Certificate store location %d is not supported.");
ZEL_RESOURCESTRING(SCapiStoreNotOpen, "The certificate store is not open.");
ZEL_RESOURCESTRING(SCapiStoreReadOnly, "The certificate store \"%s\" is open for reading only.");
ZEL_RESOURCESTRING(SCapiBadCertificate, "The file %s does not hold a valid certificate.");
ZEL_RESOURCESTRING(SCapiBadKey, "The file %s does not hold a valid private key.");
ZEL_RESOURCESTRING(SCapiNotEncoded, "The data is not a certificate in DER or PEM encoding.");
ZEL_RESOURCESTRING(SCapiIndexRange, "The index %d is out of range (1 to %d).");
ZEL_RESOURCESTRING(SCapiBadFindType, "Find type %d is not supported.");
ZEL_RESOURCESTRING(SCapiNotInStore, "The certificate %s is not in the store \"%s\".");
ZEL_RESOURCESTRING(SCapiSystemAnchor,
                   "The certificate %s is one of the system's trust anchors and cannot be removed here.");
ZEL_RESOURCESTRING(SCapiBadBase64, "The text is not valid Base64.");
ZEL_RESOURCESTRING(SCapiKeyMismatch, "The private key does not belong to the certificate %s.");
ZEL_RESOURCESTRING(SCapiEncodeFailed, "The certificate %s cannot be encoded.");
ZEL_RESOURCESTRING(SCapiKeyEncodeFailed, "The private key of the certificate %s cannot be encoded.");
ZEL_RESOURCESTRING(SCapiEntrySkipped, "A certificate store entry is left out: %s");
ZEL_RESOURCESTRING(SCapiKeyLocked,
                   "The private key of the Digital ID %s is protected by a passphrase, and there is no way "
                   "to ask for it here.");
ZEL_RESOURCESTRING(SCapiNoKeyHere, "The certificate %s has no private key in the store \"%s\".");
ZEL_RESOURCESTRING(SCapiKeyCheckFailed,
                   "The encrypted private key of the certificate %s did not read back as the key; the "
                   "plain key was kept.");

} // namespace ZelCapiInternal

using namespace ZelCapiInternal;

namespace {

// These spellings become folder names on disk, so changing the letter case of one would point to a
// different folder on a case-sensitive file system.
const char* const StandardStores[] = {"MY", "AddressBook", "TrustedPeople", "Disallowed", "Root", "CA"};

} // namespace

// ---------------------------------------------------------------------------------------------

QString CapiCanonicalStoreName(const QString& storeName) {
    // The standard names are tried first, so "root" and "ROOT" both give "Root" and reach the same
    // folder.
    for (const char* standard : StandardStores)
        if (storeName.compare(QLatin1String(standard), Qt::CaseInsensitive) == 0)
            return QLatin1String(standard);
    // Any other name becomes a folder name as it stands: 1 to 64 UTF-16 units with no leading dot,
    // which also excludes "." and "..".
    bool plain = !storeName.isEmpty() && storeName.size() <= 64 && storeName[0] != u'.';
    for (QChar c : storeName) {
        const char16_t u = c.unicode();
        // Neither "/" nor a blank is accepted, so a name cannot reach into another folder:
        // "Work-2" passes, "a/b" is refused.
        plain = plain && ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          u == '_' || u == '-' || u == '.');
    }
    if (!plain)
        throw EOleSysError(Format(SCapiBadStoreName, {storeName}), ZelCapi::ResultInvalidArg);
    return storeName;
}

QString CapiStoreFolder(const QString& storeName) {
    return SpecialFolder(0x001A) + QStringLiteral("/Halvane/CertStores/") + CapiCanonicalStoreName(storeName);
}

QByteArray CapiBinaryStringFromText(const QString& text) {
    // QString counts UTF-16 units of two bytes each, so "Az" gives 4 bytes; no terminating zero is
    // included.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}
// ---------------------------------------------------------------------------------------------
// Utilities

QString TCapiUtilities::Base64Encode(const QByteArray& binaryString) const {
    const QByteArray encoded = binaryString.toBase64();
    QString result;
    // Two characters per line of 64 is one in 32, plus 2 for a partial last line: 100 encoded
    // characters reserve 105 and use 104.
    result.reserve(encoded.size() + encoded.size() / 32 + 2);
    // A full line stands for 48 input bytes. 49 bytes encode to 68 characters, giving lines of 64
    // and 4; mid() stops at the end of the text.
    for (qsizetype i = 0; i < encoded.size(); i += 64) {
        result += QString::fromLatin1(encoded.mid(i, 64));
        result += QStringLiteral("\r\n");
    }
    return result;
}

QByteArray TCapiUtilities::Base64Decode(const QString& text) const {
    QByteArray compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == ' ' || u == '\t')
            continue;
        // The test is made on the full UTF-16 unit, before the narrowing to char below, so a
        // character beyond ASCII cannot turn into a valid one.
        const bool valid = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '+' || u == '/' || u == '=';
        if (!valid)
            throw EOleSysError(SCapiBadBase64.Text(), ZelCapi::ResultBadData);
        compact.append(char(u));
    }
    // The loop accepts "=" anywhere; misplaced padding such as in "AB=C" is found only by this
    // strict decoding. Empty text decodes without error to no bytes.
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EOleSysError(SCapiBadBase64.Text(), ZelCapi::ResultBadData);
    return decoded.decoded;
}
