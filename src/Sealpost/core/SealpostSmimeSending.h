#pragma once

// One file to one address as standard S/MIME mail (SealpostSmimeWrite.h), the leg of the
// sending road (TSealpostSending) for an address set to S/MIME that has a Digital ID. Sent at
// once, the message goes through the sendmail command of the mail settings. Where only a
// compose window is at hand, the message is written as a .eml file into the user's Documents
// folder, which outlives the program (the mail hand-off's own folder is emptied after a few
// days), for the user to open in his mail program; its folder opens in the file manager.

#include "SealpostLargeFiles.h"

#include <QString>

// The largest file that travels as S/MIME mail under the mail limit: the file is Base64 in
// the signed part, and that whole part again Base64 in the encrypted layer.
qint64 LargestSmimeFile(qint64 mailLimit);
// About how large the S/MIME message of a file of `fileSize` bytes is.
qint64 SmimeMessageBytes(qint64 fileSize);
// Raises EZelUserError when the file's message would be larger than the mail limit, naming
// both sizes and the way a Sealpost container offers instead.
void CheckSmimeFitsMail(const QString& fileName, qint64 mailLimit);

// The .eml file for the file's message to the address in `folder`: "NAME - ADDRESS.eml", with
// " (2)", " (3)" ... before ".eml" when that exists; the address written as cache folder
// names write it (no "/" in the name).
QString SmimeMessageFileName(const QString& fileName, const QString& emailAddress, const QString& folder);

// What a hand-off of S/MIME mail left to tell the user.
struct TSmimeHandedOver {
    QString EmailAddress;
    bool SentAtOnce = false;
    QString MessageFile; // the .eml written for the mail program (not sent at once)
};

// Checks the size against the mail limit (of the settings with `largeFiles` applied) before
// anything is written, then sends the message
// at once or writes the .eml file. Empty subject and body take the file's name and a short
// text. The message is signed with My Digital ID (its key opened first) and encrypted for the
// address's Digital ID and for the sender.
TSmimeHandedOver HandOverSmimeMail(const QString& fileName, const QString& emailAddress,
                                   const QString& subject, const QString& body, bool sendImmediately,
                                   const TLargeFileOverrides& largeFiles = {});

// After a .eml file was written: its folder opens in the file manager and a notice says where
// it is and to open it in the mail program. Nothing to tell after sending at once.
void ConfirmSmimeHandedOver(const TSmimeHandedOver& handedOver);
