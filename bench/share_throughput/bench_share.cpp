// The share's road as the program takes it, for bench/share_throughput/run to time:
//   bench_share share FILE SHARE_URL USER PASSWORD_FILE   uploads FILE (the password, the first
//                                                          line of PASSWORD_FILE, goes into the
//                                                          keyring first); prints the link
//   bench_share fetch LINK_FILE DEST                       downloads and checks the container

#include "SealpostLargeFiles.h"
#include "SealpostShare.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Progress goes unshown; nothing else is asked.
class TQuietRequests : public ISealpostRequestHandler {
public:
    void Answer(TSealpostRequest&) override {}
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    TQuietRequests quiet;
    const TSealpostRequestScope scope(quiet);
    try {
        if (args.size() == 6 && args[1] == QLatin1String("share")) {
            TLargeFileSettings settings;
            settings.ShareUrl = args[3];
            settings.ShareUser = args[4];
            // Kept, so that fetching from this share goes with its credentials.
            SetLargeFileSettings(settings);
            QFile passwordFile(args[5]);
            if (!passwordFile.open(QIODevice::ReadOnly))
                return 2;
            QByteArray password = passwordFile.readLine().trimmed();
            if (!StoreSharePassword(settings, TCapiSecret(password.constData(), size_t(password.size()))))
                throw EZelUserError(QStringLiteral("the keyring did not take the password"));
            const TSealpostLink link = ShareContainer(args[2], settings);
            std::fputs(LinkText(link).toUtf8().constData(), stdout);
            return 0;
        }
        if (args.size() == 4 && args[1] == QLatin1String("fetch")) {
            std::puts(FetchLinkedContainer(ReadLinkFile(args[2]), args[3]).toUtf8().constData());
            return 0;
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_share: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
    std::fputs("usage: bench_share share FILE SHARE_URL USER PASSWORD_FILE | fetch LINK_FILE DEST\n", stderr);
    return 2;
}
