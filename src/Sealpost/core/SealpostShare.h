#pragma once

// A container too large for one mail can travel through a file share (WebDAV: Nextcloud,
// ownCloud, any WebDAV server): it is uploaded into the share's folder and the mail carries a
// link with the container's size and SHA-256, as text in the message and as a small
// NAME.sealpost-link file attached to it. The recipient's program downloads the container from
// the link, checks size and SHA-256 before anything is decrypted, and opens it as usual. The
// container is encrypted and signed, so the share needs no trust.
//
// A link file (and the block of lines a mail's text carries) is ASCII lines ending in LF:
//
//   SEALPOST-LINK 1
//   Url: https://dav.example.org/shared/7f3a.../report.pdf.sealpost
//   Container: report.pdf.sealpost
//   Container-Size: 123456789
//   Container-SHA256: 64 hex digits, lower case
//
// Every field is required, once; reading takes the text as hostile (size bounds, the name a
// safe container name, the address http or https only).

#include "SealpostLargeFiles.h"

#include <QString>

struct TSealpostLink {
    QString Url;
    QString Container;
    qint64 Size = 0;
    QString Sha256;
};

// Uploads the container into the share of `settings` (its password from the keyring), with
// progress and Cancel (a Progress request), resuming after a broken connection where the
// server allows; returns the link to it. A failure says why and leaves nothing on the share.
TSealpostLink ShareContainer(const QString& containerFile, const TLargeFileSettings& settings);

// The link's lines, as the link file holds them and a mail's text carries them.
QString LinkText(const TSealpostLink& link);
// Writes NAME.sealpost-link into the folder; returns its full name.
QString WriteLinkFile(const TSealpostLink& link, const QString& destFolder);

// Whether the file is a link file (its first line).
bool IsLinkFile(const QString& fileName);
// Reads the link out of a text (a link file's, or a mail's text pasted with the link's lines in
// it); raises EZelUserError saying what is wrong.
TSealpostLink ReadLinkText(const QString& text);
TSealpostLink ReadLinkFile(const QString& fileName);

// Downloads the linked container into the folder under its name, with progress and Cancel,
// checking size and SHA-256 as it writes; returns the file's full name. A download that is
// longer, shorter or different than the link says, or that fails, says why and keeps nothing.
QString FetchLinkedContainer(const TSealpostLink& link, const QString& destFolder);
