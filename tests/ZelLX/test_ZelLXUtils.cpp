/*
 * Runs the file, folder, guard, variant and e-mail list helpers against real files and tables of
 * cases. The file tests build a small tree under a directory from MakeTestDir, call one helper,
 * then read back contents and often the whole listing, so a leftover intermediate file fails a
 * test just as a wrong result does. Failure cases pin the exception class or the exact message,
 * line breaks included. The tests are independent of each other except for the process
 * environment, which the application data test changes and puts back at its end.
 */
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"
#include "ZelShellFolders.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Hidden entries are listed too, so a stray dot file breaks the exact ElementsAre comparisons. The
// order is by name with upper case first, which puts "A.TXT" before "a_1.txt".
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the owner's write bit from the mode instead of asking whether the file can be written, for
// root may write to a file without that bit. A missing file counts as not read-only.
bool IsReadOnly(const QString& name) {
    struct stat st {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

} // namespace

TEST(FileOperations, CaseOnlyRenamePassesThroughFreeIntermediateName) {
    const QString dir = MakeTestDir("rename");
    WriteTestFile(dir + "/a.txt", "content");
    // Occupies a name the rename could pick for its intermediate step, so it has to find another
    // one and leave this file alone.
    WriteTestFile(dir + "/a_1.txt", "in the way");
    ForceRenameFile(dir + "/a.txt", dir + "/A.TXT");
    EXPECT_THAT(Names(dir), ElementsAre("A.TXT", "a_1.txt"));
    EXPECT_EQ(ReadTestFile(dir + "/A.TXT"), "content");

    // Source and destination are the same name here: nothing may be thrown, and the file must not
    // be deleted as its own destination.
    ForceRenameFile(dir + "/A.TXT", dir + "/A.TXT");
    EXPECT_THAT(Names(dir), ElementsAre("A.TXT", "a_1.txt"));
}

TEST(FileOperations, RenameNeverOverwritesAnotherFile) {
    const QString dir = MakeTestDir("rename");
    WriteTestFile(dir + "/one", "1");
    WriteTestFile(dir + "/two", "2");
    try {
        ForceRenameFile(dir + "/one", dir + "/two");
        FAIL() << "rename onto an existing file succeeded";
    } catch (const EOSError& e) {
        // The text before the blank line is left unchecked; the match covers the added line up to
        // the quote that opens the destination name.
        EXPECT_THAT(e.Message().toStdString(),
                    HasSubstr("\r\n\r\nCould not rename \"" + dir.toStdString() + "/one\" to \""));
    }
    EXPECT_EQ(ReadTestFile(dir + "/two"), "2");
    EXPECT_EQ(ReadTestFile(dir + "/one"), "1");
}

TEST(FileOperations, RenameAcrossFileSystemsArrivesWhole) {
    const QString other = QStringLiteral("/dev/shm");
    struct stat a {
    }, b{};
    const QString dir = MakeTestDir("move");
    // Different device numbers mean that rename(2) cannot do the move, so the data has to be
    // copied and the source deleted. On a machine where both directories share a device the test
    // would prove nothing and is skipped.
    if (::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(dir).constData(), &b) != 0 ||
        a.st_dev == b.st_dev || !QFileInfo(other).isWritable())
        GTEST_SKIP() << "no second file system (/dev/shm) to move across";
    // 5 MiB and 17 bytes, so the last block of a copy loop with a round buffer size is a short
    // one.
    QByteArray payload(5 * 1024 * 1024 + 17, '\0');
    // Bytes depend on their position: index 1 gives 7919 >> 3 = 989, stored as its low byte 0xDD.
    // The pattern repeats every 2048 bytes, so a lost block of that size is caught by the length,
    // which the comparison below covers too.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7919) >> 3);
    // The source lies outside the test directory in a place all processes share, so the process id
    // keeps parallel runs apart.
    const QString source = other + "/sealpost-test-" + QString::number(::getpid()) + ".bin";
    WriteTestFile(source, payload);
    ForceRenameFile(source, dir + "/arrived.bin");
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ReadTestFile(dir + "/arrived.bin"), payload);
    EXPECT_THAT(Names(dir), ElementsAre("arrived.bin")) << "no partial copy is left behind";
}

