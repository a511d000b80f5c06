/*
 * Moves large containers over a WebDAV share and describes them with a small text block, the link.
 * ShareContainer hashes a file, uploads it into a fresh random folder and returns the link;
 * LinkText and WriteLinkFile write it out. On the other side ReadLinkFile or ReadLinkText parses
 * the block, and FetchLinkedContainer downloads the file and compares its size and SHA-256 with
 * the link. Links pass through CheckedLink when written, when read and before a download, so the
 * same rules hold at both ends. An upload that fails or is cancelled has its folder removed again,
 * as far as the server allows.
 */
#include "SealpostShare.h"

#include "SealpostContainerFormat.h"
#include "ZelCapiDigest.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"
#include "ZelWebDav.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

ZEL_RESOURCESTRING(
    SShareNotSetUp,
    "No file share is set up for large files: set its address and user in Tools > Mail Settings.");
ZEL_RESOURCESTRING(SShareBadAddress,
                   "The file share's address \"%s\" is no http or https address: correct it in Tools > Mail "
                   "Settings.");
ZEL_RESOURCESTRING(
    SShareNoPassword,
    "The password of the file share %s is not in the desktop's keyring: set it in Tools > Mail "
    "Settings.");
ZEL_RESOURCESTRING(
    SShareNoKeyring,
    "The password of the file share %s cannot be read: the desktop's keyring is not available. "
    "Set it in Tools > Mail Settings once the keyring runs.");
ZEL_RESOURCESTRING(SShareNotAContainer, "%s is not a Sealpost file: its name does not end in \".sealpost\".");
ZEL_RESOURCESTRING(SShareCannotRead, "Could not read %s: %s");
ZEL_RESOURCESTRING(SShareChanged, "%s changed while it was being uploaded.");
ZEL_RESOURCESTRING(SShareUploading, "Uploading %s to %s");
ZEL_RESOURCESTRING(SShareUploadFailed, "%s was not uploaded to the file share %s: %s");
ZEL_RESOURCESTRING(SShareHeldWrong, "the share holds %s bytes of the %s bytes uploaded.");
ZEL_RESOURCESTRING(SShareDownloading, "Downloading %s from %s");
ZEL_RESOURCESTRING(SShareDownloadFailed, "%s was not downloaded from %s: %s");
ZEL_RESOURCESTRING(SShareLonger, "more bytes came than the link announces (%s).");
ZEL_RESOURCESTRING(SShareShorter, "only %s of the %s bytes the link announces came.");
ZEL_RESOURCESTRING(
    SShareDifferent,
    "the bytes that came are not those the link announces (their SHA-256 differs): the file on "
    "the share was changed or damaged.");
ZEL_RESOURCESTRING(SShareExists, "%s exists already.");
ZEL_RESOURCESTRING(SLinkNone, "The text holds no Sealpost link (a line \"SEALPOST-LINK 1\" and its fields).");
ZEL_RESOURCESTRING(SLinkNewer,
                   "The Sealpost link is of a newer form (%s) than this version of Sealpost reads.");
ZEL_RESOURCESTRING(SLinkFieldTwice, "The Sealpost link gives the field %s more than once.");
ZEL_RESOURCESTRING(SLinkFieldMissing, "The Sealpost link lacks the field %s.");
ZEL_RESOURCESTRING(SLinkFieldUnknown,
                   "The Sealpost link has a field this version of Sealpost does not know: %s");
ZEL_RESOURCESTRING(SLinkBadUrl, "The Sealpost link's address is no http or https address of a server: %s");
ZEL_RESOURCESTRING(SLinkBadSize, "The Sealpost link's size is no number of bytes: %s");
ZEL_RESOURCESTRING(SLinkBadSha, "The Sealpost link's SHA-256 is not 64 hexadecimal digits: %s");
ZEL_RESOURCESTRING(SLinkBadName,
                   "The Sealpost link names the file \"%s\", which is not a name of a Sealpost file.");
ZEL_RESOURCESTRING(SLinkNotUtf8, "The Sealpost link %s is damaged: it is not UTF-8 text.");
ZEL_RESOURCESTRING(SLinkTooLarge, "%s is too large to be a Sealpost link.");
ZEL_RESOURCESTRING(SLinkCannotRead, "Could not read the Sealpost link %s: %s");

