/*
 * Sends one file to one recipient as standard S/MIME mail, or writes the message to disk for the
 * user's own mail program. HandOverSmimeMail checks the size, then gets the recipient's
 * certificate, and only then sends or writes, so a refusal by either comes before anything is sent
 * or stored. The TSmimeHandedOver it returns tells ConfirmSmimeHandedOver which way was taken. The
 * size figures rest on the file being base64 encoded twice, once in each layer.
 */
#include "SealpostSmimeSending.h"

#include "SealpostLargeFiles.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "SealpostSmimeWrite.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXUtils.h"
#include "ZelResStrings.h"
#include "ZelShellFolders.h"
#include "ZelShellOpen.h"

#include <QDir>
#include <QFileInfo>

namespace {

ZEL_RESOURCESTRING(STooLargeForSmime,
                   "%s is %s large; as standard S/MIME mail it would make a message of about %s, but one "
                   "mail may carry at most %s (Tools > Mail Settings). Nothing was sent. Send it as a "
                   "Sealpost file instead, which travels as numbered parts or through a file share when "
                   "it is too large for one mail.");
ZEL_RESOURCESTRING(SCannotReadFile, "The file \"%s\" cannot be read.");
ZEL_RESOURCESTRING(SSmimeBody, "Attached is the file %s, signed and encrypted as standard S/MIME mail.");
ZEL_RESOURCESTRING(SOpenInMailProgram,
                   "The S/MIME message to %s is saved as\r\n  %s\r\n\r\nOpen it in your mail program and "
                   "send it unchanged from there (with Redirect or Resend, for example): a message edited "
                   "anew may go out without its encryption. Its folder opens in the file manager.");
ZEL_RESOURCESTRING(SNoFolderForMessage, "The folder %s for the S/MIME message cannot be created.");

// Room for the headers and the text of each of the two layers.
constexpr qint64 LayerReserve = 32 * 1024;

// 57 bytes become a line of 76 characters and CRLF, 78 bytes in all. A begun line counts as a full
// one: 100 bytes give two lines, 156 bytes.
qint64 Base64Bytes(qint64 bytes) {
    return (bytes + 56) / 57 * 78;
}

// Where messages for the mail program are written: the user's Documents folder, else home.
QString MessageFolder() {
    QString folder = SpecialFolder(CSIDL_PERSONAL);
    if (folder.isEmpty())
        folder = HomeDir();
    if (!QDir().mkpath(folder))
        throw EZelUserError(Format(SNoFolderForMessage, {folder}));
    return MakePath(folder);
}

} // namespace

// The inner call gives the most the outer layer may wrap, the outer call the most a file may have
// within that.
qint64 LargestSmimeFile(qint64 mailLimit) {
    return AttachmentBytesForMail(AttachmentBytesForMail(mailLimit));
}

// A file of 5700000 bytes becomes 7800000 in the inner layer, 7832768 with its reserve, 10718526
// after the second encoding and 10751294 in all.
qint64 SmimeMessageBytes(qint64 fileSize) {
    return Base64Bytes(Base64Bytes(fileSize) + LayerReserve) + LayerReserve;
}

void CheckSmimeFitsMail(const QString& fileName, qint64 mailLimit) {
    const QFileInfo info(fileName);
    if (!info.isFile())
        throw EZelUserError(Format(SCannotReadFile, {fileName}));
    const qint64 size = info.size();
    // A file of exactly the largest size passes. SmimeMessageBytes has no part in this decision
    // and only supplies a figure for the error text.
    if (size <= LargestSmimeFile(mailLimit))
        return;
    throw EZelUserError(Format(STooLargeForSmime, {info.fileName(), SizeText(size),
                                                   SizeText(SmimeMessageBytes(size)), SizeText(mailLimit)}));
}

QString SmimeMessageFileName(const QString& fileName, const QString& emailAddress, const QString& folder) {
    const QString stem =
        QFileInfo(fileName).fileName() + QStringLiteral(" - ") + CacheFolderName(emailAddress);
    const QString base = MakePath(folder);
    QString candidate = base + stem + QStringLiteral(".eml");
    // QFileInfo::exists follows links and is false for one whose target is gone, so links are
    // looked for separately and their names count as taken.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + stem + QStringLiteral(" (%1).eml").arg(n);
    return candidate;
}

TSmimeHandedOver HandOverSmimeMail(const QString& fileName, const QString& emailAddress,
                                   const QString& subject, const QString& body, bool sendImmediately,
                                   const TLargeFileOverrides& largeFiles) {
    CheckSmimeFitsMail(fileName, LargeFileSettingsWith(largeFiles).MailLimit);
    const TCapiCertificatePtr recipient = SmimeRecipientCertificate(emailAddress);
    TSealpostSmimeMessage message;
    message.To.Address = emailAddress;
    message.Subject = subject;
    message.Text = body.isEmpty() ? Format(SSmimeBody, {QFileInfo(fileName).fileName()}) : body;
    message.AttachmentPath = fileName;
    TSmimeHandedOver handedOver;
    handedOver.EmailAddress = emailAddress;
    // MessageFile stays empty on this path, which is how ConfirmSmimeHandedOver knows that there
    // is nothing left to tell the user.
    if (sendImmediately) {
        SendSmimeMessage(message, recipient, {}, GetMailSettings());
        handedOver.SentAtOnce = true;
        return handedOver;
    }
    // MessageFolder is called only here, so a folder that cannot be created does not stop a mail
    // that is sent at once.
    handedOver.MessageFile = SmimeMessageFileName(fileName, emailAddress, MessageFolder());
    WriteSmimeMessageFile(message, recipient, {}, handedOver.MessageFile);
    return handedOver;
}

void ConfirmSmimeHandedOver(const TSmimeHandedOver& handedOver) {
    if (handedOver.MessageFile.isEmpty())
        return;
    // Whether the file manager came up or not, the notice names the file.
    ZelShellExecute(QStringLiteral("open"), QFileInfo(handedOver.MessageFile).absolutePath(), QString(),
                    QString());
    ShowNotice(Format(SOpenInMailProgram, {handedOver.EmailAddress, handedOver.MessageFile}));
}
