#pragma once

// Delivery: files reach their recipients. The whole road of a file to one address or to the
// addresses of a recipient text (the message made and handed over, then the files waiting for
// the address offered), the sending of cached files once the address has a Digital ID, and
// opening a container as the user does, where an arrived Digital ID lets waiting files go.

#include "SealpostRecipients.h"
#include "SealpostShare.h"

#include <QString>
#include <QStringList>

#include <functional>

// The whole encrypt-and-send road for one address (see TSealpostSending), logged as "Sent".
// An address without a Digital ID in the address book is looked up in the directory first,
// when one is set up (OfferDirectoryDigitalID). A container too large for one mail travels as
// `largeFiles` or the mail settings say. With showUnsentFiles, the address's cached files are
// offered afterwards when it has a Digital ID. Returns whether the file went to a Digital ID
// (false: it waits in the cache and an invitation went out).
bool EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body, const TLargeFileOverrides& largeFiles = {},
                                        const std::optional<TMailFormat>& format = std::nullopt);

// Sends the file to every address of the recipient text in turn (see
// EncryptFileAndSendToEmailRecipient); after each address, `sent` learns whether it had a
// Digital ID (false: the file was cached and an invitation went out). The whole text is read
// first (ParseRecipientText). The first error ends the loop; the addresses before it stay
// sent.
void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent);

// EncryptFileAndSendToEmailRecipient for one address, with its failure caught and told, so
// that a caller can go on with the next address. `format` chooses the mail format for this
// sending instead of the address's setting (see TSealpostSending).
TRecipientOutcome SendFileToRecipient(const QString& fileName, const QString& emailAddress,
                                      bool sendImmediately, bool showUnsentFiles,
                                      const TLargeFileOverrides& largeFiles = {},
                                      const std::optional<TMailFormat>& format = std::nullopt);

// Decrypts one cached file and sends it to the address; the cached file is deleted only after
// its message was handed over. The decrypted copy is deleted whatever happens.
void SendCachedFile(const QString& emailAddress, const QString& fileName, bool sendImmediately,
                    const TLargeFileOverrides& largeFiles = {});
// The same for several files in order; the first error (or refusal) ends the loop and reaches
// the caller, with the files before it handled. Sending holds the address's delivery lock, so
// two program instances never mail one file twice; a file another instance sent meanwhile is
// passed over. Returns how many files this call sent.
int SendCachedFiles(const QString& emailAddress, const QStringList& fileNames, bool sendImmediately,
                    const TLargeFileOverrides& largeFiles = {});

// Offers the address's cached files for sending: with sendImmediately all of them are sent at
// once, oldest first (errors and refusals reach the caller); otherwise the user is asked
// (the Unsent files dialog in the program).
void OfferUnsentFiles(const QString& emailAddress, bool sendImmediately);

// After the address's Digital ID arrived: its waiting files are offered when the user trusts
// that Digital ID; otherwise a notice says why they stay waiting and what to do.
void OfferFilesToArrivedDigitalID(const QString& emailAddress);

// Opens a container as the user does (InternalOpenSealpostFile with the usual options); when it
// brought an updated Digital ID, the files waiting for its address are offered. A part of a
// container opens the container: its other parts are looked for beside it, and where some are
// missing the user is asked for their folder (PartsFolder); parts missing or damaged after
// that are named. A link file (SealpostShare.h) opens the container it links to, downloaded and
// checked first. An S/MIME message (.eml, .p7m, .p7s) opens as OpenSmimeMessage does. A file
// that is no container raises EZelUserError.
void OpenSealpostFile(const QString& fileName);
// Opens a received S/MIME message as the user does (OpenSmimeFile, the privacy warning asked
// for one not encrypted), its attachments taken out into a private folder, then shows what
// it holds (the SmimeMessage request).
void OpenSmimeMessage(const QString& fileName);
// Downloads the linked container into a private folder, checked by its size and SHA-256, and
// opens it as OpenSealpostFile does (a link read from a pasted mail text with ReadLinkText).
void OpenLinkedSealpostFile(const TSealpostLink& link);
// Whether the file is one OpenSealpostFile opens: by its name a container, a part of one, a
// link to one, or an S/MIME message.
bool IsOpenableSealpostFile(const QString& fileName);
