/*
 * Runs one LDAP subtree search on the first of several servers that answers. ZelLdapSearch checks
 * the addresses before it opens a connection, then gives each server tried a TLdapSession of its
 * own and calls Connect, Bind and Search in that order. A server that cannot be reached or does
 * not answer in time makes way for the next; other errors, and those of the search itself, go to
 * the caller. One deadline spans the whole call, and waits for answers are cut into short polls so
 * that a cancel is noticed.
 */
#include "ZelLdap.h"

#include "ZelFormat.h"
#include "ZelResStrings.h"

#include <QDeadlineTimer>
#include <QFile>

#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

ZEL_RESOURCESTRING(SLdapNoUrl, "No directory server is set.");
ZEL_RESOURCESTRING(SLdapBadUrl,
                   "\"%s\" is no directory address: it must begin with ldap:// or ldaps:// and name "
                   "a server, for example ldaps://ldap.example.org.");
ZEL_RESOURCESTRING(SLdapUnreachable, "The directory server %s cannot be reached: %s");
ZEL_RESOURCESTRING(SLdapTimedOut, "The directory server %s did not answer within %d seconds.");
ZEL_RESOURCESTRING(SLdapStartTlsFailed,
                   "The directory server %s refused an encrypted connection (StartTLS): %s");
ZEL_RESOURCESTRING(SLdapInsecureBind,
                   "The password for the directory server %s would travel unencrypted: use an "
                   "ldaps:// address or StartTLS.");
ZEL_RESOURCESTRING(SLdapBindFailed, "The directory server %s refused the login as %s: %s");
ZEL_RESOURCESTRING(SLdapSearchFailed, "The search on the directory server %s failed: %s");
ZEL_RESOURCESTRING(SLdapConnectionLost, "the connection was lost");

// The step in which polls wait for an answer.
constexpr int PollMs = 100;

// One deleter for all of libldap's types: the pointer's type picks the overload. Unbinding is also
// how a handle that never logged in is closed and freed.
struct TLdapFree {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
    void operator()(LDAPURLDesc* url) const { ldap_free_urldesc(url); }
    // The 0 leaves the buffer alone: it belongs to the message the element walks through.
    void operator()(BerElement* ber) const { ber_free(ber, 0); }
    void operator()(berval** values) const { ldap_value_free_len(values); }
    void operator()(char* text) const { ldap_memfree(text); }
};
using TLdapPtr = std::unique_ptr<LDAP, TLdapFree>;
using TLdapMessagePtr = std::unique_ptr<LDAPMessage, TLdapFree>;
using TLdapUrlPtr = std::unique_ptr<LDAPURLDesc, TLdapFree>;
using TBerPtr = std::unique_ptr<BerElement, TLdapFree>;
using TBerValuesPtr = std::unique_ptr<berval*, TLdapFree>;
using TLdapTextPtr = std::unique_ptr<char, TLdapFree>;

// Writing to a connection the server closed raises SIGPIPE, which would end the program: it is
// blocked on this thread while the search runs, and one that arrived meanwhile is taken.
class TSigPipeBlock {
public:
    TSigPipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending belongs to someone else and must still be there afterwards.
        FWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &FOld);
    }
    ~TSigPipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        // The signal is taken while it is still blocked; restoring the mask first would deliver
        // it.
        if (!FWasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            // A zero timeout makes sigtimedwait return at once if the signal is gone by now.
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t FOld;
    bool FWasPending = false;
};

QString Text(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// libldap's text for a result code, with the server's own words when it gave any.
QString Reason(int code, const QString& diagnostic) {
    QString reason = Text(ldap_err2string(code));
    if (!diagnostic.trimmed().isEmpty())
        reason += QStringLiteral(" (") + diagnostic.trimmed() + u')';
    return reason;
}

// The option hands out a copy that the caller frees with ldap_memfree. Without a message the
// pointer stays null and the text is empty.
QString DiagnosticOf(LDAP* ld) {
    char* raw = nullptr;
    ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &raw);
    const TLdapTextPtr message(raw);
    return Text(message.get());
}

