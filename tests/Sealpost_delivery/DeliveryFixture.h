#pragma once

// Delivery with real parts: the test PKI (Alice is the user, Bob in her address book), an empty
// cache, containers cached the way the program caches them, and a local SMTP server with a
// recording compose window. Alice's own Digital ID is always trusted, so her cached files open
// without a question unless a test withdraws that trust.

#include "../Sealpost_containers/ContainersFixture.h"
#include "SealpostActivityLog.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerWrite.h"
#include "ZelApplication.h"
#include "ZelLXTempUtils.h"
#include "ZelTestMailSink.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>

// A message as it left the program: through the SMTP server (sent immediately) or through
// the compose window.
struct TDeliveredMail {
    QString To;
    QString Subject; // subject and body: read from messages the SMTP server received
    QString Body;
    QString AttachmentName;
    QByteArray Attachment;
};

// A compose window that takes the message and fails: put first in PATH for its lifetime, it
// keeps a copy of each attachment it was handed in Kept.
class TFailingMailProgram {
public:
    TFailingMailProgram() {
        const QString bin = MakeTestDir(QStringLiteral("failing-mail"));
        Kept = bin + QStringLiteral("/kept");
        QDir().mkpath(Kept);
        const QString program = bin + QStringLiteral("/xdg-email");
        WriteTestFile(program, QStringLiteral("#!/bin/sh\nwhile [ $# -gt 0 ]; do\n"
                                              "  if [ \"$1\" = --attach ]; then cp \"$2\" '%1/'; fi\n"
                                              "  shift\ndone\nexit 1\n")
                                   .arg(Kept)
                                   .toUtf8());
        QFile::setPermissions(program,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        FOldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + FOldPath);
    }
    ~TFailingMailProgram() { qputenv("PATH", FOldPath); }
    TFailingMailProgram(const TFailingMailProgram&) = delete;
    TFailingMailProgram& operator=(const TFailingMailProgram&) = delete;

    QString Kept;

private:
    QByteArray FOldPath;
};

class DeliveryTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        RemoveTree(Options()->GetCacheFolder(QString()));
        AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
        ASSERT_TRUE(Sink.Running());
    }
    void TearDown() override {
        Application().SetMainForm(nullptr);
        ContainersTest::TearDown();
    }

    // A "File" container enclosing `enclosedName` with `content`, signed by `signer` and
    // encrypted for `recipients` (none: signed only), saved as `fileName` in the address's
    // cache folder.
    QString WriteCached(const QString& emailAddress, const QString& fileName, const QString& enclosedName,
                        const QByteArray& content, const TTestCertPtr& signer,
                        const QList<TTestCertPtr>& recipients) {
        const QString source = Dir + QStringLiteral("/source/") + enclosedName;
        WriteTestFile(source, content);
        QByteArray payload = BuildManifestBinaryString(ActionFile, enclosedName, QString());
        AppendPayloadFile(payload, source);
        QList<X509*> to;
        for (const TTestCertPtr& r : recipients)
            to.append(r->Cert());
        const QString full = Options()->GetCacheFolder(emailAddress) + fileName;
        WriteTestFile(full, ZelCmsWriteMessage(std::move(payload), {signer->Cert(), signer->Key()}, to));
        return full;
    }
    // A file as the program caches it: signed by Alice and encrypted for her alone.
    QString AddCached(const QString& emailAddress, const QString& fileName, const QString& enclosedName,
                      const QByteArray& content) {
        return WriteCached(emailAddress, fileName, enclosedName, content, *Alice, {*Alice});
    }

    // The "File" and "Comments" columns of the address's activity log, oldest first; every row
    // must name the address.
    static QStringList LogRows(const QString& emailAddress) {
        const QString log = Options()->GetCacheFolder(emailAddress) + LogFileName;
        QStringList rows;
        if (FileExists(log))
            for (const QString& line : ReadTextFileLines(log).mid(1)) {
                EXPECT_EQ(line.section(u',', 2, 2).compare(u'"' + emailAddress + u'"', Qt::CaseInsensitive),
                          0)
                    << line.toStdString();
                rows << line.section(u',', 3, 4);
            }
        return rows;
    }

    // The messages handed over so far, oldest first: those the SMTP server received, and
    // those put into the compose window.
    QList<TDeliveredMail> SentImmediately() const {
        QList<TDeliveredMail> mails;
        for (const QString& eml : Sink.Received()) {
            const QJsonObject m = TTestMailSink::Parse(eml);
            const QJsonArray attachments = m["attachments"].toArray();
            TDeliveredMail mail{TTestMailSink::To(m), m["subject"].toString(), m["body"].toString(), {}, {}};
            if (attachments.size() == 1) {
                const QJsonObject a = attachments.at(0).toObject();
                mail.AttachmentName = a["filename"].toString();
                mail.Attachment = QByteArray::fromBase64(a["data"].toString().toLatin1());
            }
            mails << mail;
        }
        return mails;
    }
    QList<TDeliveredMail> Composed() const {
        QList<TDeliveredMail> mails;
        static const QRegularExpression attach(QStringLiteral("--attach (\\S+)"));
        for (const QString& call : Sink.Composed()) {
            TDeliveredMail mail;
            mail.To = call.trimmed().section(u' ', -1);
            const QString copy = attach.match(call).captured(1);
            if (!copy.isEmpty()) {
                mail.AttachmentName = QFileInfo(copy).fileName();
                mail.Attachment = ReadTestFile(copy);
            }
            mails << mail;
        }
        return mails;
    }
    static QStringList AttachmentNames(const QList<TDeliveredMail>& mails) {
        QStringList names;
        for (const TDeliveredMail& mail : mails)
            names << mail.AttachmentName;
        return names;
    }

    // A container opened with `reader`'s key (or none: signed only), as that person would.
    static TZelCmsOpened OpenAs(const QByteArray& container, const TTestCertPtr* reader = nullptr) {
        QList<TZelCmsKeyPair> keys;
        if (reader)
            keys.append({(*reader)->Cert(), (*reader)->Key()});
        return ZelCmsReadMessage(QByteArray(container), keys);
    }
    // Whether `container` is Alice's updated Digital ID, signed only, answering `invitedEmail`.
    static void ExpectAlicesUpdate(const QByteArray& container, const QString& invitedEmail) {
        const TZelCmsOpened opened = OpenAs(container);
        EXPECT_FALSE(opened.Encrypted);
        EXPECT_EQ(TCapiCertificate::FromEncoded(opened.SignerCertificate)->Thumbprint(),
                  (*Alice)->Thumbprint());
        const TSealpostManifest manifest = ReadManifest(opened.Payload);
        EXPECT_EQ(manifest.Action, ActionUpdateCert);
        EXPECT_EQ(manifest.InvitedEmail, invitedEmail);
    }

    // The files named `name` anywhere in the program's temporary folder.
    static QStringList InTemp(const QString& name) {
        QStringList found;
        QDirIterator it(WideGetTempPath(), {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    static int Yes(QDialog& d) { return ZelPressButton(d, "Yes"); }
    static int No(QDialog& d) { return ZelPressButton(d, "No"); }

    TTestMailSink Sink;
};
