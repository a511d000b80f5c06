#pragma once

// Blocking WebDAV calls (MKCOL, PUT of a byte range of a file, HEAD, DELETE, GET into a sink)
// for a worker thread: the network objects live in the thread that makes the object, and each
// call waits for its answer in a local event loop. Basic authentication goes only to the
// share's own scheme, host and port. Failures raise EZelWebDavError naming the server.

#include "ZelCapiKeys.h"
#include "ZelExceptions.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

enum class TZelWebDavFailure {
    Status,   // the server answered with an error status (Status() holds it)
    Timeout,  // nothing moved for longer than the time limit
    Network,  // the connection could not be made or broke off
    Redirect, // a redirect that is not followed
};

class EZelWebDavError : public EZelUserError {
public:
    EZelWebDavError(const QString& message, TZelWebDavFailure failure, int status = 0)
        : EZelUserError(message), FFailure(failure), FStatus(status) {}
    QString ClassName() const override { return QStringLiteral("EZelWebDavError"); }
    TZelWebDavFailure Failure() const { return FFailure; }
    int Status() const { return FStatus; }
    // The connection broke or stalled: the same request may get further another time.
    bool Broken() const {
        return FFailure == TZelWebDavFailure::Network || FFailure == TZelWebDavFailure::Timeout;
    }

private:
    TZelWebDavFailure FFailure;
    int FStatus;
};

class TZelWebDav {
public:
    // Takes the bytes of a successful answer as they come; may raise to stop.
    using TSink = std::function<void(const QByteArray& bytes)>;
    // Bytes moved so far and in all (-1 when unknown); may raise (EAbort) to stop.
    using TProgress = std::function<void(qint64 done, qint64 total)>;

    static constexpr int DefaultTimeoutMs = 60000;

    // Credentials (none when `user` is empty) go only to the origin of `share`.
    TZelWebDav(const QUrl& share, const QString& user, TCapiSecret password);
    ~TZelWebDav();
    TZelWebDav(const TZelWebDav&) = delete;
    TZelWebDav& operator=(const TZelWebDav&) = delete;

    // How long a request may go without a byte moving.
    void SetTimeout(int milliseconds);

    void MakeCollection(const QUrl& url);
    // PUT of `length` bytes of the file from `offset`; `ranged` writes them into the existing
    // resource from `offset` on (Content-Range: bytes a-b/*).
    void Put(const QUrl& url, const QString& fileName, qint64 offset, qint64 length, bool ranged,
             const TProgress& progress = {});
    // HEAD: the resource's size; none when the server does not hold it.
    std::optional<qint64> Size(const QUrl& url);
    void Remove(const QUrl& url);
    // GET into the sink, following a few redirects (never from https to http).
    void Get(const QUrl& url, const TSink& sink, const TProgress& progress = {});

    static bool SameOrigin(const QUrl& a, const QUrl& b);
    static QString ServerName(const QUrl& url);

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};
