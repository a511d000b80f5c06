#pragma once

// Sending a file to recipients: one message made and handed over for one address, and typed
// recipient texts split into addresses. The whole road, with the files that wait for an
// address offered afterwards, is SealpostDelivery.h.

#include "SealpostLargeFiles.h"
#include "SealpostMailFormat.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Sending one file to one address, in two halves, for a caller that holds a lock while the
// message is made and handed over, and must not hold it while the user is asked whether a
// compose window's message went out. The container (or, for an address without a Digital ID,
// the cached copy and an invitation) is made in a temporary folder and handed over from My
// Digital ID's address; the first half asks nothing after the hand-off. Finish asks what is
// left (see ConfirmSealpostMails) and logs "Sent". An empty fileName sends the user's own
// Digital ID; empty subject and body take the program's defaults. A container too large for
// one mail travels as the mail settings (or `largeFiles`) say: as numbered parts, one mail
// each, or uploaded to the file share with a link in the mail (SealpostLargeFiles.h).
//
// A file to an address set to S/MIME (SealpostMailFormat.h, or `format` for this sending) that
// has a Digital ID goes as standard S/MIME mail instead (SealpostSmimeSending.h): sent at once
// through sendmail, or written as a .eml file for the mail program, whose place Finish tells;
// a message larger than the mail limit is refused before anything is written. Without a
// Digital ID the address's setting does not apply (the invitation goes as before), but an
// S/MIME `format` asked for raises EZelUserError. The user's own Digital ID always goes as a
// container.
class TSealpostSending {
public:
    TSealpostSending(const QString& fileName, const QString& emailAddress, bool sendImmediately,
                     const QString& invitedEmail, const QString& subject, const QString& body,
                     const TLargeFileOverrides& largeFiles = {},
                     const std::optional<TMailFormat>& format = std::nullopt);
    ~TSealpostSending();
    TSealpostSending(const TSealpostSending&) = delete;
    TSealpostSending& operator=(const TSealpostSending&) = delete;
    void Finish();
    // Whether the file went to the address's Digital ID (not to the cache with an invitation).
    bool ToDigitalID() const;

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

// What became of one address of several.
enum class TRecipientResult {
    Sent,    // the file went to the address's Digital ID
    Invited, // the file waits in the cache and an invitation went out
    Failed,  // Error says why; CachedFile names the copy that waits all the same, if any
    Refused, // a question was declined; Refusal says why when the front end refused it
};
struct TRecipientOutcome {
    QString Address;
    TRecipientResult Result = TRecipientResult::Failed;
    QString Error;
    QString Refusal;
    QString CachedFile;
};
