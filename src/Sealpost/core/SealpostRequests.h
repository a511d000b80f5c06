#pragma once

// The questions an operation puts to the user. The core never shows a window: an operation
// that needs a decision builds a typed request, carrying the text the program shows and
// fields for the answer, and hands it to the installed request handler. The program answers
// with its dialogs, the command line from its flags, a test from a script. A handler answers
// by the request's kind, never by comparing texts; a request left unanswered keeps its
// default answer, which declines.

#include "ZelCapi.h"
#include "ZelCapiKeys.h"
#include "ZelExceptions.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QThread;
struct TDirectoryDigitalID;

enum class TSealpostRequestKind {
    CreateOrOverwrite,  // create a file, or overwrite an existing one
    SenderIssue,        // the sender's Digital ID is not valid or is marked "Never trust"
    AcceptSigner,       // accept content signed with a Digital ID
    PrivacyWarning,     // the container was not encrypted
    BadData,            // a damaged container, with a page that explains the usual cause
    OpenOrSave,         // an extracted file: open it, save a copy, or leave it
    ChooseMyDigitalID,  // choose (or obtain) My Digital ID, perhaps to answer an invitation
    Recipient,          // an e-mail address to send to
    UnsentFiles,        // the cached files of an address, offered for sending
    Notice,             // a message to read; nothing to decide
    Busy,               // work in progress: shown until the answer's token is released
    MailSent,           // whether a message left in the mail program's compose window was sent
    Progress,           // long work: how far it has come, with a way to cancel it
    KeyPassphrase,      // the passphrase of one's own private keys: to open one, or to protect keys
    LargeFileWay,       // how a container too large for one mail travels: as parts or by a file share
    PartsFolder,        // the folder holding the other parts of a container
    SmimeMessage,       // a received S/MIME message: its texts, and its attachments to open or save
    DirectoryDigitalID, // a Digital ID found in the organisation's directory, to add to the address book
};

// The signer of a verified signed message: its certificate, judged on its own, and the chain
// built from it with the certificates the message carried (the certificate first).
struct TSealpostSigner {
    TCapiCertificatePtr Certificate;
    QList<TCapiCertificatePtr> Chain;
    // The signature was made with SHA-1, which is no longer safe against forgery.
    bool WeakDigest = false;
};

class TSealpostRequest {
public:
    explicit TSealpostRequest(TSealpostRequestKind kind, QString text = QString())
        : Kind(kind), Text(std::move(text)) {}
    virtual ~TSealpostRequest() = default;
    TSealpostRequest(const TSealpostRequest&) = delete;
    TSealpostRequest& operator=(const TSealpostRequest&) = delete;

    const TSealpostRequestKind Kind;
    // The question or message as the program shows it (CR LF line breaks).
    const QString Text;

    // A handler that cannot put the question (the command line answers from its flags alone)
    // refuses it, saying why in the words the user reads. A refused question ends the operation
    // where it was asked (ESealpostDeclined); the first reason given stands.
    void Refuse(const QString& reason) {
        if (!FRefused) {
            FRefused = true;
            FRefusal = reason;
        }
    }
    bool Refused() const { return FRefused; }
    const QString& Refusal() const { return FRefusal; }

    // The request as its concrete type, which its kind must be: any other raises an internal
    // error instead of reading one request's answer fields in another.
    template <class T> T& As() {
        if (Kind != T::KindOf)
            RaiseNotOfKind(Kind, T::KindOf);
        return static_cast<T&>(*this);
    }

private:
    [[noreturn]] static void RaiseNotOfKind(TSealpostRequestKind kind, TSealpostRequestKind wanted);
    bool FRefused = false;
    QString FRefusal;
};

// A required question the handler refused: the operation ends as with the silent abort (so the
// window and the automation show nothing of their own), and the caller reads which question it
// was and why it was refused.
class ESealpostDeclined : public EAbort {
public:
    ESealpostDeclined(TSealpostRequestKind kind, const QString& reason) : FKind(kind), FReason(reason) {}
    TSealpostRequestKind Kind() const { return FKind; }
    const QString& Reason() const { return FReason; }

private:
    TSealpostRequestKind FKind;
    QString FReason;
};

// "Do you want to create (overwrite) the file: ..." Yes proceeds.
struct TCreateOrOverwriteRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::CreateOrOverwrite;
    TCreateOrOverwriteRequest(const QString& text, const QString& fileName, bool exists)
        : TSealpostRequest(TSealpostRequestKind::CreateOrOverwrite, text), FileName(fileName),
          Exists(exists) {}
    const QString FileName;
    const bool Exists;
    bool Proceed = false;
};

