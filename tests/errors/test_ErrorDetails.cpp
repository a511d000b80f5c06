// The error details text: stack lines, the opening block, system and module lines, the report.

#include "ZelExceptions.h"
#include "ZelJCLUtils.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

// Failure messages print texts.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    // QString is declared in the global namespace, so the operator has to be there too: gtest's
    // templates find it by argument-dependent lookup, which would not look into the unnamed
    // namespace below.
    return out << text.toStdString();
}

namespace {

// Zero until RaiseFixture has run, so a test may read it only after the raise.
int FixtureRaiseLine = 0;

// noinline gives the function a stack frame of its own; inlined, its name could vanish from the
// trace that the tests search.
[[gnu::noinline]] void RaiseFixture() {
    // Must stay directly above the throw, since it stores the number of the line after itself.
    // Another line in between, or one above it in this function, also breaks the "+ 2" that
    // StackSectionShowsTheRaisePoint expects.
    FixtureRaiseLine = __LINE__ + 1;
    throw EZelGeneralError(QStringLiteral("fixture"));
}

ZEL_RESOURCESTRING(STestRaised, "raised %s");

[[gnu::noinline]] void RaiseInherited() {
    throw EZelGeneralError(QStringLiteral("inherited constructor"));
}
// Runs a different constructor from RaiseInherited, one taking a resource string and its
// arguments, so that FirstFrameIsTheRaisePointNotTheConstructor covers more than one constructor
// path.
[[gnu::noinline]] void RaiseFromResourceString() {
    throw EZelInternalError(STestRaised, {"here"});
}
[[gnu::noinline]] void RaiseOSError() {
    throw EOSError(2);
}
// An object whose own constructor raises: that constructor is the raise point and stays.
struct TRaisingObject {
    [[gnu::noinline]] TRaisingObject() { throw EOSError(13); }
};
[[gnu::noinline]] void RaiseInConstructor() {
    TRaisingObject object;
}

// A frame in a module based at 0x00400000 with nothing else known; each case fills in only the
// fields it is about.
TZelStackFrame Frame(quintptr address) {
    TZelStackFrame frame;
    frame.Address = address;
    frame.ModuleBase = 0x00400000;
    return frame;
}

} // namespace

TEST(ErrorDetails, FrameLinesWithAndWithoutLineInformation) {
    TZelStackLineOptions all;
    all.AddressOffset = true;
    all.ProcedureLineOffset = true;
    TZelStackFrame full = Frame(0x00401234);
    full.Procedure = QStringLiteral("TSealpostMainForm::RefreshAddressBook()");
    full.SourceFile = QStringLiteral("/src/Sealpost/ui/SealpostMainFrm.cpp");
    full.Line = 230;
    full.ProcedureLine = 221;
    // The offset after "+ $" counts from here when the line is known: 0x00401234 - 0x00401220 =
    // $14. Counted from ProcedureStart it would be $134.
    full.LineStart = 0x00401220;
    full.ProcedureStart = 0x00401100;
    TZelStackFrame noLine = Frame(0x00401234);
    noLine.Procedure = QStringLiteral("qt_message_output");
    // Without a line the offset counts from the procedure's start: 0x00401234 - 0x00401200 = $34.
    noLine.ProcedureStart = 0x00401200;
    TZelStackFrame unitPrefixed = full;
    // The name already begins with the source file's base name, so the expected line does not put
    // "SealpostMainFrm." in front a second time.
    unitPrefixed.Procedure = QStringLiteral("SealpostMainFrm.Refresh");
    // Without a procedure the line has only numbers, the relative one first: 0x00405678 less the
    // module base is 0x5678, and the expected 00004678 is a further 0x1000 lower.
    TZelStackFrame nothing = Frame(0x00405678);
    TZelStackFrame noStartLine = full;
    // Zero means that the procedure's first line is unknown: the line distance (230 - 221 = 9 in
    // the full frame) is left out, while the address offset $14 stays.
    noStartLine.ProcedureLine = 0;

    const struct {
        TZelStackFrame Frame;
        TZelStackLineOptions Options;
        QString Line;
    } cases[] = {
        {full, all,
         "[00401234] SealpostMainFrm.TSealpostMainForm::RefreshAddressBook() (Line 230, "
         "\"SealpostMainFrm.cpp\" + 9) "
         "+ $14"},
        {full,
         {},
         "[00401234] SealpostMainFrm.TSealpostMainForm::RefreshAddressBook() (Line 230, "
         "\"SealpostMainFrm.cpp\")"},
        {noStartLine, all,
         "[00401234] SealpostMainFrm.TSealpostMainForm::RefreshAddressBook() (Line 230, "
         "\"SealpostMainFrm.cpp\") + $14"},
        {unitPrefixed, {}, "[00401234] SealpostMainFrm.Refresh (Line 230, \"SealpostMainFrm.cpp\")"},
        {noLine, all, "[00401234] qt_message_output + $34"},
        {noLine, {}, "[00401234] qt_message_output"},
        {nothing, all, "(00004678) [00405678]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelStackFrameLine(c.Frame, c.Options), c.Line);
}

// The stack is the one taken where the exception was raised, resolved from our own debug
// information: this file, the raising function and its line.
TEST(ErrorDetails, StackSectionShowsTheRaisePoint) {
    try {
        RaiseFixture();
        FAIL();
    } catch (const EZelGeneralError& e) {
        const QStringList lines = ZelErrorDetailsStack(e);
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines.first().startsWith("Stack list, generated ")) << lines.first();
        EXPECT_EQ(lines.last(), QString(100, u'-'));
        // No closing parenthesis here, because with all offsets on, the distance from the
        // function's first line follows the file name.
        const QString expected = QStringLiteral("(Line %1, \"test_ErrorDetails.cpp\"").arg(FixtureRaiseLine);
        // Searched for instead of taken from a fixed index, so frames above the raising function
        // do not matter to this test.
        const auto raising = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.contains("RaiseFixture") && line.contains(expected);
        });
        // Must be an ASSERT: the checks below dereference the iterator.
        ASSERT_NE(raising, lines.end()) << lines.join('\n');
        EXPECT_TRUE(raising->startsWith("[")) << *raising;
        EXPECT_TRUE(raising->contains(" + 2)")) << *raising; // two lines below the function's first
        EXPECT_TRUE(raising->contains(") + $")) << *raising;

        // The secondary trace has no offsets.
        const QStringList secondary = ZelSecondaryExceptionLines(e);
        EXPECT_EQ(secondary.mid(0, 4), (QStringList{"<----Secondary Exception Stack Trace---->",
                                                    "EZelGeneralError", "fixture", ""}));
        // The parenthesis closes right after the file name and ends the line, which rules out both
        // the line distance and the address offset.
        EXPECT_TRUE(std::any_of(secondary.begin(), secondary.end(), [&](const QString& line) {
            return line.endsWith(
                QStringLiteral("(Line %1, \"test_ErrorDetails.cpp\")").arg(FixtureRaiseLine));
        })) << secondary.join('\n');
    }
}

