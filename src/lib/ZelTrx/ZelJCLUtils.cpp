#include "ZelJCLUtils.h"

#include "ZelExceptions.h"
#include "ZelLXVersion.h"
#include "ZelVersionInfo.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

ZEL_RESOURCESTRING(SExceptionClass, "Exception class: %s");
ZEL_RESOURCESTRING(SExceptionThread, "Thread: %s");
ZEL_RESOURCESTRING(SExceptionAddress, "Exception address: %p");
ZEL_RESOURCESTRING(SExceptionMessage, "Exception message: %s");
ZEL_RESOURCESTRING(SOleExceptionCode, "OLE Exception Code: 0x%0:.8x (%0:d)");
ZEL_RESOURCESTRING(SStackList, "Stack list, generated %s");
ZEL_RESOURCESTRING(SSystemLine, "System   : %s %s, Version: %d.%d, Build: %x, \"%s\"");
ZEL_RESOURCESTRING(SProcessorLine, "Processor: %s, %s, %d MHz %s%s");
ZEL_RESOURCESTRING(SCpuInfoException, "---------------- Exception during CPU Info --------------");
ZEL_RESOURCESTRING(SModulesList, "List of loaded modules:");
ZEL_RESOURCESTRING(SNoVersionInfo, "(no version info)");
ZEL_RESOURCESTRING(SSecondaryTrace, "<----Secondary Exception Stack Trace---->");

// As wide as "<%.8x> " with an eight-digit base (1 + 8 + 1 + 1), so the text after it lines up
// whether or not a preferred base is shown.
const QString Blanks11 = QString(11, u' ');

// The sign is written apart from the magnitude, because a negative distance cast to unsigned would
// print as a huge number: -16 gives " - $10", 16 gives " + $10".
QString Offset(qint64 distance) {
    return distance < 0 ? Format(QStringLiteral(" - $%x"), {qulonglong(-distance)})
                        : Format(QStringLiteral(" + $%x"), {qulonglong(distance)});
}

// The module a procedure was compiled in: its source file's name without extension.
QString SourceModule(const TZelStackFrame& frame) {
    // completeBaseName cuts at the last dot only, so Foo.Bar.cpp gives Foo.Bar.
    return frame.SourceFile.isEmpty() ? QString() : QFileInfo(frame.SourceFile).completeBaseName();
}

