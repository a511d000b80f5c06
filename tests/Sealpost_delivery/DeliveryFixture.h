#pragma once

// Stand-ins for the container operations delivery calls, recording each call; every test
// starts with a fresh set and an empty cache.

#include "SealpostDeliveryRoads.h"
#include "SealpostOptions.h"
#include "ZelApplication.h"
#include "ZelModalTestScript.h"
#include "ZelShellFiles.h"
#include "ZelTestSupport.h"

#include <QStringList>

#include <functional>
#include <gtest/gtest.h>

struct TSentCall {
    QString FileName;
    QString EmailAddress;
    bool SendImmediately = false;
    bool ShowUnsentFiles = false;
    QString InvitedEmail;
    QString Subject;
    QString Body;
    QByteArray FileBytes; // what the file held when it was sent
};

struct TLogCall {
    QString EmailAddress;
    QString FileName;
    QString Comments;
};

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString cached = Options()->GetCacheFolder(QString());
        RemoveTree(cached);
        TSealpostDeliveryRoads roads;
        roads.OpenSealpostFile = [this](const QString& fileName) {
            Opened << fileName;
            OpenedBytes << ReadTestFile(fileName);
            if (OnOpen)
                OnOpen(fileName);
        };
        roads.ExtractFileFromSealpostFile = [this](const QString& fileName, const QString& prompt,
                                                   bool expectEncryption, const QString& destFolder,
                                                   QString& extracted) {
            EXPECT_TRUE(prompt.isEmpty());
            EXPECT_TRUE(expectEncryption);
            Extracted << fileName;
            if (OnExtract)
                OnExtract(fileName);
            // The stand-in container holds "name\n" and the file's bytes.
            const QByteArray bytes = ReadTestFile(fileName);
            const qsizetype newline = bytes.indexOf('\n');
            extracted = destFolder + QString::fromUtf8(bytes.left(newline));
            WriteTestFile(extracted, bytes.mid(newline + 1));
        };
        roads.EncryptFileAndSendToEmailRecipient = [this](const QString& fileName,
                                                          const QString& emailAddress, bool sendImmediately,
                                                          bool showUnsentFiles, const QString& invitedEmail,
                                                          const QString& subject, const QString& body) {
            TSentCall call{
                fileName, emailAddress, sendImmediately, showUnsentFiles, invitedEmail, subject, body, {}};
            if (!fileName.isEmpty())
                call.FileBytes = ReadTestFile(fileName);
            if (OnSend)
                OnSend(call);
            Sent.push_back(call);
        };
        roads.MakeCertUpdate_Base64String = [this](const QString& emailAddress, const QString& invitedEmail) {
            ++CertUpdatesMade;
            if (OnMakeCertUpdate)
                OnMakeCertUpdate();
            return Base64Text(QStringLiteral("UpdateCert for %1 invited %2 #%3")
                                  .arg(emailAddress, invitedEmail)
                                  .arg(CertUpdatesMade)
                                  .toUtf8());
        };
        roads.AddEmailLog = [this](const QString& emailAddress, const QString& fileName,
                                   const QString& comments, const TDigitalID*) {
            Logged.push_back({emailAddress, fileName, comments});
        };
        roads.PromptForRecipient = [this] {
            return PromptedRecipient;
        };
        SetSealpostDeliveryRoads(std::move(roads));
    }
    void TearDown() override {
        SetSealpostDeliveryRoads({});
        Application().SetMainForm(nullptr);
    }

    // Base-64 as the certificate service writes it: 64 characters a line, CR LF after each.
    static QString Base64Text(const QByteArray& bytes) {
        const QByteArray encoded = bytes.toBase64();
        QString text;
        for (qsizetype i = 0; i < encoded.size(); i += 64)
            text += QString::fromLatin1(encoded.mid(i, 64)) + QStringLiteral("\r\n");
        return text;
    }

    // A stand-in cached container for the file `name` with `content`.
    QString AddCached(const QString& emailAddress, const QString& fileName, const QString& enclosedName,
                      const QByteArray& content) {
        const QString full = Options()->GetCacheFolder(emailAddress) + fileName;
        WriteTestFile(full, enclosedName.toUtf8() + '\n' + content);
        return full;
    }

    QStringList Opened;
    QList<QByteArray> OpenedBytes;
    QStringList Extracted;
    std::vector<TSentCall> Sent;
    std::vector<TLogCall> Logged;
    int CertUpdatesMade = 0;
    QString PromptedRecipient;
    std::function<void(const QString&)> OnOpen;
    std::function<void(const QString&)> OnExtract;
    std::function<void(const TSentCall&)> OnSend;
    std::function<void()> OnMakeCertUpdate;
};
