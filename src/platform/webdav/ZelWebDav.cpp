/*
 * Sends WebDAV requests over Qt's network classes and makes each one blocking by running a local
 * event loop until the reply ends. Every public call that talks to the server ends up in Send,
 * which returns an answer for any HTTP status and throws when the connection fails or stalls. HEAD
 * and GET go through Read, which follows redirects by calling Send again; the writing calls use
 * Send directly, so a redirect is an error for them. Each caller decides which statuses it accepts
 * and hands the rest to RaiseStatus. The share's URL, the ready-made credentials and the time
 * limit are shared by all requests.
 */
#include "ZelWebDav.h"

#include "ZelCapiWipe.h"
#include "ZelFormat.h"
#include "ZelResStrings.h"

#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace {

// The Format calls pass their arguments in the order of the placeholders, here server, status,
// reason and path; a changed text has to keep that order.
ZEL_RESOURCESTRING(SWebDavStatus, "The server %s answered \"%d %s\" for %s.");
ZEL_RESOURCESTRING(SWebDavUnauthorized,
                   "The server %s did not accept the user name and password (\"%d %s\").");
ZEL_RESOURCESTRING(SWebDavNetwork, "The connection to the server %s failed: %s");
ZEL_RESOURCESTRING(SWebDavTimeout, "The server %s stopped answering: nothing came for %d seconds.");
ZEL_RESOURCESTRING(SWebDavRedirect,
                   "The server %s sent the request for %s elsewhere (%s), which is not followed.");
ZEL_RESOURCESTRING(SWebDavRedirectUnsafe,
                   "The server %s sent the download to %s, which is no https or http address of the same "
                   "safety.");
ZEL_RESOURCESTRING(SWebDavTooManyRedirects, "The server %s sent the download elsewhere too many times.");
ZEL_RESOURCESTRING(SWebDavCannotRead, "Could not read %s: %s");
ZEL_RESOURCESTRING(SWebDavFileChanged, "%s changed while it was being uploaded.");
// The first placeholder takes a whole finished message, such as the status text above, and the
// second the server's own words.
ZEL_RESOURCESTRING(SWebDavServerSays, "%s The server says: %s");

// Error texts are held in memory, so they are cut at 16384 bytes; bodies of successful answers go
// to the sink block by block and have no such bound.
constexpr qint64 ErrorBodyLimit = 16 * 1024;
constexpr qint64 ReadBufferSize = 1 << 20;
constexpr qint64 ReadBlock = 256 * 1024;
// Counts the redirects followed, not the requests: five redirects make up to six requests.
constexpr int MaxRedirects = 5;

// A byte range of a file as a device Qt uploads from, read as it goes.
class TFileRange : public QIODevice {
public:
    TFileRange(const QString& fileName, qint64 offset, qint64 length)
        : FFile(fileName), FOffset(offset), FLength(length) {}

    // Has to run before the device is handed to Qt. The file is placed at FOffset first, which
    // matches FPos being 0. Unbuffered keeps QIODevice from reading ahead, so FPos stays in step
    // with what the reader has really taken.
    void Open() {
        if (!FFile.open(QIODevice::ReadOnly) || !FFile.seek(FOffset))
            throw EZelUserError(Format(SWebDavCannotRead, {FFile.fileName(), FFile.errorString()}));
        // A range at offset 100 with length 50 needs a file of at least 150 bytes. A longer file
        // passes, as the range may be one piece of it.
        if (FFile.size() < FOffset + FLength)
            throw EZelUserError(Format(SWebDavFileChanged, {FFile.fileName()}));
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Being seekable lets Qt rewind the body if it must send it again, and spares it from
    // buffering the whole range in memory as it does for sequential devices.
    bool isSequential() const override { return false; }
    qint64 size() const override { return FLength; }
    bool atEnd() const override { return FPos >= FLength; }
    // Positions are relative to the range: seek(10) with FOffset 100 puts the file at byte 110.
    // The end position FLength itself is allowed. FPos changes only after the file has moved, so a
    // failed seek leaves it as it was.
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > FLength || !FFile.seek(FOffset + pos))
            return false;
        FPos = pos;
        return QIODevice::seek(pos);
    }
    bool reset() override { return seek(0); }

protected:
    // Never reads past the range, even when the file goes on: with FLength 50 and FPos 40, a
    // request for 4096 bytes is cut to 10. The end of the range gives -1; a request for no bytes
    // before the end gives 0.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 wanted = std::min(maxSize, FLength - FPos);
        if (wanted <= 0)
            return FPos >= FLength ? -1 : 0;
        const qint64 got = FFile.read(data, wanted);
        if (got <= 0)
            return -1; // the file became shorter
        FPos += got;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile FFile;
    const qint64 FOffset;
    const qint64 FLength;
    // Position within the range; the file itself stands at FOffset + FPos.
    qint64 FPos = 0;
};

