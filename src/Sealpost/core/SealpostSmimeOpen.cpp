/*
 * Opens a received S/MIME file for the user and gathers what ReadSmime finds in it into one
 * result. ReadSmime pushes texts and attachments into TAttachmentFiles while it takes the layers
 * apart; then the signers are judged, the warnings shown and the cover of each item worked out.
 * The signers, their addresses and facts.Signatures run in step, so one index serves all three.
 * The commit of the attachments comes last, because a refusal before it must leave nothing in the
 * folder.
 */
#include "SealpostSmimeOpen.h"

#include "SealpostContainerOpen.h"
#include "SealpostSenderCheck.h"
#include "SealpostSmimeRead.h"
#include "ZelCapiChecks.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormat.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <memory>

namespace {

ZEL_RESOURCESTRING(SAskOpenMessage, "Do you want to open the message:\r\n  %s");
ZEL_RESOURCESTRING(SSignerMismatch,
                   "The message says it is from %s, but it was signed with a Digital ID of %s.");
ZEL_RESOURCESTRING(SMd5Message,
                   "The message (%s) was signed with MD5, which can be forged. It cannot be opened.");
ZEL_RESOURCESTRING(SEmptyFile, "The file (%s) has a size of zero bytes.");
ZEL_RESOURCESTRING(SCannotRead, "Could not read the file %s.");
ZEL_RESOURCESTRING(SFileTooLarge, "\"%s\" is larger than %s MB, the most Sealpost opens as a message.");
ZEL_RESOURCESTRING(SNotEncryptedWarning,
                   "PRIVACY WARNING:  This message was not encrypted.  Others may have read it on its "
                   "way.\r\n\r\nWould you like to continue?");

QByteArray ReadWhole(const QString& fileName) {
    const qint64 size = SizeOfFile(fileName);
    if (size == 0)
        throw EZelGeneralError(Format(SEmptyFile, {QFileInfo(fileName).fileName()}));
    if (quint64(size) > MaxSmimeInputBytes)
        throw EZelUserError(Format(
            SFileTooLarge, {QFileInfo(fileName).fileName(), QString::number(MaxSmimeInputBytes >> 20)}));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseCannotReadFile(fileName, errno ? errno : ENOENT);
    // One byte past the limit is asked for on purpose: a file that grew since its size was taken
    // comes back with up to 268435457 bytes, which ReadSmime refuses, instead of being cut at the
    // limit and read as if whole.
    QByteArray bytes = file.read(qint64(MaxSmimeInputBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        throw EZelUserError(Format(SCannotRead, {fileName}));
    return bytes;
}

// The attachments as they arrive, each in a temporary file beside its final name, which it
// takes only at Commit; until then they go with this object.
class TAttachmentFiles : public ISmimeContentReceiver {
public:
    explicit TAttachmentFiles(const QString& folder) : FFolder(folder) {}

    QList<std::pair<QString, TSmimeCover>> Texts;
    struct TFile {
        QString Name;
        TSmimeCover Cover;
        std::unique_ptr<TZelAtomicFile> File;
    };
    std::vector<TFile> Files;

    void Text(const QString& text, const TSmimeCover& cover) override { Texts.append({text, cover}); }

    TZelCmsSink Attachment(const QString& name, const QByteArray&, const TSmimeCover& cover) override {
        Files.push_back({name, cover, std::make_unique<TZelAtomicFile>(FFolder + FreeName(name))});
        // The sink keeps this plain pointer, not a reference into Files: the vector may move its
        // elements when the next attachment arrives, while the file object itself stays where it
        // is.
        TZelAtomicFile* file = Files.back().File.get();
        return [file](const char* data, qint64 size) {
            file->Write(data, size);
        };
    }

private:
    // Two attachments of one name, or a file already there, keep apart: " (2)", " (3)", ...
    QString FreeName(const QString& name) {
        // The number goes before the last extension: a second "a.tar.gz" becomes "a.tar (2).gz". A
        // leading dot starts no extension, so a second ".profile" becomes ".profile (2)".
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();
        QString candidate = name;
        // FTaken is needed beside the look at the disk, since earlier attachments have no file
        // under their final name yet. Its names are case-folded, so "Report.pdf" and "report.PDF"
        // count as the same name.
        for (int n = 2; FTaken.contains(candidate.toCaseFolded()) || QFileInfo::exists(FFolder + candidate);
             ++n)
            candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
        FTaken.insert(candidate.toCaseFolded());
        return candidate;
    }

    QString FFolder;
    QSet<QString> FTaken;
};

bool CarriesAddress(const TCapiCertificatePtr& certificate, const QString& address) {
    for (const QString& own : certificate->EmailAddresses())
        if (own.compare(address, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

TSealpostSmimeOpenResult OpenSmimeFile(const QString& fileName, const TSealpostSmimeOpenOptions& options) {
    const QString shownName = QFileInfo(fileName).fileName();
    const QByteArray bytes = ReadWhole(fileName);
    // A detached signature reads the file it signed, beside it.
    QByteArray detached;
    bool hasDetached = false;
    // "report.pdf.p7s" looks for "report.pdf" beside it. Without such a file the signature goes to
    // ReadSmime alone and is read like any other input.
    if (fileName.endsWith(QLatin1String(".p7s"), Qt::CaseInsensitive)) {
        const QString content = fileName.left(fileName.size() - 4);
        if (QFileInfo(content).isFile()) {
            detached = ReadWhole(content);
            hasDetached = true;
        }
    }

    TSealpostSmimeOpenResult result;
    result.DestFolder =
        options.DestFolder.isEmpty() ? CreateGarbageCollectedTempPath() : MakePath(options.DestFolder);
    TAttachmentFiles files(result.DestFolder);
    TSmimeReadFacts facts;
    try {
        facts = ReadSmime(bytes, fileName, hasDetached ? &detached : nullptr, OwnDecryptionKeyPairs(), files);
    } catch (const EOleSysError& error) {
        RaiseOpenError(error);
    }

    // Each signer as a container's: the sender check and the signer warning.
    QList<TSealpostSigner> signers;
    QStringList signerEmails;
    for (const TSmimeSignature& signature : std::as_const(facts.Signatures)) {
        // This loop runs to its end before the first warning is shown, so a forgeable digest on an
        // inner signature also stops the message before the user is asked anything.
        if (CapiDigestSafetyOf(signature.Opened.SignerDigestNid) == TCapiDigestSafety::Forgeable)
            throw EZelGeneralError(Format(SMd5Message, {shownName}));
        signers.append(SignerOfMessage(signature.Opened));
        signerEmails.append(signers.back().Certificate->GetInfo(ZelCapi::InfoSubjectEmailName));
    }
    result.FromAddress = facts.FromAddress;
    result.Subject = facts.Subject;
    const QString prompt =
        !options.Prompt.isEmpty()
            ? options.Prompt
            : Format(SAskOpenMessage, {facts.Subject.isEmpty() ? shownName : facts.Subject});
    for (qsizetype i = 0; i < signers.size(); ++i) {
        const QString& from = facts.Signatures[i].FromAddress;
        // The address compared is that of the message the signature came in, so a forwarded mail
        // is held against its own sender. A signature outside any message has no address and is no
        // mismatch.
        const bool mismatch = !from.isEmpty() && !CarriesAddress(signers[i].Certificate, from);
        result.SignerMismatch = result.SignerMismatch || mismatch;
        const QString note = mismatch ? Format(SSignerMismatch, {from, signerEmails[i]}) : QString();
        ShowSignerWarning(prompt, &signers[i], note, options.AlwaysShow || mismatch);
    }

    const auto cover = [&](const TSmimeCover& c) {
        TSealpostSmimeCover out;
        out.Encrypted = c.Encrypted;
        out.Signed = c.Signature >= 0;
        if (out.Signed)
            out.SignerEmail = signerEmails[c.Signature];
        return out;
    };
    bool any = false;
    // Both start true and can only be lowered: one plain part among encrypted ones makes the whole
    // message count as not encrypted.
    result.Encrypted = true;
    result.Signed = true;
    const auto count = [&](const TSealpostSmimeCover& c) {
        any = true;
        result.Encrypted = result.Encrypted && c.Encrypted;
        result.Signed = result.Signed && c.Signed;
    };
    for (const auto& [text, c] : std::as_const(files.Texts)) {
        result.Texts.append({text, cover(c)});
        count(result.Texts.back().Cover);
    }
    for (const TAttachmentFiles::TFile& file : files.Files) {
        result.Attachments.append({file.File->FileName(), file.Name, cover(file.Cover)});
        count(result.Attachments.back().Cover);
    }
    // With no text and no attachment nothing was counted and both flags would still be true, so
    // the layers met on the way decide instead.
    if (!any) {
        result.Encrypted = facts.AnyEncrypted;
        result.Signed = !facts.Signatures.isEmpty();
    }
    // The reader records a signature before it walks the content, so the first one is the
    // outermost.
    if (!signers.isEmpty()) {
        result.SignerEmail = signerEmails.first();
        result.SignerThumbprint = signers.first().Certificate->Thumbprint();
    }

    // The question has to be settled before the commit below: on a refusal the temporary files go
    // with `files`.
    if (options.ExpectEncryption && !result.Encrypted) {
        TPrivacyWarningRequest request(SNotEncryptedWarning.Text());
        SealpostAsk(request);
        if (!request.Proceed)
            Abort();
    }
    // Whatever had an attachment's name stays: the names were made free above.
    for (TAttachmentFiles::TFile& file : files.Files)
        file.File->CommitNoReplace();
    return result;
}

bool IsSmimeFile(const QString& fileName) {
    return IsSmimeFileName(fileName);
}
