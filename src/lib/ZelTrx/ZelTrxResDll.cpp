#include "ZelTrxResDll.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelLXRegistry.h"
#include "ZelLXVersion.h"
#include "ZelLocales.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTrxLanguages.h"
#include "ZelTrxMetadata.h"
#include "ZelTrxNotices.h"
#include "ZelVclTrxTable.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

ZEL_RESOURCESTRING(SNotProperlyPrepared, "The translation resource was not properly prepared.  The "
                                         "application will run without a translation.");

QString ReadOverride(TRegRootKey root, const QString& programFile) {
    TZelRegistry reg(regAccessRead);
    reg.SetRootKey(root);
    // A missing key gives the same empty result as an empty value, so callers need only one test.
    if (!reg.OpenKeyReadOnly(ZelLocaleOverrideKey))
        return {};
    return reg.ReadWideString(programFile).trimmed();
}

// Whether the file exists and opens as a module; it is released again at once.
bool OpensAsModule(const QString& fileName) {
    if (!QFileInfo(fileName).isFile())
        return false;
    try {
        TZelResModule::LoadDataFile(fileName);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool SameFile(const QString& a, const QString& b) {
    // Compares the absolute paths as text. Symbolic links are not resolved, so a link and its
    // target count as two files.
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

void InstallProgramModule() {
    InstallProgramResources();
}

// The folders a program's modules lie in, in the order they are looked in: beside the program,
// then the data folder of the installation the program belongs to ("/usr/bin/sealpost-cli" ->
// "/usr/share/sealpost"), where packages put them.
QStringList ModuleFolders(const QString& programFile) {
    const QFileInfo program(programFile);
    const QString shared = QDir::cleanPath(program.absolutePath() + QStringLiteral("/../share/sealpost"));
    QStringList folders{program.absolutePath()};
    if (shared != folders.front())
        folders.append(shared);
    return folders;
}

// The lock beside a program's modules ("sealpost.lock" beside "sealpost.DEU"): a start-up holds
// it shared while it chooses and reads its module and exclusive while it brings one up to date,
// so that programs starting at once neither read a module half made nor update it twice.
QString TranslationLockFile(const QString& folder, const QString& programFile) {
    return folder + u'/' + QFileInfo(programFile).fileName() + QStringLiteral(".lock");
}

// The lock of the folder, or none where it cannot be had (a folder the user may not write, where
// no start-up can change a module either).
std::unique_ptr<TZelFileLock> LockModules(const QString& folder, const QString& programFile,
                                          TZelLockMode mode) {
    try {
        return std::make_unique<TZelFileLock>(TranslationLockFile(folder, programFile), mode);
    } catch (const Exception&) {
        return nullptr;
    }
}

// The abbreviation of the main locale of the user's language: "DEU" for Austrian German ("DEA"),
// whose speakers read the German module where no Austrian one exists.
QString ThreadLanguageAbbreviation() {
    const QLocale locale = ZelThreadLocale();
    const TZelLocaleInfo* info = locale.language() == QLocale::C ? nullptr : ZelFindLocale(locale);
    if (!info)
        return {};
    const quint16 main = MakeLangID(PrimaryLangID(info->LangID), 1);
    for (const TZelLocaleInfo& installed : ZelInstalledLocales())
        if (installed.LangID == main)
            return installed.Abbreviation;
    return {};
}

} // namespace

const QString ZelLocaleOverrideKey = QStringLiteral("\\Software\\Halvane\\Locales");

QString GetLocaleOverride(const QString& programFile) {
    QString value = ReadOverride(HKEY_CURRENT_USER, programFile);
    // An empty user value does not hide the machine's value. Removing the user's override with
    // SetLocaleOverride therefore brings a machine-wide one back into effect.
    if (value.isEmpty())
        value = ReadOverride(HKEY_LOCAL_MACHINE, programFile);
    return value;
}

void SetLocaleOverride(const QString& programFile, const QString& ext) {
    TZelRegistryLX reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.OpenKeyLX(ZelLocaleOverrideKey, true);
    if (ext.isEmpty())
        reg.DeleteValue(programFile);
    else
        reg.WriteWideString(programFile, ext);
}

QString ThreadLocaleAbbreviation() {
    const QLocale locale = ZelThreadLocale();
    if (locale.language() == QLocale::C)
        return {};
    const TZelLocaleInfo* info = ZelFindLocale(locale);
    return info ? info->Abbreviation : QString();
}

QString ChangeProgramExt(const QString& programFile, const QString& ext) {
    const qsizetype slash = programFile.lastIndexOf(u'/');
    const qsizetype dot = programFile.lastIndexOf(u'.');
    // A dot starts an extension only if it lies after the last slash and is not the first
    // character of the name. In "/opt/v1.2/sealpost" the dot is at 7 and the slash at 9, so
    // nothing is cut and "DEU" gives "/opt/v1.2/sealpost.DEU". A name such as ".sealpost" is also
    // kept whole.
    const QString root = dot > slash + 1 ? programFile.left(dot) : programFile;
    return root + u'.' + ext;
}

QString OwnLanguageOverride(const QString& programFile) {
    return QFileInfo(programFile).fileName();
}

QStringList TranslationExtensions(const QString& programFile) {
    const QString override = GetLocaleOverride(programFile);
    if (!override.isEmpty() && override == OwnLanguageOverride(programFile))
        return {};
    const QString abbreviation = ThreadLocaleAbbreviation();
    QStringList extensions;
    for (const QString& ext : {override, abbreviation, abbreviation.left(2), ThreadLanguageAbbreviation()})
        if (!ext.isEmpty() && !extensions.contains(ext, Qt::CaseInsensitive))
            extensions.append(ext);
    return extensions;
}

QString GetResourceDllName(const QString& programFile) {
    const QString name = QFileInfo(programFile).fileName();
    for (const QString& ext : TranslationExtensions(programFile)) {
        for (const QString& folder : ModuleFolders(programFile)) {
            const QString candidate = ChangeProgramExt(folder + u'/' + name, ext);
            if (OpensAsModule(candidate))
                return candidate;
        }
    }
    return programFile;
}

QString GetResourceDllName() {
    return GetResourceDllName(TZelResModule::ProgramFileName());
}

void LoadPreferredTranslation() {
    const QString programFile = TZelResModule::ProgramFileName();
    std::vector<std::unique_ptr<TZelFileLock>> locks;
    std::shared_ptr<const TZelResModule> module;
    try {
        // Settings that cannot be read choose no translation.
        if (!TranslationExtensions(programFile).isEmpty())
            for (const QString& folder : ModuleFolders(programFile))
                locks.push_back(LockModules(folder, programFile, TZelLockMode::Shared));
        module = TZelResModule::LoadDataFile(GetResourceDllName(programFile));
    } catch (const Exception&) {
        InstallProgramModule();
        return;
    }
    const auto current = GetResourceModule();
    if (!current || !SameFile(current->FileName(), module->FileName()))
        SetResourceModule(std::move(module));
}

void CheckResourceDllVersion(const TZelTrxShowMessage& showMessage) {
    const QString programFile = TZelResModule::ProgramFileName();
    const auto current = GetResourceModule();
    if (!current || SameFile(current->FileName(), programFile))
        return;
    // The module as it was read at start-up: another program may update the file meanwhile.
    if (!ExeHasZelTrxMetadata(*current)) {
        // The module's strings cannot be matched to this build: the message comes in the
        // program's own language.
        InstallProgramModule();
        showMessage(SNotProperlyPrepared.Text());
        return;
    }
    if (ExtractZelGuid(*current) == ExtractZelGuid(programFile))
        return;
    const QString moduleFile = current->FileName();
    InstallProgramModule();
    // One start-up updates the module; one that waited for the lock finds it up to date and only
    // reads it.
    const auto lock = LockModules(QFileInfo(moduleFile).path(), programFile, TZelLockMode::Exclusive);
    try {
        TZelVclTransTable::UpdateModule(programFile, moduleFile);
    } catch (const Exception& e) {
        showMessage(e.Message());
        return;
    } catch (const std::exception& e) {
        showMessage(QString::fromLocal8Bit(e.what()));
        return;
    }
    try {
        SetResourceModule(TZelResModule::LoadDataFile(moduleFile));
    } catch (const Exception&) {
        // The update left nothing that opens: the program runs with its own resources.
    }
}

void ZelTrxMessageToStderr(const QString& message) {
    const QByteArray bytes = message.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void StartTranslationOnTerminal() {
    LoadPreferredTranslation();
    // Only the outermost notice of the check reaches the terminal ("Updating Translation (...)"),
    // not the steps of the work under it.
    static int openNotices = 0;
    TZelTrxNoticeHandlers handlers;
    handlers.Notice = [](const QString& text) -> std::shared_ptr<void> {
        // The count is raised after the test: the outer notice finds 0 and is printed, one opened
        // under it finds 1 and stays silent. Once all are released the count is 0 again and the
        // next notice is printed.
        if (openNotices == 0)
            ZelTrxMessageToStderr(text);
        ++openNotices;
        // The pointer is null, but a shared_ptr built with a deleter still runs it when the last
        // copy goes. That is what closes the notice, so the caller must keep the returned object
        // for as long as the notice lasts.
        return std::shared_ptr<void>(nullptr, [](void*) { --openNotices; });
    };
    SetTrxNoticeHandlers(handlers);
    CheckResourceDllVersion(ZelTrxMessageToStderr);
    // Empty handlers restore the defaults, so later notices no longer reach the terminal.
    SetTrxNoticeHandlers({});
}

QList<TZelTrxTranslation> ListTranslations(const QString& programFile) {
    const TZelTrxLangs& langs = TrxLangs();
    QList<TZelTrxTranslation> result;
    result.append({QString(), langs.NameOf(GetVersionLanguageID_Neutral(programFile)), programFile});
    const QFileInfo program(programFile);
    const QString root = ChangeProgramExt(program.fileName(), QString());
    QList<TZelTrxTranslation> modules;
    // A language found beside the program hides the same one in a later folder.
    QSet<QString> found;
    for (const QString& folder : ModuleFolders(programFile)) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({root + u'*'}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files) {
            if (file.fileName().size() <= root.size() ||
                file.fileName().left(root.size()).compare(root, Qt::CaseInsensitive) != 0)
                continue;
            const QString ext = file.fileName().mid(root.size());
            const quint16 langID = langs.LangIDOfExt(ext);
            if (langID == 0 || found.contains(ext.toUpper()) || !OpensAsModule(file.absoluteFilePath()))
                continue;
            found.insert(ext.toUpper());
            modules.append({ext, langs.NameOf(langID), file.absoluteFilePath()});
        }
    }
    std::sort(modules.begin(), modules.end(), [](const TZelTrxTranslation& a, const TZelTrxTranslation& b) {
        return QString::localeAwareCompare(a.Name, b.Name) < 0;
    });
    return result + modules;
}
