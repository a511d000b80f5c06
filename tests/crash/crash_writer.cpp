// One kind of the program's writes, run over and over until the process is killed (or a given
// number of times). The crash test starts this program in the profile it prepared, kills it at
// a random moment and checks what the write left behind.
//
//   crash_writer KIND WORKDIR [STEPS [TAG]]
//
// KIND is hive, log, store, cache, container or extract; "book" adds the certificates
// TAG0.pem, TAG1.pem, ... of WORKDIR to the address book. A negative STEPS runs until killed.
// Step i moves the files from state i % 2 to state (i + 1) % 2 (the log only grows). "ready" on
// standard output tells that the set-up is done and the first step begins.

#include "SealpostActivityLog.h"
#include "SealpostAppNames.h"
#include "SealpostCache.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerOpen.h"
#include "SealpostContainerWrite.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "ZelCapi.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelProgramResources.h"
#include "ZelRegHive.h"

#include "CrashStates.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <functional>

namespace {

// Yes to the signer; every other question keeps its declining answer.
class TWriterRequests : public ISealpostRequestHandler {
public:
    void Answer(TSealpostRequest& request) override {
        if (request.Kind == TSealpostRequestKind::AcceptSigner)
            request.As<TAcceptSignerRequest>().Accepted = true;
    }
};

QByteArray ReadAll(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read ") + fileName);
    return file.readAll();
}

std::unique_ptr<TDigitalID> MyDigitalID() {
    std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    if (!mine)
        throw Exception(QStringLiteral("No Digital ID of my own"));
    return mine;
}

using TStep = std::function<void(int)>;

TStep HiveStep() {
    return [](int i) {
        UpdateHiveFile(RegHiveCurrentUserFile(),
                       [i](TRegHiveData& hive) { CrashHiveState(hive, (i + 1) % 2); });
    };
}

// Untagged rows go on from where an earlier run stopped; a tagged writer counts from 0.
TStep LogStep(const QString& tag) {
    const QString log = Options()->GetCacheFolder(CrashLogAddress) + QStringLiteral("logfile.csv");
    const int first = tag.isEmpty() && QFile::exists(log) ? int(ReadTextFileLines(log).size()) - 1 : 0;
    return [first, tag](int i) {
        AddEmailLog(CrashLogAddress, CrashRowName(tag, first + i), CrashLogComment, nullptr);
    };
}

// Adds "<tag><i>.pem" of the work folder to the address book, one change each.
TStep BookStep(const QString& work, const QString& tag) {
    return [work, tag](int i) {
        const TCapiCertificatePtr cert =
            CrashCertificateFromPem(ReadAll(work + u'/' + tag + QString::number(i) + QStringLiteral(".pem")));
        if (!cert)
            throw Exception(QStringLiteral("Not a certificate: ") + tag + QString::number(i));
        TCapiStore book;
        book.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadWrite);
        book.Add(*cert);
    };
}

TStep StoreStep(const QString& work) {
    const TCapiCertificatePtr carol = CrashCertificateFromPem(ReadAll(work + QStringLiteral("/carol.pem")));
    if (!carol)
        throw Exception(QStringLiteral("No certificate with key in carol.pem"));
    return [carol](int i) {
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadWrite);
        if (i % 2 == 0)
            my.Add(*carol);
        else
            my.Remove(*carol);
    };
}

TStep CacheStep(const QString& work) {
    auto mine = std::shared_ptr<TDigitalID>(MyDigitalID());
    return [mine, work](int i) {
        if (i % 2 == 0) {
            QString out;
            EncryptFileForEmailRecipient(work + QStringLiteral("/report.txt"), CrashCacheAddress, mine.get(),
                                         nullptr, work + QStringLiteral("/out/"), out, QString());
        } else {
            for (const QString& cached : GetCachedFileList(CrashCacheAddress))
                DeleteCachedFile(CrashCacheAddress, cached);
        }
    };
}

TStep ContainerStep(const QString& work) {
    auto mine = std::shared_ptr<TDigitalID>(MyDigitalID());
    auto bob =
        std::shared_ptr<TDigitalID>(GetPreferredDigitalIDByEmailAddress(CrashBobAddress, StoreAddressBook));
    if (!bob)
        throw Exception(QStringLiteral("No Digital ID for Bob"));
    TCapiStore my;
    my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadOnly);
    const TCapiCertificatePtr signer = my.FindByThumbprint(mine->Thumbprint);
    return [bob, signer, work](int i) {
        const QString source =
            work + (i % 2 == 0 ? QStringLiteral("/b/data.bin") : QStringLiteral("/a/data.bin"));
        SignAndEncryptFile(source, work + QStringLiteral("/data.bin.sealpost"),
                           BuildManifestBinaryString(ActionFile, source, QString()), bob.get(), signer);
    };
}

TStep ExtractStep(const QString& work) {
    return [work](int i) {
        QString extracted;
        ExtractFileFromSealpostFile(
            work + (i % 2 == 0 ? QStringLiteral("/b.bin.sealpost") : QStringLiteral("/a.bin.sealpost")),
            QString(), true, work + QStringLiteral("/dest/"), extracted);
    };
}

TStep StepFor(const QString& kind, const QString& work, const QString& tag) {
    if (kind == QLatin1String("hive"))
        return HiveStep();
    if (kind == QLatin1String("log"))
        return LogStep(tag);
    if (kind == QLatin1String("book"))
        return BookStep(work, tag);
    if (kind == QLatin1String("store"))
        return StoreStep(work);
    if (kind == QLatin1String("cache"))
        return CacheStep(work);
    if (kind == QLatin1String("container"))
        return ContainerStep(work);
    if (kind == QLatin1String("extract"))
        return ExtractStep(work);
    throw Exception(QStringLiteral("Unknown kind ") + kind);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SealpostNameApplication();
    InstallProgramResources();
    TZelTempFilesScope tempFiles;
    TWriterRequests requests;
    TSealpostRequestScope scope(requests);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: crash_writer KIND WORKDIR [STEPS [TAG]]\n");
        return 2;
    }
    try {
        const TStep step = StepFor(args[1], args[2], args.value(4));
        const int steps = args.size() > 3 ? args[3].toInt() : -1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (int i = 0; steps < 0 || i < steps; ++i)
            step(i);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(e.Message()));
        return 1;
    }
    return 0;
}
