/*
 * Builds, sends and opens Sealpost containers. A payload is a length-prefixed UTF-16 manifest,
 * followed for the "File" action by a length-prefixed file; writing signs it, encrypts it when
 * there is a recipient, and replaces the output as a whole. The sending functions end in
 * EncryptFileForEmailRecipient, which chooses between an encrypted file, an updated Digital ID and
 * a cached file with an invitation. The opening functions end in InternalOpenSealpostFile, which
 * checks the signer count, version, action, name and lengths, asks the user, and only then writes
 * a file or changes the address book. State is shared through Options(), the certificate stores,
 * the cache folders and a CSV log guarded by a lock file.
 */
#include "SealpostUtils.h"

#include "SealpostCache.h"
#include "SealpostChooseMyCertFrm.h"
#include "SealpostMailText.h"
#include "SealpostOptions.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelApplication.h"
#include "ZelCapiCms.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelLXCsvUtils.h"
#include "ZelLXFlashMsg.h"
#include "ZelLXSafeWinInet.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelMessageDlg.h"
#include "ZelShellFiles.h"

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SPayloadTooShort, "Payload is shorter than its length prefix.");
ZEL_RESOURCESTRING(SPayloadLengthTooLarge, "Payload declares more bytes than it holds.");
ZEL_RESOURCESTRING(SCannotReadFile, "Could not read the file %s: %s");
ZEL_RESOURCESTRING(SCannotWriteFile, "Could not write the file %s: %s");
ZEL_RESOURCESTRING(SFileTooLarge, "The file %s is too large to be placed in a Sealpost file.");
ZEL_RESOURCESTRING(SNoSigningCertificate,
                   "You have no Digital ID with a private key on this computer to sign with.");
ZEL_RESOURCESTRING(SRecipientCertMissing,
                   "Internal Error: The recipient's Digital ID is no longer in its store.");
ZEL_RESOURCESTRING(SEmptyEmailAddress, "Internal Error: E-mail address not given.");
ZEL_RESOURCESTRING(SEmptyFileName, "Internal Error: File name not given.");
ZEL_RESOURCESTRING(SNoMyDigitalID, "Internal Error: My Digital ID not given.");
ZEL_RESOURCESTRING(SMyCertificateMissing, "Internal Error: My Digital ID is no longer in its store.");
ZEL_RESOURCESTRING(SNoValidDigitalID, "No valid DigitalID for: %s");
ZEL_RESOURCESTRING(SSavedToCache, "Saved to cache");
ZEL_RESOURCESTRING(SSent, "Sent");
// The address is appended directly to this text, so the blank at the end is needed.
ZEL_RESOURCESTRING(SSendingEmailTo, "Sending email to: ");
ZEL_RESOURCESTRING(SCustomPromptNotExtracting,
                   "Internal Error: Custom prompts can only be used when extracting the file.");
ZEL_RESOURCESTRING(SZeroBytes, "The file (%s) has a size of zero bytes.");
ZEL_RESOURCESTRING(
    SNoAppropriateDigitalID,
    "You do not have the appropriate Digital ID to open this file installed on your computer.");
ZEL_RESOURCESTRING(SBadDataCause,
                   "This error is usually caused by having a version of Internet Explorer that doesn't "
                   "support 128-bit encryption.");
ZEL_RESOURCESTRING(SBadDataLearnHow,
                   "Would you like to learn how to upgrade Internet Explorer by visiting this link:");
ZEL_RESOURCESTRING(SExpectedOneSignature, "Internal Error: Expected exactly one signature, but found %d");
ZEL_RESOURCESTRING(SNewerVersionRequired, "A newer version of Sealpost (%s) is required to open this file.");
ZEL_RESOURCESTRING(SUnexpectedSpecialAction,
                   "This Sealpost file unexpectedly referred to special action \"%s\", not \"File\".");
ZEL_RESOURCESTRING(SNoFileNameInManifest, "Internal Error: No file name in the Sealpost file.");
ZEL_RESOURCESTRING(SBadFileNameInManifest, "The name of the file in this Sealpost file (%s) cannot be used.");
ZEL_RESOURCESTRING(STypeMismatch,
                   "The type of the file that was encrypted (%s) is different than what appears (%s).\r\n\r\n"
                   "This is a security concern.");
ZEL_RESOURCESTRING(SAskOpenOrSave, "Do you want to open or save the file:\r\n  %s");
ZEL_RESOURCESTRING(SAskExtract, "Do you want to extract the file:\r\n  %s");
ZEL_RESOURCESTRING(SFileSpecifiedButAction, "Internal Error: File specified but action = %s");
ZEL_RESOURCESTRING(SUnexpectedAction, "Internal Error: Unexpected manifest action: %s");
ZEL_RESOURCESTRING(SAcceptInvitation, "Do you want to accept an invitation to use Sealpost?");
ZEL_RESOURCESTRING(SNoInvitedEmail, "Internal Error: The invitation names no invited address.");
ZEL_RESOURCESTRING(SAlreadyHaveUpdate, "You already have the updated Digital ID for: %s");
ZEL_RESOURCESTRING(SAlreadyHaveUpdateInvited, "You already have the updated Digital ID for: %s\r\n\r\nNOTE:  "
                                              "This came in response to an invitation sent to:\r\n  %s");
ZEL_RESOURCESTRING(SInResponseToInvitation, "NOTE:  This is in response to an invitation.");
// The address is appended on a line of its own rather than formatted in, hence the line break and
// blank at the end.
ZEL_RESOURCESTRING(SInResponseToOtherAddress, "CAUTION:  This is in response to an invitation sent to:\r\n ");
ZEL_RESOURCESTRING(SAcceptNewDigitalID, "Do you want to accept a new Digital ID?");
ZEL_RESOURCESTRING(SUpdateContactRecords,
                   "Please update your contact mangement records to indicate the change of email address "
                   "from:\r\n  %s\r\n\r\nto:\r\n  %s");
ZEL_RESOURCESTRING(SAcceptDigitalIDFor, "Do you accept the Digital ID for:\r\n  %s");
// These six titles, in this order, make up the header line of the activity log. AddEmailLog
// compares that line with the first line of an existing log, so changing a title puts a second
// header on top of old logs.
ZEL_RESOURCESTRING(SLogDate, "Date");
ZEL_RESOURCESTRING(SLogTime, "Time");
ZEL_RESOURCESTRING(SLogEmail, "Email");
ZEL_RESOURCESTRING(SLogFile, "File");
ZEL_RESOURCESTRING(SLogComments, "Comments");
ZEL_RESOURCESTRING(SLogThumbprint, "Thumbprint");

