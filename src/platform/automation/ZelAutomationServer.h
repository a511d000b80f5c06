#pragma once

// Serves one automation object on the D-Bus session bus.
//
// Methods are added by name and argument signature, so one name may be offered in a full form
// and in short forms. Every call runs on the main thread, one at a time: a call that arrives
// while another is running (its dialog's event loop dispatches messages) waits its turn. A
// method answers with its output values or raises; a raised exception becomes the call's error
// (ZelAutomationErrorName). The server watches each caller's unique name and finishes when the
// last caller has left the bus, or when no call came for the quiet time; it never finishes
// while a call is running or waiting. When the bus itself goes (the session ended), it says
// so at once, whatever runs: nobody is left to answer.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QDBusVirtualObject;

class TZelAutomationServer : public QObject {
    Q_OBJECT
public:
    using TMethod = std::function<QVariantList(const QVariantList& arguments)>;

    // `introspectionXml` is the interface's description (a whole <node> document or the
    // <interface> element alone); `errorPrefix` begins the names of errors.
    TZelAutomationServer(const QString& objectPath, const QString& interfaceName,
                         const QString& introspectionXml, const QString& errorPrefix, int quietMs,
                         QObject* parent = nullptr);
    ~TZelAutomationServer() override;

    void AddMethod(const QString& name, const QString& signature, TMethod method);

    // Registers the object and takes the bus name on the session bus. Raises Exception when
    // there is no session bus, or the name has another owner.
    void Start(const QString& busName);

    bool Busy() const { return FRunning; }

signals:
    // The last caller has left, or the quiet time passed: the bus name is given up already.
    void Finished();
    // The connection to the session bus was lost.
    void SessionEnded();

private:
    friend class TZelAutomationObject;
    void Receive(const QDBusMessage& message);
    void RunQueue();
    void Run(const QDBusMessage& message);
    void CallerLeft(const QString& name);
    void FinishWhenIdle();

    QDBusConnection FConnection;
    QString FObjectPath;
    QString FInterfaceName;
    QString FInterfaceXml;
    QString FErrorPrefix;
    QString FBusName;
    QHash<QString, TMethod> FMethods; // by "name(signature)"
    QList<QDBusMessage> FQueue;
    QSet<QString> FCallers;
    bool FRunning = false;
    bool FFinished = false;
    QTimer FQuietTimer;
    QTimer FBusCheck;
    QDBusServiceWatcher* FWatcher = nullptr;
    std::unique_ptr<QDBusVirtualObject> FObject;
};
