#pragma once

// Sending a file to recipients: the encrypt-and-send road for one address, and typed
// recipient texts split into addresses and sent in turn.

#include <QString>
#include <QStringList>

#include <functional>

// The whole encrypt-and-send road for one address: the container (or, for an address
// without a Digital ID, the cached copy and an invitation) is made in a temporary folder,
// mailed from My Digital ID's address and logged as "Sent". An empty FileName sends the
// user's own Digital ID. Empty subject and body take the program's defaults. With
// showUnsentFiles, the address's cached files are offered afterwards when it has a Digital ID.
void EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body);

// The addresses of a typed recipient text, in order: ";" separates when the text holds one
// and does not begin with it, else ","; blanks and control characters also end an address;
// an address that begins with a double quote runs to the closing one. Two separators in a
// row, or one at the end, give an empty address.
QStringList SplitRecipientText(const QString& text);
// Sends the file to every address of the recipient text in turn (see
// EncryptFileAndSendToEmailRecipient); after each address, `sent` learns whether it had a
// Digital ID (false: the file was cached and an invitation went out). The first error ends
// the loop; the addresses before it stay sent.
void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent);
