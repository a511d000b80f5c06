/*
 * Keeps the current user's settings in the registry and works out which folder caches an address's
 * unsent files. The settings share one registry object, which is pointed back at the Sealpost key
 * before every access, because FormKey leaves it on a form's subkey. For the cache,
 * CacheFolderName turns an address into a folder name, CacheFolderOf prefers a folder that is
 * already there in another spelling, and GetCacheFolder creates what is needed. EnsureMyDigitalID
 * matches the stored thumbprint against store MY and asks the user when the two do not fit.
 */
#include "SealpostOptions.h"

#include "SealpostRequests.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXUtils.h"

#include <QDir>

#include <algorithm>

#include <cerrno>
#include <sys/stat.h>

namespace {

ZEL_RESOURCESTRING(SNoTrustedMyCertificates, "No trusted Digital ID in store MY.");
ZEL_RESOURCESTRING(SNoMyDigitalIDs, "The list of trusted Digital IDs in store MY is empty.");

const QString SealpostKey = QStringLiteral("\\Software\\Halvane\\Sealpost");
const QString MyThumbprintValue = QStringLiteral("MyCertificateThumbprint");

void PromptToChooseMyCertificate() {
    TChooseMyDigitalIDRequest request{QString(), QString()};
    SealpostAsk(request);
}

// Two digits with zero fill make every escape used here three characters long, which
// EmailAddressOfCacheFolder relies on: "/" becomes "%2F" and NUL becomes "%00".
QString Escaped(QChar c) {
    return QStringLiteral("%%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
}

// An empty thumbprint means that nothing has been chosen yet, so it is never looked up.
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

// The reference is to the shared registry object, so it stays on the form's key only until another
// method here opens a key; finish with the form's values first.
TZelRegistryLX& TSealpostOptions::FormKey(const QString& name) {
    OpenSealpostKey();
    FRegistry->OpenSubKeyLX(name, true);
    return *FRegistry;
}

QString CacheFolderOf(const QString& emailAddress, const std::function<bool(const QString&)>& exists,
                      const std::function<QStringList()>& folders) {
    // Addresses compare without letter case: the folder already made for the address in
    // another case is the one to use. The exact spelling wins when both exist.
    const QString wanted = CacheFolderName(emailAddress);
    if (exists(wanted))
        return wanted;
    // Folders made before "%" was written as "%25" carry the address as it is; theirs are the
    // files waiting for it. Only where that name cannot be read as another address's escaped
    // folder ("a%2Fb" is the folder of "a/b").
    QStringList candidates{wanted};
    // The length test holds when "%" is the only character that was escaped, the decoding test
    // when no "%" starts an escape. "a%b@x" passes both, so its older folder is looked for after
    // "a%25b@x"; "a%2Fb" decodes to "a/b" and fails.
    if (emailAddress.contains(u'%') && wanted.size() == emailAddress.size() + 2 * emailAddress.count(u'%') &&
        EmailAddressOfCacheFolder(emailAddress) == emailAddress)
        candidates << emailAddress;
    const QStringList existing = folders();
    for (const QString& candidate : candidates) {
        const auto found = std::find_if(existing.cbegin(), existing.cend(), [&](const QString& folder) {
            return folder.compare(candidate, Qt::CaseInsensitive) == 0;
        });
        if (found != existing.cend())
            return *found;
    }
    return wanted;
}

QString TSealpostOptions::GetCacheFolder(const QString& emailAddress) {
    const QString appData = MakePath(GetAppDataDir());
    const QString root = appData + QStringLiteral("Halvane/Sealpost/Cached/");
    // Our folders on the way are private: the cache names the user's correspondents.
    const auto forceRoot = [&] {
        // mkdir makes a single level, so the folders are made from the top down. Its result is
        // ignored because a folder may exist already; chmod then gives that one the private mode
        // too.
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
    forceRoot();
    const QString name = CacheFolderOf(
        emailAddress, [&](const QString& folder) { return QDir(root + folder).exists(); },
        [&] { return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name); });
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
    // With nothing stored and a single candidate there is no choice to make, so it is stored and
    // the dialog below is not needed.
    if (GetMyCertificateThumbprint().isEmpty() && list.Count() == 1)
        SetMyCertificateThumbprint(list.Items(0)->Thumbprint);
    ZelAssert(list.Count() > 0, SNoMyDigitalIDs.Text());

    // The thumbprint is read again after the dialog, so a choice counts only once it is in the
    // registry.
    if (!InList(list, GetMyCertificateThumbprint()))
        PromptToChooseMyCertificate();
    // A Digital ID installed while the dialog was open counts from the next attempt on.
    if (!InList(list, GetMyCertificateThumbprint()))
        Abort();
}

QString CacheFolderName(const QString& emailAddress) {
    // As a folder name, ".." would lead out of the cache, so it is written as "%2E%2E". Dots
    // beside other characters stay as they are.
    const bool dotsOnly = !emailAddress.isEmpty() && std::all_of(emailAddress.cbegin(), emailAddress.cend(),
                                                                 [](QChar c) { return c == u'.'; });
    QString name;
    for (QChar c : emailAddress) {
        if (c == u'%' || c == u'/' || c == u'\\' || c == u':' || c == QChar(0) || (dotsOnly && c == u'.'))
            name += Escaped(c);
        else
            name += c;
    }
    return name;
}

QString EmailAddressOfCacheFolder(const QString& folderName) {
    QString address;
    // Undoes Escaped: at "%2F" the loop adds "/" and skips the two digits. A "%" with fewer than
    // two characters after it, or with no number there, is copied unchanged.
    for (qsizetype i = 0; i < folderName.size(); ++i) {
        bool ok = false;
        const int code = i + 2 < folderName.size() && folderName[i] == u'%'
                             ? QStringView(folderName).mid(i + 1, 2).toInt(&ok, 16)
                             : -1;
        if (ok) {
            address += QChar(code);
            i += 2;
        } else {
            address += folderName[i];
        }
    }
    return address;
}

TSealpostOptions* Options() {
    // Built on the first call and kept until the program ends; callers must not delete it.
    static TSealpostOptions options;
    return &options;
}