int ResultCodeOf(LDAP* ld) {
    // Stands when the option cannot be read, so that such a failure does not pass for success.
    int code = LDAP_OTHER;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code;
}

timeval TimeVal(qint64 ms) {
    // At least 1 ms, so that a span that has run out does not become a zero or negative timeval.
    // 1500 ms gives 1 s and 500000 µs.
    ms = std::max<qint64>(ms, 1);
    return timeval{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
}

// The URL as it is used and named: scheme, host and port, nothing else.
struct TServerUrl {
    QString Text;
    QString HostPort;
    bool Tls = false;
};

// Accepts only a scheme, a host and an optional port, and gives them back in one normal form: host
// h with ldaps and no port becomes h:636. Anything else yields no value.
std::optional<TServerUrl> ParseServerUrl(const QString& url) {
    const QByteArray bytes = url.trimmed().toUtf8();
    // A zero byte would end the C string early, and the parser would judge only the part before
    // it.
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    LDAPURLDesc* raw = nullptr;
    if (ldap_url_parse(bytes.constData(), &raw) != LDAP_URL_SUCCESS)
        return std::nullopt;
    const TLdapUrlPtr parsed(raw);
    const QString scheme = Text(parsed->lud_scheme).toLower();
    // libldap knows further schemes, such as ldapi for local sockets, which are turned down here.
    if (scheme != QLatin1String("ldap") && scheme != QLatin1String("ldaps"))
        return std::nullopt;
    const QString host = Text(parsed->lud_host);
    // A base, attributes, a filter or extensions in the address are refused, not ignored: the
    // search takes these from TZelLdapSearch.
    if (host.isEmpty() || (parsed->lud_dn && *parsed->lud_dn) || parsed->lud_attrs || parsed->lud_filter ||
        parsed->lud_exts)
        return std::nullopt;
    // libldap gives an IPv6 host without its brackets; they are put back so that its colons cannot
    // be mistaken for the one before the port.
    const bool ipv6 = host.contains(u':');
    const int port = parsed->lud_port > 0 ? parsed->lud_port : (scheme == QLatin1String("ldaps") ? 636 : 389);
    const QString hostPort = (ipv6 ? u'[' + host + u']' : host) + u':' + QString::number(port);
    return TServerUrl{scheme + QStringLiteral("://") + hostPort, hostPort, scheme == QLatin1String("ldaps")};
}

// libldap's TLS handshake reads and writes its socket blocking, whatever the network timeout:
// while it runs, a thread of this guard waits for the deadline or a cancel and then shuts the
// socket down, which ends the handshake with an error.
class TTlsHandshakeGuard {
public:
    // The deadline is captured by value, while the cancel flag is read through its pointer and
    // must outlive the guard. The mutex is held except during the wait, so FDone and FFired change
    // only under it.
    TTlsHandshakeGuard(int fd, const QDeadlineTimer& by, const std::atomic<bool>* cancel)
        : FThread([this, fd, by, cancel] {
              std::unique_lock lock(FMutex);
              while (!FDone) {
                  if (by.hasExpired() || (cancel && cancel->load())) {
                      FFired = true;
                      ::shutdown(fd, SHUT_RDWR);
                      return;
                  }
                  // Setting the cancel flag does not wake the condition, so it is looked at every
                  // 100 ms at the latest. With 30 ms left the wait is 30 ms, which keeps the
                  // deadline exact.
                  FWake.wait_for(
                      lock, std::chrono::milliseconds(std::clamp<qint64>(by.remainingTime(), 1, PollMs)));
              }
          }) {}
    // Joins the thread also when the scope is left by an exception; destroying a std::thread that
    // still runs would end the program.
    ~TTlsHandshakeGuard() { Dismiss(); }
    TTlsHandshakeGuard(const TTlsHandshakeGuard&) = delete;
    TTlsHandshakeGuard& operator=(const TTlsHandshakeGuard&) = delete;
    // Ends the guard; whether it shut the socket down.
    bool Dismiss() {
        {
            // Setting the flag under the lock keeps the wake-up from falling between the thread's
            // check of FDone and its wait.
            const std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_all();
        // FFired is read only after the join, when the thread can no longer change it. A second
        // call finds nothing to join and gives the same answer.
        if (FThread.joinable())
            FThread.join();
        return FFired;
    }

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDone = false;
    bool FFired = false;
    // Must stay the last member: the thread starts in the constructor and uses the members above,
    // which have to be initialised by then.
    std::thread FThread;
};

// SSL_CERT_FILE is the variable OpenSSL itself honours; set but empty, it counts as not set. The
// fixed path is where Debian and its relatives keep their bundle.
QString SystemCaFile() {
    const QByteArray fromEnvironment = qgetenv("SSL_CERT_FILE");
    if (!fromEnvironment.isEmpty())
        return QFile::decodeName(fromEnvironment);
    return QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

// One server, one search: every wait bounded by the deadline, the cancel flag and OnPoll
// looked at between the polls.
class TLdapSession {
public:
    TLdapSession(const TServerUrl& url, const TZelLdapSearch& search, const QDeadlineTimer& deadline)
        : FUrl(url), FSearch(search), FDeadline(deadline) {}

    // Connects, with the TCP connection and a TLS handshake bounded by `connectBy`. Raises
    // EZelLdapError Unreachable or TimedOut when the server does not answer.
    void Connect(const TZelLdapConnection& connection, const QDeadlineTimer& connectBy) {
        // ldaps:// connects as ldap:// and then starts TLS under the guard.
        LDAP* raw = nullptr;
        const QString plain = QStringLiteral("ldap://") + FUrl.HostPort;
        // This only creates the handle. Nothing goes over the network before ldap_connect, so the
        // options below are in place in time.
        if (ldap_initialize(&raw, plain.toUtf8().constData()) != LDAP_SUCCESS || !raw)
            Fail(TZelLdapFailure::BadUrl, Format(SLdapBadUrl, {FUrl.Text}));
        FLd.reset(raw);
        // StartTLS exists only in version 3 of the protocol.
        const int version = LDAP_VERSION3;
        ldap_set_option(FLd.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
        // Otherwise libldap would by itself contact servers that an answer refers to, outside the
        // list of addresses the caller gave.
        ldap_set_option(FLd.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        const timeval network = TimeVal(connectBy.remainingTime());
        ldap_set_option(FLd.get(), LDAP_OPT_NETWORK_TIMEOUT, &network);
        ldap_set_option(FLd.get(), LDAP_OPT_TIMEOUT, &network);
        // A missing or unverifiable server certificate then fails the handshake.
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(FLd.get(), LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        const QByteArray caFile =
            QFile::encodeName(connection.CaFile.isEmpty() ? SystemCaFile() : connection.CaFile);
        ldap_set_option(FLd.get(), LDAP_OPT_X_TLS_CACERTFILE, caFile.constData());
        const int client = 0;
        // Builds a new TLS context from the options set so far, so it must come after them; 0 asks
        // for a client context.
        ldap_set_option(FLd.get(), LDAP_OPT_X_TLS_NEWCTX, &client);

        // The last look at the cancel flag before ldap_connect, which blocks until it connects,
        // fails or runs into the network timeout.
        CheckCancel(0);
        const int rc = ldap_connect(FLd.get());
        if (rc != LDAP_SUCCESS) {
            if (rc == LDAP_TIMEOUT || connectBy.hasExpired())
                Fail(TZelLdapFailure::TimedOut, Format(SLdapTimedOut, {FUrl.Text, FSearch.TimeLimitSeconds}));
            Fail(TZelLdapFailure::Unreachable,
                 Format(SLdapUnreachable, {FUrl.Text, Reason(rc, DiagnosticOf(FLd.get()))}));
        }
        if (FUrl.Tls)
            InstallTls(connectBy);
        else if (connection.StartTls)
            StartTls(connectBy);
    }

    void Bind(const TZelLdapConnection& connection, const QDeadlineTimer& answerBy) {
        // An anonymous bind too: its answer shows that the server answers at all, before it is
        // chosen to serve.
        const bool simple = connection.Bind == TZelLdapBind::Simple;
        // Checked before the request is built, so the password does not leave the process on a
        // plain connection. An anonymous bind may go unencrypted.
        if (simple && !Encrypted())
            Fail(TZelLdapFailure::Insecure, Format(SLdapInsecureBind, {FUrl.Text}));
        const QByteArray dn = simple ? connection.BindDn.toUtf8() : QByteArray("");
        // The berval only points at the password and makes no copy; the const_cast is there
        // because berval has no const form.
        berval credentials{simple ? ber_len_t(connection.Password.Size()) : 0,
                           simple ? const_cast<char*>(connection.Password.Data()) : nullptr};
        int id = -1;
        int rc =
            ldap_sasl_bind(FLd.get(), dn.constData(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, &id);
        // rc first tells whether the request was sent, then holds the server's own verdict.
        if (rc == LDAP_SUCCESS) {
            const TLdapMessagePtr answer = Await(id, answerBy);
            rc = ParseResult(answer.get());
        }
        // A lost connection is told apart from a refused login because ZelLdapSearch goes on to
        // the next server only for the former.
        if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR)
            Fail(TZelLdapFailure::Unreachable,
                 Format(SLdapUnreachable, {FUrl.Text, Reason(rc, DiagnosticOf(FLd.get()))}));
        if (rc != LDAP_SUCCESS)
            Fail(TZelLdapFailure::BindFailed,
                 Format(SLdapBindFailed, {FUrl.Text, connection.BindDn, Reason(rc, FDiagnostic)}));
    }

    TZelLdapResult Search() {
        QList<QByteArray> names;
        for (const QString& attribute : FSearch.Attributes)
            names.append(attribute.toUtf8());
        // libldap wants an array of char pointers closed by a null. They point into `names`, which
        // must therefore be complete before this loop and unchanged until the request is sent.
        // With no attributes named, the server returns all user attributes.
        std::vector<char*> attrs;
        for (QByteArray& name : names)
            attrs.push_back(name.data());
        attrs.push_back(nullptr);
        const QByteArray base = FSearch.BaseDn.toUtf8();
        const QByteArray filter = FSearch.Filter.toUtf8();
        // The limit travels in whole seconds, and 0 would mean no limit. So 2700 ms left gives 2
        // s, and 300 ms is raised to 1 s.
        timeval limit = TimeVal(std::max<qint64>(1000, FDeadline.remainingTime()));
        limit.tv_usec = 0;
        int id = -1;
        // The size limit is at least 1 because 0 would again mean no limit. With MaxEntries 0 the
        // server may send one entry, which is dropped below and shows up only as Truncated.
        const int rc =
            ldap_search_ext(FLd.get(), base.constData(), LDAP_SCOPE_SUBTREE, filter.constData(), attrs.data(),
                            0, nullptr, nullptr, &limit, std::max(1, FSearch.MaxEntries), &id);
        if (rc != LDAP_SUCCESS)
            FailSearch(rc, DiagnosticOf(FLd.get()));

        TZelLdapResult result;
        result.Server = FUrl.Text;
        qint64 bytes = 0;
        for (;;) {
            // Entries arrive one message at a time and the result message comes last, so the loop
            // ends there, at a limit or by an exception.
            TLdapMessagePtr message = Await(id, FDeadline, int(result.Entries.size()));
            const int type = ldap_msgtype(message.get());
            if (type == LDAP_RES_SEARCH_RESULT) {
                const int code = ParseResult(message.get());
                // Hitting a size limit is no error: the entries received so far are returned and
                // marked as incomplete. A time limit reported by the server raises TimedOut
                // instead, and the entries are lost.
                if (code == LDAP_SIZELIMIT_EXCEEDED || code == LDAP_ADMINLIMIT_EXCEEDED) {
                    result.Truncated = true;
                    return result;
                }
                if (code == LDAP_TIMELIMIT_EXCEEDED)
                    Fail(TZelLdapFailure::TimedOut,
                         Format(SLdapTimedOut, {FUrl.Text, FSearch.TimeLimitSeconds}));
                if (code != LDAP_SUCCESS)
                    FailSearch(code, FDiagnostic);
                return result;
            }
            if (type != LDAP_RES_SEARCH_ENTRY)
                continue; // references are not followed
            TZelLdapEntry entry = EntryOf(message.get(), bytes);
            // Guards against a server that sends more than it was asked for, and keeps the byte
            // limit, which the server does not know. The entry that crosses a limit is dropped
            // whole, so no entry is returned with values left out.
            if (result.Entries.size() >= FSearch.MaxEntries || bytes > FSearch.MaxBytes) {
                // Tells the server to stop sending; an abandon has no answer to wait for.
                ldap_abandon_ext(FLd.get(), id, nullptr, nullptr);
                result.Truncated = true;
                return result;
            }
            result.Entries.append(std::move(entry));
        }
    }

    const TServerUrl& Url() const { return FUrl; }

private:
    // Puts the server's address into the error, so the caller learns which of several servers
    // failed.
    [[noreturn]] void Fail(TZelLdapFailure failure, const QString& message) const {
        throw EZelLdapError(failure, FUrl.Text, message);
    }

    [[noreturn]] void FailSearch(int code, const QString& diagnostic) const {
        if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR)
            Fail(TZelLdapFailure::Unreachable,
                 Format(SLdapUnreachable, {FUrl.Text, Reason(code, diagnostic)}));
        Fail(TZelLdapFailure::SearchFailed, Format(SLdapSearchFailed, {FUrl.Text, Reason(code, diagnostic)}));
    }

    bool Encrypted() const { return FTlsStarted; }

    // The cancel flag comes before OnPoll. `entries` is the number received so far, and 0 while
    // connecting and logging in.
    void CheckCancel(int entries) const {
        if (FSearch.Cancel && FSearch.Cancel->load())
            Abort();
        if (FSearch.OnPoll)
            FSearch.OnPoll(entries);
    }

    // The answer to the request `id`, polled in short steps until `by`.
    TLdapMessagePtr Await(int id, const QDeadlineTimer& by, int entries = 0) {
        for (;;) {
            CheckCancel(entries);
            if (by.hasExpired()) {
                // Without this the server would go on working on a request whose answer nobody
                // reads.
                ldap_abandon_ext(FLd.get(), id, nullptr, nullptr);
                Fail(TZelLdapFailure::TimedOut, Format(SLdapTimedOut, {FUrl.Text, FSearch.TimeLimitSeconds}));
            }
            // Waits 100 ms or what is left, whichever is shorter: with 5000 ms left 100 ms, with
            // 40 ms left 40 ms. A step that brings nothing returns 0 and the loop starts over with
            // its checks.
            timeval step = TimeVal(std::min<qint64>(PollMs, std::max<qint64>(1, by.remainingTime())));
            LDAPMessage* raw = nullptr;
            const int type = ldap_result(FLd.get(), id, LDAP_MSG_ONE, &step, &raw);
            TLdapMessagePtr message(raw);
            if (type > 0 && message)
                return message;
            if (type < 0) {
                // The handle may hold no error although the connection broke; libldap's text would
                // then read "Success", so a text of our own takes its place.
                const int code = ResultCodeOf(FLd.get());
                const QString diagnostic = DiagnosticOf(FLd.get());
                Fail(TZelLdapFailure::Unreachable,
                     Format(SLdapUnreachable, {FUrl.Text, code == LDAP_SUCCESS ? SLdapConnectionLost.Text()
                                                                               : Reason(code, diagnostic)}));
            }
        }
    }

    // The result code of a result message; its diagnostic message kept in FDiagnostic.
    int ParseResult(LDAPMessage* message) {
        int code = LDAP_OTHER;
        char* diagnostic = nullptr;
        // The final 0 leaves the message to its owner, since callers hold it in a TLdapMessagePtr.
        const int rc =
            ldap_parse_result(FLd.get(), message, &code, nullptr, &diagnostic, nullptr, nullptr, 0);
        const TLdapTextPtr owned(diagnostic);
        FDiagnostic = Text(owned.get());
        // If the message cannot be parsed, the parser's error takes the place of the server's
        // code.
        return rc == LDAP_SUCCESS ? code : rc;
    }

    // Sends the request without waiting, so that the answer is polled by Await with its deadline
    // and cancel checks. A refusal raises Unreachable: the session does not go on unencrypted, and
    // the next server gets its turn.
    void StartTls(const QDeadlineTimer& by) {
        int id = -1;
        int rc = ldap_start_tls(FLd.get(), nullptr, nullptr, &id);
        if (rc == LDAP_SUCCESS) {
            const TLdapMessagePtr answer = Await(id, by);
            rc = ParseResult(answer.get());
            if (rc == LDAP_SUCCESS) {
                InstallTls(by);
                return;
            }
        } else {
            // The request was not sent, so there is no result message and the handle is asked for
            // the reason.
            FDiagnostic = DiagnosticOf(FLd.get());
        }
        Fail(TZelLdapFailure::Unreachable, Format(SLdapStartTlsFailed, {FUrl.Text, Reason(rc, FDiagnostic)}));
    }

    // The TLS handshake on the connection, and the check of the server's certificate and name.
    void InstallTls(const QDeadlineTimer& by) {
        CheckCancel(0);
        int fd = -1;
        // The socket that ldap_connect opened; the guard only shuts it down, and closing it stays
        // with libldap.
        ldap_get_option(FLd.get(), LDAP_OPT_DESC, &fd);
        TTlsHandshakeGuard guard(fd, by, FSearch.Cancel);
        const int rc = ldap_install_tls(FLd.get());
        const bool fired = guard.Dismiss();
        // The guard fires for a cancel as well as for the deadline; a cancel is dealt with first
        // so that it is not reported as a timeout.
        if (fired)
            CheckCancel(0);
        // Checked before rc: the guard may fire just as the handshake succeeds, and the socket is
        // shut down then.
        if (fired || by.hasExpired())
            Fail(TZelLdapFailure::TimedOut, Format(SLdapTimedOut, {FUrl.Text, FSearch.TimeLimitSeconds}));
        if (rc != LDAP_SUCCESS)
            Fail(TZelLdapFailure::Unreachable,
                 Format(SLdapUnreachable, {FUrl.Text, Reason(rc, DiagnosticOf(FLd.get()))}));
        // Set only after a successful handshake; Bind relies on it before it sends a password.
        FTlsStarted = true;
    }

    // Copies one entry out of libldap's memory. `bytes` runs on across all entries of a search and
    // counts the values, not the names.
    TZelLdapEntry EntryOf(LDAPMessage* message, qint64& bytes) const {
        TZelLdapEntry entry;
        {
            const TLdapTextPtr dn(ldap_get_dn(FLd.get(), message));
            entry.Dn = Text(dn.get());
        }
        BerElement* rawBer = nullptr;
        for (char* rawName = ldap_first_attribute(FLd.get(), message, &rawBer); rawName;
             rawName = ldap_next_attribute(FLd.get(), message, rawBer)) {
            const TLdapTextPtr name(rawName);
            const TBerValuesPtr values(ldap_get_values_len(FLd.get(), message, name.get()));
            QList<QByteArray> taken;
            for (berval** value = values.get(); value && *value; ++value) {
                bytes += qint64((*value)->bv_len);
                // The value that crosses the limit is counted but not copied. With MaxBytes 1000
                // and 900 taken, a value of 200 makes 1100, and Search sees that and drops the
                // entry.
                if (bytes > FSearch.MaxBytes)
                    break;
                // Copied by length, so binary values such as certificates keep their zero bytes.
                taken.append(QByteArray((*value)->bv_val, qsizetype((*value)->bv_len)));
            }
            entry.Attributes.append({Text(name.get()), taken});
        }
        // Owned only after the loop, because ldap_next_attribute needs the element to find its
        // place.
        const TBerPtr ber(rawBer);
        return entry;
    }

    TServerUrl FUrl;
    // A reference, not a copy: the search must outlive the session.
    const TZelLdapSearch& FSearch;
    const QDeadlineTimer FDeadline;
    TLdapPtr FLd;
    bool FTlsStarted = false;
    // The server's words from the latest result; each ParseResult overwrites them.
    QString FDiagnostic;
};

} // namespace

QList<QByteArray> TZelLdapEntry::Values(const QString& attribute) const {
    QList<QByteArray> values;
    // Options after a semicolon are cut from both names and case does not matter, so
    // "usercertificate" finds "userCertificate;binary". The values of all matching attributes are
    // joined in the order they came.
    for (const auto& [name, taken] : Attributes)
        if (name.section(u';', 0, 0).compare(attribute.section(u';', 0, 0), Qt::CaseInsensitive) == 0)
            values += taken;
    return values;
}

bool ZelLdapIsSearchUrl(const QString& url) {
    return ParseServerUrl(url).has_value();
}

TZelLdapResult ZelLdapSearch(const TZelLdapConnection& connection, const TZelLdapSearch& search) {
    QList<TServerUrl> urls;
    for (const QString& url : connection.Urls) {
        if (url.trimmed().isEmpty())
            continue;
        const std::optional<TServerUrl> parsed = ParseServerUrl(url);
        // One bad address fails the whole call, even if a good one stands before it; blank ones
        // were skipped above.
        if (!parsed)
            throw EZelLdapError(TZelLdapFailure::BadUrl, url, Format(SLdapBadUrl, {url}));
        urls.append(*parsed);
    }
    if (urls.isEmpty())
        throw EZelLdapError(TZelLdapFailure::BadUrl, QString(), SLdapNoUrl.Text());

    // Declared before any session, so it outlives them: closing a session can still write to its
    // socket.
    const TSigPipeBlock noSigPipe;
    const QDeadlineTimer deadline(qint64(std::max(1, search.TimeLimitSeconds)) * 1000);
    for (qsizetype i = 0; i < urls.size(); ++i) {
        // Each server left to try gets an equal share of the time to answer; the one that
        // answers has all that is left for its search.
        const qint64 share = deadline.remainingTime() / (urls.size() - i);
        // Covers connecting and logging in together. With 30 s and three servers the first gets 10
        // s; if it refuses at once, the second gets 30 / 2 = 15 s.
        const QDeadlineTimer connectBy(std::max<qint64>(1, share));
        TLdapSession session(urls[i], search, deadline);
        try {
            session.Connect(connection, connectBy);
            session.Bind(connection, connectBy);
        } catch (const EZelLdapError& error) {
            const bool noAnswer =
                error.Failure == TZelLdapFailure::Unreachable || error.Failure == TZelLdapFailure::TimedOut;
            // A refused login or an insecure bind ends the call at once. When no server answers,
            // the caller sees the error of the last one tried.
            if (!noAnswer || i + 1 == urls.size() || deadline.hasExpired())
                throw;
            continue;
        }
        // Outside the try block: once a server has accepted the login, a failed search is not
        // repeated on another.
        return session.Search();
    }
    throw EZelLdapError(TZelLdapFailure::BadUrl, QString(), SLdapNoUrl.Text());
}

// Writes the characters with a meaning in filters, and control characters, as a backslash and two
// hex digits: "a*b" becomes "a\2ab". A zero byte becomes "\00" and so cannot cut the filter short.
QString ZelLdapEscapeFilterValue(const QString& value) {
    static const char hex[] = "0123456789abcdef";
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        // char may be signed; without the cast the bytes of non-ASCII letters could be negative
        // and count as control characters. As it is, they pass unchanged and the text stays valid
        // UTF-8.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '*' || c == '(' || c == ')' || c == '\\') {
            escaped += '\\';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0f];
        } else {
            escaped += c;
        }
    }
    return QString::fromUtf8(escaped);
}

// "(uid=%s)" with "a*b" gives "(uid=a\2ab)". Each "%s" of the template is filled, one inside the
// value is not expanded again, and the template itself is taken as it stands.
QString ZelLdapFilterFor(const QString& filterTemplate, const QString& value) {
    QString filter = filterTemplate;
    return filter.replace(QStringLiteral("%s"), ZelLdapEscapeFilterValue(value));
}