// Ends in a space, which the parser relies on: the version is whatever follows these 14
// characters.
const QString LinkMagic = QStringLiteral("SEALPOST-LINK ");
const QString LinkVersion = QStringLiteral("1");
const QString LinkSuffix = QStringLiteral("-link"); // NAME.sealpost-link
const QString UrlField = QStringLiteral("Url");
const QString ContainerField = QStringLiteral("Container");
const QString SizeField = QStringLiteral("Container-Size");
const QString ShaField = QStringLiteral("Container-SHA256");

constexpr qint64 LinkFileLimit = 16 * 1024;
constexpr qsizetype LinkTextLimit = 4 * 1024 * 1024; // a pasted mail's text
constexpr qsizetype UrlLimit = 2048;
constexpr qsizetype ShownLimit = 100;
// The largest number of 18 digits is below the qint64 maximum of about 9.2 * 10^18, so a size that
// passes this limit cannot overflow when converted.
constexpr int MaxNumberDigits = 18;
constexpr qint64 ChunkSize = 8 * 1024 * 1024;
constexpr qint64 HashBlock = 1 << 20;
// Counts the waits since the last chunk that went through, not those of the whole upload.
constexpr int MaxRetries = 3;

// Outside text as a message shows it: no control characters, and not too long.
QString Shown(const QString& value) {
    // Cuts first and replaces afterwards: a value of 120 characters shows its first 100 and then
    // "...". Format characters are replaced too, since they can reorder or hide text in a message.
    QString shown = value.left(ShownLimit);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    return value.size() > ShownLimit ? shown + QStringLiteral("...") : shown;
}

// Refuses user information, so that no name or password travels inside an address, and fragments,
// which are not sent to a server.
bool IsWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasFragment();
}

// The link's fields checked as outside input; the SHA-256 comes back in lower case.
TSealpostLink CheckedLink(TSealpostLink link) {
    const QUrl url(link.Url, QUrl::StrictMode);
    // Accepts only visible ASCII, so a link must carry its address already percent-encoded: a
    // space has to come as %20.
    const bool ascii =
        std::all_of(link.Url.begin(), link.Url.end(), [](QChar c) { return c > u' ' && c < QChar(0x7f); });
    if (link.Url.size() > UrlLimit || !ascii || !IsWebUrl(url))
        throw EZelUserError(Format(SLinkBadUrl, {Shown(link.Url)}));
    // The name becomes part of a local path in WriteLinkFile and FetchLinkedContainer, so it has
    // to pass here before either uses it.
    if (CheckedContainerName(link.Container).isEmpty())
        throw EZelUserError(Format(SLinkBadName, {Shown(link.Container)}));
    if (link.Size < 1)
        throw EZelUserError(Format(SLinkBadSize, {QString::number(link.Size)}));
    // Lower case is needed because the download compares this text with the output of toHex, which
    // writes lower-case digits.
    link.Sha256 = link.Sha256.toLower();
    if (link.Sha256.size() != 64 || !std::all_of(link.Sha256.begin(), link.Sha256.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        }))
        throw EZelUserError(Format(SLinkBadSha, {Shown(link.Sha256)}));
    return link;
}

// A line of a mail's text without its quoting ("> ", ">> ", "> > ") and line end.
QString Unquoted(QString line) {
    if (line.endsWith(u'\r'))
        line.chop(1);
    // i stands just after the last quote mark found, and j looks past spaces for another one. For
    // "> > Url: x" i goes from 0 to 1 to 3, and the rest is "Url: x". Spaces with no mark after
    // them do not move i.
    qsizetype i = 0;
    for (;;) {
        qsizetype j = i;
        while (j < line.size() && line[j] == u' ')
            ++j;
        if (j < line.size() && line[j] == u'>')
            i = j + 1;
        else
            break;
    }
    line = line.mid(i);
    if (line.startsWith(u' ') && i > 0)
        line.remove(0, 1);
    return line.trimmed();
}