// The keys of the manifest's "key=value" lines. ManifestValue ignores their case when reading,
// whereas the action values are compared exactly.
const QString KeyMinVersion = QStringLiteral("MinVersion");
const QString KeyAction = QStringLiteral("Action");
const QString KeyFileName = QStringLiteral("FileName");
const QString KeyInvitedEmail = QStringLiteral("InvitedEmail");
// Goes into each manifest written here. Raising it makes programs with a lower version refuse the
// new containers, so it should rise only when the format needs it.
const QString WrittenMinVersion = QStringLiteral("1.0.0");

// Both parts of a payload start with such a prefix: eight bytes, little-endian whatever the
// machine, counting bytes and not characters.
void AppendLength(QByteArray& out, quint64 length) {
    const quint64 le = qToLittleEndian(length);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// The length prefix at `at`, checked against what follows it.
quint64 LengthAt(const QByteArray& payload, qsizetype at) {
    // This comes first so that eight bytes can be read and the subtraction below can't go
    // negative. The declared length is then compared with what is left, not added to the offset,
    // so a huge value can't wrap around. With a 20-byte payload and a prefix at 0, at most 12 is
    // accepted.
    ZelAssert(at >= 0 && payload.size() - at >= 8, SPayloadTooShort.Text());
    const quint64 length = qFromLittleEndian<quint64>(payload.constData() + at);
    ZelAssert(length <= quint64(payload.size() - at - 8), SPayloadLengthTooLarge.Text());
    return length;
}

QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The error code is a parameter because later calls may change errno; callers read it right after
// the failure.
[[noreturn]] void RaiseFileError(const ZelResString& message, const QString& fileName, int code) {
    throw EOSError(code, Format(message, {fileName, ErrnoText(code)}));
}

// Appends the file part of a payload: its length, its bytes and the pad byte of an odd length.
// The file is read straight into the payload, which grows once.
void AppendPayloadFile(QByteArray& payload, const QString& sourceFile) {
    // The result is laid out as 8 + size + pad bytes. A file of 5 bytes adds 14: the prefix
    // holding 5, the data and one zero byte. The prefix holds the true size, so a reader never
    // takes the pad byte for content.
    QFile file(sourceFile);
    // QFile can fail without errno being set. The fallback keeps the exception from carrying code
    // 0, which would read as success.
    if (!file.open(QIODevice::ReadOnly))
        RaiseFileError(SCannotReadFile, sourceFile, errno ? errno : ENOENT);
    // The size is taken once and fixes the layout. A file that shrinks meanwhile ends in the read
    // error below; bytes added to it later are not picked up.
    const qint64 size = file.size();
    const qsizetype start = payload.size();
    // Messages are handled whole, with 32-bit counts: 2 GiB and more do not fit.
    if (size < 0 || size > qint64(std::numeric_limits<int>::max()) - start - 16)
        throw ERangeError(Format(SFileTooLarge, {sourceFile}));
    // The limit above left room for 16 more bytes, enough for the prefix and the pad byte, so this
    // sum stays within 32 bits.
    payload.resize(start + 8 + size + (size & 1));
    const quint64 le = qToLittleEndian(quint64(size));
    memcpy(payload.data() + start, &le, 8);
    // A read may deliver less than was asked for, so the loop goes on from where the last one
    // stopped. An end of file before "size" bytes counts as an error, since the prefix already
    // promises them.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(payload.data() + start + 8 + done, size - done);
        if (n <= 0)
            RaiseFileError(SCannotReadFile, sourceFile, errno ? errno : EIO);
        done += n;
    }
    // resize() leaves new bytes uninitialised, so the pad byte has to be set explicitly.
    if (size & 1)
        payload[payload.size() - 1] = '\0';
}

// Replaces a file of our own choosing as a whole: a temporary file beside it, synced, renamed.
void WriteWholeFile(const QString& fileName, const QByteArray& bytes) {
    // The order of the conditions matters: commit() runs only after a complete write. If a step
    // fails, QSaveFile drops its temporary file and an existing file of that name keeps its old
    // content.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EOSError(EIO, Format(SCannotWriteFile, {fileName, file.errorString()}));
}

bool IsSelfSigned(X509* certificate) {
    return (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0;
}

// The signer's chain without the signer and without a root: what travels with the signature.
QList<X509*> ChainToSend(const TCapiCertificatePtr& signer, QList<TCapiCertificatePtr>& keepAlive) {
    // The returned handles are borrowed from the certificates in "keepAlive", so the caller must
    // hold that list until the message is written. Index 0 is the signer itself and is skipped. A
    // chain of signer, intermediate and root yields just the intermediate; a root is no use in the
    // message, as a reader must trust it from his own store.
    QList<X509*> extra;
    keepAlive = signer->BuildChain();
    for (qsizetype i = 1; i < keepAlive.size(); ++i)
        if (!IsSelfSigned(keepAlive[i]->Handle()))
            extra.append(keepAlive[i]->Handle());
    return extra;
}

QString CreateOrOverwriteQuestion(const QString& outFileName) {
    return Format(EntryExists(outFileName) ? SAskOverwrite : SAskCreate, {outFileName});
}

// The pointer starts out null and GetCertificate fills it. If it is still null afterwards, this
// throws, so callers can use the result without a check of their own.
TCapiCertificatePtr MyCertificateOf(const TDigitalID* myDigitalID) {
    TCapiCertificatePtr certificate;
    myDigitalID->GetCertificate(QString(), certificate);
    if (!certificate)
        throw EZelInternalError(SMyCertificateMissing.Text());
    return certificate;
}

// Our own Digital IDs that can decrypt: the certificates of "MY" with their private keys.
QList<TCapiCertificatePtr> OwnKeyPairs() {
    // The result is empty, not an error, when nothing qualifies. ChooseSigningCertificate turns
    // that into a message, while OpenContainerMessage passes the empty list on to the reader.
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadOnly);
    QList<TCapiCertificatePtr> result;
    TCapiCertificates& certificates = store.Certificates();
    // The collection counts from 1, so the last index is Count() itself.
    for (int i = 1; i <= certificates.Count(); ++i)
        if (TCapiCertificatePtr certificate = certificates.Item(i); certificate->HasPrivateKey())
            result.append(certificate);
    return result;
}