// Copying a file onto itself (by the same name or another spelling of it) keeps it; a
// case-only rename that cannot finish leaves the file under its own name.
TEST(FileOperations, CopyOntoItselfKeepsTheFileAndAFailedCaseRenameGoesBack) {
    const QString dir = MakeTestDir("self");
    WriteTestFile(dir + "/f.txt", "content");
    const QString name = QFileInfo(dir).fileName();
    // Three spellings of one file, the last going up and back down through the directory's own
    // name. Comparing the strings would not reveal that they are the same file, and opening the
    // destination for writing would truncate the source before it is read.
    for (const QString& same : {dir + "/f.txt", dir + "/./f.txt", dir + "/../" + name + "/f.txt"}) {
        ForceCopyFile(dir + "/f.txt", same);
        EXPECT_EQ(ReadTestFile(dir + "/f.txt"), "content") << same.toStdString();
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"f.txt"});

    // On this file system "A.TXT" is another file, so the second step of the rename fails.
    WriteTestFile(dir + "/a.txt", "a");
    WriteTestFile(dir + "/A.TXT", "other");
    EXPECT_ANY_THROW(ForceRenameFile(dir + "/a.txt", dir + "/A.TXT"));
    EXPECT_EQ(ReadTestFile(dir + "/a.txt"), "a");
    EXPECT_EQ(ReadTestFile(dir + "/A.TXT"), "other");
    // If the rename were not undone, the content would still sit under an intermediate name such
    // as this one.
    EXPECT_FALSE(QFileInfo::exists(dir + "/a_1.txt"));
}

TEST(FileOperations, CopyReplacesReadOnlyDestinationAndRefusesMissingSource) {
    const QString dir = MakeTestDir("copy");
    WriteTestFile(dir + "/src", "new");
    WriteTestFile(dir + "/dst", "old");
    ::chmod(QFile::encodeName(dir + "/dst").constData(), 0444);
    // The destination has mode 0444, so an ordinary user could not simply open it for writing; the
    // copy has to clear the bit or replace the file.
    ForceCopyFile(dir + "/src", dir + "/dst");
    EXPECT_EQ(ReadTestFile(dir + "/dst"), "new");

    // A missing source raises the plain Exception class. Catching by base reference would also
    // accept its descendants, so EZelGeneralError is ruled out first and the class name is
    // compared as well.
    try {
        ForceCopyFile(dir + "/missing", dir + "/dst");
        FAIL();
    } catch (const EZelGeneralError&) {
        FAIL() << "wrong class";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "Internal Error: File does not exist: " + dir + "/missing");
    }
    // The old content survives the failed call, so the source must be checked before the
    // destination is touched.
    EXPECT_EQ(ReadTestFile(dir + "/dst"), "new");
}

TEST(FileOperations, DeleteClearsOnlyReadOnlyAndRemovesLinksNotTargets) {
    const QString dir = MakeTestDir("delete");
    WriteTestFile(dir + "/ro", "x");
    ::chmod(QFile::encodeName(dir + "/ro").constData(), 0440);
    ASSERT_TRUE(IsReadOnly(dir + "/ro"));
    UndoReadOnlyIfExists(dir + "/ro");
    struct stat st {};
    ::stat(QFile::encodeName(dir + "/ro").constData(), &st);
    // 0440 becomes 0640: the owner's write bit is added and the bits of group and others stay as
    // they were.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    UndoReadOnlyIfExists(dir + "/nothing-here");

    WriteTestFile(dir + "/target", "keep");
    QFile::link(dir + "/target", dir + "/link");
    // Removes the link itself; following it would delete "target", which the listing below still
    // expects.
    ForceDeleteFileIfExists(dir + "/link");
    EXPECT_THAT(Names(dir), ElementsAre("ro", "target"));
    ForceDeleteFileIfExists(dir + "/not-there");
    // The IfExists variant accepts a missing file in silence, while the plain one reports it.
    EXPECT_THROW(ForceDeleteFile(dir + "/not-there"), EOSError);
}

