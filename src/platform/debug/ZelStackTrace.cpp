#include "ZelStackTrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

void IgnoreError(void*, const char*, int) {}

// libbacktrace keeps one state per process for the program's debug information; it has no
// way to free it, so it is made once on first use.
backtrace_state* State() {
    static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    return state;
}

QString Demangle(const char* name) {
    if (!name)
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return QString::fromUtf8(status == 0 && plain ? plain.get() : name);
}

int CollectAddress(void* data, uintptr_t pc) {
    // The outermost frame ends the stack with an address of all ones.
    if (pc != 0 && pc != uintptr_t(-1))
        static_cast<std::vector<quintptr>*>(data)->push_back(pc);
    return 0;
}

int TakeLineInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* frame = static_cast<TZelStackFrame*>(data);
    // The first call describes the innermost inlined function; keep it and stop.
    if (function)
        frame->Procedure = Demangle(function);
    if (file)
        frame->SourceFile = QString::fromUtf8(file);
    frame->Line = line;
    return 1;
}

void TakeSymbol(void* data, uintptr_t, const char* symbol, uintptr_t start, uintptr_t) {
    auto* frame = static_cast<TZelStackFrame*>(data);
    // The symbol names the procedure with its class and parameters; the debug information
    // only with its bare name.
    if (symbol)
        frame->Procedure = Demangle(symbol);
    frame->ProcedureStart = start;
}

struct TLineAt {
    QByteArray File;
    int Line = 0;
};

int TakeLine(void* data, uintptr_t, const char* file, int line, const char*) {
    auto* at = static_cast<TLineAt*>(data);
    at->File = file ? QByteArray(file) : QByteArray();
    at->Line = line;
    return 1;
}

TLineAt LineAt(backtrace_state* state, uintptr_t pc) {
    TLineAt at;
    backtrace_pcinfo(state, pc, TakeLine, IgnoreError, &at);
    return at;
}

// The first address of the code that the line at `pc` compiled to: the line table is walked
// back from `pc` while it still names that line, no further than the procedure's start.
uintptr_t LineStartOf(backtrace_state* state, uintptr_t pc, uintptr_t procedureStart) {
    const TLineAt here = LineAt(state, pc);
    if (here.Line <= 0)
        return 0;
    const uintptr_t limit =
        procedureStart && procedureStart <= pc ? procedureStart : (pc > 4096 ? pc - 4096 : 0);
    uintptr_t start = pc;
    while (start > limit) {
        const TLineAt before = LineAt(state, start - 1);
        if (before.Line != here.Line || before.File != here.File)
            break;
        --start;
    }
    return start;
}

} // namespace

TZelStackTrace TZelStackTrace::Capture(int skip) {
    TZelStackTrace trace;
    trace.FTakenAt = QDateTime::currentDateTime();
    if (auto* state = State())
        backtrace_simple(state, skip + 1, CollectAddress, IgnoreError, &trace.FAddresses);
    return trace;
}

TZelStackFrame TZelStackTrace::Resolve(quintptr address) {
    TZelStackFrame frame;
    frame.Address = address;
    if (auto* state = State()) {
        // A return address points after the call; look up the call instruction itself.
        backtrace_pcinfo(state, address - 1, TakeLineInfo, IgnoreError, &frame);
        backtrace_syminfo(state, address - 1, TakeSymbol, IgnoreError, &frame);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
        frame.ModuleFile = QString::fromUtf8(info.dli_fname ? info.dli_fname : "");
        frame.ModuleBase = reinterpret_cast<quintptr>(info.dli_fbase);
        if (frame.Procedure.isEmpty() && info.dli_sname) {
            frame.Procedure = Demangle(info.dli_sname);
            frame.ProcedureStart = reinterpret_cast<quintptr>(info.dli_saddr);
        }
    }
    if (auto* state = State(); state && frame.Line > 0) {
        if (frame.ProcedureStart)
            frame.ProcedureLine = LineAt(state, frame.ProcedureStart).Line;
        frame.LineStart = LineStartOf(state, address - 1, frame.ProcedureStart);
    }
    return frame;
}

TZelStackTrace TZelStackTrace::WithoutConstructorsOf(const std::type_info& type) const {
    // The class and its bases by their unqualified names, and by their full names.
    QStringList classes;
    QStringList shortNames;
    for (const std::type_info* t = &type; t;) {
        const QString name = Demangle(t->name());
        classes.append(name);
        shortNames.append(name.mid(name.lastIndexOf(QStringLiteral("::")) + 1).remove(u':'));
        const auto* single = dynamic_cast<const __cxxabiv1::__si_class_type_info*>(t);
        t = single ? single->__base_type : nullptr;
    }
    // "C::C(...)", or "C::B(...)" for a constructor that C inherits from its base B.
    const auto isConstructor = [&](const QString& procedure) {
        const qsizetype paren = procedure.indexOf(u'(');
        const QString name = paren < 0 ? procedure : procedure.left(paren);
        const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
        return colons > 0 && classes.contains(name.left(colons)) && shortNames.contains(name.mid(colons + 2));
    };
    TZelStackTrace trace = *this;
    auto first = trace.FAddresses.begin();
    while (first != trace.FAddresses.end() && isConstructor(Resolve(*first).Procedure))
        ++first;
    trace.FAddresses.erase(trace.FAddresses.begin(), first);
    return trace;
}

QList<TZelStackFrame> TZelStackTrace::Frames() const {
    QList<TZelStackFrame> frames;
    frames.reserve(static_cast<qsizetype>(FAddresses.size()));
    for (quintptr address : FAddresses)
        frames.append(Resolve(address));
    return frames;
}
