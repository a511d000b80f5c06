/*
 * Turns what a program's work raises into a message on standard error and an exit code, then
 * flushes both streams, so the message is out before the caller gets the code.
 */
#include "SealpostCliExit.h"

#include "SealpostCliStream.h"
#include "SealpostRequests.h"
#include "ZelLXCommandLine.h"

#include <exception>

namespace {

void Fail(const TCliProgram& program, const QString& message) {
    CliErr() << Format(program.Error, {program.PlainMessages ? CliPlain(message) : message}) << '\n';
}

int Exit(const TCliProgram& program, const std::function<int()>& run) {
    // The handlers go from special to general: ECliUsageError is itself an Exception, so with the
    // Exception handler first it would end with 1 and no usage text.
    try {
        return run();
    } catch (const ECliUsageError& usage) {
        if (!usage.Message().isEmpty())
            Fail(program, usage.Message());
        CliErr() << (usage.Help() ? usage.Help()->Text() : program.Usage());
        return CliExitUsage;
    } catch (const EZelUsageError& usage) {
        Fail(program, usage.Message());
        CliErr() << program.Usage();
        return CliExitUsage;
    } catch (const EAbort& abort) {
        // A decline that carries a reason shows it; otherwise the program's Cancelled text, when
        // set, goes before the abort's own message.
        const auto* declined = dynamic_cast<const ESealpostDeclined*>(&abort);
        if (declined && !declined->Reason().isEmpty())
            Fail(program, declined->Reason());
        else
            Fail(program, program.Cancelled ? program.Cancelled->Text() : abort.Message());
        return CliExitFailed;
    } catch (const Exception& e) {
        Fail(program, e.Message());
        return CliExitFailed;
    } catch (const std::exception& e) {
        Fail(program, QString::fromLocal8Bit(e.what()));
        return CliExitFailed;
    }
}

} // namespace

int CliRun(const TCliProgram& program, const std::function<int()>& run) {
    const int code = Exit(program, run);
    CliOut().flush();
    CliErr().flush();
    return code;
}