// The share's address from the settings, or the error that says to set it up.
QUrl ShareAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A query is refused because Below changes only the path and would carry the query into each
    // address built from this one.
    if (!IsWebUrl(url) || url.hasQuery())
        throw EZelUserError(Format(SShareBadAddress, {Shown(text)}));
    return url;
}

// `base` with the folder and name appended as path segments, each percent-encoded.
QUrl Below(const QUrl& base, const QString& folder, const QString& name = QString()) {
    // Works on the encoded path so that escapes already in the base stay as they are. Base path
    // "/dav/", folder "ab" and name "a b.sealpost" give "/dav/ab/a%20b.sealpost"; without a name
    // the path ends in "/", which addresses the folder itself.
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(folder)) + u'/';
    if (!name.isEmpty())
        path += QString::fromLatin1(QUrl::toPercentEncoding(name));
    QUrl url = base;
    // TolerantMode reads the % sequences as encoding; DecodedMode would take each % literally and
    // encode it a second time.
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// A fresh folder name: 128 random bits in hex.
QString RandomFolderName() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString name;
    // Padding each word to 8 digits keeps the name at 32 characters: 0x1f becomes "0000001f".
    for (quint32 word : words)
        name += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return name;
}

// Hashes the file block by block and fills the first half of the progress bar; the upload fills
// the second half, which is why the total is twice the size.
QString Sha256OfFile(const QString& fileName, qint64 size, const TProgressRequest::TReport& report) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SShareCannotRead, {fileName, file.errorString()}));
    TCapiSha256 hash;
    qint64 done = 0;
    for (QByteArray block; !(block = file.read(HashBlock)).isEmpty();) {
        hash.Add(block);
        done += block.size();
        report(quint64(done), quint64(2 * size));
    }
    // An empty block ends the loop both at the end of the file and on a read error, so this
    // comparison also catches a read that broke off early.
    if (done != size)
        throw EZelUserError(Format(SShareChanged, {fileName}));
    return QString::fromLatin1(hash.Result().toHex());
}

// Uploads the file in chunks, the first a plain PUT and the others partial PUTs; after a broken
// connection the server's size of the file tells where to go on. A server that takes no partial
// PUT gets the whole file in one.
void UploadInChunks(TZelWebDav& dav, const QUrl& url, const QString& fileName, qint64 size,
                    const TProgressRequest::TReport& report) {
    qint64 offset = 0;
    int retries = 0;
    // Adds the hashed half and the bytes before this chunk to what the chunk has sent. With a size
    // of 100, a base of 40 and 10 sent it reports 150 of 200.
    const auto progress = [&](qint64 base) {
        return [&report, base, size](qint64 sent, qint64) {
            report(quint64(size + base + sent), quint64(2 * size));
        };
    };
    while (offset < size) {
        // A file of 20 MiB goes as 8, 8 and 4 MiB. After a resume the offset need not be a
        // multiple of the chunk size.
        const qint64 length = std::min(ChunkSize, size - offset);
        try {
            dav.Put(url, fileName, offset, length, offset > 0, progress(offset));
            offset += length;
            retries = 0;
        } catch (const EZelWebDavError& e) {
            const int status = e.Status();
            // These answers to a partial PUT are taken to mean that the server does not support
            // it. An error from the whole-file PUT leaves the function, because a handler does not
            // catch what is thrown inside it.
            if (offset > 0 && (status == 400 || status == 405 || status == 501)) {
                dav.Put(url, fileName, 0, size, false, progress(0));
                return;
            }
            // Only a broken connection is worth another try; an error that the server itself
            // answered is passed on.
            if (!e.Broken() || retries == MaxRetries)
                throw;
            // Where the server stands now decides where to go on (nothing held: from the start).
            for (;;) {
                // Waits 250, 500 and then 1000 ms. The count also rises while the size query keeps
                // failing, so the two loops share one budget until a chunk succeeds.
                QThread::msleep(250 << retries++);
                try {
                    // The server may hold part of the broken chunk: with 10 MiB held, the upload
                    // goes on from there. The minimum keeps the offset within the file, and an
                    // offset equal to the size ends the outer loop.
                    offset = std::min(dav.Size(url).value_or(0), size);
                    break;
                } catch (const EZelWebDavError& again) {
                    if (!again.Broken() || retries == MaxRetries)
                        throw;
                }
            }
        }
    }
}