TEST(FileOperations, ListingFilesAndFolders) {
    const QString dir = MakeTestDir("list");
    QDir().mkpath(dir + "/.git");
    QDir().mkpath(dir + "/Docs/Sub");
    QDir().mkpath(dir + "/.hidden");
    WriteTestFile(dir + "/a.sealpost", "");
    WriteTestFile(dir + "/B.SEALPOST", "");
    WriteTestFile(dir + "/c.txt", "");
    WriteTestFile(dir + "/.dot.sealpost", "");
    WriteTestFile(dir + "/Docs/d.sealpost", "");
    WriteTestFile(dir + "/Docs/Sub/e.sealpost", "");

    QStringList dirs;
    GetDirsInPath(dir, dirs, false);
    EXPECT_THAT(dirs, ElementsAre(dir + "/Docs"));
    // The result holds "Docs" once, so the call replaces the list from the call before rather than
    // adding to it. The trailing slash must not lead to doubled slashes in the results, and the
    // hidden folders stay out even when recursing.
    GetDirsInPath(dir + "/", dirs, true);
    EXPECT_THAT(dirs, ElementsAre(dir + "/Docs", dir + "/Docs/Sub"));

    QStringList files;
    GetFilesInPath(dir, files, "*.sealpost", false);
    // Hidden files are listed, unlike hidden folders. Both the mask and the order ignore case:
    // "B.SEALPOST" matches and comes after "a.sealpost", where byte order would put it first.
    EXPECT_THAT(files, ElementsAre(dir + "/.dot.sealpost", dir + "/a.sealpost", dir + "/B.SEALPOST"));
    // AddFilesInPath appends: the three files from before plus the two under "Docs" make five.
    AddFilesInPath(dir + "/Docs", files, "*.*", true);
    EXPECT_EQ(files.size(), 5);
    EXPECT_EQ(files.last(), dir + "/Docs/Sub/e.sealpost");

    try {
        GetFilesInPath(dir + "/none", files, "*", false);
        FAIL();
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(), "Directory \"" + dir + "/none/\" doesn't exist.");
    }
}

TEST(FileOperations, SizeTimeAndFolders) {
    const QString dir = MakeTestDir("size");
    WriteTestFile(dir + "/data.bin", QByteArray(1234, 'x'));
    EXPECT_EQ(SizeOfFile(dir + "/data.bin"), 1234);
    // A mask is accepted as well and gives the size of the file it matches.
    EXPECT_EQ(SizeOfFile(dir + "/*.bin"), 1234);
    EXPECT_THROW(SizeOfFile(dir + "/none"), EZelGeneralError);

    // A sparse file larger than 4 GiB reports its full size.
    QFile big(dir + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Extending the empty file leaves a hole, so hardly any disk space is used. 5 GiB needs more
    // than 32 bits; the low 32 bits alone would read as 1 GiB.
    ASSERT_TRUE(big.resize(qint64(5) << 30));
    big.close();
    EXPECT_EQ(SizeOfFile(dir + "/big"), qint64(5) << 30);

    const quint32 dos = GetFileDOSTime(dir + "/data.bin");
    EXPECT_NE(dos, 0u);
    const QDateTime stamp = DateTimeToQt(GetFileTimeStamp(dir + "/data.bin"));
    // DOS time counts in steps of two seconds, hence the tolerance.
    EXPECT_LE(qAbs(stamp.secsTo(QFileInfo(dir + "/data.bin").lastModified())), 2);
    // For a missing file the time functions return zero, whereas SizeOfFile throws.
    EXPECT_EQ(GetFileDOSTime(dir + "/none"), 0u);
    EXPECT_EQ(GetFileTimeStamp(dir + "/none"), 0.0);

    ZelForceDirectories(dir + "/x/y/z");
    EXPECT_TRUE(DirectoryExists(dir + "/x/y/z"));
    WriteTestFile(dir + "/file", "");
    try {
        // A regular file stands where a parent folder is needed, which makes the creation fail for
        // root as well.
        ZelForceDirectories(dir + "/file/sub");
        FAIL();
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(), "Could not create " + dir + "/file/sub");
    }
}