// Breaks text into lines of at most `maxColumn` characters at blanks; existing line breaks stay.
QString WrapText(const QString& text, int maxColumn) {
    // With maxColumn 10, "hello big world" fills "hello big" (9 characters); adding "world" would
    // make 15, so it starts a new line. A word longer than the limit is not cut and stands alone
    // on an overlong line.
    QStringList out;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        QString current;
        for (const QString& word : line.split(u' ')) {
            if (!current.isEmpty() && current.size() + 1 + word.size() > maxColumn) {
                out << current.trimmed();
                current = word;
            } else {
                current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
            }
        }
        out << current;
    }
    return out.join(QStringLiteral("\r\n"));
}

// The extension of a name: from its last "." on, empty without one.
QString NameExtension(const QString& name) {
    // The path is cut off first so that a dot in a folder name doesn't count. "a.b.pdf" gives
    // ".pdf", and ".profile" gives the whole name.
    const QString part = ContainerNamePart(name);
    const qsizetype dot = part.lastIndexOf(u'.');
    return dot >= 0 ? part.mid(dot) : QString();
}

// Zero stands for "no requirement": a missing or unreadable version never exceeds the program's
// own, so the version check in InternalOpenSealpostFile lets such a manifest through.
TFullVer ReadFullVerOrZero(const QString& text) {
    try {
        return text.trimmed().isEmpty() ? 0 : StrToFullVer(text.trimmed());
    } catch (const Exception&) {
        return 0;
    }
}

// Here zero works the other way round: if the program's own version can't be read, a container
// that asks for any version above zero is refused.
TFullVer ProgramFullVer() {
    try {
        return GetFullVer(GetExeFileName());
    } catch (const Exception&) {
        return 0;
    }
}

// Opens the two layers, turning the certificate service's failures into the program's.
TZelCmsOpened OpenContainerMessage(QByteArray&& container) {
    // "pairs" holds handles taken from these certificates, so "keys" must stay alive until the
    // message has been read.
    QList<TCapiCertificatePtr> keys = OwnKeyPairs();
    QList<TZelCmsKeyPair> pairs;
    for (const TCapiCertificatePtr& key : std::as_const(keys))
        pairs.append({key->Handle(), key->PrivateKey()});
    try {
        return ZelCmsReadMessage(std::move(container), pairs);
    } catch (const EOleSysError& error) {
        // Three outcomes: no fitting key becomes a plain message for the user, errors other than
        // bad data pass on unchanged, and bad data leads to the question below.
        if (error.ErrorCode() == ZEL_E_NO_DECRYPT_KEY)
            throw EZelUserError(SNoAppropriateDigitalID.Text());
        if (error.ErrorCode() != ZEL_E_BAD_DATA)
            throw;
        const QString url = GetSealpostWebLinks().HighEncryptionHelpUrl;
        const QString message = error.Message() + QStringLiteral("\r\n\r\n") + SBadDataCause.Text() +
                                QStringLiteral("\r\n\r\n") + SBadDataLearnHow.Text() +
                                QStringLiteral("\r\n  ") + url;
        // Whatever the answer, the function ends in Abort(), since there is no opened message to
        // return. "Yes" merely opens the page first.
        if (ZelMessageDlg(message, mtError, mbYesNoCancel) == mrYes)
            SafeOpenURL(url);
        Abort();
    }
}

TSealpostSigner SignerOf(const TZelCmsOpened& opened) {
    TSealpostSigner signer;
    // The same encoded certificate is decoded twice on purpose. The extra intermediates are set on
    // the second object alone, so "Certificate" is judged without help from the message, while
    // "Chain" may use what the message carried.
    signer.Certificate = TCapiCertificate::FromEncoded(opened.SignerCertificate);
    // The chain as the message lets it be built: its other certificates may be intermediates.
    TCapiCertificatePtr withExtras = TCapiCertificate::FromEncoded(opened.SignerCertificate);
    QList<TCapiCertificatePtr> extras;
    // The signer is left out of the extras so that it isn't offered as its own intermediate.
    for (const QByteArray& der : opened.Certificates)
        if (der != opened.SignerCertificate)
            extras.append(TCapiCertificate::FromEncoded(der));
    withExtras->SetExtraIntermediates(extras);
    signer.Chain = withExtras->BuildChain();
    return signer;
}

// Where the enclosed file lies in a payload.
void PayloadFileRange(const QByteArray& payload, qsizetype& at, qsizetype& length) {
    // LengthAt checks each prefix against the bytes that follow, so the returned range lies inside
    // the payload. With a manifest of 94 bytes, the file's prefix is at 102 and its data at 110.
    // The pad byte of an odd length is not part of "length".
    const qsizetype fileAt = 8 + qsizetype(LengthAt(payload, 0));
    length = qsizetype(LengthAt(payload, fileAt));
    at = fileAt + 8;
}

// Serialises the read-modify-write of activity logs between program instances.
class TLogLock {
public:
    // The lock is taken on a separate file because WriteWholeFile replaces the log by renaming: a
    // lock on the log itself would stay with the old file. One lock file serves the logs of all
    // addresses, and it is never deleted, since two instances could then lock two different files
    // of the same name. Don't nest two of these in one thread: the second opens the file anew and
    // would wait for the first for ever.
    TLogLock() {
        const QByteArray name =
            QFile::encodeName(Options()->GetCacheFolder(QString()) + QStringLiteral(".logfile.lock"));
        FFd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FFd < 0)
            RaiseLastOSError();
        // flock() waits until the lock is free. A signal can interrupt the wait, in which case it
        // is simply started again.
        while (::flock(FFd, LOCK_EX) != 0)
            if (errno != EINTR)
                RaiseLastOSError();
    }
    // Closing the descriptor releases the lock; the system does the same if the program dies, so
    // no stale lock remains.
    ~TLogLock() { ::close(FFd); }
    TLogLock(const TLogLock&) = delete;
    TLogLock& operator=(const TLogLock&) = delete;

private:
    int FFd = -1;
};

} // namespace

ZEL_RESOURCESTRING(SAskOverwrite, "Do you want to overwrite the file:\r\n  %s");
ZEL_RESOURCESTRING(SAskCreate, "Do you want to create the file:\r\n  %s");
ZEL_RESOURCESTRING(SPrivacyWarning,
                   "PRIVACY WARNING:  This file was not encrypted.  Others with Sealpost can easily open the "
                   "file and view it's contents.\r\n\r\nWould you like to continue?");
