#include "SealpostOptions.h"

#include "SealpostRequests.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXUtils.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SBadCacheAddress, "Internal Error: The e-mail address cannot name a cache folder: %s");
ZEL_RESOURCESTRING(SNoTrustedMyCertificates, "No trusted Digital ID in store MY.");
ZEL_RESOURCESTRING(SNoMyDigitalIDs, "The list of trusted Digital IDs in store MY is empty.");

const QString SealpostKey = QStringLiteral("\\Software\\Halvane\\Sealpost");
const QString MyThumbprintValue = QStringLiteral("MyCertificateThumbprint");

void PromptToChooseMyCertificate() {
    TChooseMyDigitalIDRequest request{QString(), QString()};
    SealpostAsk(request);
}

bool IsPlainFolderName(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c == QChar(0))
            return false;
    return true;
}

bool InList(const TDigitalIDList& list, const QString& thumbprint) {
    return !thumbprint.isEmpty() && list.FindByThumbprint(thumbprint) != nullptr;
}

} // namespace

TSealpostOptions::TSealpostOptions(QObject* owner)
    : QObject(owner), FRegistry(std::make_unique<TZelRegistryLX>(regAccessAll)) {
    FRegistry->SetRootKey(HKEY_CURRENT_USER);
}

TSealpostOptions::~TSealpostOptions() = default;

void TSealpostOptions::OpenSealpostKey() {
    FRegistry->OpenKeyLX(SealpostKey, true);
}

QString TSealpostOptions::GetCacheFolder(const QString& emailAddress) {
    const QString appData = MakePath(GetAppDataDir());
    const QString root = appData + QStringLiteral("Halvane/Sealpost/Cached/");
    // Our folders on the way are private: the cache names the user's correspondents.
    const auto forceRoot = [&] {
        ZelForceDirectories(appData);
        for (const char* level : {"Halvane", "Halvane/Sealpost", "Halvane/Sealpost/Cached"}) {
            const QByteArray folder = QFile::encodeName(appData + QLatin1String(level));
            ::mkdir(folder.constData(), 0700);
            ::chmod(folder.constData(), 0700);
        }
        ZelForceDirectories(root);
    };
    if (emailAddress.isEmpty()) {
        forceRoot();
        return root;
    }
    if (!IsPlainFolderName(emailAddress))
        throw EZelInternalError(Format(SBadCacheAddress, {emailAddress}));
    forceRoot();
    // Addresses compare without letter case: the folder already made for the address in
    // another case is the one to use. The exact spelling wins when both exist.
    QString name = emailAddress;
    if (!QDir(root + name).exists()) {
        const QStringList existing =
            QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString& folder : existing) {
            if (folder.compare(emailAddress, Qt::CaseInsensitive) == 0) {
                name = folder;
                break;
            }
        }
    }
    const QString folder = root + name;
    // A folder that cannot be made is reported by the file operation that needs it.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder + u'/';
}

QString TSealpostOptions::GetMyCertificateThumbprint() {
    OpenSealpostKey();
    return FRegistry->ReadWideString(MyThumbprintValue);
}

void TSealpostOptions::SetMyCertificateThumbprint(const QString& value) {
    OpenSealpostKey();
    FRegistry->WriteWideString(MyThumbprintValue, value);
}

void TSealpostOptions::EnsureMyDigitalID() {
    int count = NumberOfTrusted_My_Certificates();
    if (count == 0) {
        PromptToChooseMyCertificate();
        count = NumberOfTrusted_My_Certificates();
        if (count == 0)
            Abort();
    }
    ZelAssert(count > 0, SNoTrustedMyCertificates.Text());

    TDigitalIDList list;
    list.LoadFromStore(StoreMy, true, ZelCapi::InfoSubjectEmailName);
    if (GetMyCertificateThumbprint().isEmpty() && list.Count() == 1)
        SetMyCertificateThumbprint(list.Items(0)->Thumbprint);
    ZelAssert(list.Count() > 0, SNoMyDigitalIDs.Text());

    if (!InList(list, GetMyCertificateThumbprint()))
        PromptToChooseMyCertificate();
    // A Digital ID installed while the dialog was open counts from the next attempt on.
    if (!InList(list, GetMyCertificateThumbprint()))
        Abort();
}

TSealpostOptions* Options() {
    static TSealpostOptions options;
    return &options;
}
