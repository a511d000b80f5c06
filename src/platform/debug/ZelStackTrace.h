#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <typeinfo>
#include <vector>

// One frame of a stack trace, resolved from the program's debug information.
struct TZelStackFrame {
    quintptr Address = 0;        // return address in the frame
    QString Procedure;           // demangled function name, empty when unknown
    QString SourceFile;          // full source file name, empty when unknown
    int Line = 0;                // source line, 0 when unknown
    quintptr ProcedureStart = 0; // start address of the procedure, 0 when unknown
    QString ModuleFile;          // file of the loaded module holding the address
    quintptr ModuleBase = 0;     // load address of that module
    int ProcedureLine = 0;       // source line of the procedure's start, 0 when unknown
    quintptr LineStart = 0;      // first address of the code of `Line`, 0 when unknown
};

// The return addresses of a stack, taken at one moment; resolved to names on demand.
class TZelStackTrace {
public:
    // Takes the current stack, leaving out the innermost `skip` frames of the caller.
    static TZelStackTrace Capture(int skip = 0);

    bool IsEmpty() const { return FAddresses.empty(); }
    const std::vector<quintptr>& Addresses() const { return FAddresses; }
    const QDateTime& TakenAt() const { return FTakenAt; }
    QList<TZelStackFrame> Frames() const;

    static TZelStackFrame Resolve(quintptr address);

    // The trace without its innermost frames that are constructors of the class or of one of
    // its bases (an object that takes the stack in its base's constructor then starts at the
    // place that made it). Only the names of those frames are looked up.
    TZelStackTrace WithoutConstructorsOf(const std::type_info& type) const;

private:
    std::vector<quintptr> FAddresses;
    QDateTime FTakenAt;
};