// Lets an address without a port equal one that spells out the default, such as 443 for https. Any
// scheme other than https counts as 80.
int DefaultPort(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The short text a WebDAV server puts in its error answers, if any.
QString ServerMessage(const QByteArray& body) {
    // Accepts a message element with or without a namespace prefix, but without attributes. A text
    // over 300 characters gives no match at all rather than a cut one. Line breaks inside the text
    // are later folded to single spaces.
    static const QRegularExpression message(QStringLiteral("<(?:\\w+:)?message>([^<]{1,300})</"));
    const QRegularExpressionMatch match = message.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1).simplified() : QString();
}

// Status 0 means that no HTTP status arrived, and Length -1 that the server gave no
// Content-Length. ErrorBody is filled only from answers outside 200 to 299.
struct TAnswer {
    int Status = 0;
    QString Reason;
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
    QString ErrorText;
    QUrl Location;
    qint64 Length = -1;
    QByteArray ErrorBody;
};

} // namespace

struct TZelWebDav::TPrivate {
    QNetworkAccessManager Manager;
    QUrl Share;
    QByteArray Authorization; // the header's value, wiped when it goes
    int TimeoutMs = DefaultTimeoutMs;

    ~TPrivate() { CapiSecureWipe(Authorization); }

    // One request, to its end. `sink` takes the body of a successful answer; `progress`
    // hears of the upload (`upload`) or the download.
    TAnswer Send(const QByteArray& verb, const QUrl& url, QIODevice* body,
                 const QList<std::pair<QByteArray, QByteArray>>& headers, const TSink& sink,
                 const TProgress& progress, bool upload) {
        QNetworkRequest request(url);
        // Redirects come back as plain 3xx answers, so Read can check each new address, and the
        // credentials are decided on again for each request.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Qt does not reuse credentials it has cached; the Authorization header below is set by
        // hand instead.
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setTransferTimeout(TimeoutMs);
        // Setting this header by hand also turns off Qt's own decompression, so the sink gets the
        // bytes as sent and the received count can be compared with Content-Length.
        request.setRawHeader("Accept-Encoding", "identity");
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // Checked against the URL of this very request: a download redirected to another host,
        // port or scheme goes out without the credentials.
        if (!Authorization.isEmpty() && SameOrigin(url, Share))
            request.setRawHeader("Authorization", Authorization);

        // HEAD goes as itself: Qt then expects no body after the headers.
        std::unique_ptr<QNetworkReply> reply(verb == "HEAD" ? Manager.head(request)
                                                            : Manager.sendCustomRequest(request, verb, body));
        // When the sink is slower than the network, Qt stops reading from the connection at this
        // bound, so a large download does not pile up in memory.
        reply->setReadBufferSize(ReadBufferSize);
        std::exception_ptr failure;
        bool aborted = false;
        qint64 received = 0;
        TAnswer answer;
        // Exceptions from the sink or the progress callback must not pass through Qt's signal
        // delivery. The first one is kept, the reply is aborted so that the loop ends, and it is
        // thrown again after the loop. Later steps are skipped once a failure is held.
        const auto guarded = [&](const auto& step) {
            if (failure)
                return;
            try {
                step();
            } catch (...) {
                failure = std::current_exception();
                // Set before abort(), because abort() emits finished at once and the slots may run
                // within that call.
                aborted = true;
                reply->abort();
            }
        };
        const auto status = [&reply] {
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        const auto take = [&] {
            guarded([&] {
                const bool success = status() >= 200 && status() < 300;
                // Drains all that is buffered, in blocks; the flags end the loop as soon as the
                // reply has been aborted from within.
                while (reply->bytesAvailable() > 0 && !failure && !aborted) {
                    const QByteArray bytes = reply->read(ReadBlock);
                    if (bytes.isEmpty())
                        break;
                    // Bodies of error and redirect answers never reach the sink, so a download
                    // file does not get an error page mixed into it.
                    if (!success) {
                        // An error's text: read up to the bound; the rest is not waited for.
                        answer.ErrorBody += bytes.left(ErrorBodyLimit - answer.ErrorBody.size());
                        if (answer.ErrorBody.size() >= ErrorBodyLimit) {
                            // Marks the abort as our own; otherwise the cancelled reply would be
                            // reported below as a timeout. With 16000 bytes held, the next block
                            // adds at most 384 and then the reply is dropped.
                            aborted = true;
                            reply->abort();
                        }
                        continue;
                    }
                    received += bytes.size();
                    if (sink)
                        sink(bytes);
                    if (progress && !upload)
                        progress(received,
                                 reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                                     ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                     : -1);
                }
            });
        };
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
        // Totals of 0 or -1 are not passed on, so the callback sees upload progress only with a
        // real size to measure against.
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
            if (progress && upload && total > 0)
                guarded([&] { progress(sent, total); });
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that is already finished will not emit finished again, and the loop would then
        // wait forever.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Picks up bytes still buffered when the reply ended, and the whole body if the loop never
        // ran.
        take();
        // Comes before the error checks so that the caller gets its own exception, not the cancel
        // error that the abort caused.
        if (failure)
            std::rethrow_exception(failure);

        answer.Status = status();
        answer.Reason =
            QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        answer.Error = reply->error();
        answer.ErrorText = reply->errorString();
        answer.Location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        if (reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            answer.Length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // A failure of the connection (also after the answer began) rather than an error status.
        const bool transport =
            answer.Error != QNetworkReply::NoError && (answer.Error < QNetworkReply::ContentAccessDenied ||
                                                       answer.Error == QNetworkReply::ProtocolFailure);
        // Qt numbers connection and proxy errors below ContentAccessDenied, while errors such as
        // 404 lie at or above it and are returned as answers. A 200 whose connection broke halfway
        // therefore throws here, although its status looks like success.
        if ((transport || answer.Status == 0) && !aborted) {
            // The transfer timeout shows up as a cancelled operation, and our own aborts are
            // already ruled out. The seconds are rounded up: 1500 ms is reported as 2.
            if (answer.Error == QNetworkReply::OperationCanceledError ||
                answer.Error == QNetworkReply::TimeoutError)
                throw EZelWebDavError(Format(SWebDavTimeout, {ServerName(url), (TimeoutMs + 999) / 1000}),
                                      TZelWebDavFailure::Timeout);
            throw EZelWebDavError(Format(SWebDavNetwork, {ServerName(url), answer.ErrorText}),
                                  TZelWebDavFailure::Network);
        }
        return answer;
    }

    // Raises the error of an answer that is no success.
    [[noreturn]] static void RaiseStatus(const QUrl& url, const TAnswer& answer) {
        // Reached by redirects of writing requests, and by those Read gives back, such as a 304 or
        // one without a usable Location.
        if (answer.Status >= 300 && answer.Status < 400)
            throw EZelWebDavError(
                Format(SWebDavRedirect, {ServerName(url), url.path(), answer.Location.toDisplayString()}),
                TZelWebDavFailure::Redirect, answer.Status);
        QString text =
            answer.Status == 401
                ? Format(SWebDavUnauthorized, {ServerName(url), answer.Status, answer.Reason})
                : Format(SWebDavStatus, {ServerName(url), answer.Status, answer.Reason, url.path()});
        const QString said = ServerMessage(answer.ErrorBody);
        if (!said.isEmpty())
            text = Format(SWebDavServerSays, {text, said});
        throw EZelWebDavError(text, TZelWebDavFailure::Status, answer.Status);
    }

    // A reading request, following redirects within http and https (never from https to http).
    TAnswer Read(const QByteArray& verb, QUrl url, const TSink& sink, const TProgress& progress) {
        // Each hop is a full request with its own byte count. The sink sees only the body of the
        // final answer, since redirect bodies are withheld from it.
        for (int hop = 0;; ++hop) {
            TAnswer answer = Send(verb, url, nullptr, {}, sink, progress, false);
            if (answer.Status < 300 || answer.Status >= 400 || answer.Status == 304 ||
                !answer.Location.isValid())
                return answer;
            // Hops run from 0 to 5, so the sixth redirect in a row raises the error.
            if (hop == MaxRedirects)
                throw EZelWebDavError(Format(SWebDavTooManyRedirects, {ServerName(url)}),
                                      TZelWebDavFailure::Redirect, answer.Status);
            // Location may be relative: "c" received for /a/b leads to /a/c on the same server.
            const QUrl next = url.resolved(answer.Location);
            const bool downgrade = url.scheme().toLower() == QLatin1String("https") &&
                                   next.scheme().toLower() != QLatin1String("https");
            if (!IsWebScheme(next) || downgrade || next.host().isEmpty())
                throw EZelWebDavError(
                    Format(SWebDavRedirectUnsafe, {ServerName(url), next.toDisplayString()}),
                    TZelWebDavFailure::Redirect, answer.Status);
            url = next;
        }
    }
};

TZelWebDav::TZelWebDav(const QUrl& share, const QString& user, TCapiSecret password)
    : d(std::make_unique<TPrivate>()) {
    d->Share = share;
    if (user.isEmpty())
        return;
    QByteArray plain = user.toUtf8();
    // Room for the name, the colon and the password is taken up front; growing the buffer later
    // could leave a copy of the password behind in freed memory. The same holds for Authorization
    // below, whose 6 extra bytes are the length of "Basic " with its space.
    plain.reserve(plain.size() + 1 + qsizetype(password.Size()));
    plain.append(':');
    plain.append(password.Data(), qsizetype(password.Size()));
    QByteArray encoded = plain.toBase64();
    CapiSecureWipe(plain);
    d->Authorization.reserve(6 + encoded.size());
    d->Authorization.append("Basic ");
    d->Authorization.append(encoded);
    // Base64 can be turned back into the password, so this copy is wiped just like the plain one.
    CapiSecureWipe(encoded);
}

// Defined here because the unique_ptr needs the complete TPrivate to delete it, and the header
// only declares that type.
TZelWebDav::~TZelWebDav() = default;

void TZelWebDav::SetTimeout(int milliseconds) {
    // Qt takes a transfer timeout of 0 as no limit, so at least 1 ms is set. The value counts from
    // the next request on.
    d->TimeoutMs = std::max(1, milliseconds);
}

// Only 201 and 200 pass. The answer for a collection that already exists, 405 by the standard, is
// raised, and the caller can tell it by Status().
void TZelWebDav::MakeCollection(const QUrl& url) {
    const TAnswer answer = d->Send("MKCOL", url, nullptr, {}, {}, {}, false);
    if (answer.Status != 201 && answer.Status != 200)
        TPrivate::RaiseStatus(url, answer);
}

void TZelWebDav::Put(const QUrl& url, const QString& fileName, qint64 offset, qint64 length, bool ranged,
                     const TProgress& progress) {
    TFileRange body(fileName, offset, length);
    // Opened before anything is sent, so an unreadable or shortened file raises an error without
    // touching the server.
    body.Open();
    QList<std::pair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/octet-stream"},
        {"Content-Length", QByteArray::number(length)},
    };
    // The end of the range is inclusive: offset 1000 and length 500 give bytes 1000-1499, with the
    // total size left open.
    if (ranged && length > 0)
        headers.append({"Content-Range", "bytes " + QByteArray::number(offset) + '-' +
                                             QByteArray::number(offset + length - 1) + "/*"});
    const TAnswer answer = d->Send("PUT", url, &body, headers, {}, progress, true);
    if (answer.Status < 200 || answer.Status >= 300)
        TPrivate::RaiseStatus(url, answer);
}

// An answer of success without a Content-Length also gives no value, so an empty result does not
// prove that the resource is missing.
std::optional<qint64> TZelWebDav::Size(const QUrl& url) {
    const TAnswer answer = d->Read("HEAD", url, {}, {});
    if (answer.Status == 404 || answer.Status == 410)
        return std::nullopt;
    if (answer.Status < 200 || answer.Status >= 300)
        TPrivate::RaiseStatus(url, answer);
    return answer.Length < 0 ? std::nullopt : std::optional<qint64>(answer.Length);
}

// A resource that is already gone counts as removed, so the call can be repeated after a broken
// connection.
void TZelWebDav::Remove(const QUrl& url) {
    const TAnswer answer = d->Send("DELETE", url, nullptr, {}, {}, {}, false);
    if (answer.Status != 404 && answer.Status != 410 && (answer.Status < 200 || answer.Status >= 300))
        TPrivate::RaiseStatus(url, answer);
}

// The sink may already have taken part of the body when this throws, since a connection can break
// after a 200; the caller has to discard or resume what it has.
void TZelWebDav::Get(const QUrl& url, const TSink& sink, const TProgress& progress) {
    const TAnswer answer = d->Read("GET", url, sink, progress);
    if (answer.Status < 200 || answer.Status >= 300)
        TPrivate::RaiseStatus(url, answer);
}

bool TZelWebDav::SameOrigin(const QUrl& a, const QUrl& b) {
    // Two URLs without a host are never the same origin, so an empty share URL does not match
    // another empty one and attract the credentials.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && !a.host().isEmpty() &&
           a.port(DefaultPort(a)) == b.port(DefaultPort(b));
}

QString TZelWebDav::ServerName(const QUrl& url) {
    // Leaves scheme, host and any explicit port. Dropping the user info keeps a name or password
    // written into the URL out of error messages.
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                               QUrl::RemoveFragment);
}
