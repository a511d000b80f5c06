/*
 * Gathers facts about the process and its machine by asking the dynamic linker, the kernel and Qt,
 * and by reading text files under /proc and /etc. The parsers take text instead of opening files
 * themselves, so they work on any sample; ZelProcessorInfo and ZelSystemVersion read the real
 * files and pass the contents on. An unreadable /proc/cpuinfo raises an error, while missing
 * version facts leave fields empty or fall back to the kernel's name.
 */
#include "ZelSystemInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <link.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

namespace {

// Called by dl_iterate_phdr once per module; returning 0 keeps the walk going, so a module without
// loadable segments is passed over and does not end it.
int AddModule(dl_phdr_info* info, size_t, void* data) {
    auto* modules = static_cast<QList<TZelLoadedModule>*>(data);
    // The lowest loadable segment gives both the linked and the actual start of the module.
    bool found = false;
    ElfW(Addr) lowest = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        // Segments are mapped from an aligned address, so the start is rounded down: 0x3d10 with
        // an alignment of 0x1000 gives 0x3000. An alignment of 0 leaves the address as it is.
        const ElfW(Addr) start = header.p_vaddr & ~ElfW(Addr)(header.p_align ? header.p_align - 1 : 0);
        if (!found || start < lowest)
            lowest = start;
        found = true;
    }
    if (!found)
        return 0;
    TZelLoadedModule module;
    // dlpi_addr is the offset between linked and actual addresses. A program linked at 0x400000
    // and loaded there has offset 0 and two equal bases; a library linked at 0 has its offset as
    // Base.
    module.PreferredBase = quintptr(lowest);
    module.Base = quintptr(info->dlpi_addr + lowest);
    module.FileName = info->dlpi_name ? QFile::decodeName(info->dlpi_name) : QString();
    // The program itself is listed without a name.
    if (module.FileName.isEmpty() && modules->isEmpty())
        module.FileName = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!module.FileName.isEmpty())
        modules->append(module);
    return 0;
}

// Cuts at the first colon only, so a value with colons of its own stays whole.
QString FieldValue(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QString() : QString::fromUtf8(line.mid(colon + 1)).trimmed();
}

QByteArray FieldName(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon).trimmed();
}

} // namespace

QList<TZelLoadedModule> ZelLoadedModules() {
    QList<TZelLoadedModule> modules;
    dl_iterate_phdr(AddModule, &modules);
    return modules;
}

TZelProcessorInfo ZelParseProcessorInfo(const QByteArray& cpuinfoText) {
    TZelProcessorInfo info;
    for (const QByteArray& line : cpuinfoText.split('\n')) {
        // Only the first processor's entry; the next begins after an empty line.
        if (line.trimmed().isEmpty()) {
            // A blank line ends the reading only once a vendor or a name is known; until then
            // blank lines are skipped.
            if (!info.Vendor.isEmpty() || !info.Name.isEmpty())
                break;
            continue;
        }
        const QByteArray name = FieldName(line);
        const QString value = FieldValue(line);
        // The names differ by architecture: x86 kernels write "vendor_id" and "flags", ARM kernels
        // "CPU implementer" and "Features".
        if (name == "vendor_id" || name == "CPU implementer")
            info.Vendor = value;
        else if (name == "model name" || name == "cpu model" || name == "Processor")
            info.Name = value;
        else if (name == "cpu MHz")
            info.Mhz = int(std::lround(value.toDouble()));
        else if (name == "flags" || name == "Features")
            info.Mmx = value.split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("mmx"));
        else if (name == "fdiv_bug")
            info.FdivBug = value == QLatin1String("yes");
    }
    return info;
}

TZelProcessorInfo ZelProcessorInfo() {
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "/proc/cpuinfo");
    TZelProcessorInfo info = ZelParseProcessorInfo(file.readAll());
    // Either source is enough: the kernel's own entry or the division done here.
    info.FdivBug = info.FdivBug || ZelProcessorFailsDivisionTest();
    return info;
}

bool ZelProcessorFailsDivisionTest() {
    // The classic check: a correct divider gives exactly 0 here, a flawed one 256.
    volatile double x = 4195835.0;
    // volatile makes the division happen at run time on this processor; otherwise the compiler
    // could work it out while building.
    volatile double y = 3145727.0;
    const double z = x - (x / y) * y;
    return std::fabs(z) >= 1.0;
}

void ZelParseKernelRelease(const QString& release, int& major, int& minor, int& build) {
    major = minor = build = 0;
    // The second and third number are optional: "6.8-rc1" gives 6, 8 and 0, because a group that
    // took no part converts to 0.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(release);
    if (!match.hasMatch())
        return;
    major = match.captured(1).toInt();
    minor = match.captured(2).toInt();
    build = match.captured(3).toInt();
}

QString ZelParseOsReleaseName(const QByteArray& osReleaseText) {
    QString name;
    for (const QByteArray& raw : osReleaseText.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype equals = line.indexOf('=');
        // Skips blank lines, lines without "=" and lines with nothing before it.
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        QString value = QString::fromUtf8(line.mid(equals + 1));
        // Quotes go only as a matching pair; the length check keeps a lone quote from counting as
        // both ends.
        if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')) &&
            value.endsWith(value[0]))
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // PRETTY_NAME wins wherever it stands, while NAME is only remembered until the end of the
        // text.
        if (key == "PRETTY_NAME" && !value.isEmpty())
            return value;
        if (key == "NAME")
            name = value;
    }
    return name;
}

TZelSystemVersion ZelSystemVersion() {
    TZelSystemVersion version;
    utsname names{};
    if (::uname(&names) == 0) {
        version.KernelName = QString::fromUtf8(names.sysname);
        version.KernelRelease = QString::fromUtf8(names.release);
        version.KernelVersion = QString::fromUtf8(names.version);
        ZelParseKernelRelease(version.KernelRelease, version.Major, version.Minor, version.Build);
    }
    // The first file that opens decides, even if it names no distribution.
    for (const QString& fileName :
         {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            version.DistributionName = ZelParseOsReleaseName(file.readAll());
            break;
        }
    }
    if (version.DistributionName.isEmpty())
        version.DistributionName = version.KernelName;
    return version;
}

TZelThreadInfo ZelCurrentThreadInfo() {
    TZelThreadInfo info;
    info.Id = quint64(::gettid());
    // A thread Qt did not start gets an adopted thread object here.
    const QThread* thread = QThread::currentThread();
    info.ClassName =
        thread ? QString::fromLatin1(thread->metaObject()->className()) : QStringLiteral("pthread");
    if (thread && !thread->objectName().isEmpty()) {
        info.Name = thread->objectName();
    } else {
        // Linux keeps thread names to 15 characters and a closing zero, so the buffer holds any of
        // them.
        char name[64] = {};
        if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0)
            info.Name = QString::fromUtf8(name);
    }
    return info;
}