TEST(FileOperations, ShellDeleteOfFolderTreeAndFailures) {
    const QString dir = MakeTestDir("shdel");
    WriteTestFile(dir + "/tree/a/b/c.txt", "x");
    WriteTestFile(dir + "/outside.txt", "keep");
    QFile::link(dir + "/outside.txt", dir + "/tree/a/link");
    // The tree contains a link to a file outside it. Deletion has to unlink it without following,
    // so "outside.txt" must survive.
    ShDeleteItemSilently(dir + "/tree/");
    EXPECT_FALSE(QFileInfo::exists(dir + "/tree"));
    EXPECT_EQ(ReadTestFile(dir + "/outside.txt"), "keep");
    ShDeleteItemSilently(dir + "/tree"); // gone already: says nothing

    // With flags 0 the failure ends in EAbort; the same deletion with FOF_NOCONFIRMATION, further
    // down, raises EZelGeneralError naming the file.
    EXPECT_THROW(ShDeleteItemEx(nullptr, dir + "/none", 0, {}), EAbort);
    try {
        ZelShFileOp(nullptr, FO_MOVE, dir + "/none", {}, FOF_NOCONFIRMATION, dir + "/to");
        FAIL();
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(),
                  "The file operation was aborted.\r\n  From: " + dir + "/none\r\n  To: " + dir + "/to");
    }
    try {
        ShDeleteItemEx(nullptr, dir + "/none", FOF_NOCONFIRMATION, {});
        FAIL();
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(), "The file operation was aborted.\r\n  File: " + dir + "/none");
    }
}

