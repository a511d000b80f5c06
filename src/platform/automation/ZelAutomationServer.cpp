/*
 * Serves one object on the session bus, runs its calls one at a time and ends the service when it
 * is no longer used. The virtual object passes method calls other than introspection to Receive,
 * which notes the caller and queues the call; RunQueue later takes it from the event loop, and Run
 * finds the method and sends the answer. FinishWhenIdle, reached when the quiet time is over or no
 * known caller is left, gives up the bus name and emits Finished. A lost bus connection emits
 * SessionEnded instead. Add the methods before Start, since calls can arrive from then on.
 */
#include "ZelAutomationServer.h"

#include "ZelAutomation.h"
#include "ZelExceptions.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

namespace {

ZEL_RESOURCESTRING(SNoSessionBus, "The D-Bus session bus cannot be reached: %s");
ZEL_RESOURCESTRING(SCannotRegisterObject, "The object %s cannot be registered on the D-Bus session bus.");
ZEL_RESOURCESTRING(SNameTaken, "The name %s on the D-Bus session bus has another owner: %s");
ZEL_RESOURCESTRING(SNoSuchMethod, "No method %s with the arguments \"%s\" in %s.");
ZEL_RESOURCESTRING(SUnexpectedFailure, "Unexpected failure.");

// The <interface> element of an introspection document.
QString InterfaceElement(const QString& xml) {
    // The cut runs from the first opening tag to the last closing one, so several interfaces would
    // stay together with whatever stands between them. Without a closing tag, end is -1 and the
    // text is returned whole.
    const qsizetype begin = xml.indexOf(QLatin1String("<interface"));
    const qsizetype end = xml.lastIndexOf(QLatin1String("</interface>"));
    if (begin < 0 || end < begin)
        return xml;
    return xml.mid(begin, end + qsizetype(sizeof("</interface>") - 1) - begin);
}

} // namespace

// The object as the bus sees it: its description, and every call handed to the server.
class TZelAutomationObject : public QDBusVirtualObject {
public:
    explicit TZelAutomationObject(TZelAutomationServer& server) : FServer(server) {}
    QString introspect(const QString&) const override { return FServer.FInterfaceXml; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // The description is answered at once, even while a call runs.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
            message.member() == QLatin1String("Introspect") && message.signature().isEmpty()) {
            // Sent from here without entering the queue, so asking for the description neither
            // restarts the quiet time nor counts as a caller.
            connection.send(message.createReply(IntrospectionDocument()));
            return true;
        }
        FServer.Receive(message);
        return true;
    }

private:
    QString IntrospectionDocument() const {
        return QStringLiteral(
                   "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                   "<node>\n"
                   "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                   "    <method name=\"Introspect\">\n"
                   "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                   "    </method>\n"
                   "  </interface>\n"
                   "  ") +
               FServer.FInterfaceXml + QStringLiteral("\n</node>\n");
    }

    TZelAutomationServer& FServer;
};

TZelAutomationServer::TZelAutomationServer(const QString& objectPath, const QString& interfaceName,
                                           const QString& introspectionXml, const QString& errorPrefix,
                                           int quietMs, QObject* parent)
    : QObject(parent), FConnection(QDBusConnection::sessionBus()), FObjectPath(objectPath),
      FInterfaceName(interfaceName), FInterfaceXml(InterfaceElement(introspectionXml)),
      FErrorPrefix(errorPrefix), FObject(std::make_unique<TZelAutomationObject>(*this)) {
    // Both timers are only set up here; Start sets them running once the name is owned.
    FQuietTimer.setSingleShot(true);
    FQuietTimer.setInterval(quietMs);
    connect(&FQuietTimer, &QTimer::timeout, this, &TZelAutomationServer::FinishWhenIdle);
    // The bus gives no word when it goes away; the connection is looked at now and then.
    FBusCheck.setInterval(1000);
    connect(&FBusCheck, &QTimer::timeout, this, [this] {
        if (FConnection.isConnected())
            return;
        FBusCheck.stop();
        // Marking the server finished keeps FinishWhenIdle from starting a normal ending after the
        // bus is lost.
        FFinished = true;
        emit SessionEnded();
    });
}

TZelAutomationServer::~TZelAutomationServer() {
    if (FConnection.isConnected()) {
        FConnection.unregisterObject(FObjectPath);
        // After FinishWhenIdle the name has already been given up, and another server may own it
        // by now.
        if (!FBusName.isEmpty() && !FFinished)
            FConnection.unregisterService(FBusName);
    }
}

void TZelAutomationServer::AddMethod(const QString& name, const QString& signature, TMethod method) {
    // The key joins name and D-Bus signature, as in Open(ss), so one name can serve several
    // argument lists. Adding the same pair again replaces the earlier method.
    FMethods.insert(name + u'(' + signature + u')', std::move(method));
}