// The exception address and the first stack line are the raising function, not one of the
// exception classes' constructors, whatever constructors the class runs.
TEST(ErrorDetails, FirstFrameIsTheRaisePointNotTheConstructor) {
    const struct {
        void (*Raise)();
        const char* Procedure;
    } cases[] = {
        {RaiseInherited, "RaiseInherited"},
        {RaiseFromResourceString, "RaiseFromResourceString"},
        {RaiseOSError, "RaiseOSError"},
        {RaiseInConstructor, "TRaisingObject::TRaisingObject"},
    };
    for (const auto& c : cases) {
        try {
            c.Raise();
            // Not FAIL, which would return from the test and skip the remaining cases.
            ADD_FAILURE() << c.Procedure;
        } catch (const Exception& e) {
            // The resolved name may carry a namespace and a parameter list around the function's
            // name, hence contains and not equality.
            const QString first = TZelStackTrace::Resolve(ZelExceptionAddress(e)).Procedure;
            EXPECT_TRUE(first.contains(c.Procedure)) << first << " for " << c.Procedure;
            EXPECT_EQ(e.StackTrace().Addresses().front(), ZelExceptionAddress(e));
        }
    }
}

TEST(ErrorDetails, OpeningBlock) {
    // Built but never thrown, so the address checked below must have been taken during
    // construction. The spaces around the message must survive into the opening block; only
    // ZelErrorReportText trims.
    const EOleSysError ole(QStringLiteral("  The store is gone  "), qint32(0x80880281));
    const QStringList lines = ZelErrorDetailsOpening(ole, nullptr);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Exception class: EOleSysError");
    EXPECT_TRUE(lines[1].startsWith("Exception address: ")) << lines[1];
    EXPECT_NE(lines[1], "Exception address: 00000000");
    EXPECT_EQ(lines[2], "Exception message:   The store is gone  ");
    // A result code with its top bit set: eight hexadecimal digits and a negative number.
    EXPECT_EQ(lines[3], "OLE Exception Code: 0x80880281 (-2138570111)");
    EXPECT_EQ(lines[4], QString(100, u'-'));

    // Handed over from another thread: the thread instead of the address; a standard
    // exception has no stack and so no stack section.
    const std::runtime_error plain("disk full");
    // The thread number is printed as eight hexadecimal digits, padded with zeros: 0x1A2B becomes
    // 00001A2B.
    const TZelThreadInfo thread{0x1A2B, QStringLiteral("QThread"), QStringLiteral("Worker")};
    EXPECT_EQ(ZelErrorDetailsOpening(plain, &thread),
              (QStringList{"Exception class: std::runtime_error", "Thread: 00001A2B [QThread] \"Worker\"",
                           "Exception message: disk full", QString(100, u'-')}));
    EXPECT_TRUE(ZelErrorDetailsStack(plain).isEmpty());
}