// Removes what an upload left on the share; a failure to do so leaves the first reason standing.
void RemoveQuietly(TZelWebDav& dav, const QUrl& folder) noexcept {
    // Called while another exception is being handled; one escaping from this noexcept function
    // would end the program.
    try {
        dav.Remove(folder);
    } catch (...) {
    }
}

// The credentials for an address: the share's user and password when it is the user's own
// share (its address or its address for recipients) and the keyring holds the password.
bool OwnShareCredentials(const QUrl& url, const TLargeFileSettings& settings, TCapiSecret& password) {
    // The password is looked up only for an address of the same origin as one of the user's own,
    // so it does not go to whatever server a link names. The first match decides: if the keyring
    // has no password for it, the download runs without credentials.
    for (const QString& own : {settings.ShareLinkUrl, settings.ShareUrl}) {
        if (own.trimmed().isEmpty() || settings.ShareUser.isEmpty() ||
            !TZelWebDav::SameOrigin(url, QUrl(own.trimmed())))
            continue;
        return LookupSharePassword(settings, password) == TZelSecretLookup::Found;
    }
    return false;
}

} // namespace

// Checks the settings, the file name and the password before any network work, so those errors
// come without the upload's wrapping. The returned link has been filled in step by step; its hash
// is set only while the upload runs.
TSealpostLink ShareContainer(const QString& containerFile, const TLargeFileSettings& settings) {
    if (settings.ShareUrl.trimmed().isEmpty() || settings.ShareUser.isEmpty())
        throw EZelUserError(SShareNotSetUp.Text());
    const QUrl share = ShareAddress(settings.ShareUrl);
    // Recipients may reach the share under another address than the one used for uploading. Only
    // the link uses this base; the folder and file name below it are the same in both.
    const QUrl linkBase =
        settings.ShareLinkUrl.trimmed().isEmpty() ? share : ShareAddress(settings.ShareLinkUrl);
    const QString server = TZelWebDav::ServerName(share);
    const QFileInfo info(containerFile);
    const QString name = CheckedContainerName(info.fileName());
    if (name.isEmpty())
        throw EZelUserError(Format(SShareNotAContainer, {containerFile}));
    if (!info.isFile())
        RaiseCannotReadFile(containerFile, ENOENT);
    TCapiSecret password;
    switch (LookupSharePassword(settings, password)) {
    case TZelSecretLookup::Found:
        break;
    case TZelSecretLookup::NotFound:
        throw EZelUserError(Format(SShareNoPassword, {server}));
    case TZelSecretLookup::Unavailable:
        throw EZelUserError(Format(SShareNoKeyring, {server}));
    }

    // Taken once and used for the hash, the chunks, the final check and the link, so that a file
    // whose length changes is noticed.
    const qint64 size = info.size();
    const QString folder = RandomFolderName();
    const QUrl folderUrl = Below(share, folder);
    const QUrl fileUrl = Below(share, folder, name);
    TSealpostLink link;
    link.Url = Below(linkBase, folder, name).toString(QUrl::FullyEncoded);
    link.Container = name;
    link.Size = size;
    // Tells the handler around progress.Run whether the work had finished and therefore did not
    // clean up after itself.
    bool uploaded = false;
    const auto upload = [&](const TProgressRequest::TReport& report) {
        // The network objects belong to the thread the work runs on.
        TZelWebDav dav(share, settings.ShareUser, password.Copy());
        dav.SetTimeout(settings.ShareTimeoutSeconds * 1000);
        bool madeFolder = false;
        try {
            // Hashing comes first, so a file that cannot be read fails before anything is created
            // on the share.
            link.Sha256 = Sha256OfFile(containerFile, size, report);
            dav.MakeCollection(folderUrl);
            // Set only once the folder exists, so a failed MakeCollection does not lead to
            // removing a folder that this upload did not create.
            madeFolder = true;
            UploadInChunks(dav, fileUrl, containerFile, size, report);
            // Asks the server rather than relying on the PUTs having succeeded. An unknown size
            // compares unequal to any number and counts as a failure, shown as 0 bytes.
            const std::optional<qint64> held = dav.Size(fileUrl);
            if (held != size)
                throw EZelUserError(
                    Format(SShareHeldWrong, {QString::number(held.value_or(0)), QString::number(size)}));
            uploaded = true;
        } catch (const EAbort&) {
            if (madeFolder)
                RemoveQuietly(dav, folderUrl);
            throw;
        } catch (const Exception& e) {
            if (madeFolder)
                RemoveQuietly(dav, folderUrl);
            throw EZelUserError(Format(SShareUploadFailed, {name, server, e.Message()}));
        }
    };
    TSealpostProgress progress(Format(SShareUploading, {name, server}));
    try {
        progress.Run(upload);
    } catch (const EAbort&) {
        // Cancelled as the work got to its end: what it uploaded goes all the same.
        if (uploaded) {
            // Needs a connection of its own, because the one used for the upload ended with the
            // work. When uploaded is false, the work has already removed its folder.
            TZelWebDav dav(share, settings.ShareUser, password.Copy());
            dav.SetTimeout(settings.ShareTimeoutSeconds * 1000);
            RemoveQuietly(dav, folderUrl);
        }
        throw;
    }
    return link;
}