// Appended to the full name, so "report.pdf" becomes "report.pdf.sealpost" and the enclosed type
// stays visible. InternalOpenSealpostFile relies on that when it compares the types.
const QString SealpostExtension = QStringLiteral(".sealpost");
// The action decides the meaning of a container and is compared with exact case. "File" is the
// only action that carries a file; the other two must not name one.
const QString ActionFile = QStringLiteral("File");
const QString ActionInvite = QStringLiteral("Invite");
const QString ActionUpdateCert = QStringLiteral("UpdateCert");
const QString InvitationFileName = QStringLiteral("invitation_to.sealpost");
const QString UpdateCertFileName = QStringLiteral("new_digital_id.sealpost");

// Windows delimiters count on every platform, because a manifest may come from another system.
// "C:\docs\a.pdf" gives "a.pdf", and "docs/" gives an empty name. Without a delimiter "at" stays
// -1 and the whole name is returned.
QString ContainerNamePart(const QString& fileName) {
    qsizetype at = -1;
    for (QChar delimiter : {u'/', u'\\', u':'})
        at = std::max(at, fileName.lastIndexOf(delimiter));
    return fileName.mid(at + 1);
}

// Empty values are left out, so a reader can't tell "empty" from "absent". For action "File" and
// name "a.txt" the lines have 18, 13 and 16 characters with their breaks, 47 in all: the prefix
// says 94 and the result is 102 bytes long. Only the last part of the file name goes in, so the
// sender's folders are not disclosed.
QByteArray BuildManifestBinaryString(const QString& action, const QString& fileName,
                                     const QString& invitedEmail) {
    QString text;
    auto add = [&text](const QString& key, const QString& value) {
        if (!value.isEmpty())
            text += key + u'=' + value + QStringLiteral("\r\n");
    };
    add(KeyMinVersion, WrittenMinVersion);
    add(KeyAction, action);
    add(KeyFileName, ContainerNamePart(fileName));
    add(KeyInvitedEmail, invitedEmail);
    QByteArray out;
    out.reserve(8 + 2 * text.size());
    AppendLength(out, quint64(text.size()) * 2);
    for (QChar c : std::as_const(text)) {
        const quint16 le = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char*>(&le), 2);
    }
    return out;
}

// The source file counts for action "File" alone; for other actions it is ignored, in the manifest
// as well as in the payload.
QByteArray BuildContainerPayload(const QString& action, const QString& sourceFile,
                                 const QString& invitedEmail) {
    const bool withFile = action == ActionFile;
    QByteArray payload = BuildManifestBinaryString(action, withFile ? sourceFile : QString(), invitedEmail);
    if (withFile)
        AppendPayloadFile(payload, sourceFile);
    return payload;
}

// The first line with the key wins, and later duplicates are ignored. A line is split at its first
// "=", so "FileName=a=b.txt" gives "a=b.txt". Lines without "=" are skipped, and a key that isn't
// found gives an empty string.
QString ManifestValue(const QString& manifestText, const QString& key) {
    const QStringList lines = QString(manifestText)
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(u'\r', u'\n')
                                  .split(u'\n');
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

// The prefix counts bytes, so it is halved to get UTF-16 units; an odd last byte is dropped.
QString ReadManifestText(const QByteArray& payload) {
    const quint64 length = LengthAt(payload, 0);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(payload.constData() + 8),
                              qsizetype(length / 2));
}

TSealpostManifest ReadManifest(const QByteArray& payload) {
    const QString text = ReadManifestText(payload);
    return {ManifestValue(text, KeyMinVersion), ManifestValue(text, KeyAction),
            ManifestValue(text, KeyFileName), ManifestValue(text, KeyInvitedEmail)};
}

// Returns a copy of the file's bytes. InternalOpenSealpostFile uses PayloadFileRange directly
// instead and so avoids holding a large file twice.
QByteArray ReadPayloadFile(const QByteArray& payload) {
    qsizetype at = 0, length = 0;
    PayloadFileRange(payload, at, length);
    return payload.mid(at, length);
}

// The number goes before the name's own extension so that the type stays readable. If
// "report.pdf.sealpost" exists, the next candidates are "report (2).pdf.sealpost", then "(3)" and
// so on. The function only picks a name, returned in "fileName", and creates nothing. "Folder"
// keeps its final slash, or is empty for a bare name.
void MakeUniqueFileName(QString& fileName, const QString& extension) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const QString folder = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString root = dot >= 0 ? name.left(dot) : name;
    const QString ownExtension = dot >= 0 ? name.mid(dot) : QString();
    QString candidate = fileName + extension;
    for (int n = 2; EntryExists(candidate); ++n)
        candidate =
            folder + root + QStringLiteral(" (") + QString::number(n) + u')' + ownExtension + extension;
    fileName = candidate;
}

// The extension is split off first so that MakeUniqueFileName puts the number before it:
// "/t/a.txt" becomes "/t/a (2).txt". A dot counts only after the last slash, so "/x.d/readme" has
// no extension. "destFileName" changes only once the rename has succeeded.
void RenameFileMakeUnique(const QString& sourceFileName, QString& destFileName) {
    const qsizetype slash = destFileName.lastIndexOf(u'/');
    const qsizetype dot = destFileName.lastIndexOf(u'.');
    QString base = dot > slash ? destFileName.left(dot) : destFileName;
    const QString extension = dot > slash ? destFileName.mid(dot) : QString();
    MakeUniqueFileName(base, extension);
    ForceRenameFile(sourceFileName, base);
    destFileName = base;
}

// ---------------------------------------------------------------------------------------------
// Writing containers

TCapiCertificatePtr ChooseSigningCertificate() {
    // The Digital ID named in the options wins, even if it isn't valid now; next comes the first
    // valid one. With none valid, the first one with a private key is used all the same, and an
    // empty list is an error.
    const QList<TCapiCertificatePtr> own = OwnKeyPairs();
    const QString mine = Options()->GetMyCertificateThumbprint();
    for (const TCapiCertificatePtr& certificate : own)
        if (!mine.isEmpty() && certificate->Thumbprint().compare(mine, Qt::CaseInsensitive) == 0)
            return certificate;
    for (const TCapiCertificatePtr& certificate : own)
        if (CertIsValid(certificate))
            return certificate;
    if (own.isEmpty())
        throw EZelUserError(SNoSigningCertificate.Text());
    return own.first();
}