TEST(ErrorDetails, SystemAndProcessorLines) {
    TZelSystemVersion version;
    version.DistributionName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    version.KernelName = QStringLiteral("Linux");
    version.Major = 6;
    version.Minor = 1;
    // Printed in hexadecimal: 2600 is A28. The kernel release keeps its decimal form.
    version.Build = 2600;
    version.KernelRelease = QStringLiteral("6.1.2600-amd64");
    version.KernelVersion = QStringLiteral("#1 SMP");
    EXPECT_EQ(ZelSystemLine(version), "System   : Debian GNU/Linux 12 (bookworm) Linux, Version: 6.1, Build: "
                                      "A28, \"6.1.2600-amd64 #1 SMP\"");

    // Only the first processor's block counts, so the vendor "Other" must not show. 1995.501 MHz
    // is rounded to 1996, and of the flags only mmx gets into the line.
    const QByteArray cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Pentium(R) CPU\n"
        "cpu MHz\t\t: 1995.501\nfdiv_bug\t: yes\nflags\t\t: fpu vme mmx sse\n\n"
        "processor\t: 1\nvendor_id\t: Other\n";
    const TZelProcessorInfo info = ZelParseProcessorInfo(cpuinfo);
    EXPECT_EQ(ZelProcessorLine(info),
              "Processor: GenuineIntel, Intel(R) Pentium(R) CPU, 1996 MHz MMX [FDIV Bug]");
    const TZelProcessorInfo plain = ZelParseProcessorInfo("vendor_id : AuthenticAMD\nmodel name : Ryzen\n"
                                                          "cpu MHz : 3000.0\nflags : fpu sse\n");
    // The space after MHz stays even when neither MMX nor the bug note follows.
    EXPECT_EQ(ZelProcessorLine(plain), "Processor: AuthenticAMD, Ryzen, 3000 MHz ");
    // Takes no input from the texts above, so the result depends on the machine that runs the
    // tests.
    EXPECT_FALSE(ZelProcessorFailsDivisionTest());

    // PRETTY_NAME wins although NAME comes first, and the quotes are dropped; the next case falls
    // back to an unquoted NAME.
    EXPECT_EQ(ZelParseOsReleaseName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n"),
              "Debian GNU/Linux 12");
    EXPECT_EQ(ZelParseOsReleaseName("NAME=Arch\n"), "Arch");

    // The display line is handed in by the caller and must come out unchanged as the third line.
    const QStringList section = ZelErrorDetailsSystem(QStringLiteral("Display  : 800x600 pixels, 32 bpp"));
    ASSERT_EQ(section.size(), 4);
    EXPECT_TRUE(section[0].startsWith("System   : ")) << section[0];
    EXPECT_TRUE(section[1].startsWith("Processor: ")) << section[1];
    EXPECT_EQ(section[2], "Display  : 800x600 pixels, 32 bpp");
}

TEST(ErrorDetails, ModulesSortedWithVersionOrNone) {
    const QString program = BuiltProgram("sealpost");
    // Linked for its address, linked for another one, position-independent (linked for 0).
    const QList<TZelLoadedModule> modules{
        {0x7F0000001000, 0, QStringLiteral("/bin/sh")},
        {0x00400000, 0x00400000, program},
        {0x00500000, 0x00410000, QStringLiteral("/bin/true")},
    };
    // The modules are given out of order and must come back sorted by load address. The line below
    // a module shows its linked address only if that differs from the load address: <00410000> for
    // /bin/true, blanks of the same width for the program. One linked for 0 shows its load address
    // instead.
    const QStringList lines = ZelModuleLines(modules);
    const QString version = QStringLiteral(SEALPOST_VERSION);
    EXPECT_EQ(lines,
              (QStringList{"List of loaded modules:", "[00400000] " + program,
                           "           " + version + " - " + version, "           Sealpost",
                           "[00500000] /bin/true", "<00410000> (no version info)", "[7F0000001000] /bin/sh",
                           "<7F0000001000> (no version info)", QString(100, u'-')}));

    // The running process lists the libraries it loaded.
    const QStringList running = ZelErrorDetailsModules();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [](const QString& line) { return line.contains("libQt6Core"); }));
    // Position-independent libraries are linked for 0, and that zero must not reach the list.
    EXPECT_FALSE(std::any_of(running.begin(), running.end(), [](const QString& line) {
        return line.startsWith("<00000000>");
    })) << running.join('\n');
}

TEST(ErrorDetails, ReportAndFile) {
    EXPECT_EQ(ZelErrorReportText(QStringLiteral("  Oops.  "), QStringLiteral("A\r\nB")),
              "Oops.\r\n\r\nA\r\nB");
    // The message's own line end is trimmed before the blank line is added; otherwise two blank
    // lines would separate it from the details.
    EXPECT_EQ(ZelErrorReportText(QStringLiteral("Oops.\r\n"), QStringLiteral("A")), "Oops.\r\n\r\nA");
    // The file is UTF-16, low byte first, with a byte order mark, and a lone line feed becomes CR
    // LF: the mark and four characters make 10 bytes. The length is given because the text
    // contains zero bytes. The literal is split after \xFE because the A would otherwise be read
    // as another hexadecimal digit.
    EXPECT_EQ(ZelErrorDetailsFileBytes(QStringLiteral("A\nü")), QByteArray("\xFF\xFE"
                                                                           "A\0\r\0\n\0\xFC\0",
                                                                           10));
}