// The sender check: Issues lists what is wrong (CR LF between items). Ignore goes on anyway.
struct TSenderIssueRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::SenderIssue;
    TSenderIssueRequest(const TCapiCertificatePtr& certificate, const QString& issuedTo,
                        const QString& issues)
        : TSealpostRequest(TSealpostRequestKind::SenderIssue, issues), Certificate(certificate),
          IssuedTo(issuedTo), Issues(issues) {}
    const TCapiCertificatePtr Certificate;
    const QString IssuedTo;
    const QString Issues;
    bool Ignore = false;
};

// The signer warning: Text is the prompt; Signer names who signed and who vouches for him.
struct TAcceptSignerRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::AcceptSigner;
    TAcceptSignerRequest(const QString& prompt, const TSealpostSigner& signer, const QString& signerName,
                         const QString& issuerName, const QString& note, bool alwaysTrust)
        : TSealpostRequest(TSealpostRequestKind::AcceptSigner, prompt), Signer(signer),
          SignerName(signerName), IssuerName(issuerName), Note(note), AlwaysTrust(alwaysTrust) {}
    const TSealpostSigner& Signer;
    const QString SignerName;
    const QString IssuerName;
    const QString Note;
    // In: whether the Digital ID is trusted always now. Out: whether it shall be.
    bool AlwaysTrust;
    // Why no authority vouches for the Digital ID (empty when its chain is valid): the
    // issuer then verified nothing.
    QString NotVerified;
    bool Accepted = false;
};

// "PRIVACY WARNING: ..." Yes proceeds.
struct TPrivacyWarningRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::PrivacyWarning;
    explicit TPrivacyWarningRequest(const QString& text)
        : TSealpostRequest(TSealpostRequestKind::PrivacyWarning, text) {}
    bool Proceed = false;
};

// A damaged container: Text is the error with its explanation; Yes visits HelpUrl. The
// operation fails silently afterwards whatever the answer.
struct TBadDataRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::BadData;
    TBadDataRequest(const QString& text, const QString& helpUrl)
        : TSealpostRequest(TSealpostRequestKind::BadData, text), HelpUrl(helpUrl) {}
    const QString HelpUrl;
};

// The file taken out of a container, for the user to open or save; the handler does what the
// user chooses. Text is the file's full name.
struct TOpenOrSaveRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::OpenOrSave;
    explicit TOpenOrSaveRequest(const QString& fileName)
        : TSealpostRequest(TSealpostRequestKind::OpenOrSave, fileName), FileName(fileName) {}
    const QString FileName;
};

// The user shall choose (or obtain) My Digital ID; with InvitedEmail, to answer an invitation
// sent to that address by InviterEmail. The handler stores the choice in the settings.
struct TChooseMyDigitalIDRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::ChooseMyDigitalID;
    TChooseMyDigitalIDRequest(const QString& invitedEmail, const QString& inviterEmail)
        : TSealpostRequest(TSealpostRequestKind::ChooseMyDigitalID), InvitedEmail(invitedEmail),
          InviterEmail(inviterEmail) {}
    const QString InvitedEmail;
    const QString InviterEmail;
};

// One recipient's e-mail address; empty when the user cancelled.
struct TRecipientRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::Recipient;
    TRecipientRequest() : TSealpostRequest(TSealpostRequestKind::Recipient) {}
    QString Address;
};

// The files waiting in the cache of EmailAddress, offered for sending (or deleting).
struct TUnsentFilesRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::UnsentFiles;
    explicit TUnsentFilesRequest(const QString& emailAddress)
        : TSealpostRequest(TSealpostRequestKind::UnsentFiles), EmailAddress(emailAddress) {}
    const QString EmailAddress;
};

// A message to read.
struct TNoticeRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::Notice;
    explicit TNoticeRequest(const QString& text) : TSealpostRequest(TSealpostRequestKind::Notice, text) {}
};

// Work in progress: the handler may keep whatever shows it in Token; it is released when the
// work ends.
struct TBusyRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::Busy;
    explicit TBusyRequest(const QString& text) : TSealpostRequest(TSealpostRequestKind::Busy, text) {}
    std::shared_ptr<void> Token;
};

