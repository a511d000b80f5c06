#include "SealpostContainerOpen.h"

#include "SealpostParts.h"
#include "SealpostShare.h"
#include "SealpostSmimeRead.h"

#include "SealpostInvitations.h"
#include "SealpostMailText.h"
#include "SealpostSenderCheck.h"
#include "ZelCapiChecks.h"
#include "ZelCapiCms.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelShellFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SOpeningContainer, "Opening %s");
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
ZEL_RESOURCESTRING(STypeMismatch,
                   "The type of the file that was encrypted (%s) is different than what appears (%s).\r\n\r\n"
                   "This is a security concern.");
ZEL_RESOURCESTRING(SAskOpenOrSave, "Do you want to open or save the file:\r\n  %s");
ZEL_RESOURCESTRING(SAskExtract, "Do you want to extract the file:\r\n  %s");
ZEL_RESOURCESTRING(SFileSpecifiedButAction, "Internal Error: File specified but action = %s");
ZEL_RESOURCESTRING(SUnexpectedAction, "Internal Error: Unexpected manifest action: %s");
ZEL_RESOURCESTRING(SAcceptDigitalIDFor, "Do you accept the Digital ID for:\r\n  %s");
ZEL_RESOURCESTRING(SMd5Signature,
                   "The Sealpost file (%s) was signed with MD5, which can be forged. It cannot be opened.");
ZEL_RESOURCESTRING(SNotAContainer,
                   "\"%s\" is not a Sealpost file, so Sealpost cannot open it. Sealpost files end in "
                   "\".sealpost\" and come from people who sent you a file with Sealpost.");
ZEL_RESOURCESTRING(SPrivacyWarning,
                   "PRIVACY WARNING:  This file was not encrypted.  Others with Sealpost can easily open the "
                   "file and view it's contents.\r\n\r\nWould you like to continue?");

// Breaks text into lines of at most `maxColumn` characters at blanks; existing line breaks stay.
QString WrapText(const QString& text, int maxColumn) {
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
    const QString part = ContainerNamePart(name);
    const qsizetype dot = part.lastIndexOf(u'.');
    return dot >= 0 ? part.mid(dot) : QString();
}

TFullVer ReadFullVerOrZero(const QString& text) {
    try {
        return text.trimmed().isEmpty() ? 0 : StrToFullVer(text.trimmed());
    } catch (const Exception&) {
        return 0;
    }
}

// The running program's version; nothing when its file has no readable version.
std::optional<TFullVer> ProgramFullVer() {
    try {
        const TFullVer version = GetFullVer(GetExeFileName());
        if (version != 0)
            return version;
    } catch (const Exception&) {
    }
    return std::nullopt;
}

// Opens the two layers as the container streams in from its file, handing the payload on;
// the certificate service's failures become the program's.
TZelCmsOpened OpenContainerMessage(const QString& fileName, TSealpostPayloadReader& payload) {
    const QList<TZelCmsKeyPair> pairs = OwnDecryptionKeyPairs();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        RaiseCannotReadFile(fileName, errno ? errno : ENOENT);
    const auto read = [&](char* buffer, qint64 capacity) {
        const qint64 n = file.read(buffer, capacity);
        if (n < 0)
            RaiseCannotReadFile(fileName, errno ? errno : EIO);
        return n;
    };
    const auto content = [&payload](const char* data, qint64 size) {
        payload.Write(data, size);
    };
    try {
        TSealpostProgress progress(Format(SOpeningContainer, {ContainerNamePart(fileName)}));
        TZelCmsOpened opened;
        progress.Run([&](const TProgressRequest::TReport& report) {
            opened = ZelCmsReadMessageStream(read, pairs, content, quint64(std::max<qint64>(file.size(), 0)),
                                             report);
        });
        return opened;
    } catch (const EOleSysError& error) {
        RaiseOpenError(error);
    }
}

// The enclosed file of a "File" container, written while the container streams in: into a
// temporary file beside its final name, which it takes only once every check has passed and
// every question has been answered. Until then a failure is kept to be raised at that point,
// as when the file was written at the end; whatever was written goes when this object does.
class TExtraction {
public:
    TExtraction(const TSealpostOpenOptions& options) : FOptions(options) {
        // The folder is found here, on the caller's thread (the content may arrive on another,
        // and the temporary-file service belongs to this one).
        try {
            FFolder = FOptions.DestFolder.isEmpty() ? CreateGarbageCollectedTempPath()
                                                    : MakePath(FOptions.DestFolder);
        } catch (const Exception&) {
            FFolderError = std::current_exception();
        }
    }

