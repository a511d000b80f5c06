#pragma once

// Stores with the test PKI, "My Digital ID" set to Alice, Bob in the address book, and helpers
// to act as another user and to build containers by hand.

#include "../Sealpost_certs/CertsFixture.h"
#include "SealpostDialogRequests.h"
#include "SealpostOptions.h"
#include "SealpostUtils.h"
#include "ZelCapiCms.h"
#include "ZelLXUtils.h"
#include "ZelModalTestScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>

#include <QtEndian>

inline QByteArray Le64(quint64 v) {
    const quint64 le = qToLittleEndian(v);
    return QByteArray(reinterpret_cast<const char*>(&le), 8);
}

inline QByteArray ManifestBytes(const QString& text) {
    return Le64(quint64(text.size()) * 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A "File" payload with a manifest text of the caller's choice.
inline QByteArray FilePayload(const QString& manifestText, const QByteArray& content) {
    return ManifestBytes(manifestText) + Le64(quint64(content.size())) + content +
           (content.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// The class and message of the exception an action raises ("<abort>" for the silent abort).
inline QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EAbort&) {
        return QStringLiteral("<abort>");
    } catch (const Exception& e) {
        return e.ClassName() + QStringLiteral(": ") + e.Message();
    }
    return {};
}

// A self-signed certificate: not valid for a reader whose "Root" does not hold it.
// Runs `work` on a thread of its own that asks through `questions`, answering its requests in
// this thread's event loop meanwhile; fails the test when the work has not ended in 10 s.
inline void RunAskingFromWorker(TSealpostWorkerRequests& questions, const std::function<void()>& work) {
    std::unique_ptr<QThread> asking(QThread::create([&] {
        const TSealpostWorkerRequests::TEnter enter(questions);
        work();
    }));
    asking->start();
    QElapsedTimer waited;
    waited.start();
    while (!asking->isFinished() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(asking->wait(1000));
}

inline TTestCertPtr MakeRogue() {
    TTestCertSpec spec;
    spec.CommonName = QStringLiteral("Rogue");
    spec.SubjectEmail = QStringLiteral("rogue@example.org");
    spec.SanEmail = QStringLiteral("rogue@example.org");
    return MakeTestCert(spec, nullptr);
}

class ContainersTest : public CertsTest {
protected:
    static void SetUpTestSuite() {
        CertsTest::SetUpTestSuite();
        Alice = new TTestCertPtr(Pki->User("Alice", "alice@example.org"));
        Bob = new TTestCertPtr(Pki->User("Bob", "bob@example.org"));
        Carol = new TTestCertPtr(Pki->User("Carol", "carol@example.org"));
    }
    static void TearDownTestSuite() {
        delete Alice;
        delete Bob;
        delete Carol;
        CertsTest::TearDownTestSuite();
    }
    void SetUp() override {
        CertsTest::SetUp();
        Dir = MakeTestDir(QStringLiteral("work"));
        BecomeUser(*Alice);
        AddCertificateToStore(StoreAddressBook, Capi(*Bob));
    }

    // Writes a container signed by `signer`, encrypted for `recipients` (none: signed only).
    QString WriteRaw(const QString& name, QByteArray payload, const TTestCertPtr& signer,
                     const QList<TTestCertPtr>& recipients = {}) {
        QList<X509*> to;
        for (const TTestCertPtr& r : recipients)
            to.append(r->Cert());
        const QString fileName = Dir + u'/' + name;
        WriteTestFile(fileName, ZelCmsWriteMessage(std::move(payload), {signer->Cert(), signer->Key()}, to));
        return fileName;
    }

    // Extracts with the signer warning answered Yes (when it comes).
    QString ExtractAccepting(const QString& container, const QString& dest, bool expectWarning = true,
                             bool expectEncryption = true) {
        TZelTestModalScript script;
        if (expectWarning)
            script.Expect(QStringLiteral("TSealpostSignerWarningForm"),
                          [](QDialog& d) { return ZelPressButton(d, QStringLiteral("Yes")); });
        QString extracted;
        ExtractFileFromSealpostFile(container, QString(), expectEncryption, dest, extracted);
        EXPECT_TRUE(script.Done());
        return extracted;
    }

    static QStringList Entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QString Dir;
    // The program's questions are answered by its dialogs, driven by the test's modal script.
    TSealpostDialogRequestsScope Dialogs;
    static inline TTestCertPtr* Alice = nullptr;
    static inline TTestCertPtr* Bob = nullptr;
    static inline TTestCertPtr* Carol = nullptr;
};
