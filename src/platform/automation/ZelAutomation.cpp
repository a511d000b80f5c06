/*
 * Reads the automation switches, writes and removes the user's D-Bus files that let the bus start
 * the program, and makes blocking calls to a served object. The error mapping has both its ends
 * here: ZelAutomationErrorName puts an exception's result code into the D-Bus error name on the
 * serving side, and ZelAutomationCall turns that name back into an EOleSysError for the client.
 * The two must agree on the format, so change them together.
 */
#include "ZelAutomation.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelShellFolders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(SNoSessionBus, "The D-Bus session bus cannot be reached: %s");
ZEL_RESOURCESTRING(SCallFailed, "%s (%s)");

// The platform's code for a failed system call with this error number (its "system" facility).
qint32 SystemResultCode(int errorNumber) {
    // Only the low 16 bits of the error number are kept below the facility: ENOENT (2) gives
    // 0x80070002, which is negative as a qint32.
    return qint32(0x80070000u | (unsigned(errorNumber) & 0xFFFFu));
}

QString DBusFolder(const QString& kind) {
    return SpecialFolder(CSIDL_APPDATA) + QStringLiteral("/dbus-1/") + kind;
}

void RemoveIfPresent(const QString& fileName) {
    // A file that is already gone (ENOENT) counts as removed, so unregistering twice raises
    // nothing.
    if (::unlink(QFile::encodeName(fileName).constData()) != 0 && errno != ENOENT)
        throw EOSError(errno,
                       QStringLiteral("%1: %2").arg(fileName, QString::fromLocal8Bit(strerror(errno))));
}

void MakeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        RaiseOSError(errno ? errno : EACCES);
}

// A word of an Exec line as the bus splits it: single quotes around anything unusual.
QString ExecWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:@%=-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // Nothing can be escaped inside single quotes, so an apostrophe closes the quote, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'. An empty word fails the pattern too
    // and becomes ''.
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

} // namespace

TZelAutomationSwitches ZelAutomationSwitches(const QStringList& arguments) {
    TZelAutomationSwitches switches;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The size test keeps argument[0] off an empty string and drops a lone mark. One mark is
        // stripped, so --AUTOMATION leaves -AUTOMATION, which matches no switch and is ignored.
        if (argument.size() < 2 || (argument[0] != u'/' && argument[0] != u'-'))
            continue;
        const QString name = argument.mid(1);
        const auto is = [&name](const char* word) {
            return name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
        };
        if (is("REGSERVER"))
            switches.RegServer = true;
        else if (is("UNREGSERVER"))
            switches.UnregServer = true;
        else if (is("AUTOMATION") || is("EMBEDDING"))
            switches.Automation = true;
    }
    return switches;
}

QString ZelDBusServiceFileName(const QString& busName) {
    return DBusFolder(QStringLiteral("services/")) + busName + QStringLiteral(".service");
}

QString ZelDBusInterfaceFileName(const QString& interfaceName) {
    return DBusFolder(QStringLiteral("interfaces/")) + interfaceName + QStringLiteral(".xml");
}

QByteArray ZelDBusServiceFileText(const QString& busName, const QString& program) {
    // arg() with two values fills both places in one pass, so a %1 inside the program's path stays
    // untouched. The -AUTOMATION word is what ZelAutomationSwitches recognises in the started
    // process.
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 -AUTOMATION\n")
        .arg(busName, ExecWord(program))
        .toUtf8();
}

void ZelRegisterAutomationServer(const QString& busName, const QString& interfaceName, const QString& program,
                                 const QByteArray& introspectionXml) {
    MakeFolder(DBusFolder(QStringLiteral("services")));
    MakeFolder(DBusFolder(QStringLiteral("interfaces")));
    // The activation file comes last: when the description cannot be written, the exception leaves
    // before the bus is told of the server.
    ZelReplaceFile(ZelDBusInterfaceFileName(interfaceName), introspectionXml, 0644);
    ZelReplaceFile(ZelDBusServiceFileName(busName), ZelDBusServiceFileText(busName, program), 0644);
}

void ZelUnregisterAutomationServer(const QString& busName, const QString& interfaceName) {
    RemoveIfPresent(ZelDBusServiceFileName(busName));
    // The description only documents the interface; the registration is gone with the
    // activation file, so a description that stays is no failure.
    try {
        RemoveIfPresent(ZelDBusInterfaceFileName(interfaceName));
    } catch (const Exception&) {
    }
}

QString ZelAutomationErrorName(const QString& prefix, const std::exception& e) {
    const auto coded = [&prefix](quint32 code) {
        // Padding to eight digits matters, because ZelAutomationCall matches exactly eight: code 5
        // becomes .Code0x00000005.
        return prefix + QStringLiteral(".Code0x") +
               QString::number(code, 16).toUpper().rightJustified(8, u'0');
    };
    if (const auto* ole = dynamic_cast<const EOleSysError*>(&e))
        return coded(quint32(ole->ErrorCode()));
    if (const auto* os = dynamic_cast<const EOSError*>(&e))
        return coded(quint32(SystemResultCode(os->ErrorCode())));
    return prefix + QStringLiteral(".Unexpected");
}

QString ZelAutomationErrorMessage(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

QVariantList ZelAutomationCall(const QString& busName, const QString& objectPath,
                               const QString& interfaceName, const QString& method,
                               const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw Exception(Format(SNoSessionBus, {bus.lastError().message()}));
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, interfaceName, method);
    call.setArguments(arguments);
    call.setAutoStartService(true);
    // The largest int means no time limit; the default one would give up on a method that waits
    // for a person. Block handles no events in this thread meanwhile.
    const QDBusMessage reply = bus.call(call, QDBus::Block, std::numeric_limits<int>::max());
    if (reply.type() != QDBusMessage::ErrorMessage)
        return reply.arguments();
    static const QRegularExpression coded(QStringLiteral("\\.Code0x([0-9A-Fa-f]{8})$"));
    // Parsed as unsigned, since codes such as 80070002 exceed the largest qint32; the cast then
    // restores the negative value.
    if (const auto match = coded.match(reply.errorName()); match.hasMatch())
        throw EOleSysError(reply.errorMessage(), qint32(match.captured(1).toUInt(nullptr, 16)));
    // Errors of the bus itself, and the server's replies for an unknown method or wrong arguments,
    // have such names; the name is added to the text because it tells them apart.
    if (reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.")))
        throw Exception(Format(SCallFailed, {reply.errorMessage(), reply.errorName()}));
    throw Exception(reply.errorMessage());
}