QString LinkText(const TSealpostLink& link) {
    // Checking before writing means that a link ReadLinkText would refuse is never handed out.
    const TSealpostLink checked = CheckedLink(link);
    return LinkMagic + LinkVersion + u'\n' + UrlField + QStringLiteral(": ") + checked.Url + u'\n' +
           ContainerField + QStringLiteral(": ") + checked.Container + u'\n' + SizeField +
           QStringLiteral(": ") + QString::number(checked.Size) + u'\n' + ShaField + QStringLiteral(": ") +
           checked.Sha256 + u'\n';
}

QString WriteLinkFile(const TSealpostLink& link, const QString& destFolder) {
    // Must come before the path is built: LinkText throws on a bad container name, and that name
    // goes into the path.
    const QString text = LinkText(link);
    const QString fileName = MakePath(destFolder) + link.Container + LinkSuffix;
    ZelReplaceFile(fileName, text.toUtf8());
    return fileName;
}

// A cheap look at the first bytes that leaves the fields unchecked. It accepts any version, so a
// newer link still reaches ReadLinkText and gets the message about its form. Unlike there, the
// magic must stand at the very start of the file.
bool IsLinkFile(const QString& fileName) {
    if (!QFileInfo(fileName).isFile())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray first = file.read(64);
    return first.startsWith(LinkMagic.toLatin1()) && first.indexOf('\n') > LinkMagic.size();
}

// Finds the first link block in a text such as a pasted mail, quoted or not, and reads its fields
// in whatever order they come. Text before the block is skipped, and reading stops at the first
// line that does not have the form of a field.
TSealpostLink ReadLinkText(const QString& text) {
    const QStringList lines = text.left(LinkTextLimit).split(u'\n');
    qsizetype start = 0;
    while (start < lines.size() && !Unquoted(lines[start]).startsWith(LinkMagic))
        ++start;
    if (start == lines.size())
        throw EZelUserError(SLinkNone.Text());
    // The version is tested before the fields, so a newer form is reported as such and not as an
    // unknown or missing field.
    const QString version = Unquoted(lines[start]).mid(LinkMagic.size());
    if (version != LinkVersion)
        throw EZelUserError(Format(SLinkNewer, {Shown(version)}));

    // The block's fields follow up to an empty line or one that is no field.
    static const QRegularExpression fieldLine(QStringLiteral("^([A-Za-z0-9-]{1,40}): ?(.*)$"));
    QMap<QString, QString> fields;
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = fieldLine.match(Unquoted(lines[i]));
        if (!match.hasMatch())
            break;
        const QString key = match.captured(1);
        // A line of the right form with another key is an error, not the end of the block, so text
        // that follows should be set off by an empty line.
        if (key != UrlField && key != ContainerField && key != SizeField && key != ShaField)
            throw EZelUserError(Format(SLinkFieldUnknown, {Shown(key)}));
        // Refused rather than letting one value win, since the link would then mean different
        // things to different readers.
        if (fields.contains(key))
            throw EZelUserError(Format(SLinkFieldTwice, {key}));
        fields.insert(key, match.captured(2).trimmed());
    }
    for (const QString& key : {UrlField, ContainerField, SizeField, ShaField})
        if (!fields.contains(key))
            throw EZelUserError(Format(SLinkFieldMissing, {key}));

    TSealpostLink link;
    link.Url = fields.value(UrlField);
    link.Container = fields.value(ContainerField);
    const QString size = fields.value(SizeField);
    // Only plain digits pass, so signs, spaces and an empty value are refused before the
    // conversion, which then needs no error check. Zero gets through here and is refused by
    // CheckedLink.
    if (size.isEmpty() || size.size() > MaxNumberDigits ||
        !std::all_of(size.begin(), size.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        throw EZelUserError(Format(SLinkBadSize, {Shown(size)}));
    link.Size = size.toLongLong();
    link.Sha256 = fields.value(ShaField);
    return CheckedLink(link);
}

TSealpostLink ReadLinkFile(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.isFile())
        RaiseCannotReadFile(fileName, ENOENT);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelUserError(Format(SLinkCannotRead, {fileName, file.errorString()}));
    // One byte more than the limit is enough to tell that a file is too large without reading all
    // of it.
    const QByteArray bytes = file.read(LinkFileLimit + 1);
    if (bytes.size() > LinkFileLimit)
        throw EZelUserError(Format(SLinkTooLarge, {fileName}));
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8 decode to replacement characters, which encode to other bytes than
    // those read, so the comparison shows the damage.
    if (text.toUtf8() != bytes)
        throw EZelUserError(Format(SLinkNotUtf8, {fileName}));
    return ReadLinkText(text);
}