// "Manifest" is the finished first part of the payload and has to match the arguments: with an
// empty fileName no file part follows it. A null recipient gives a message that is signed but not
// encrypted, and a null signer means ChooseSigningCertificate. The output is written last, so an
// earlier failure leaves an existing file alone.
void SignAndEncryptFile(const QString& fileName, const QString& outFileName, const QByteArray& manifest,
                        const TDigitalID* recipientDigitalID, const TCapiCertificatePtr& signerCertificate) {
    QByteArray payload = manifest;
    if (!fileName.isEmpty())
        AppendPayloadFile(payload, fileName);

    const TCapiCertificatePtr signer = signerCertificate ? signerCertificate : ChooseSigningCertificate();
    if (!signer->HasPrivateKey())
        throw EZelUserError(SNoSigningCertificate.Text());
    // "chain" and "recipientCertificate" own the certificates behind the raw handles, so both must
    // live until ZelCmsWriteMessage has returned.
    QList<TCapiCertificatePtr> chain;
    const QList<X509*> extra = ChainToSend(signer, chain);

    QList<X509*> recipients;
    TCapiCertificatePtr recipientCertificate;
    if (recipientDigitalID) {
        recipientDigitalID->GetCertificate(QString(), recipientCertificate);
        if (!recipientCertificate)
            throw EZelInternalError(SRecipientCertMissing.Text());
        recipients.append(recipientCertificate->Handle());
        // The sender can open what he sent. (Every recipient gets the full key strength,
        // whatever the length of his public key.)
        if (signerCertificate)
            recipients.append(signerCertificate->Handle());
    }
    const QByteArray message =
        ZelCmsWriteMessage(std::move(payload), {signer->Handle(), signer->PrivateKey()}, recipients, extra);
    WriteWholeFile(outFileName, message);
}

// On return "outFileName" is the container to send, which in the last case is the invitation and
// not the user's file. "Folder" must end with a separator, since names are simply appended to it.
// "InvitedEmail" is used only for an updated Digital ID; an invitation always names the
// recipient's own address.
void EncryptFileForEmailRecipient(const QString& fileName, const QString& emailAddress,
                                  const TDigitalID* myDigitalID, const TDigitalID* recipientDigitalID,
                                  const QString& folder, QString& outFileName, const QString& invitedEmail) {
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    ZelAssert(myDigitalID != nullptr, SNoMyDigitalID.Text());
    const TCapiCertificatePtr myCertificate = MyCertificateOf(myDigitalID);
    if (fileName.isEmpty()) {
        outFileName = folder + UpdateCertFileName;
        SignAndEncryptFile(QString(), outFileName,
                           BuildManifestBinaryString(ActionUpdateCert, QString(), invitedEmail), nullptr,
                           myCertificate);
    } else if (recipientDigitalID) {
        outFileName = folder + ContainerNamePart(fileName) + SealpostExtension;
        SignAndEncryptFile(fileName, outFileName, BuildManifestBinaryString(ActionFile, fileName, QString()),
                           recipientDigitalID, myCertificate);
    } else {
        // No Digital ID for the address yet: the file waits in its cache, readable only by the
        // sender, and an invitation goes out.
        QString cacheName = Options()->GetCacheFolder(emailAddress) + ContainerNamePart(fileName);
        // Several files of the same name can wait for one address, so the name is made unique
        // here. The two branches above use fixed names, and WriteWholeFile replaces what is there.
        MakeUniqueFileName(cacheName, SealpostExtension);
        // The recipient is the sender's own Digital ID, so that he can open the cached file again
        // once the real recipient's Digital ID has arrived.
        SignAndEncryptFile(fileName, cacheName, BuildManifestBinaryString(ActionFile, fileName, QString()),
                           myDigitalID, myCertificate);
        AddEmailLog(emailAddress, cacheName, SSavedToCache.Text(), nullptr);
        outFileName = folder + InvitationFileName;
        SignAndEncryptFile(QString(), outFileName,
                           BuildManifestBinaryString(ActionInvite, QString(), emailAddress), nullptr,
                           myCertificate);
    }
}

namespace {

// Deletes a garbage-collected temporary folder when the road that made it ends.
struct TTempFolderScope {
    QString Folder = CreateGarbageCollectedTempPath();
    TTempFolderScope() = default;
    TTempFolderScope(const TTempFolderScope&) = delete;
    TTempFolderScope& operator=(const TTempFolderScope&) = delete;
    // An exception leaving a destructor would end the program, so a failed deletion is swallowed
    // here.
    ~TTempFolderScope() {
        try {
            DeleteGarbageCollectedFolder(Folder);
        } catch (...) {
            // Left for the clean-up at program end.
        }
    }
};

} // namespace

// An empty fileName sends an updated Digital ID. Without a Digital ID for the address, the file is
// cached and an invitation is mailed; the log then gets two rows, "Saved to cache" for the file
// and "Sent" for the invitation, the latter without a thumbprint.
void EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body) {
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    // This has to come before the thumbprint is read from the options below, because it makes sure
    // that a Digital ID of our own is set.
    Options()->EnsureMyDigitalID();
    // Declared before the mail is composed and sent, so the folder with the attachment outlives
    // both and goes on every way out, exceptions included.
    const TTempFolderScope temp;
    const std::unique_ptr<TDigitalID> recipient =
        GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ZelAssert(mine != nullptr, SNoMyDigitalID.Text());
    QString outFileName;
    EncryptFileForEmailRecipient(fileName, emailAddress, mine.get(), recipient.get(), temp.Folder,
                                 outFileName, invitedEmail);
    const TSealpostMail mail =
        ComposeSealpostMail(subject, body, outFileName, mine->EmailAddress, emailAddress,
                            recipient ? std::optional<TDateTime>(recipient->ValidTo) : std::nullopt);
    {
        // The inner block ends the notice as soon as sending returns or throws, before the unsent
        // files are shown.
        const auto notice = FlashMessage(SSendingEmailTo.Text() + emailAddress);
        SendSealpostMail(mail, sendImmediately);
    }
    AddEmailLog(emailAddress, outFileName, SSent.Text(), recipient.get());
    // Without a Digital ID for the recipient the cached files can't be encrypted for him yet, so
    // they are not offered.
    if (showUnsentFiles && recipient && NumberOfCachedFiles(emailAddress) > 0)
        ShowUnsentFilesFor(emailAddress, sendImmediately);
}

