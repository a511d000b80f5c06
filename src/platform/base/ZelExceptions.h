#pragma once

#include "ZelFormat.h"
#include "ZelResStrings.h"
#include "ZelStackTrace.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

// The base of every exception the program raises. It carries the message and the stack as it
// was where the exception was made (the raise point).
class Exception : public std::exception {
public:
    explicit Exception(const QString& message);
    Exception(const ZelResString& message, const QVariantList& args);

    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& message);
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    // The stack from the raise point outward: the frames of the exception's own constructors are
    // left out (looked up once, on first use).
    const TZelStackTrace& StackTrace() const;
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
    struct TStack;
    std::shared_ptr<TStack> FStack;
};

#define ZEL_DECLARE_EXCEPTION(Name, Base)                                                                    \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        QString ClassName() const override { return QStringLiteral(#Name); }                                 \
    }

// The silent abort: ends the current command and shows nothing.
class EAbort : public Exception {
public:
    EAbort();
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EAbort"); }
};
[[noreturn]] void Abort();

// Errors meant for the user as they are, shown in a plain message box.
ZEL_DECLARE_EXCEPTION(EZelUserError, Exception);
// Errors whose texts the user reads as they are, shown in the exception dialog.
ZEL_DECLARE_EXCEPTION(EZelGeneralError, Exception);
// Broken preconditions of the calling code; texts begin "Internal Error: ".
ZEL_DECLARE_EXCEPTION(EZelInternalError, Exception);
// A value outside its range.
ZEL_DECLARE_EXCEPTION(ERangeError, Exception);
// A text that is not of the expected form (numbers, format strings).
ZEL_DECLARE_EXCEPTION(EConvertError, Exception);

// A failed call of the operating system: its error code and the system's own text.
class EOSError : public Exception {
public:
    // The message "System Error.  Code: %d.\r\n%s" with the code and the system's text.
    explicit EOSError(int errorCode);
    EOSError(int errorCode, const QString& message);
    int ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EOSError"); }

private:
    int FErrorCode;
};
// Raises EOSError for the current errno.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseOSError(int errorCode);

// A failure with a result code of a platform service (certificate service, automation).
class EOleSysError : public Exception {
public:
    EOleSysError(const QString& message, qint32 errorCode);
    qint32 ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("EOleSysError"); }

private:
    qint32 FErrorCode;
};

// A failed assertion: a broken precondition, with the module and line that state it.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const QString& message, const QString& module, int line);
    const QString& AssertMessage() const { return FAssertMessage; }
    const QString& Module() const { return FModule; }
    int Line() const { return FLine; }
    QString ClassName() const override { return QStringLiteral("EAssertionFailed"); }

private:
    QString FAssertMessage;
    QString FModule;
    int FLine;
};

// The base name of a source file, as assertion messages name modules.
QString ZelModuleName(const char* sourceFile);

// States a precondition; a false condition raises EAssertionFailed naming this module and line.
#define ZelAssert(condition, message)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            throw EAssertionFailed((message), ZelModuleName(__FILE__), __LINE__);                            \
    } while (false)
