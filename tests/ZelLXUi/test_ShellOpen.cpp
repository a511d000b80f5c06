/*
 * Checks how files and addresses are opened through the desktop: the mapping from result codes to
 * error messages, the test whether a target needs the network, and the launch itself. The launch
 * tests put a small script ahead of the real opener in PATH; it writes down its arguments and ends
 * with a chosen exit code. Opened() then shows what was launched and ShellError() which error came
 * back. PATH and the exit code live in the process environment, so the fixture resets them after
 * each test.
 */
#include "ZelLXSafeWinInet.h"
#include "ZelLXVclUtils.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A stand-in for the desktop's opener: records its arguments (one a line) and exits with the
// code in OPENER_EXIT.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new number gives each test its own folder name, so a record left by an earlier test is
        // not read again.
        Dir = MakeTestDir(QStringLiteral("shell-%1").arg(++Counter));
        Record = Dir + QStringLiteral("/opened.txt");
        // The desktop's opener is whatever "xdg-open" PATH finds first: here, a stand-in.
        const QString bin = Dir + QStringLiteral("/bin");
        QDir().mkpath(bin);
        const QString opener = bin + QStringLiteral("/xdg-open");
        // arg() replaces %1 with the record's path and leaves the shell's %s alone. Appending lets
        // several launches within one test add up in one record.
        WriteTestFile(opener,
                      QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                     "exit ${OPENER_EXIT:-0}\n")
                          .arg(Record)
                          .toUtf8());
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        OldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + OldPath);
        qunsetenv("OPENER_EXIT");
        // The space and the non-ASCII letter would show a name that was split or wrongly encoded
        // on its way to the opener.
        Document = Dir + QStringLiteral("/report ä.pdf");
        WriteTestFile(Document, "%PDF");
    }
    void TearDown() override {
        qputenv("PATH", OldPath);
        qunsetenv("OPENER_EXIT");
    }
    QByteArray OldPath;
    QStringList Opened() const {
        // The script creates the record when it writes its first argument, so no file means that
        // nothing was launched.
        if (!QFile::exists(Record))
            return {};
        return QString::fromUtf8(ReadTestFile(Record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The message and code of the shell error that `action` raises.
    template <class F> std::pair<QString, int> ShellError(F action) {
        try {
            action();
        } catch (const EShellOpenError& e) {
            return {e.Message(), e.ErrorCode()};
        }
        // -1 marks an action that raised nothing; an exception of another type passes through and
        // fails the test.
        return {QStringLiteral("(no error)"), -1};
    }

    static inline int Counter = 0;
    QString Dir;
    QString Record;
    QString Document;
};

} // namespace

TEST(CheckShellExecute, KnownCodesNameTheFailureVerbAndFile) {
    // Code 31 has two texts, chosen by the verb. Codes 1, 4 and 25 have none of their own and get
    // a general text naming the code and the file.
    const struct {
        int Code;
        const char* Verb;
        const char* Message;
    } cases[] = {
        {0, "open", "The operating system is out of memory or resources."},
        {2, "open", "The specified file was not found."},
        {3, "open", "The specified path was not found."},
        {5, "open", "The operating system denied access to the specified file."},
        {8, "open", "There was not enough memory to complete the operation."},
        {11, "open", "The .exe file is invalid (non-Microsoft Win32® .exe or error in .exe image)."},
        {26, "open", "A sharing violation occurred."},
        {27, "open", "The file name association is incomplete or invalid."},
        {28, "open", "The DDE transaction could not be completed because the request timed out."},
        {29, "open", "The DDE transaction failed."},
        {30, "open",
         "The Dynamic Data Exchange (DDE) transaction could not be completed because other DDE transactions "
         "were "
         "being processed."},
        {31, "open", "There is no application associated with the given file name extension."},
        {31, "Print", "The specified file is not printable."},
        {32, "open", "The specified dynamic-link library (DLL) was not found."},
        {1, "open", "ShellExecute() returned code 1 for \"/tmp/a.xyz\"."},
        {4, "print", "ShellExecute() returned code 4 for \"/tmp/a.xyz\"."},
        {25, "open", "ShellExecute() returned code 25 for \"/tmp/a.xyz\"."},
    };
    for (const auto& c : cases) {
        const QString verb = QString::fromUtf8(c.Verb);
        try {
            CheckShellExecute(c.Code, verb, QStringLiteral("/tmp/a.xyz"));
            ADD_FAILURE() << "no error for code " << c.Code;
        } catch (const EShellOpenError& e) {
            // Verb and file follow the text after two spaces, so code 2 ends in: was not found.
            // ("open", "/tmp/a.xyz")
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message) + QStringLiteral("  (\"") + verb +
                                       QStringLiteral("\", \"/tmp/a.xyz\")"));
            EXPECT_EQ(e.ErrorCode(), c.Code);
        }
    }
    // The border lies between 32, which still raises in the table above, and 33, which does not.
    EXPECT_NO_THROW(CheckShellExecute(33, QStringLiteral("open"), QStringLiteral("/tmp/a.xyz")));
    EXPECT_NO_THROW(CheckShellExecute(42, QStringLiteral("open"), QStringLiteral("/tmp/a.xyz")));
}

