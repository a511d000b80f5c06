/*
 * Gets the passphrase for a key request from one of two sources and leaves it in a TCapiSecret,
 * wiping the stack buffer it passed through. Answer picks the source: with a passphrase file set
 * it goes through ReadPassphraseFile, otherwise it prompts through ReadFromTerminal. Both readers
 * collect raw bytes up to a line feed and drop one carriage return before it. Trouble with the
 * file surfaces as EZelUserError, while a missing terminal comes back as false with a refusal
 * text.
 */
#include "SealpostTerminalPassphrase.h"

#include "ZelCapiWipe.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXTerminal.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

ZEL_RESOURCESTRING(STermCannotRead, "The file %s cannot be read: %s");
ZEL_RESOURCESTRING(STermFileOpen,
                   "The file %s may be read or changed by other users (mode %s). Allow only yourself to "
                   "read and change it, for example with: chmod 600 %s");
ZEL_RESOURCESTRING(
    STermFileTooLong,
    "The first line of the file %s is longer than %d bytes: a passphrase or password that long "
    "is not taken.");
ZEL_RESOURCESTRING(STermWrongInFile, "The passphrase in the file %s is not correct.");
ZEL_RESOURCESTRING(STermNoTerminal,
                   "A passphrase is needed for your Digital ID %s: give --passphrase-file FILE or run on a "
                   "terminal.");
ZEL_RESOURCESTRING(STermPrompt, "Passphrase: ");
ZEL_RESOURCESTRING(STermPromptAgain, "The same passphrase again: ");

// Size in bytes of the stack buffer in both readers. A file line of exactly 4096 bytes is still
// taken, one of 4097 is refused.
constexpr std::size_t MaxPassphrase = 4096;

// Reads one line from the terminal without echo; false when there is no terminal or no line.
bool ReadFromTerminal(const QString& text, const ZelResString& prompt, TCapiSecret& secret) {
    // /dev/tty is the controlling terminal, so the prompt works even when standard input and
    // output are redirected. The open fails for a process without one, such as a scheduled job.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray shown =
        ((text.isEmpty() ? QString() : TerminalSafe(text) + u'\n') + prompt.Text()).toLocal8Bit();
    if (::write(fd, shown.constData(), size_t(shown.size())) < 0) {
        ::close(fd);
        return false;
    }
    termios old{};
    const bool isTerminal = ::tcgetattr(fd, &old) == 0;
    if (isTerminal) {
        // The change is made on a copy, since the untouched settings in `old` have to be put back
        // after the line. TCSAFLUSH also drops what was typed before the prompt.
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, ECHONL still shows the line feed of the Enter key, so later output starts
        // on a new line.
        quiet.c_lflag |= tcflag_t(ECHONL);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char buffer[MaxPassphrase];
    std::size_t length = 0;
    bool ended = false;
    while (length < sizeof buffer) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        buffer[length++] = c;
    }
    if (isTerminal)
        ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    // Enter alone is an answer, an empty one; end of input with nothing typed is none.
    if (ended || length > 0)
        secret = TCapiSecret(buffer, length);
    CapiSecureWipe(buffer, sizeof buffer);
    return ended || length > 0;
}

} // namespace

TCapiSecret ReadPassphraseFile(const QString& fileName) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EZelUserError(
            Format(STermCannotRead, {fileName, QString::fromLocal8Bit(std::strerror(errno))}));
    struct stat st {};
    // The permissions are read from the open descriptor, not by name, so the file checked is the
    // file that is read.
    if (::fstat(fd, &st) != 0) {
        // Kept aside because close may change errno before the message is made.
        const int error = errno;
        ::close(fd);
        throw EZelUserError(
            Format(STermCannotRead, {fileName, QString::fromLocal8Bit(std::strerror(error))}));
    }
    // Others may neither read the secret nor put one of their choosing there.
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        ::close(fd);
        // The mask drops the file type bits: a regular file's 0100644 is shown as 644.
        throw EZelUserError(
            Format(STermFileOpen, {fileName, QString::number(st.st_mode & 07777, 8), fileName}));
    }
    char buffer[MaxPassphrase];
    std::size_t length = 0;
    bool ended = false;
    while (!ended && length < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            CapiSecureWipe(buffer, sizeof buffer);
            throw EZelUserError(
                Format(STermCannotRead, {fileName, QString::fromLocal8Bit(std::strerror(error))}));
        }
        if (n == 0)
            break;
        // Only the bytes just read are searched. With "abc\nxy" read at once, length becomes 6 and
        // then 3, the offset of the line feed; the rest is ignored but wiped with the buffer.
        const void* newline = std::memchr(buffer + length, '\n', size_t(n));
        length += size_t(n);
        if (newline) {
            length = size_t(static_cast<const char*>(newline) - buffer);
            ended = true;
        }
    }
    // A line that fills the buffer may go on: it is refused, never cut short.
    if (!ended && length == sizeof buffer) {
        // One more byte decides: end of file or a line feed right after the 4096th byte shows that
        // the line was complete.
        char more = 0;
        ssize_t n = 0;
        do
            n = ::read(fd, &more, 1);
        while (n < 0 && errno == EINTR);
        if (n != 0 && !(n == 1 && more == '\n')) {
            ::close(fd);
            CapiSecureWipe(buffer, sizeof buffer);
            throw EZelUserError(Format(STermFileTooLong, {fileName, int(MaxPassphrase)}));
        }
    }
    ::close(fd);
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    TCapiSecret secret(buffer, length);
    CapiSecureWipe(buffer, sizeof buffer);
    return secret;
}

bool TSealpostTerminalPassphrase::Answer(TKeyPassphraseRequest& request, QString& refusal) const {
    // Line ends are made plain line feeds first, because the refusal below takes the first line by
    // cutting at '\n'.
    QString text = request.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!PassphraseFile.isEmpty()) {
        // The file gives one answer: asked again, it would give the same. A new passphrase
        // is asked again for a reason, which the first line of the text gives.
        if (request.Retry) {
            refusal = request.NewPassphrase ? text.section(u'\n', 0, 0)
                                            : Format(STermWrongInFile, {PassphraseFile});
            return false;
        }
        // An unreadable or too widely readable file leaves Answer as an exception here, not as
        // false.
        request.Passphrase = ReadPassphraseFile(PassphraseFile);
        // The file is read once and copied, so passphrase and confirmation cannot differ.
        request.Confirmation = request.Passphrase.Copy();
        request.Given = true;
        return true;
    }
    if (!ReadFromTerminal(text, STermPrompt, request.Passphrase)) {
        refusal = Format(STermNoTerminal, {request.DigitalIDs});
        return false;
    }
    // Only a new passphrase is asked for twice. The two entries are not compared here, and Given
    // stays unset until both are in.
    if (request.NewPassphrase && !ReadFromTerminal(QString(), STermPromptAgain, request.Confirmation)) {
        refusal = Format(STermNoTerminal, {request.DigitalIDs});
        return false;
    }
    request.Given = true;
    return true;
}