    TZelCmsSink Start(const QString& manifestText) {
        const TSealpostManifest manifest = ParseManifestText(manifestText);
        if (manifest.Action != ActionFile)
            return {};
        QString name;
        try {
            name = SafeExtractName(manifest.FileName);
        } catch (const Exception&) {
            return {}; // refused in its turn
        }
        try {
            if (FFolderError)
                std::rethrow_exception(FFolderError);
            FTarget = FFolder + name;
            FFile = std::make_unique<TZelAtomicFile>(FTarget);
        } catch (const Exception&) {
            FError = std::current_exception();
            return {};
        }
        return [this](const char* data, qint64 size) {
            if (!FFile)
                return;
            try {
                FFile->Write(data, size);
            } catch (const Exception&) {
                FError = std::current_exception();
                FFile.reset();
            }
        };
    }

    // Moves the file to its name; returns that name.
    QString Finish() {
        if (FError)
            std::rethrow_exception(FError);
        if (!FFile)
            throw EZelInternalError(SNoFileNameInManifest.Text());
        FFile->Commit();
        return FTarget;
    }

private:
    const TSealpostOpenOptions& FOptions;
    QString FFolder;
    std::exception_ptr FFolderError;
    QString FTarget;
    std::unique_ptr<TZelAtomicFile> FFile;
    std::exception_ptr FError;
};

} // namespace

QList<TZelCmsKeyPair> OwnDecryptionKeyPairs() {
    QList<TZelCmsKeyPair> pairs;
    // A key is opened only for a recipient the message names.
    for (const TCapiCertificatePtr& key : GetOwnKeyPairs())
        pairs.append(
            TZelCmsKeyPair(key->Handle(), std::function<EVP_PKEY*()>([key] { return key->PrivateKey(); })));
    return pairs;
}

void RaiseOpenError(const EOleSysError& error) {
    if (error.ErrorCode() == ZEL_E_NO_DECRYPT_KEY)
        throw EZelUserError(SNoAppropriateDigitalID.Text());
    if (error.ErrorCode() != ZEL_E_BAD_DATA)
        throw;
    const QString url = GetSealpostWebLinks().HighEncryptionHelpUrl;
    const QString message = error.Message() + QStringLiteral("\r\n\r\n") + SBadDataCause.Text() +
                            QStringLiteral("\r\n\r\n") + SBadDataLearnHow.Text() + QStringLiteral("\r\n  ") +
                            url;
    TBadDataRequest request(message, url);
    SealpostAsk(request);
    Abort();
}

TSealpostSigner SignerOfMessage(const TZelCmsOpened& opened) {
    TSealpostSigner signer;
    signer.Certificate = TCapiCertificate::FromEncoded(opened.SignerCertificate);
    // The chain as the message lets it be built: its other certificates may be intermediates.
    TCapiCertificatePtr withExtras = TCapiCertificate::FromEncoded(opened.SignerCertificate);
    QList<TCapiCertificatePtr> extras;
    for (const QByteArray& der : opened.Certificates)
        if (der != opened.SignerCertificate)
            extras.append(TCapiCertificate::FromEncoded(der));
    withExtras->SetExtraIntermediates(extras);
    signer.Chain = withExtras->BuildChain();
    signer.WeakDigest = CapiDigestSafetyOf(opened.SignerDigestNid) == TCapiDigestSafety::Weak;
    return signer;
}