// "Was the message to %s sent?" The mail program's compose window says nothing when it
// closes; Yes (Sent) is the only answer that counts the message as sent.
struct TMailSentRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::MailSent;
    TMailSentRequest(const QString& text, const QString& recipient)
        : TSealpostRequest(TSealpostRequestKind::MailSent, text), Recipient(recipient) {}
    const QString Recipient;
    bool Sent = false;
};

// Long work (writing or opening a container), asked when it starts. The handler sets Update to
// show how far it has come, typically once the work has taken about a second, and keeps
// whatever shows it in Token, released when the work ends. Update returns false when the user
// cancelled; the work then ends with the silent abort and leaves nothing behind.
//
// A handler that shows the progress while the work runs elsewhere sets Run instead: it is
// handed the work, runs it (the work reports through the callable it is given, which raises
// EAbort once the user has cancelled) and returns when the work has ended, raising what the
// work raised, or EAbort when the user cancelled, even if the work got to its end meanwhile.
// The work touches no store and asks nothing; what it made is kept only after Run returns.
struct TProgressRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::Progress;
    using TReport = std::function<void(quint64 done, quint64 total)>;
    using TWork = std::function<void(const TReport& report)>;
    explicit TProgressRequest(const QString& text) : TSealpostRequest(TSealpostRequestKind::Progress, text) {}
    std::function<bool(quint64 done, quint64 total)> Update;
    std::function<void(const TWork& work)> Run;
    std::shared_ptr<void> Token;
};

// The passphrase that protects the private keys of one's own Digital IDs. To open a key (not
// NewPassphrase): Retry says that the passphrase given before was not correct. To protect keys
// (NewPassphrase): the handler asks twice and gives both answers; Retry says why it is asked
// again (Text tells it). Text names the Digital IDs concerned. Given stays false when the user
// cancels. Remember (offered when CanRemember) keeps the passphrase in the desktop's keyring.
struct TKeyPassphraseRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::KeyPassphrase;
    TKeyPassphraseRequest(const QString& text, const QString& digitalIDs, bool newPassphrase, bool retry,
                          bool canRemember)
        : TSealpostRequest(TSealpostRequestKind::KeyPassphrase, text), DigitalIDs(digitalIDs),
          NewPassphrase(newPassphrase), Retry(retry), CanRemember(canRemember) {}
    const QString DigitalIDs;
    const bool NewPassphrase;
    const bool Retry;
    const bool CanRemember;
    bool Given = false;
    TCapiSecret Passphrase;
    TCapiSecret Confirmation; // a new passphrase typed again
    bool Remember = false;
};

// How a container too large for one mail travels (see SealpostLargeFiles.h). Text says how
// large it is and what a mail may carry. Way stays empty when the user cancels; Remember keeps
// the choice in the mail settings, so that it is not asked again.
enum class TLargeFileWay { Ask, Parts, Share };
struct TLargeFileWayRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::LargeFileWay;
    TLargeFileWayRequest(const QString& text, qint64 containerSize, qint64 mailLimit)
        : TSealpostRequest(TSealpostRequestKind::LargeFileWay, text), ContainerSize(containerSize),
          MailLimit(mailLimit) {}
    const qint64 ContainerSize;
    const qint64 MailLimit;
    std::optional<TLargeFileWay> Way; // Parts or Share
    bool Remember = true;
};

// Parts of a container are missing beside the part opened (Text names them): the folder that
// holds them, chosen by the user, or empty when he cancels.
struct TPartsFolderRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::PartsFolder;
    TPartsFolderRequest(const QString& text, const QString& partFile)
        : TSealpostRequest(TSealpostRequestKind::PartsFolder, text), PartFile(partFile) {}
    const QString PartFile;
    QString Folder;
};

// A received S/MIME message, opened and checked: what it holds, for the user to read, and its
// attachments (files in a private folder) to open or save. Text is the message file's full
// name. Nothing to decide.
struct TSmimeMessageRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::SmimeMessage;
    explicit TSmimeMessageRequest(const QString& fileName)
        : TSealpostRequest(TSealpostRequestKind::SmimeMessage, fileName) {}
    QString From; // the From address; empty for a file that is no message
    QString Subject;
    QString Signer; // the signer's address; empty when unsigned
    bool Encrypted = false;
    bool Signed = false;
    QStringList Texts;
    QStringList Attachments; // full file names
};