QString MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail) {
    Options()->EnsureMyDigitalID();
    const TTempFolderScope temp;
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ZelAssert(mine != nullptr, SNoMyDigitalID.Text());
    QString outFileName;
    // The empty file name selects the updated Digital ID in EncryptFileForEmailRecipient, which
    // makes the null recipient correct. The container must be read back before "temp" goes out of
    // scope and deletes it.
    EncryptFileForEmailRecipient(QString(), emailAddress, mine.get(), nullptr, temp.Folder, outFileName,
                                 invitedEmail);
    QByteArray bytes;
    FileToByteArray(outFileName, bytes);
    return Base64Encode(bytes);
}

QStringList SplitRecipientText(const QString& text) {
    const QChar separator = text.contains(u';') && !text.startsWith(u';') ? u';' : u',';
    auto blank = [](QChar c) {
        return c.unicode() <= 0x20;
    };
    QStringList addresses;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && blank(text[i]))
        ++i;
    if (i >= n)
        return addresses;
    for (;;) {
        while (i < n && blank(text[i]))
            ++i;
        const qsizetype start = i;
        // A quoted part at the start of an address is taken whole, so blanks and separators inside
        // it don't split. Without a closing quote the rest of the text belongs to this address.
        if (i < n && text[i] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            i = close < 0 ? n : close + 1;
        }
        while (i < n && text[i] != separator && !blank(text[i]))
            ++i;
        addresses << text.mid(start, i - start);
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        if (text[i] == separator)
            ++i; // an address follows, empty when nothing does
    }
    return addresses;
}

// Recipients are handled one after another, and an exception stops the loop: earlier addresses
// have then been sent to and later ones have not. An empty address from SplitRecipientText fails
// in the assertion of the sending function.
void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent) {
    for (const QString& address : SplitRecipientText(recipientText)) {
        // Looked up before sending, so the callback learns whether this address got the file
        // itself or an invitation.
        const bool hadDigitalID =
            !address.isEmpty() && GetPreferredDigitalIDByEmailAddress(address, StoreAddressBook) != nullptr;
        EncryptFileAndSendToEmailRecipient(fileName, address, sendImmediately, showUnsentFiles, QString(),
                                           QString(), QString());
        if (sent)
            sent(address, hadDigitalID);
    }
}

void Internal_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress,
                                               bool prompt) {
    ZelAssert(!fileName.isEmpty(), SEmptyFileName.Text());
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    Options()->EnsureMyDigitalID();
    // Looked up before the question and the deletion, so a missing Digital ID neither bothers the
    // user nor costs him an existing file.
    const std::unique_ptr<TDigitalID> recipient =
        GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    if (!recipient)
        throw EZelInternalError(Format(SNoValidDigitalID, {emailAddress}));
    const QString outFileName = fileName + SealpostExtension;
    if (prompt && !ZelConfirm(CreateOrOverwriteQuestion(outFileName)))
        return;
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ForceDeleteFileIfExists(outFileName);
    // For "/d/a.pdf" the called function forms "/d/a.pdf.sealpost", the same name as outFileName,
    // so its result isn't needed. The recipient is not null at this point, which rules out the
    // cache and the invitation.
    QString discarded;
    EncryptFileForEmailRecipient(fileName, emailAddress, mine.get(), recipient.get(),
                                 MakePath(QFileInfo(fileName).absolutePath()), discarded, QString());
}

void PromptTo_Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress) {
    Internal_Create_EncryptedFileForRecipient(fileName, emailAddress, true);
}

void Create_EncryptedFileForRecipient(const QString& fileName, const QString& emailAddress) {
    Internal_Create_EncryptedFileForRecipient(fileName, emailAddress, false);
}