TEST(UrlTargets, TheUrlDecidesWhetherTheNetworkIsUsed) {
    const struct {
        const char* Url;
        bool UsesNetwork;
    } cases[] = {
        {"", false},
        {"/home/anna/report.pdf", false},
        {"report.pdf", false},
        {"file:///home/anna/report.pdf", false},
        {"https://www.example.com/digital-id", true},
        {"http://www.example.com/", true},
        {"ftp://ftp.example.com/file", true},
        {"mailto:anna@example.org", true},
    };
    for (const auto& c : cases) {
        const QString url = QString::fromUtf8(c.Url);
        EXPECT_EQ(UrlTargetUsesNetwork(url), c.UsesNetwork) << c.Url;
        // In this table a target counts as cached exactly when it needs no network, so the mail
        // address counts as not cached.
        EXPECT_EQ(UrlTargetIsCached(url), !c.UsesNetwork) << c.Url;
        EXPECT_TRUE(IsURLAvailableOffline(url)) << c.Url; // the desktop has no offline state
    }
    EXPECT_FALSE(InternetIsAllowed());
    EXPECT_FALSE(IsGlobalWorkOffline());
}

TEST_F(ShellOpenTest, SafeOpenURLRefusesAWebAddressAndOpensNothing) {
    try {
        SafeOpenURL(QStringLiteral("https://www.example.com/get-a-digital-id"));
        FAIL() << "no error";
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Connection to Internet is currently not allowed."));
    }
    EXPECT_TRUE(Opened().isEmpty());
}

TEST_F(ShellOpenTest, SafeOpenURLOpensALocalFileWithTheOpener) {
    SafeOpenURL(Document);
    // A file URL is turned back into a plain path, so the opener gets the same argument both
    // times. The record is read at once, so the call must not return before the opener has written
    // it.
    SafeOpenURL(QUrl::fromLocalFile(Document).toString());
    EXPECT_EQ(Opened(), (QStringList{Document, Document}));
}

TEST_F(ShellOpenTest, OpenerFailuresBecomeShellErrors) {
    const struct {
        const char* Exit;
        int Code;
        const char* Message;
    } cases[] = {
        {"3", 31, "There is no application associated with the given file name extension."},
        {"2", 2, "The specified file was not found."},
        {"4", 27, "The file name association is incomplete or invalid."},
    };
    for (const auto& c : cases) {
        qputenv("OPENER_EXIT", c.Exit);
        // The opener's exit code is translated, not passed on: 3 becomes 31 and 4 becomes 27,
        // while 2 stays 2.
        const auto [message, code] = ShellError([&] { ShellOpenFile(Document); });
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(message, QString::fromUtf8(c.Message) + QStringLiteral("  (\"open\", \"") + Document +
                               QStringLiteral("\")"));
    }
}

TEST_F(ShellOpenTest, MissingTargetsAndPrintingFailWithoutRunningTheOpener) {
    const QString missing = Dir + QStringLiteral("/missing.pdf");
    EXPECT_EQ(ShellError([&] { ShellOpenFile(missing); }).second, 2);
    // Code 3 tells a missing folder from a missing file in an existing folder, which gives 2.
    EXPECT_EQ(ShellError([&] { ShellOpenFile(Dir + QStringLiteral("/no-folder/a.pdf")); }).second, 3);
    const auto [message, code] = ShellError([&] {
        WideShellExecute(nullptr, QStringLiteral("print"), Document, QString(), QString(), SW_SHOWNORMAL);
    });
    EXPECT_EQ(code, 31);
    EXPECT_TRUE(message.startsWith(QStringLiteral("The specified file is not printable.  (\"print\"")));
    EXPECT_TRUE(Opened().isEmpty());
}

TEST_F(ShellOpenTest, RelativeNameIsOpenedFromTheGivenFolder) {
    // The relative name is joined to the folder before the launch: the opener receives the full
    // path, not the bare name.
    ShellOpenFile(QStringLiteral("report ä.pdf"), QString(), Dir);
    EXPECT_EQ(Opened(), QStringList{Document});
}