TEST(Paths, Table) {
    struct Case {
        QString In, Path, Dir, Root;
    };
    // MakePath ensures one trailing slash and MakeDir removes it, so an empty input gives "/" and
    // "". ExtractFileRoot drops only the last extension: "report.final.txt" becomes
    // "report.final", and a name ending in a slash has an empty root.
    const Case cases[] = {
        {"/x/", "/x/", "/x", ""},
        {"/x", "/x/", "/x", "x"},
        {"", "/", "", ""},
        {"/a/report.final.txt", "/a/report.final.txt/", "/a/report.final.txt", "report.final"},
        {"/a.b/plain", "/a.b/plain/", "/a.b/plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakePath(c.In), c.Path) << c.In.toStdString();
        EXPECT_EQ(MakeDir(c.In), c.Dir) << c.In.toStdString();
        EXPECT_EQ(ExtractFileRoot(c.In), c.Root) << c.In.toStdString();
    }
    EXPECT_TRUE(MatchesMask("Report.SEALPOST", "*.sealpost"));
    // "*.*" matches names without a dot too, as on Windows.
    EXPECT_TRUE(MatchesMask("noext", "*.*"));
    EXPECT_FALSE(MatchesMask("a.sealpost.txt", "*.sealpost"));
    // Brackets in a mask are literal characters. Read as a character class, "[?]" would not match
    // "[1]".
    EXPECT_TRUE(MatchesMask("a[1].txt", "a[?].txt"));
}

TEST(Folders, ApplicationDataAndFallback) {
    EXPECT_EQ(GetAppDataDir(), qEnvironmentVariable("XDG_DATA_HOME"));
    // Saved before the first change, since later tests in this process read the same environment.
    // Up to the restoring lines use EXPECT rather than ASSERT, which would return early and leave
    // the variables unset.
    const QByteArray home = qgetenv("HOME"), data = qgetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(GetAppDataDir(), QString::fromLocal8Bit(home) + "/.local/share");
    qunsetenv("HOME");
    EXPECT_EQ(GetSpecialDir(CSIDL_APPDATA), "");
    // The fallback lies under the user's home from the password database; only check the shape.
    const QString fallback = MakePath(GetWindowsDir()) + "Application Data";
    // GetAppDataDir creates the fallback folder, so it is called only where that can succeed.
    if (QFileInfo(GetWindowsDir()).isWritable()) {
        EXPECT_EQ(GetAppDataDir(), fallback);
        EXPECT_TRUE(DirectoryExists(fallback));
    }
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", data);
    EXPECT_TRUE(GetExeFileName().endsWith("/ZelLX_tests"));
}

TEST(Folders, LibraryFullName) {
    const QString libc = GetLibraryFullName("libc.so.6");
    EXPECT_TRUE(libc.startsWith('/') && FileExists(libc)) << libc.toStdString();
    EXPECT_EQ(GetLibraryFullName("no-such-library-anywhere"), "");
}

TEST(Guards, MessagesAndClasses) {
    EXPECT_NO_THROW(Force(true, "x"));
    try {
        Force(false, "plain");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "plain");
    }
    try {
        ForceAssigned(nullptr, "Store");
        FAIL();
    } catch (const EZelInternalError& e) {
        EXPECT_EQ(e.Message(), "Internal Error: Store not assigned.");
    }
    struct IFoo {
        virtual ~IFoo() = default;
    };
    struct TBar {
        virtual ~TBar() = default;
    };
    // IFoo is the second base, so its subobject has another address than TBar's. Getting from a
    // TBar pointer to it takes a run-time cast across the object, which needs the virtual
    // destructors above.
    struct TFooBar : TBar, IFoo {};
    TFooBar both;
    TBar only;
    EXPECT_EQ(ForceGetInterface<IFoo>(static_cast<TBar*>(&both), "Obj", "IFoo"), static_cast<IFoo*>(&both));
    try {
        ForceInterface<IFoo>(&only, "Obj", "IFoo");
        FAIL();
    } catch (const EZelInternalError& e) {
        EXPECT_EQ(e.Message(), "Internal Error: Obj must support IFoo.");
    }
    const QString dir = MakeTestDir("guards");
    EXPECT_THROW(ForceFileExists(dir), Exception) << "a folder is no file";
}

TEST(Variants, Comparisons) {
    struct Case {
        QVariant A, B;
        TZelLocateOptions Options;
        int Sign;
    };
    // Null and empty rank as equal and below any value. Numbers compare by value, so 2 comes
    // before 10, and lists are decided by their first differing element. With loPartialKey the
    // second value may be a prefix of the first, but not the reverse: "Smithson" matches "Smith",
    // "Smi" does not.
    const Case cases[] = {
        {VarNull(), 5, 0, -1},
        {5, VarNull(), 0, 1},
        {VarNull(), VarEmpty(), 0, 0},
        {VarEmpty(), "x", 0, -1},
        {"abc", "ABD", loCaseInsensitive, -1},
        {"Abc", "abc", loCaseInsensitive, 0},
        {"Smithson", "Smith", loPartialKey, 0},
        {"Smi", "Smith", loPartialKey, -1},
        {2, 10, 0, -1},
        {2.5, 2, 0, 1},
        {QVariantList{"A", 1}, QVariantList{"a", 1}, loCaseInsensitive, 0},
        {QVariantList{"A", 1}, QVariantList{"A", 2}, 0, -1},
        {QDateTime(QDate(2020, 1, 2), QTime(0, 0)), QDateTime(QDate(2020, 1, 1), QTime(0, 0)), 0, 1},
    };
    for (const Case& c : cases) {
        const int r = CompareVariants(c.A, c.B, c.Options);
        // Only the sign is compared, so the size of a nonzero result is not part of the contract.
        EXPECT_EQ((r > 0) - (r < 0), c.Sign)
            << c.A.toString().toStdString() << " vs " << c.B.toString().toStdString();
    }
    EXPECT_NE(CompareVariants("Abc", "abc", 0), 0);
    // VariantsEqual is not CompareVariants() == 0. Here list elements differ by case despite
    // loCaseInsensitive, which the table above treats as equal, and null differs from empty.
    EXPECT_FALSE(VariantsEqual(QVariantList{"A", 1}, QVariantList{"a", 1}, loCaseInsensitive));
    EXPECT_TRUE(VariantsEqual(QVariantList{"A", 1}, QVariantList{"A", 1.0}, 0));
    EXPECT_FALSE(VariantsEqual(QVariantList{"A"}, "A", 0));
    EXPECT_TRUE(VariantsEqual(VarNull(), VarNull(), 0));
    EXPECT_FALSE(VariantsEqual(VarNull(), VarEmpty(), 0));
    EXPECT_FALSE(VariantsEqual(5, VarNull(), 0));
    EXPECT_TRUE(VariantsEqual("abc", "ABC", loCaseInsensitive));
    // A list against a scalar, or lists of different length, is an assertion failure in
    // CompareVariants, while VariantsEqual simply answers false for a list against a scalar.
    EXPECT_THROW(CompareVariants(QVariantList{1}, 1, 0), EAssertionFailed);
    EXPECT_THROW(CompareVariants(QVariantList{1}, QVariantList{1, 2}, 0), EAssertionFailed);
    EXPECT_THROW(NonArrayVariantsEqual(QVariantList{1}, 1, 0), EAssertionFailed);
}