void TZelAutomationServer::Start(const QString& busName) {
    if (!FConnection.isConnected())
        throw Exception(Format(SNoSessionBus, {FConnection.lastError().message()}));
    // The object is registered before the name, so that a call sent as soon as the name is owned
    // finds it.
    if (!FConnection.registerVirtualObject(FObjectPath, FObject.get(), QDBusConnection::SingleNode))
        throw Exception(Format(SCannotRegisterObject, {FObjectPath}));
    // A second server must not wait in the queue for the name: it would never be called.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        FConnection.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Undoes the registration above, so a Start that fails over the name does not leave the
        // object on the bus.
        FConnection.unregisterObject(FObjectPath);
        throw Exception(Format(
            SNameTaken, {busName, reply.isValid() ? FConnection.interface()->serviceOwner(busName).value()
                                                  : reply.error().message()}));
    }
    FBusName = busName;
    FWatcher = new QDBusServiceWatcher(this);
    FWatcher->setConnection(FConnection);
    FWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(FWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &TZelAutomationServer::CallerLeft);
    // Started without waiting for a first call, so a server that nobody calls also ends after the
    // quiet time.
    FQuietTimer.start();
    FBusCheck.start();
}

void TZelAutomationServer::Receive(const QDBusMessage& message) {
    // The quiet time must not run out while a call waits or runs; RunQueue starts it afresh
    // afterwards.
    FQuietTimer.stop();
    const QString caller = message.service();
    if (!caller.isEmpty() && !FCallers.contains(caller)) {
        // Each caller is noted and watched once, however many calls it makes; its leaving reaches
        // CallerLeft.
        FCallers.insert(caller);
        FWatcher->addWatchedService(caller);
    }
    FQueue.append(message);
    // Run from the event loop: a call that arrives inside another call's dialog waits.
    QMetaObject::invokeMethod(this, &TZelAutomationServer::RunQueue, Qt::QueuedConnection);
}

void TZelAutomationServer::RunQueue() {
    // A method that shows a dialog runs an event loop, which can enter here again. The inner run
    // returns at once, and the outer loop picks up the new call when it looks at the queue again.
    if (FRunning)
        return;
    while (!FQueue.isEmpty()) {
        const QDBusMessage message = FQueue.takeFirst();
        FRunning = true;
        Run(message);
        // Run turns whatever a method throws into an error reply, so the flag is cleared after a
        // failed method too.
        FRunning = false;
        // A caller that left before it was watched is not seen leaving by the watcher.
        const QString caller = message.service();
        if (FCallers.contains(caller) && !FConnection.interface()->isServiceRegistered(caller).value())
            FCallers.remove(caller);
    }
    // With no caller left there is nobody to wait for. Otherwise the quiet time counts from the
    // end of the last call, not from its arrival.
    if (FCallers.isEmpty())
        FinishWhenIdle();
    else
        FQuietTimer.start();
}

void TZelAutomationServer::Run(const QDBusMessage& message) {
    QDBusMessage reply;
    const auto method = FMethods.constFind(message.member() + u'(' + message.signature() + u')');
    // D-Bus lets a call leave out the interface, so an empty one is accepted as ours.
    const bool ourInterface = message.interface().isEmpty() || message.interface() == FInterfaceName;
    if (!ourInterface || method == FMethods.constEnd()) {
        bool known = false;
        // The bracket makes the whole name count: with Open(ss) added, a call of Open with one
        // string answers InvalidArgs, while a call of Op answers UnknownMethod.
        for (auto it = FMethods.cbegin(); it != FMethods.cend(); ++it)
            known = known || it.key().startsWith(message.member() + u'(');
        reply = message.createErrorReply(
            known && ourInterface ? QDBusError::InvalidArgs : QDBusError::UnknownMethod,
            Format(SNoSuchMethod, {message.member(), message.signature(), message.interface()}));
    } else {
        try {
            reply = message.createReply((*method)(message.arguments()));
        } catch (const std::exception& e) {
            reply = message.createErrorReply(ZelAutomationErrorName(FErrorPrefix, e),
                                             ZelAutomationErrorMessage(e));
        } catch (...) {
            reply = message.createErrorReply(FErrorPrefix + QStringLiteral(".Unexpected"),
                                             SUnexpectedFailure.Text());
        }
    }
    // A caller can ask for no reply; the method has run all the same, and its result or error is
    // dropped.
    if (message.isReplyRequired())
        FConnection.send(reply);
}

void TZelAutomationServer::CallerLeft(const QString& name) {
    FWatcher->removeWatchedService(name);
    // If the last caller leaves during its own call, FinishWhenIdle returns because FRunning is
    // set, and RunQueue finds FCallers empty once the call ends.
    FCallers.remove(name);
    if (FCallers.isEmpty())
        FinishWhenIdle();
}

void TZelAutomationServer::FinishWhenIdle() {
    // Callers are not checked here: when the quiet timer fires, the server ends even though some
    // are still connected.
    if (FFinished || FRunning || !FQueue.isEmpty())
        return;
    FQuietTimer.stop();
    FFinished = true;
    // Give up the name first; calls that reached us before that still get their answers, and
    // the bus starts a new server for later ones.
    FConnection.unregisterService(FBusName);
    QTimer::singleShot(100, this, [this] {
        if (!FQueue.isEmpty()) {
            // Cleared before the queue runs, or the next FinishWhenIdle would return at its first
            // test and Finished would not follow.
            FFinished = false;
            RunQueue();
            return;
        }
        emit Finished();
    });
}
