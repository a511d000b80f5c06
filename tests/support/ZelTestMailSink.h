#pragma once

// A local SMTP server (tests/mail/smtp_sink.py) with msmtp as the system's "sendmail": a
// folder holding a "sendmail" script that runs msmtp against the server is put first in PATH,
// so the program's default mail settings deliver there, and so do child processes. Mail
// programs installed on the machine are never reached. The messages that arrived are read
// with Python's email package (tests/mail/read_message.py).

#include "ZelLXMapiUtils.h"
#include "ZelLXRegistry.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

class TTestMailSink {
public:
    // sizeLimit: the largest message the server takes (0: 32 MiB, as aiosmtpd by default).
    explicit TTestMailSink(qint64 sizeLimit = 0) {
        FDir = MakeTestDir(QStringLiteral("smtp"));
        FInbox = FDir + QStringLiteral("/inbox");
        QDir().mkpath(FInbox);
        QStringList arguments{Script("smtp_sink.py"), FInbox};
        if (sizeLimit > 0)
            arguments << QString::number(sizeLimit);
        FServer.start(Python(), arguments);
        if (!FServer.waitForStarted(30000))
            return;
        QByteArray line;
        while (!line.contains('\n') && FServer.waitForReadyRead(30000))
            line += FServer.readAllStandardOutput();
        Port = line.trimmed().toInt();

        const QString rc = FDir + QStringLiteral("/msmtprc");
        WriteTestFile(rc,
                      QStringLiteral("defaults\nauth off\ntls off\naccount default\nhost 127.0.0.1\nport %1\n"
                                     "from envelope@example.org\n")
                          .arg(Port)
                          .toUtf8());
        QFile::setPermissions(rc, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString bin = FDir + QStringLiteral("/bin");
        QDir().mkpath(bin);
        const QString sendmail = bin + QStringLiteral("/sendmail");
        WriteTestFile(sendmail,
                      QStringLiteral("#!/bin/sh\nexec /usr/bin/msmtp -C '%1' \"$@\"\n").arg(rc).toUtf8());
        QFile::setPermissions(sendmail,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The compose window of the desktop's mail program: each call leaves its arguments in
        // compose.log after a marker.
        const QString compose = bin + QStringLiteral("/xdg-email");
        WriteTestFile(
            compose,
            QStringLiteral("#!/bin/sh\necho \"@@CALL@@ $*\" >> '%1/compose.log'\n").arg(FDir).toUtf8());
        QFile::setPermissions(compose,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The desktop's default mail program is Thunderbird, which xdg-email hands attachments to.
        const QString mime = bin + QStringLiteral("/xdg-mime");
        WriteTestFile(mime, "#!/bin/sh\necho thunderbird.desktop\n");
        QFile::setPermissions(mime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The desktop's opener (the file manager for a folder): each call leaves its argument
        // in opened.log, one line each.
        const QString open = bin + QStringLiteral("/xdg-open");
        WriteTestFile(
            open, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1/opened.log'\n").arg(FDir).toUtf8());
        QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        FOldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + FOldPath);
        // The mail programs this machine may have installed are never reached: the desktop's
        // programs are looked for under names that name nothing (settings of the scratch
        // profile), so xdg-email, the stand-in above, is the compose window.
        TZelRegistryLX settings(regAccessAll);
        settings.SetRootKey(HKEY_CURRENT_USER);
        settings.OpenKeyLX(MailSettingsKey(), true);
        for (const QString& value : {MailThunderbirdProgramValue, MailEvolutionProgramValue})
            settings.WriteWideString(value, FDir + QStringLiteral("/not-installed/") + value);
    }
    ~TTestMailSink() {
        qputenv("PATH", FOldPath);
        FServer.closeWriteChannel();
        if (!FServer.waitForFinished(10000)) {
            FServer.kill();
            FServer.waitForFinished();
        }
    }
    TTestMailSink(const TTestMailSink&) = delete;
    TTestMailSink& operator=(const TTestMailSink&) = delete;

    bool Running() const { return Port > 0; }

    // The stored messages, oldest first (their .eml names).
    QStringList Received() const {
        QStringList names = QDir(FInbox).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (QString& name : names)
            name = FInbox + u'/' + name.chopped(5) + QStringLiteral(".eml");
        return names;
    }
    // One message as read_message.py prints it.
    static QJsonObject Parse(const QString& eml) {
        const TProcessResult result = RunProcess(Python(), {Script("read_message.py"), eml});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        return QJsonDocument::fromJson(result.Out).object();
    }
    QJsonObject Message(int index) const { return Parse(Received().at(index)); }
    // The first recipient address of a parsed message.
    static QString To(const QJsonObject& message) {
        return message["to"].toArray().at(0).toArray().at(1).toString();
    }
    // Writes the parsed message's only attachment into `folder`; returns its full name.
    static QString SaveAttachment(const QJsonObject& message, const QString& folder) {
        const QJsonArray attachments = message["attachments"].toArray();
        EXPECT_EQ(attachments.size(), 1);
        if (attachments.isEmpty())
            return {};
        const QJsonObject a = attachments.at(0).toObject();
        const QString name = folder + u'/' + a["filename"].toString();
        WriteTestFile(name, QByteArray::fromBase64(a["data"].toString().toLatin1()));
        return name;
    }

    // The compose windows opened, the arguments of each.
    QStringList Composed() const {
        const QString log = FDir + QStringLiteral("/compose.log");
        return QFile::exists(log) ? QString::fromUtf8(ReadTestFile(log))
                                        .split(QStringLiteral("@@CALL@@"), Qt::SkipEmptyParts)
                                  : QStringList();
    }

    // What the desktop's opener was asked to open, in order.
    QStringList Opened() const {
        const QString log = FDir + QStringLiteral("/opened.log");
        return QFile::exists(log) ? QString::fromUtf8(ReadTestFile(log)).split(u'\n', Qt::SkipEmptyParts)
                                  : QStringList();
    }
    // Makes the desktop's default mail program another one than Thunderbird: xdg-email can then
    // not attach files.
    void SetDefaultMailer(const QString& desktopFile) const {
        WriteTestFile(FDir + QStringLiteral("/bin/xdg-mime"),
                      QStringLiteral("#!/bin/sh\necho '%1'\n").arg(desktopFile).toUtf8());
    }

    // Takes the "sendmail" out of PATH (the machine may still have one of its own elsewhere).
    void RemoveSendmail() const { QFile::remove(FDir + QStringLiteral("/bin/sendmail")); }

    int Port = 0;

private:
    static QString Python() { return QStringLiteral("/usr/bin/python3"); }
    static QString Script(const char* name) {
        return QStringLiteral(SEALPOST_SOURCE_DIR "/tests/mail/") + name;
    }

    QString FDir;
    QString FInbox;
    QByteArray FOldPath;
    QProcess FServer;
};