TEST(SmallFunctions, Table) {
    EXPECT_EQ(CompareInts(2, 1), 1);
    EXPECT_EQ(CompareInts(1, 2), -1);
    EXPECT_EQ(CompareInts(3, 3), 0);
    QString list;
    ListAddItem(list, "a", ", ");
    ListAddItem(list, "b", ", ");
    EXPECT_EQ(list, "a, b");
    EXPECT_TRUE(StringEndsWith("report.SEALPOST", ".sealpost"));
    EXPECT_TRUE(StringEndsWith("x", ""));
    EXPECT_FALSE(StringEndsWith("x", "xx"));
    QStringList strings{"z"};
    AddStringArray(strings, {"a", "b"});
    EXPECT_THAT(strings, ElementsAre("z", "a", "b"));

    BeforeUseEmptyParam();
    // EmptyParam() hands out a reference to one shared value. Writing to it makes the check after
    // use throw, and that check also resets the value, or the next BeforeUseEmptyParam would throw
    // as well.
    EmptyParam() = 5;
    EXPECT_THROW(AfterUseEmptyParam(), Exception);
    EXPECT_NO_THROW(BeforeUseEmptyParam()) << "restored after the failed check";
}

TEST(EmailLists, ParseAndNormalize) {
    struct Case {
        QString Text, Address, Name;
    };
    // The last pair of angle brackets holds the address; earlier ones in the name turn into
    // braces. Inner double quotes become single ones, spaces inside the address are dropped, and
    // the default name is used when none is given.
    const Case cases[] = {
        {"john@example.com", "john@example.com", "Default"},
        {"John Smith <john@example.com>", "john@example.com", "John Smith"},
        {"\"Smith, John\" <john@example.com>", "john@example.com", "Smith, John"},
        {"John Smith john@example.com", "john@example.com", "John Smith"},
        {"Just A Name", "", "Just A Name"},
        {"\"Say \"\"Hi\"\"\" <a@b.c>", "a@b.c", "Say 'Hi'"},
        {"Name <with> brackets <a@b.c>", "a@b.c", "Name {with} brackets"},
        {"< a @b.c >", "a@b.c", "Default"},
        {"\"\"\"", "", "'"},
    };
    for (const Case& c : cases) {
        QString address, name;
        ParseEmailAddress(c.Text, "Default", address, name);
        EXPECT_EQ(address, c.Address) << c.Text.toStdString();
        EXPECT_EQ(name, c.Name) << c.Text.toStdString();
    }
    EXPECT_EQ(FixDisplayName("a,b; c\r\nd"), "a b c d");
    EXPECT_EQ(NormalizeEmailAddress("a@b.c", "Dflt", true, false), "\"Dflt\" <a@b.c>");
    EXPECT_EQ(NormalizeEmailAddress("a@b.c", "", true, false), "a@b.c");
    // An entry without an address is kept, with empty brackets, only when both flags are true.
    EXPECT_EQ(NormalizeEmailAddress("Only Name", "", true, true), "\"Only Name\" <>");
    EXPECT_EQ(NormalizeEmailAddress("Only Name", "", true, false), "");
    EXPECT_EQ(NormalizeEmailAddress("Only Name", "", false, true), "");
}

