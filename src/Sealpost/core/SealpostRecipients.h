#pragma once

// Sending a file to recipients: the encrypt-and-send road for one address, and typed
// recipient texts split into addresses and sent in turn.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The whole encrypt-and-send road for one address: the container (or, for an address
// without a Digital ID, the cached copy and an invitation) is made in a temporary folder,
// mailed from My Digital ID's address and logged as "Sent". An empty FileName sends the
// user's own Digital ID. Empty subject and body take the program's defaults. With
// showUnsentFiles, the address's cached files are offered afterwards when it has a Digital ID.
void EncryptFileAndSendToEmailRecipient(const QString& fileName, const QString& emailAddress,
                                        bool sendImmediately, bool showUnsentFiles,
                                        const QString& invitedEmail, const QString& subject,
                                        const QString& body);

// The road in two halves, for a caller that holds a lock while the message is made and handed
// over, and must not hold it while the user is asked whether a compose window's message went
// out. The first half asks nothing after the hand-off; Finish asks what is left (see
// ConfirmSealpostMail), logs "Sent" and offers the cached files as the whole road does.
class TSealpostSending {
public:
    TSealpostSending(const QString& fileName, const QString& emailAddress, bool sendImmediately,
                     bool showUnsentFiles, const QString& invitedEmail, const QString& subject,
                     const QString& body);
    ~TSealpostSending();
    TSealpostSending(const TSealpostSending&) = delete;
    TSealpostSending& operator=(const TSealpostSending&) = delete;
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// The addresses of a typed recipient text, in order: ";" separates when the text holds one
// and does not begin with it, else ","; blanks and control characters also end an address;
// an address that begins with a double quote runs to the closing one. Two separators in a
// row, or one at the end, give an empty address.
QStringList SplitRecipientText(const QString& text);

// The addresses of a typed recipient text, each once and in order: every item is read as a
// display name and an address ("Bob Demo" <bob@example.org>, Demo, Bob <bob@example.org>, a bare
// address; items separated by commas, semicolons, line breaks, or blanks between bare
// addresses). An item that holds no e-mail address, or one that cannot be mailed, raises
// EZelUserError naming it, as does a text without any address: nothing is done before.
QStringList ParseRecipientText(const QString& text);

// Sends the file to every address of the recipient text in turn (see
// EncryptFileAndSendToEmailRecipient); after each address, `sent` learns whether it had a
// Digital ID (false: the file was cached and an invitation went out). The whole text is read
// first (ParseRecipientText). The first error ends the loop; the addresses before it stay
// sent.
void EncryptFileAndSendToRecipients(
    const QString& fileName, const QString& recipientText, bool sendImmediately, bool showUnsentFiles,
    const std::function<void(const QString& address, bool hadDigitalID)>& sent);

// What became of one address of several.
enum class TRecipientResult {
    Sent,    // the file went to the address's Digital ID
    Invited, // the file waits in the cache and an invitation went out
    Failed,  // Error says why; CachedFile names the copy that waits all the same, if any
    Refused, // a question was declined (the front end knows which)
};
struct TRecipientOutcome {
    QString Address;
    TRecipientResult Result = TRecipientResult::Failed;
    QString Error;
    QString CachedFile;
};
// EncryptFileAndSendToEmailRecipient for one address, with its failure caught and told, so
// that a caller can go on with the next address.
TRecipientOutcome SendFileToRecipient(const QString& fileName, const QString& emailAddress,
                                      bool sendImmediately, bool showUnsentFiles);