// Digital IDs the organisation's directory holds for an address (SealpostDirectory.h), every
// one found with whether it is fit and why not, fit ones first. Text says what adding one
// does. Chosen is the index of the fit one the user chose to add to the address book; it stays
// -1 when the user declined (while sending, the address then gets an invitation).
struct TDirectoryDigitalIDRequest : TSealpostRequest {
    static constexpr TSealpostRequestKind KindOf = TSealpostRequestKind::DirectoryDigitalID;
    TDirectoryDigitalIDRequest(const QString& text, const QString& address, const QString& server,
                               const QList<TDirectoryDigitalID>& digitalIDs)
        : TSealpostRequest(TSealpostRequestKind::DirectoryDigitalID, text), Address(address), Server(server),
          DigitalIDs(digitalIDs) {}
    const QString Address;
    const QString Server; // the URL of the server that answered
    const QList<TDirectoryDigitalID>& DigitalIDs;
    int Chosen = -1;
};

// Who answers requests.
class ISealpostRequestHandler {
public:
    virtual ~ISealpostRequestHandler() = default;
    virtual void Answer(TSealpostRequest& request) = 0;
};

// Hands the request to the installed handler, on the thread that installed it. Asked from
// another thread, the request goes through the worker requests that thread was given (see
// TSealpostWorkerRequests) and is answered on the handler's thread; a thread that has none
// cannot be answered. Raises EZelInternalError when no handler is installed or the request
// cannot reach it, and ESealpostDeclined when the handler refused it.
void SealpostAsk(TSealpostRequest& request);

// Installs a handler for its lifetime and restores the previous one afterwards. The handler
// serves the thread that installs it: requests are answered there and nowhere else.
class TSealpostRequestScope {
public:
    explicit TSealpostRequestScope(ISealpostRequestHandler& handler);
    ~TSealpostRequestScope();
    TSealpostRequestScope(const TSealpostRequestScope&) = delete;
    TSealpostRequestScope& operator=(const TSealpostRequestScope&) = delete;

private:
    ISealpostRequestHandler* FPrevious;
    QThread* FPreviousThread;
};

// The way back for work that runs on another thread. Made on the thread that answers
// requests, before the work starts; the work's thread enters it (TEnter) for as long as the
// work runs. A request the work asks is then handed to the answering thread, answered there
// from its event loop, and waited for; what the answer raised is raised in the work. Once
// closed (at the latest when it is destroyed), a waiting or later request ends the work with
// the silent abort, so the answering thread can always wait for the work to end.
class TSealpostWorkerRequests {
public:
    TSealpostWorkerRequests();
    ~TSealpostWorkerRequests();
    TSealpostWorkerRequests(const TSealpostWorkerRequests&) = delete;
    TSealpostWorkerRequests& operator=(const TSealpostWorkerRequests&) = delete;

    // Called on the answering thread just before a request of the work is answered (true) and
    // right after (false): whoever shows the work's progress steps aside meanwhile.
    std::function<void(bool open)> OnQuestion;

    // On the answering thread: no request of the work is answered from now on.
    void Close();

    // Enters the worker requests on the work's thread for this object's lifetime.
    class TEnter {
    public:
        explicit TEnter(TSealpostWorkerRequests& requests);
        ~TEnter();
        TEnter(const TEnter&) = delete;
        TEnter& operator=(const TEnter&) = delete;

    private:
        TSealpostWorkerRequests* FPrevious;
    };

private:
    friend void SealpostAsk(TSealpostRequest& request);
    struct TPending;
    void Ask(TSealpostRequest& request);
    void Answer(const std::shared_ptr<TPending>& pending);

    std::unique_ptr<QObject> FContext; // lives on the answering thread
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FClosed = false;
};

// Small forms of the common questions: each asks and returns the answer.
bool AskCreateOrOverwrite(const QString& fileName);
void ShowNotice(const QString& text);
// Asks the Busy request; the returned token keeps the notice up until it is destroyed.
std::shared_ptr<void> ShowBusy(const QString& text);

// Asks the Progress request at once and reports to it for as long as it lives; a cancel
// raises the silent abort from Report.
class TSealpostProgress {
public:
    explicit TSealpostProgress(const QString& text);
    void Report(quint64 done, quint64 total);
    // Report as a callable for the layers below.
    std::function<void(quint64, quint64)> Callback() {
        return [this](quint64 done, quint64 total) {
            Report(done, total);
        };
    }
    // Runs the work as the handler chose (see TProgressRequest), handing it the report.
    void Run(const TProgressRequest::TWork& work);

private:
    TProgressRequest FRequest;
};