// Swallows every exception, such as the one GetVerBlock raises for a missing file, so that one
// unreadable module costs its version line and not the whole list.
std::optional<QByteArray> VersionBlockOf(const QString& fileName) {
    try {
        return GetVerBlock(fileName);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString ZelDetailsSeparator() {
    return QString(100, u'-');
}

QString ZelExceptionClassName(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->ClassName();
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. When it fails,
    // the mangled name is used as it is.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    return QString::fromUtf8(status == 0 && plain ? plain.get() : mangled);
}

QString ZelExceptionMessage(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

// An empty trace is reported as null too, so callers may use the first entry of a non-null result
// unchecked, as ZelExceptionAddress does. Use the pointer only while the exception lives.
const TZelStackTrace* ZelExceptionStack(const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    return own && !own->StackTrace().IsEmpty() ? &own->StackTrace() : nullptr;
}

quintptr ZelExceptionAddress(const std::exception& e) {
    const TZelStackTrace* stack = ZelExceptionStack(e);
    return stack ? stack->Addresses().front() : 0;
}

QString ZelStackFrameLine(const TZelStackFrame& frame, const TZelStackLineOptions& options) {
    const QVariant address = qulonglong(frame.Address);
    const QString module = SourceModule(frame);
    QString procedure = frame.Procedure;
    // The formats below write the module themselves, so a procedure already named "Foo.Run" would
    // otherwise come out as Foo.Foo.Run.
    if (!module.isEmpty() && procedure.startsWith(module + u'.'))
        procedure = procedure.mid(module.size() + 1);
    if (frame.Line > 0 && !module.isEmpty()) {
        QString lineOffset, addressOffset;
        if (options.ProcedureLineOffset && frame.ProcedureLine > 0)
            lineOffset = Format(QStringLiteral(" + %d"), {frame.Line - frame.ProcedureLine});
        if (options.AddressOffset && frame.LineStart)
            addressOffset = Offset(qint64(frame.Address) - qint64(frame.LineStart));
        return Format(QStringLiteral("[%p] %s.%s (Line %u, \"%s\"%s)%s"),
                      {address, module, procedure, uint(frame.Line), QFileInfo(frame.SourceFile).fileName(),
                       lineOffset, addressOffset});
    }
    if (!procedure.isEmpty()) {
        QString offset;
        // With no line known, the offset counts from the start of the procedure instead of the
        // start of the line.
        if (options.AddressOffset && frame.ProcedureStart)
            offset = Offset(qint64(frame.Address) - qint64(frame.ProcedureStart));
        if (module.isEmpty())
            return Format(QStringLiteral("[%p] %s%s"), {address, procedure, offset});
        return Format(QStringLiteral("[%p] %s.%s%s"), {address, module, procedure, offset});
    }
    // Nothing known: the address within the module's code, then the address itself.
    const quintptr relative = frame.Address - frame.ModuleBase - 4096;
    return Format(QStringLiteral("(%p) "), {qulonglong(relative)}) +
           Format(QStringLiteral("[%p]"), {address});
}

QStringList ZelStackLines(const TZelStackTrace& trace, const TZelStackLineOptions& options) {
    QStringList lines;
    for (const TZelStackFrame& frame : trace.Frames())
        lines << ZelStackFrameLine(frame, options);
    return lines;
}

QString ZelThreadDescription(const TZelThreadInfo& thread) {
    return Format(QStringLiteral("%.8x [%s] \"%s\""), {qulonglong(thread.Id), thread.ClassName, thread.Name});
}

QStringList ZelErrorDetailsOpening(const std::exception& e, const TZelThreadInfo* thread) {
    QStringList lines;
    lines << Format(SExceptionClass, {ZelExceptionClassName(e)});
    // A thread, when given, takes the place of the address line; the two are not shown together.
    if (thread)
        lines << Format(SExceptionThread, {ZelThreadDescription(*thread)});
    else
        lines << Format(SExceptionAddress, {qulonglong(ZelExceptionAddress(e))});
    lines << Format(SExceptionMessage, {ZelExceptionMessage(e)});
    if (const auto* ole = dynamic_cast<const EOleSysError*>(&e))
        lines << Format(SOleExceptionCode, {int(ole->ErrorCode())});
    lines << ZelDetailsSeparator();
    return lines;
}

QStringList ZelErrorDetailsStack(const std::exception& e) {
    const TZelStackTrace* stack = ZelExceptionStack(e);
    if (!stack)
        return {};
    const QLocale locale = QLocale::system();
    // The heading carries the time stored with the trace, not the time at which the report is put
    // together.
    const QDateTime& taken = stack->TakenAt();
    const QString when = locale.toString(taken.date(), QLocale::ShortFormat) + u' ' +
                         locale.toString(taken.time(), QLocale::LongFormat);
    QStringList lines{Format(SStackList, {when})};
    TZelStackLineOptions options;
    options.AddressOffset = true;
    options.ProcedureLineOffset = true;
    lines << ZelStackLines(*stack, options) << ZelDetailsSeparator();
    return lines;
}

QString ZelSystemLine(const TZelSystemVersion& version) {
    // Trimming removes the joining blank when the release or the version is empty.
    const QString release = (version.KernelRelease + u' ' + version.KernelVersion).trimmed();
    return Format(SSystemLine, {version.DistributionName, version.KernelName, version.Major, version.Minor,
                                version.Build, release});
}

QString ZelProcessorLine(const TZelProcessorInfo& info) {
    // The FDIV text brings its own leading blank because the format puts none between the last two
    // fields.
    return Format(SProcessorLine,
                  {info.Vendor, info.Name, info.Mhz, info.Mmx ? QStringLiteral("MMX") : QString(),
                   info.FdivBug ? QStringLiteral(" [FDIV Bug]") : QString()});
}

QStringList ZelErrorDetailsSystem(const QString& displayLine) {
    QStringList lines{ZelSystemLine(ZelSystemVersion())};
    // A failure to read the processor must not cost the rest of the report, so its class and
    // message are written between two marker lines instead. The system line is made before the
    // try, and its exceptions reach the caller.
    try {
        lines << ZelProcessorLine(ZelProcessorInfo());
    } catch (const std::exception& e) {
        lines << SCpuInfoException.Text()
              << ZelExceptionClassName(e) + QStringLiteral(": ") + ZelExceptionMessage(e)
              << SCpuInfoException.Text();
    }
    if (!displayLine.isEmpty())
        lines << displayLine;
    lines << ZelDetailsSeparator();
    return lines;
}

QStringList ZelModuleLines(QList<TZelLoadedModule> modules) {
    std::stable_sort(modules.begin(), modules.end(),
                     [](const TZelLoadedModule& a, const TZelLoadedModule& b) { return a.Base < b.Base; });
    QStringList lines{SModulesList.Text()};
    for (const TZelLoadedModule& module : std::as_const(modules)) {
        lines << Format(QStringLiteral("[%.8x] %s"), {qulonglong(module.Base), module.FileName});
        // A module loaded away from the address it was linked for shows that address; a
        // position-independent one (linked for address 0) shows where it was loaded instead.
        const quintptr shown = module.PreferredBase != 0 ? module.PreferredBase : module.Base;
        const QString prefix = module.Base != module.PreferredBase
                                   ? Format(QStringLiteral("<%.8x> "), {qulonglong(shown)})
                                   : Blanks11;
        const std::optional<QByteArray> block = VersionBlockOf(module.FileName);
        const std::optional<QByteArray> fixed =
            block ? VerQueryValue(*block, QStringLiteral("\\")) : std::nullopt;
        if (!fixed || fixed->size() < 52) {
            lines << prefix + SNoVersionInfo.Text();
            continue;
        }
        TVSFixedFileInfo info;
        GetVersionFixedFileInfo(module.FileName, info);
        const quint32 ms = info.dwFileVersionMS, ls = info.dwFileVersionLS;
        lines << prefix +
                     Format(QStringLiteral("%u.%u.%u.%u"), {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF}) +
                     QStringLiteral(" - ") + VerQueryString(*block, QStringLiteral("FileVersion"));
        const QString description = VerQueryString(*block, QStringLiteral("FileDescription"));
        if (!description.isEmpty())
            lines << Blanks11 + description;
    }
    lines << ZelDetailsSeparator();
    return lines;
}

QStringList ZelErrorDetailsModules() {
    const QList<TZelLoadedModule> modules = ZelLoadedModules();
    // Without this test an empty list would still produce the heading and the separator.
    return modules.isEmpty() ? QStringList() : ZelModuleLines(modules);
}

QStringList ZelSecondaryExceptionLines(const std::exception& e) {
    // The empty string makes a blank line before the stack; it is there even when no stack
    // follows. The stack lines use the default options, so they carry no offsets.
    QStringList lines{SSecondaryTrace.Text(), ZelExceptionClassName(e), ZelExceptionMessage(e), QString()};
    if (const TZelStackTrace* stack = ZelExceptionStack(e))
        lines << ZelStackLines(*stack, TZelStackLineOptions());
    return lines;
}

// "boom" with details "d" becomes "boom", a blank line, then "d".
QString ZelErrorReportText(const QString& message, const QString& details) {
    QString text = message.trimmed();
    if (!text.endsWith(QStringLiteral("\r\n"), Qt::CaseInsensitive))
        text += QStringLiteral("\r\n");
    return text + QStringLiteral("\r\n") + details;
}

QByteArray ZelErrorDetailsFileBytes(const QString& details) {
    QString text = details;
    // Going through bare LF first keeps an existing CR LF from becoming CR CR LF, and lets texts
    // with mixed line ends come out uniform.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    QByteArray bytes("\xFF\xFE", 2);
    // Writes the low byte first whatever the machine's byte order: U+0416 becomes 16 04.
    // Characters outside the 16-bit range pass through as their two surrogates.
    for (QChar c : std::as_const(text)) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}