void PromptTo_Create_SignedFile(const QString& fileName) {
    ZelAssert(!fileName.isEmpty(), SEmptyFileName.Text());
    const QString outFileName = fileName + SealpostExtension;
    if (!ZelConfirm(CreateOrOverwriteQuestion(outFileName)))
        return;
    ForceDeleteFileIfExists(outFileName);
    // The two nulls mean no recipient and the default signer. The result is signed but readable by
    // anyone, which is why opening it through OpenSealpostFile brings up the privacy warning.
    SignAndEncryptFile(fileName, outFileName, BuildManifestBinaryString(ActionFile, fileName, QString()),
                       nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Opening containers

QString SafeExtractName(const QString& manifestFileName) {
    // Cutting the path and refusing "." and ".." keeps the target inside the chosen folder:
    // "..\..\x.txt" becomes "x.txt", while "docs/" leaves nothing and is refused. Control
    // characters are refused too, as they could disguise the name when shown.
    const QString name = ContainerNamePart(manifestFileName);
    bool usable = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            usable = false;
    if (!usable)
        throw EZelGeneralError(Format(SBadFileNameInManifest, {manifestFileName}));
    return name;
}

void WriteNewFileExclusive(const QString& fileName, const char* data, qint64 size) {
    // A file or a planted symbolic link of that name goes (the link itself, not its target);
    // the new file is then created exclusively, so nothing is ever written through a link.
    ForceDeleteFileIfExists(fileName);
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        RaiseFileError(SCannotWriteFile, fileName, errno);
    // A nonzero result is the error code. The incomplete file is removed so that nobody takes it
    // for the whole one.
    if (const int code = WriteAllToDescriptor(fd, data, size)) {
        ::close(fd);
        ::unlink(native.constData());
        RaiseFileError(SCannotWriteFile, fileName, code);
    }
    // Some file systems report a failed write only on closing, so this result counts too. The code
    // is saved first because unlink() may overwrite errno.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(native.constData());
        RaiseFileError(SCannotWriteFile, fileName, code);
    }
}

namespace {

// An invitation: the inviter enters the address book, and the user chooses (or obtains) his
// own Digital ID to answer with.
void AcceptInvitation(const TSealpostSigner& signer, const QString& signerEmail,
                      const QString& invitedEmail) {
    // This returns only if the user accepts, so the address book stays unchanged after a refusal.
    // The last argument makes it ask even about a signer marked as always trusted.
    ShowSignerWarning(SAcceptInvitation.Text(), &signer, QString(), true);
    AddCertificateToStore(StoreAddressBook, signer.Certificate);
    ZelAssert(!invitedEmail.isEmpty(), SNoInvitedEmail.Text());
    PromptToChooseMyCertificate(invitedEmail, signerEmail);
}

// An updated Digital ID (perhaps answering an invitation): it enters the address book unless
// it is there already; what was cached for the invited address moves to the signer's, and
// the files waiting for the signer are offered.
void AcceptUpdatedDigitalID(const TSealpostSigner& signer, const QString& signerEmail,
                            const QString& invitedEmail) {
    const bool otherAddress =
        !invitedEmail.isEmpty() && invitedEmail.compare(signerEmail, Qt::CaseInsensitive) != 0;
    TCapiCertificatePtr known;
    // A certificate already in the address book is only reported, without a question. The steps
    // further down still run, so opening the same update again can move and offer waiting files.
    FindCertificate(StoreAddressBook, signer.Certificate->Thumbprint(), known);
    if (known) {
        const QString name = CertSubjectEmailName(signer.Certificate, false);
        ZelShowMessage(otherAddress ? Format(SAlreadyHaveUpdateInvited, {name, invitedEmail})
                                    : Format(SAlreadyHaveUpdate, {name}));
    } else {
        QString note;
        if (otherAddress)
            note = SInResponseToOtherAddress.Text() + invitedEmail;
        else if (!invitedEmail.isEmpty())
            note = SInResponseToInvitation.Text();
        ShowSignerWarning(SAcceptNewDigitalID.Text(), &signer, note, true);
        AddCertificateToStore(StoreAddressBook, signer.Certificate);
    }
    if (otherAddress) {
        ZelShowMessage(Format(SUpdateContactRecords, {invitedEmail, signerEmail}));
        // This must come before the count below, so that files cached under the invited address
        // are included in what is offered for the signer's.
        TransferCacheFiles(invitedEmail, signerEmail);
    }
    if (NumberOfCachedFiles(signerEmail) > 0)
        ShowUnsentFilesFor(signerEmail, false);
}

} // namespace

// The checks run from cheap to binding, and nothing is written or stored before the user has
// accepted. With "extracting" the path is handed back to the caller; without it, the open-or-save
// dialog follows. "ExtractedFileName" is cleared at once and set only after a complete write, so a
// caller never sees a stale name. "Info" may be null.
void InternalOpenSealpostFile(const QString& fileName, bool extracting, QString& extractedFileName,
                              bool expectEncryption, const QString& fileSignaturePrompt, bool alwaysShow,
                              const QString& destFolder, TSealpostOpenInfo* info) {
    extractedFileName.clear();
    if (!fileSignaturePrompt.isEmpty() && !extracting)
        throw EZelInternalError(SCustomPromptNotExtracting.Text());
    const QString containerName = ContainerNamePart(fileName);
    if (SizeOfFile(fileName) == 0)
        throw EZelGeneralError(Format(SZeroBytes, {containerName}));

    QByteArray container;
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            RaiseFileError(SCannotReadFile, fileName, errno ? errno : ENOENT);
        const qint64 size = file.size();
        if (size > qint64(std::numeric_limits<int>::max()))
            throw ERangeError(Format(SFileTooLarge, {fileName}));
        container.resize(qsizetype(size));
        if (file.read(container.data(), size) != size)
            RaiseFileError(SCannotReadFile, fileName, errno ? errno : EIO);
    }
    TZelCmsOpened opened = OpenContainerMessage(std::move(container));
    const bool encrypted = opened.Encrypted;
    // The rest of the function rests on one signer's identity, so a container with none or with
    // several is refused before a certificate is used.
    if (opened.SignerCount != 1)
        throw EZelInternalError(Format(SExpectedOneSignature, {opened.SignerCount}));
    const TSealpostSigner signer = SignerOf(opened);
    const QString signerEmail = signer.Certificate->GetInfo(ZelCapi::InfoSubjectEmailName);

    const TSealpostManifest manifest = ReadManifest(opened.Payload);
    // Filled in before the version and action checks, so a caller still gets these details when
    // one of them, or the user, stops the opening.
    if (info) {
        info->Encrypted = encrypted;
        info->SignerEmail = signerEmail;
        info->SignerThumbprint = signer.Certificate->Thumbprint();
        info->Manifest = manifest;
    }
    if (ReadFullVerOrZero(manifest.MinVersion) > ProgramFullVer())
        throw EZelGeneralError(Format(SNewerVersionRequired, {manifest.MinVersion}));
    // Callers who extract want a file. Stopping here keeps an invitation or an updated Digital ID
    // from changing the address book on that path.
    if (extracting && manifest.Action != ActionFile)
        throw EZelGeneralError(Format(SUnexpectedSpecialAction, {manifest.Action}));

    if (manifest.Action == ActionFile) {
        ZelAssert(!manifest.FileName.isEmpty(), SNoFileNameInManifest.Text());
        const QString name = SafeExtractName(manifest.FileName);
        // The enclosed file's type must be the one the container's own name shows.
        const QString apparent = ExtractFileRoot(QString(fileName).replace(u' ', u'.'));
        // Only the extensions are compared, ignoring case; the rest of the two names may differ,
        // for instance after the container was renamed.
        if (NameExtension(apparent).compare(NameExtension(name), Qt::CaseInsensitive) != 0)
            throw EZelGeneralError(Format(STypeMismatch, {NameExtension(name), containerName}));
        // The payload must hold the whole file before anything is asked or written.
        qsizetype at = 0, length = 0;
        // A wrong length raises an exception here. The range found is reused for writing, so the
        // file's bytes are not copied out of the payload.
        PayloadFileRange(opened.Payload, at, length);

        QString question;
        if (!extracting)
            question = Format(SAskOpenOrSave, {manifest.FileName});
        else if (!fileSignaturePrompt.isEmpty())
            question = fileSignaturePrompt;
        else
            question = Format(SAskExtract, {manifest.FileName});
        ShowSignerWarning(question, &signer, QString(), alwaysShow);
        // Reached only after the signer was accepted. Any answer but "Yes" aborts, and at this
        // point nothing has been written yet.
        if (expectEncryption && !encrypted &&
            ZelMessageDlg(WrapText(SPrivacyWarning.Text(), 70), mtWarning, mbYesNoCancel) != mrYes)
            Abort();

        // A temporary folder is not deleted here, because the opened document or the caller still
        // needs the file after this function returns.
        const QString folder = destFolder.isEmpty() ? CreateGarbageCollectedTempPath() : MakePath(destFolder);
        const QString target = folder + name;
        WriteNewFileExclusive(target, opened.Payload.constData() + at, length);
        extractedFileName = target;
        // Frees what may be a large payload before a dialog that can stay open for a long time.
        // "at" and "length" are meaningless from here on.
        opened.Payload = QByteArray();
        if (!extracting)
            DisplayFileOpenSaveAsDialog(extractedFileName);
        return;
    }

    // The remaining actions work with the signer alone. A file name beside one of them is a
    // contradiction, so the container is refused rather than the name ignored.
    if (!manifest.FileName.isEmpty())
        throw EZelInternalError(Format(SFileSpecifiedButAction, {manifest.Action}));
    if (manifest.Action == ActionInvite) {
        AcceptInvitation(signer, signerEmail, manifest.InvitedEmail);
        return;
    }
    if (manifest.Action == ActionUpdateCert) {
        AcceptUpdatedDigitalID(signer, signerEmail, manifest.InvitedEmail);
        return;
    }
    throw EZelInternalError(Format(SUnexpectedAction, {manifest.Action}));
}

