#pragma once

// Facts about the running process and the machine for error reports: the loaded modules, the
// processor and the operating system.

#include <QList>
#include <QString>

// One module (the program or a shared library) loaded in the process.
struct TZelLoadedModule {
    quintptr Base = 0;          // address of its first loaded byte
    quintptr PreferredBase = 0; // address its file was linked for
    QString FileName;           // full file name
};

// The modules loaded now, in the order the dynamic linker lists them.
QList<TZelLoadedModule> ZelLoadedModules();

// The processor as /proc/cpuinfo describes its first entry.
struct TZelProcessorInfo {
    QString Vendor;   // "GenuineIntel", "AuthenticAMD", ...
    QString Name;     // the model name
    int Mhz = 0;      // the clock, rounded to whole MHz
    bool Mmx = false; // the "mmx" flag is set
    bool FdivBug = false;
};
// Reads `cpuinfoText` (the contents of /proc/cpuinfo); raises nothing, missing facts stay empty.
TZelProcessorInfo ZelParseProcessorInfo(const QByteArray& cpuinfoText);
// The running machine's processor; raises EOSError when /proc/cpuinfo cannot be read.
TZelProcessorInfo ZelProcessorInfo();
// Whether this processor's floating-point division gives the flawed result of the early
// Pentium chips (4195835 / 3145727).
bool ZelProcessorFailsDivisionTest();

// The operating system: the distribution's name and the kernel's identification.
struct TZelSystemVersion {
    QString DistributionName; // PRETTY_NAME of os-release, else NAME, else the kernel's name
    QString KernelName;       // "Linux"
    int Major = 0;            // from the kernel release "6.1.0-18-amd64": 6
    int Minor = 0;            // 1
    int Build = 0;            // 0
    QString KernelRelease;    // "6.1.0-18-amd64"
    QString KernelVersion;    // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
};
TZelSystemVersion ZelSystemVersion();
// The three numbers at the start of a kernel release text; missing ones are 0.
void ZelParseKernelRelease(const QString& release, int& major, int& minor, int& build);
// The distribution's name from the text of an os-release file; empty when it names none.
QString ZelParseOsReleaseName(const QByteArray& osReleaseText);

// A thread as error reports name it.
struct TZelThreadInfo {
    quint64 Id = 0;    // the kernel's thread identifier
    QString ClassName; // the class of its QThread object, "pthread" for a thread Qt does not know
    QString Name;      // its name, empty when it has none
};
// The calling thread.
TZelThreadInfo ZelCurrentThreadInfo();
