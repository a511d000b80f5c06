#pragma once

#include "ZelDateTime.h"

#include <QList>
#include <QString>

#include <optional>

// The web addresses the program's messages point to. They are settings; these are the
// defaults.
struct TSealpostWebLinks {
    QString ProductInfoUrl = QStringLiteral("https://www.halvane.com/sealpost/");
    QString MiredaDownloadUrl = QStringLiteral("https://www.halvane.com/mireda/download/");
    QString NewDigitalIDHelpUrl = QStringLiteral("https://www.halvane.com/sealpost/help/new-digital-id/");
    QString HighEncryptionHelpUrl = QStringLiteral("https://www.halvane.com/sealpost/help/high-encryption/");
};

// The web addresses in use: the values "ProductInfoUrl", "MiredaDownloadUrl",
// "NewDigitalIDHelpUrl" and "HighEncryptionHelpUrl" under HKEY_CURRENT_USER\Software\Halvane\Sealpost,
// the defaults where a value is missing or empty.
TSealpostWebLinks GetSealpostWebLinks();

// A message of the encrypt-and-send road, ready for SendMailMAPI.
struct TSealpostMail {
    QString Subject;
    QString Body;
    QString FileName; // the attachment
    QString SenderName;
    QString SenderAddress;
    QString RecipientName;
    QString RecipientAddresses;
};

// The footer for a recipient who has a Digital ID expiring at recipientValidTo: the expiry
// notice first when today (taken at 00:00) plus 45 days is on or after that moment, then the
// note on opening the file. Every line ends with CR LF.
QString SealpostDigitalIDFooter(TDateTime recipientValidTo, TDateTime now, const TSealpostWebLinks& links);
// The footer of an invitation, for a recipient without a Digital ID, from myAddress.
QString SealpostInvitationFooter(const QString& myAddress, const TSealpostWebLinks& links);

// Composes the message that carries `fileName` to `recipientAddress`: an empty subject or
// body gets the program's own, the footer is appended after three empty lines. The
// recipient's Digital ID expiry is missing when he has no Digital ID (the attachment is then
// an invitation). My Digital ID's address names the sender.
TSealpostMail ComposeSealpostMail(const QString& subject, const QString& body, const QString& fileName,
                                  const QString& myAddress, const QString& recipientAddress,
                                  const std::optional<TDateTime>& recipientValidTo,
                                  const TSealpostWebLinks& links, TDateTime now);
TSealpostMail ComposeSealpostMail(const QString& subject, const QString& body, const QString& fileName,
                                  const QString& myAddress, const QString& recipientAddress,
                                  const std::optional<TDateTime>& recipientValidTo);

// Hands the composed message to the mail program (see SendMailMAPI) with the user's mail
// settings and asks nothing: what is left to tell or ask the user comes back.
struct TSealpostMailHandedOff {
    QString AttachmentLeftToUser; // the copy the user attaches himself, or empty
    bool ComposeWindow = false;   // only the user knows whether the message went out
};
TSealpostMailHandedOff HandOffSealpostMail(const TSealpostMail& mail, bool sendImmediately);

// What a hand-off left to the user. Where the mail program could not take the attachment, the
// user is told which file to attach and its folder opens in the file manager. After a compose
// window the user is asked whether the message was sent; anything but Yes ends in the silent
// abort. Called once no notice, wait cursor or lock of the sending is held any more.
void ConfirmSealpostMail(const TSealpostMail& mail, const TSealpostMailHandedOff& handedOff);
// The same for the messages that carry one file in parts: each attachment left to the user is
// told, and the user is asked once whether all the messages were sent.
void ConfirmSealpostMails(const QList<TSealpostMail>& mails, const QList<TSealpostMailHandedOff>& handedOff);

// HandOffSealpostMail, then ConfirmSealpostMail.
void SendSealpostMail(const TSealpostMail& mail, bool sendImmediately);
