#include "ZelExceptions.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

ZEL_RESOURCESTRING(SOSError, "System Error.  Code: %d.\r\n%s");
ZEL_RESOURCESTRING(SOperationAborted, "Operation aborted");
ZEL_RESOURCESTRING(SAssertError, "%s (%s, line %d)");

QString SystemErrorText(int errorCode) {
    char buffer[512];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace

// The stack as taken in the constructor, and as given out: without the constructors' frames.
// Copies of the exception share it.
struct Exception::TStack {
    TZelStackTrace Taken;
    std::once_flag Trimmed;
    TZelStackTrace RaisePoint;
};

Exception::Exception(const QString& message) : FStack(std::make_shared<TStack>()) {
    FStack->Taken = TZelStackTrace::Capture(1);
    SetMessage(message);
}

const TZelStackTrace& Exception::StackTrace() const {
    // Only now is the object's own class known; in the constructor it is still this one.
    std::call_once(FStack->Trimmed,
                   [this] { FStack->RaisePoint = FStack->Taken.WithoutConstructorsOf(typeid(*this)); });
    return FStack->RaisePoint;
}

Exception::Exception(const ZelResString& message, const QVariantList& args)
    : Exception(Format(message, args)) {}

// Both forms must change together: what() returns a pointer into the UTF-8 copy, so a pointer
// obtained earlier must not be used after this call.
void Exception::SetMessage(const QString& message) {
    FMessage = message;
    FWhat = message.toUtf8();
}

EAbort::EAbort() : Exception(SOperationAborted.Text()) {}

void Abort() {
    throw EAbort();
}

EOSError::EOSError(int errorCode)
    : EOSError(errorCode, Format(SOSError, {errorCode, SystemErrorText(errorCode)})) {}

EOSError::EOSError(int errorCode, const QString& message) : Exception(message), FErrorCode(errorCode) {}

// Call it directly after the failed system call, since another library call in between may
// overwrite errno.
void RaiseLastOSError() {
    throw EOSError(errno);
}

void RaiseOSError(int errorCode) {
    throw EOSError(errorCode);
}

EOleSysError::EOleSysError(const QString& message, qint32 errorCode)
    : Exception(message), FErrorCode(errorCode) {}

EAssertionFailed::EAssertionFailed(const QString& message, const QString& module, int line)
    : Exception(Format(SAssertError, {message, module, line})), FAssertMessage(message), FModule(module),
      FLine(line) {}

// Drops the folder and the last suffix: "base/ZelFormat.cpp" gives "ZelFormat".
QString ZelModuleName(const char* sourceFile) {
    return QFileInfo(QString::fromUtf8(sourceFile)).completeBaseName();
}