QString FetchLinkedContainer(const TSealpostLink& given, const QString& destFolder) {
    // Checks again because a caller may pass a link that was not parsed here; from this point on
    // only the checked copy is used.
    const TSealpostLink link = CheckedLink(given);
    const QString target = MakePath(destFolder) + link.Container;
    // Spares the user a download that could not be stored. The file may still appear meanwhile,
    // which is why the commit at the end does not replace either.
    if (EntryExists(target))
        throw EZelUserError(Format(SShareExists, {target}));
    const QUrl url(link.Url, QUrl::StrictMode);
    const QString server = TZelWebDav::ServerName(url);
    const TLargeFileSettings settings = GetLargeFileSettings();
    TCapiSecret password;
    const bool own = OwnShareCredentials(url, settings, password);

    // Takes the bytes as they arrive; the target gets its name only at the commit, after size and
    // hash have matched.
    TZelAtomicFile out(target);
    TCapiSha256 hash;
    qint64 received = 0;
    TSealpostProgress progress(Format(SShareDownloading, {link.Container, server}));
    try {
        progress.Run([&](const TProgressRequest::TReport& report) {
            // Without credentials of the user's own the request goes out with an empty user name.
            TZelWebDav dav(url, own ? settings.ShareUser : QString(), password.Copy());
            dav.SetTimeout(settings.ShareTimeoutSeconds * 1000);
            dav.Get(url, [&](const QByteArray& bytes) {
                // Tested before the block is hashed or written, so received never exceeds the
                // announced size and the subtraction cannot go negative. With 90 of 100 bytes
                // received, a block of 10 passes and one of 11 stops the download.
                if (bytes.size() > link.Size - received)
                    throw EZelUserError(Format(SShareLonger, {QString::number(link.Size)}));
                hash.Add(bytes);
                out.Write(bytes);
                received += bytes.size();
                report(quint64(received), quint64(link.Size));
            });
        });
        if (received < link.Size)
            throw EZelUserError(
                Format(SShareShorter, {QString::number(received), QString::number(link.Size)}));
        // Compared only once the size is right, so a download that was cut short gets the clearer
        // message about missing bytes.
        if (QString::fromLatin1(hash.Result().toHex()) != link.Sha256)
            throw EZelUserError(SShareDifferent.Text());
    } catch (const EAbort&) {
        // Passes a cancellation on as it is, instead of turning it into a message about a failed
        // download.
        throw;
    } catch (const Exception& e) {
        throw EZelUserError(Format(SShareDownloadFailed, {link.Container, server, e.Message()}));
    }
    out.CommitNoReplace();
    return target;
}
