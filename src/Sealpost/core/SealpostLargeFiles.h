#pragma once

// Containers too large for one mail. Mail providers refuse messages above a size (20 to 25 MB,
// some 10 MB), so a container is mailed whole only when its message stays under the user's
// mail limit; a larger one travels as numbered parts, one mail each (SealpostParts.h), or is
// uploaded to a file share and the mail carries a link to it (SealpostShare.h). The settings
// live under Software\Halvane\Sealpost\LargeFiles; the share's password is kept in the
// desktop's keyring, never in the settings.

#include "SealpostRequests.h"
#include "ZelSecretService.h"

#include <QString>

#include <optional>

struct TLargeFileSettings {
    // The largest message the user's mail provider takes, in bytes, as the mail travels
    // (attachments grow by a third in it).
    qint64 MailLimit = 20'000'000;
    TLargeFileWay Way = TLargeFileWay::Ask;
    // The WebDAV folder containers are uploaded to, and its user.
    QString ShareUrl;
    QString ShareUser;
    // Where recipients download what was uploaded (the folder as others read it); empty: the
    // share's own address.
    QString ShareLinkUrl;
    // How long a transfer to or from the share may go without a byte moving, in seconds.
    int ShareTimeoutSeconds = 60;
};

// The smallest mail limit taken: below it no part would carry anything worth a mail.
constexpr qint64 MinimumMailLimit = 100'000;

// The settings in use, the defaults where a value is missing or unreadable.
TLargeFileSettings GetLargeFileSettings();
// Stores them; a mail limit below MinimumMailLimit raises EZelUserError.
void SetLargeFileSettings(const TLargeFileSettings& settings);

// What a caller (the command line) chooses for one sending instead of the settings.
struct TLargeFileOverrides {
    std::optional<TLargeFileWay> Way;
    std::optional<qint64> MailLimit;
};

// A size as the user writes it: digits, optionally with a decimal point, then a unit: none or
// "B" for bytes, "kB"/"KB", "MB", "GB" (powers of 1000), "KiB", "MiB", "GiB" (powers of 1024);
// blanks around and between are allowed. Raises EZelUserError naming the text otherwise.
qint64 ParseSizeText(const QString& text);
// A size for the user: "20 MB", "1.5 GB", "312 kB", "900 bytes" (powers of 1000).
QString SizeText(qint64 bytes);

// The largest file a mail of `mailLimit` bytes carries as its attachment, leaving room for the
// message's headers and text and for the attachment's Base64 form.
qint64 AttachmentBytesForMail(qint64 mailLimit);

// How a container of `containerSize` bytes travels under these settings: empty when it fits in
// one mail; else the way of the overrides, of the settings, or the user's answer to the
// LargeFileWay request (stored in the settings when he asks for it). Cancelling the question
// ends in the silent abort.
std::optional<TLargeFileWay> ChooseLargeFileWay(qint64 containerSize, const TLargeFileSettings& settings);

// The settings with the caller's overrides applied.
TLargeFileSettings LargeFileSettingsWith(const TLargeFileOverrides& overrides);

// The keyring entry of the share's password.
TZelSecretLookup LookupSharePassword(const TLargeFileSettings& settings, TCapiSecret& password);
bool StoreSharePassword(const TLargeFileSettings& settings, const TCapiSecret& password);
bool ClearSharePassword(const TLargeFileSettings& settings);
