#pragma once

// The automation server on the D-Bus session bus: the command-line switches, registration for
// activation by the bus, and calling a served object as a client. The server itself is in
// ZelAutomationServer.h.
//
// A failed call travels as a D-Bus error whose message is the exception's message and whose
// name is "<prefix>.Unexpected", or "<prefix>.Code0x%08X" when the exception carries a result
// code (an element of a D-Bus name may not begin with a digit, hence "Code").

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <exception>

// The switches "REGSERVER", "UNREGSERVER", "AUTOMATION" and "EMBEDDING", each given with "/"
// or "-" in front, in any letter case. The first argument (the program) is not looked at.
struct TZelAutomationSwitches {
    bool RegServer = false;
    bool UnregServer = false;
    // Started by the bus (or by hand) to serve the automation object.
    bool Automation = false;
};
TZelAutomationSwitches ZelAutomationSwitches(const QStringList& arguments);

// Where registration writes: the bus's activation files and the interface descriptions in the
// user's data folder ($XDG_DATA_HOME/dbus-1/services and .../interfaces).
QString ZelDBusServiceFileName(const QString& busName);
QString ZelDBusInterfaceFileName(const QString& interfaceName);

// Writes the activation file (the bus starts `program` with "-AUTOMATION" when a client calls
// `busName`) and the interface description, each replaced atomically. Raises EOSError.
void ZelRegisterAutomationServer(const QString& busName, const QString& interfaceName, const QString& program,
                                 const QByteArray& introspectionXml);
// Removes both files; a missing one is no error. Raises EOSError when the activation file
// cannot be removed; a description that cannot be removed is left.
void ZelUnregisterAutomationServer(const QString& busName, const QString& interfaceName);

// The activation file's text.
QByteArray ZelDBusServiceFileText(const QString& busName, const QString& program);

// The error a failed call answers with (see above).
QString ZelAutomationErrorName(const QString& prefix, const std::exception& e);
QString ZelAutomationErrorMessage(const std::exception& e);

// Calls a method of a served object on the session bus and waits for the answer as long as it
// takes (a method may show dialogs). The bus starts the server when it is registered. A failed
// call raises EOleSysError with the result code its error name carries, else Exception with the
// error's message.
QVariantList ZelAutomationCall(const QString& busName, const QString& objectPath,
                               const QString& interfaceName, const QString& method,
                               const QVariantList& arguments);