// Encryption is expected, so a container that is only signed brings up the privacy warning. The
// extracted path isn't returned, because the dialog has dealt with the file by then.
void OpenSealpostFile(const QString& fileName) {
    QString extracted;
    InternalOpenSealpostFile(fileName, false, extracted, true, QString(), false, QString());
}

void ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                 bool expectEncryption, const QString& destFolder,
                                 QString& extractedFileName) {
    InternalOpenSealpostFile(fileName, true, extractedFileName, expectEncryption, fileSignaturePrompt, false,
                             destFolder);
}

// Runs a normal extraction with its own question, which is why "extracting" must be true. The
// question appears even for a trusted signer, and missing encryption is not reported. The file
// lands in a temporary folder and is deleted again; if the user declines, the exception leaves
// before that and no file was written.
void InternalTestFileSignature(const QString& fileName, TSealpostOpenInfo* info) {
    QString extracted;
    InternalOpenSealpostFile(fileName, true, extracted, false,
                             Format(SAcceptDigitalIDFor, {ContainerNamePart(fileName)}), true, QString(),
                             info);
    ForceDeleteFileIfExists(extracted);
}

// The first argument is the program itself, so exactly one more is allowed, and it must have the
// extension in any case. Anything else gives an empty string.
QString FileToOpenFromCommandLine(const QStringList& arguments) {
    if (arguments.size() == 2 && arguments[1].endsWith(SealpostExtension, Qt::CaseInsensitive))
        return arguments[1];
    return {};
}

void FileToOpenFromCommandLine(QString& fileName) {
    fileName = FileToOpenFromCommandLine(QCoreApplication::arguments());
}

// Returns 1 after an error that was shown, and 0 after success or when the user backed out.
// Backing out skips the waiting time, as no document was opened then.
int OpenSealpostFileFromCommandLine(const QString& fileName, int lingerMs) {
    try {
        OpenSealpostFile(fileName);
    } catch (const EAbort&) {
        return 0;
    } catch (const std::exception& e) {
        Application().ShowException(e);
        return 1;
    }
    // The opened document's program may still be reading the extracted file.
    QEventLoop loop;
    // The timer ends the event loop after the given time; until then the program goes on handling
    // events.
    QTimer::singleShot(lingerMs, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Activity log

const QString LogFileName = QStringLiteral("logfile.csv");

QStringList ReadTextFileLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseFileError(SCannotReadFile, fileName, errno ? errno : ENOENT);
    const QByteArray bytes = file.readAll();
    QString text;
    // A byte order mark decides the encoding if there is one. Without it UTF-8 is tried, and bytes
    // that aren't valid UTF-8 are read as Latin-1, which accepts any byte.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        text = decoder(bytes.mid(2));
    } else {
        QStringDecoder decoder(QStringConverter::Utf8);
        // The decoding happens in this assignment, so hasError() says something only afterwards.
        text = decoder(bytes);
        if (decoder.hasError())
            text = QString::fromLatin1(bytes);
    }
    // Splitting an empty text would give one empty line; callers are to see no lines at all.
    if (text.isEmpty())
        return {};
    QStringList lines =
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').split(u'\n');
    // A final line break leaves an empty last piece: "a\r\nb\r\n" splits into three and returns
    // two lines. Only one is removed, so real blank lines at the end survive.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Each address has its own log in its cache folder. The whole file is read, extended and replaced,
// so a failed write leaves the old log intact, and an older log in another encoding becomes UTF-8
// on the way.
void AddEmailLog(const QString& emailAddress, const QString& fileName, const QString& comments,
                 const TDigitalID* digitalID) {
    const QString logName = Options()->GetCacheFolder(emailAddress) + LogFileName;
    QString header;
    for (const ZelResString* name :
         {&SLogDate, &SLogTime, &SLogEmail, &SLogFile, &SLogComments, &SLogThumbprint})
        Csv_AddValue(header, name->Text());
    QString row;
    const QLocale locale = QLocale::system();
    Csv_AddValue(row, locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    Csv_AddValue(row, locale.toString(QTime::currentTime(), QLocale::LongFormat));
    Csv_AddValue(row, emailAddress);
    Csv_AddValue(row, ContainerNamePart(fileName));
    Csv_AddValue(row, comments);
    // Without a Digital ID an empty value still goes in, so that each row has as many columns as
    // the header.
    Csv_AddValue(row, digitalID ? digitalID->Thumbprint : QString());

    // Another instance may append at the same time: read, add and write under one lock.
    TLogLock lock;
    QStringList lines = EntryExists(logName) ? ReadTextFileLines(logName) : QStringList();
    // An empty log gets its header here. A log whose first line differs keeps that line as
    // ordinary content below the new header, so no old entry is lost.
    if (lines.isEmpty() || lines.first().compare(header, Qt::CaseInsensitive) != 0)
        lines.prepend(header);
    lines.append(row);
    // The byte order mark lets spreadsheet programs recognise UTF-8. ReadTextFileLines strips it
    // again, so it doesn't pile up or spoil the header comparison.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString& line : std::as_const(lines))
        bytes += line.toUtf8() + "\r\n";
    WriteWholeFile(logName, bytes);
}