TSealpostOpenResult InternalOpenSealpostFile(const QString& fileName, const TSealpostOpenOptions& options) {
    TSealpostOpenResult result;
    const bool extracting = options.Extracting;
    if (!options.FileSignaturePrompt.isEmpty() && !extracting)
        throw EZelInternalError(SCustomPromptNotExtracting.Text());
    const QString containerName = ContainerNamePart(fileName);
    if (SizeOfFile(fileName) == 0)
        throw EZelGeneralError(Format(SZeroBytes, {containerName}));

    TExtraction extraction(options);
    TSealpostPayloadReader payload(
        [&extraction](const QString& manifestText) { return extraction.Start(manifestText); });
    TZelCmsOpened opened = OpenContainerMessage(fileName, payload);
    if (opened.SignerCount != 1)
        throw EZelInternalError(Format(SExpectedOneSignature, {opened.SignerCount}));
    // A signature over an MD5 digest can be forged: such a container is not opened at all.
    if (CapiDigestSafetyOf(opened.SignerDigestNid) == TCapiDigestSafety::Forgeable)
        throw EZelGeneralError(Format(SMd5Signature, {containerName}));
    const TSealpostSigner signer = SignerOfMessage(opened);
    const QString signerEmail = signer.Certificate->GetInfo(ZelCapi::InfoSubjectEmailName);

    const TSealpostManifest manifest = payload.Manifest();
    result.Encrypted = opened.Encrypted;
    result.SignerEmail = signerEmail;
    result.SignerThumbprint = signer.Certificate->Thumbprint();
    result.Manifest = manifest;
    // A program that cannot tell its own version does not claim to be too old.
    const std::optional<TFullVer> programVersion = ProgramFullVer();
    if (programVersion && ReadFullVerOrZero(manifest.MinVersion) > *programVersion)
        throw EZelGeneralError(Format(SNewerVersionRequired, {manifest.MinVersion}));
    if (extracting && manifest.Action != ActionFile)
        throw EZelGeneralError(Format(SUnexpectedSpecialAction, {manifest.Action}));

    if (manifest.Action == ActionFile) {
        ZelAssert(!manifest.FileName.isEmpty(), SNoFileNameInManifest.Text());
        const QString name = SafeExtractName(manifest.FileName);
        // The enclosed file's type must be the one the container's own name shows, a blank
        // counting as "." (mail programs turn "report.doc.sealpost" into "report doc.sealpost").
        // A name whose own last part holds a blank ("my notes", "Read me") matches as it is.
        const QString extension = NameExtension(name);
        const auto shows = [&extension](const QString& root) {
            return NameExtension(root).compare(extension, Qt::CaseInsensitive) == 0;
        };
        if (!shows(ExtractFileRoot(QString(fileName).replace(u' ', u'.'))) &&
            !shows(ExtractFileRoot(fileName)))
            throw EZelGeneralError(Format(STypeMismatch, {extension, containerName}));
        // The payload must hold the whole file before anything is asked.
        payload.CheckFile();

        QString question;
        if (!extracting)
            question = Format(SAskOpenOrSave, {manifest.FileName});
        else if (!options.FileSignaturePrompt.isEmpty())
            question = options.FileSignaturePrompt;
        else
            question = Format(SAskExtract, {manifest.FileName});
        ShowSignerWarning(question, &signer, QString(), options.AlwaysShow);
        if (options.ExpectEncryption && !opened.Encrypted) {
            TPrivacyWarningRequest request(WrapText(SPrivacyWarning.Text(), 70));
            SealpostAsk(request);
            if (!request.Proceed)
                Abort();
        }

        // Whatever had the file's name (a file, or a link planted there) is replaced, never
        // written through.
        result.ExtractedFileName = extraction.Finish();
        const QString target = result.ExtractedFileName;
        if (!extracting) {
            TOpenOrSaveRequest request(target);
            SealpostAsk(request);
        }
        return result;
    }

    if (!manifest.FileName.isEmpty())
        throw EZelInternalError(Format(SFileSpecifiedButAction, {manifest.Action}));
    if (manifest.Action == ActionInvite) {
        AcceptInvitation(signer, signerEmail, manifest.InvitedEmail);
        return result;
    }
    if (manifest.Action == ActionUpdateCert) {
        AcceptUpdatedDigitalID(signer, signerEmail, manifest.InvitedEmail);
        result.DigitalIDArrivedFor = signerEmail;
        return result;
    }
    throw EZelInternalError(Format(SUnexpectedAction, {manifest.Action}));
}

void CheckIsContainerFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = file.read(64);
    if (!head.isEmpty() && !ZelCmsLooksLikeMessage(head))
        throw EZelUserError(Format(SNotAContainer, {QFileInfo(fileName).fileName()}));
}

void ExtractFileFromSealpostFile(const QString& fileName, const QString& fileSignaturePrompt,
                                 bool expectEncryption, const QString& destFolder,
                                 QString& extractedFileName) {
    TSealpostOpenOptions options;
    options.Extracting = true;
    options.ExpectEncryption = expectEncryption;
    options.FileSignaturePrompt = fileSignaturePrompt;
    options.DestFolder = destFolder;
    extractedFileName = InternalOpenSealpostFile(fileName, options).ExtractedFileName;
}

TSealpostOpenResult InternalTestFileSignature(const QString& fileName) {
    TSealpostOpenOptions options;
    options.Extracting = true;
    options.ExpectEncryption = false;
    options.FileSignaturePrompt = Format(SAcceptDigitalIDFor, {ContainerNamePart(fileName)});
    options.AlwaysShow = true;
    const TSealpostOpenResult result = InternalOpenSealpostFile(fileName, options);
    ForceDeleteFileIfExists(result.ExtractedFileName);
    return result;
}

QString FileToOpenFromCommandLine(const QStringList& arguments) {
    if (arguments.size() == 2 &&
        (arguments[1].endsWith(SealpostExtension, Qt::CaseInsensitive) || IsContainerPart(arguments[1]) ||
         IsLinkFile(arguments[1]) || IsSmimeFileName(arguments[1])))
        return arguments[1];
    return {};
}

void FileToOpenFromCommandLine(QString& fileName) {
    fileName = FileToOpenFromCommandLine(QCoreApplication::arguments());
}