TEST(EmailLists, BuildList) {
    struct Case {
        QString Text;
        QStringList Entries;
    };
    // A comma splits only after an address, so "Smith, John <...>" stays one entry and the comma
    // becomes a space. Whitespace after a bare address splits as well. Addresses that differ only
    // by case are duplicates, and the first spelling stays.
    const Case cases[] = {
        {"Smith, John <john@example.com>", {"\"Smith John\" <john@example.com>"}},
        {"a@x.com b@y.com", {"a@x.com", "b@y.com"}},
        {"A <a@x.com>B <b@y.com>", {"\"A\" <a@x.com>", "\"B\" <b@y.com>"}},
        {"a@x.com; A@X.COM", {"a@x.com"}},
        {"a@x.com;;b@y.com;", {"a@x.com", "b@y.com"}},
        {"\"Doe; Jane\" <jane@d.org>, bob@d.org", {"\"Doe Jane\" <jane@d.org>", "bob@d.org"}},
        {"", {}},
        // One entry a line, as pasted from a list.
        {"a@x.com\r\nb@y.com", {"a@x.com", "b@y.com"}},
        {"a@x.com\nb@y.com\rc@z.com\r\n", {"a@x.com", "b@y.com", "c@z.com"}},
        {"a@x.com\tb@y.com", {"a@x.com", "b@y.com"}},
        {"a@x.com\r\nBob <b@y.com>", {"a@x.com", "\"Bob\" <b@y.com>"}},
        {"\"Line\r\nBreak\" <l@x.com>", {"\"Line Break\" <l@x.com>"}},
        // A quote that nothing closes hides no separator and drops no entry.
        {"\"Bob <bob@x.com>, carol@y.com", {"\"Bob\" <bob@x.com>", "carol@y.com"}},
        {"Bob\" <bob@x.com>, carol@y.com", {"\"Bob\" <bob@x.com>", "carol@y.com"}},
    };
    for (const Case& c : cases) {
        // The old entry shows that the list is cleared, even for empty text.
        QStringList list{"stale"};
        BuildNormalizedEmailList(list, c.Text, "", true, true);
        EXPECT_EQ(list, c.Entries) << c.Text.toStdString();
    }
    QStringList names;
    BuildNormalizedEmailList(names, "Nobody Here", "", true, true);
    EXPECT_THAT(names, ElementsAre("\"Nobody Here\" <>"));
    BuildNormalizedEmailList(names, "Nobody Here", "", true, false);
    EXPECT_TRUE(names.isEmpty());
    // The position counts from 1: the first entry takes 21 characters and the comma after it is
    // number 22. The comma inside the name does not count, and 0 means no delimiter.
    EXPECT_EQ(FindEmailDelimiterPos("Smith, John <j@x.com>, b@y.com"), 22);
    EXPECT_EQ(FindEmailDelimiterPos("plain"), 0);
    EXPECT_EQ(CountWord("ab", "ababab"), 3);
    // Matches do not overlap, so "aaa" holds "aa" once. An empty word counts as 0.
    EXPECT_EQ(CountWord("aa", "aaa"), 1);
    EXPECT_EQ(CountWord("", "x"), 0);
    EXPECT_TRUE(StringWrappedBy("\"x\"", '"'));
    EXPECT_FALSE(StringWrappedBy("", '"'));
    EXPECT_EQ(StripSpaces(" a\tb\r\nc\u00A0d"), "abcd");
}
