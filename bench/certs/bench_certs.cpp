// Loads address books of 1,000 and 10,000 Digital IDs into a TDigitalIDList: the first load
// ever (certificates decoded and verified), loads while the stores stay the same (results
// kept), a load after a change of the stores (every chain verified again), and the first load
// of a new process after those (what earlier processes listed is kept on disk). Prints each
// time as a ratio to the goal of 10,000 in a second. Then the main window with the largest
// book: the time until its list is filled, and the longest time the window handled no event
// meanwhile, as a ratio to 100 ms.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_certs [sizes...]

#include "SealpostMainFrm.h"
#include "ZelApplication.h"
#include "ZelCapiComUtils.h"
#include "ZelProgramResources.h"
#include "ZelScratchProfile.h"
#include "ZelTestPki.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// Fills "AddressBook" directly in its on-disk layout (adding one by one would rewrite the
// order file every time, which is not what is measured here).
void FillAddressBook(const TTestPki& pki, const TTestPki& stranger, int count) {
    const QString folder = CapiStoreFolder(StoreAddressBook);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const auto key = MakeTestKey(TTestKeyType::Ec256);
    QByteArray order;
    for (int i = 0; i < count; ++i) {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Person %1").arg(i);
        // Some addresses have two Digital IDs; some IDs are expired or from an unknown issuer.
        spec.SanEmail = QStringLiteral("person%1@example.org").arg(i % (count * 9 / 10));
        spec.NotAfterDays = 365 + i % 7;
        if (i % 20 == 7)
            spec.NotAfterDays = -1;
        spec.SharedKey = key;
        const TTestCertPtr cert =
            MakeTestCert(spec, i % 50 == 3 ? stranger.Intermediate.get() : pki.Intermediate.get());
        WriteFile(folder + u'/' + cert->Thumbprint() + QStringLiteral(".cer"), cert->Der());
        order += cert->Thumbprint().toLatin1() + '\n';
    }
    WriteFile(folder + QStringLiteral("/.order"), order);
}

// Times one load of "AddressBook" in the given line.
void TimedLoad(int size, const char* what) {
    QElapsedTimer timer;
    timer.start();
    TDigitalIDList list;
    list.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    const double ms = timer.nsecsElapsed() / 1e6;
    int preferred = 0;
    for (int i = 0; i < list.Count(); ++i)
        preferred += list.Items(i)->Preferred;
    // The goal: 10,000 Digital IDs in under a second, so 0.1 ms per entry.
    const double bound = size * 0.1;
    std::printf("  %-34s %5d: %8.1f ms, %6.3f of the bound (%d listed, %d preferred)\n", what, size, ms,
                ms / bound, list.Count(), preferred);
    std::fflush(stdout);
}

// Shows the main window on the address book as it is and refreshes it once more, timing each
// fill and the longest gap between two turns of the event loop.
void TimedMainWindow(int size) {
    std::unique_ptr<TSealpostMainForm> form;
    for (const char* what : {"main window shown", "main window refreshed (F5)"}) {
        QElapsedTimer timer;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 at = timer.nsecsElapsed();
            longest = std::max(longest, at - last);
            last = at;
        });
        timer.start();
        ticker.start();
        if (!form) {
            form = std::make_unique<TSealpostMainForm>();
            Application().SetMainForm(form.get());
            form->show();
        } else {
            form->RefreshAction->trigger();
        }
        form->WaitForAddressBook();
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("  %-34s %5d: %8.1f ms to fill, longest stall %6.1f ms, %5.3f of 100 ms\n", what, size,
                    ms, longest / 1e6, longest / 1e6 / 100.0);
        std::fflush(stdout);
    }
    Application().SetMainForm(nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    // The first load of a new process, in the profile of the process that started it.
    if (argc == 3 && std::strcmp(argv[1], "--first-load-in-process") == 0) {
        QApplication app(argc, argv);
        InstallProgramResources();
        TimedLoad(atoi(argv[2]), "first load of a new process");
        return 0;
    }
    // A profile of its own: the main window reads and writes settings too.
    const QByteArray profile = ZelMakeScratchProfile("sealpost-bench");
    if (profile.isEmpty())
        return 2;
    QApplication app(argc, argv);
    InstallProgramResources();

    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << atoi(argv[i]);
    if (sizes.isEmpty())
        sizes = {1000, 10000};

    std::printf("Setting up the PKI (RSA-2048 issuers)...\n");
    TTestPki pki(TTestKeyType::Rsa2048);
    TTestPki stranger(TTestKeyType::Rsa2048);
    AddCertificateToStore(StoreRoot, std::make_shared<TCapiCertificate>(pki.Root->Cert()));
    AddCertificateToStore(StoreCA, std::make_shared<TCapiCertificate>(pki.Intermediate->Cert()));

    // A store change that chain checks see: a certificate added to "CA", or taken out again.
    // The pause lets the folder's change time fall behind the clock, so results are kept again.
    bool extraInCA = false;
    const auto changeStores = [&] {
        const auto extra = std::make_shared<TCapiCertificate>(stranger.Intermediate->Cert());
        if (extraInCA)
            RemoveCertificateFromStore(StoreCA, extra->Thumbprint());
        else
            AddCertificateToStore(StoreCA, extra);
        extraInCA = !extraInCA;
        QThread::msleep(300);
    };
    const auto load = [](int size, const char* what) {
        TimedLoad(size, what);
    };
    for (int size : sizes) {
        QElapsedTimer setup;
        setup.start();
        FillAddressBook(pki, stranger, size);
        std::printf("%d Digital IDs written in %.1f s\n", size, setup.elapsed() / 1000.0);
        QThread::msleep(300);
        load(size, "first load ever (decode, verify)");
        load(size, "load again (results kept)");
        load(size, "load again (results kept)");
        changeStores();
        load(size, "after a store change (verify)");
        load(size, "load again (results kept)");
        QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--first-load-in-process"), QString::number(size)});
    }
    TimedMainWindow(sizes.last());
    // Where the time of one entry goes.
    {
        TCapiStore store;
        store.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadOnly);
        const TCapiCertificatePtr cert = store.Certificates().Item(1);
        const TDigitalID id(StoreAddressBook, cert);
        const int n = 1000;
        const auto measure = [&](const char* what, const std::function<void()>& call) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < n; ++i)
                call();
            std::printf("  %-28s %7.1f us\n", what, timer.nsecsElapsed() / 1e3 / n);
        };
        measure("find in own store", [&] {
            TCapiCertificatePtr found;
            FindCertificate(StoreAddressBook, id.Thumbprint, found);
        });
        measure("trust mode (2 look-ups)", [&] { id.GetTrustMode(); });
        measure("chain verification", [&] { CertIsValid(cert); });
        measure("IsTrusted", [&] { id.IsTrusted(); });
        measure("record from certificate", [&] { TDigitalID(StoreAddressBook, cert); });
    }
    std::error_code ignored;
    std::filesystem::remove_all(profile.constData(), ignored);
    return 0;
}
