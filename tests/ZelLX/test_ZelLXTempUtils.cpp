/*
 * Checks the helpers that hand out temporary folders and file names and later delete what they
 * recorded. The tests let the helpers work under the TMPDIR of the process, put files in place and
 * then look at the disk. The record of things to delete is shared by the whole process, so a
 * folder made early in a test must still be found by the bulk delete at its end.
 */
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelShellFiles.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(TempFiles, PrivateFolderAndFreshSubfolders) {
    const QString temp = WideGetTempPath();
    EXPECT_TRUE(temp.startsWith(qEnvironmentVariable("TMPDIR") + "/sealpost-"));
    EXPECT_TRUE(temp.endsWith('/'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &st), 0);
    // The mask drops the file type bits. 0700 leaves group and others without any access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    const QString a = CreateGarbageCollectedTempPath();
    const QString b = CreateGarbageCollectedTempPath();
    const QRegularExpression shape("^" + QRegularExpression::escape(temp) + "Temp\\d+/$");
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(shape.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_TRUE(QDir(b).isEmpty());
    DeleteGarbageCollectedFolder(a);
    DeleteGarbageCollectedFolder(b);
}

TEST(TempFiles, RefusesATempFolderThatIsNotOurOwn) {
    const QString base = MakeTestDir("tmpbase");
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(base));
    // Someone planted a link where our private folder goes.
    QDir().mkpath(base + "/elsewhere");
    // The link has the exact name the helper would use for this user and points to a real folder,
    // so following it would look like success.
    QFile::link(base + "/elsewhere", base + "/sealpost-" + QString::number(::getuid()));
    EXPECT_THROW(WideGetTempPath(), EOSError);
    qputenv("TMPDIR", old);
}

TEST(TempFiles, DeletingRecordedFolders) {
    const QString kept = CreateGarbageCollectedTempPath();
    WriteTestFile(kept + "file.txt", "x");
    WriteTestFile(kept + "sub/deeper/file.txt", "y");

    const QString byHand = CreateGarbageCollectedTempPath();
    QDir(byHand).removeRecursively();
    DeleteGarbageCollectedFolder(byHand); // already gone: nothing reported

    // This folder is not entered in the record, yet deleting it by name must still work.
    const QString unrecorded = CreateTempPath();
    DeleteGarbageCollectedFolder(unrecorded);
    EXPECT_FALSE(QFileInfo::exists(unrecorded));

    DeleteGarbageCollectedFolders();
    EXPECT_FALSE(QFileInfo::exists(kept));
}

TEST(TempFiles, FileNames) {
    const QString name = GetGarbageCollectedTempFile(".txt");
    const QRegularExpression shape("^" + QRegularExpression::escape(WideGetTempPath()) +
                                   "tmp-[0-9A-F]{1,4}\\.txt$");
    EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
    // Only a name is handed out. The test writes the file itself so that the bulk delete below has
    // something to remove.
    EXPECT_FALSE(QFileInfo::exists(name));
    WriteTestFile(name, "x");

    const QString folder = MakeTestDir("names") + "/new/sub";
    const QString inFolder = GetTempFileWithExt(".tmp", folder, "pre");
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_TRUE(inFolder.startsWith(folder + "/pre-"));
    EXPECT_TRUE(inFolder.endsWith(".tmp"));

    DeleteGarbageCollectedFiles();
    EXPECT_FALSE(QFileInfo::exists(name));
}

TEST(TempFiles, ScopeCleansUpAtEnd) {
    QString folder, file;
    {
        TZelTempFilesScope scope;
        folder = CreateGarbageCollectedTempPath();
        WriteTestFile(folder + "a/b.txt", "x");
        file = GetGarbageCollectedTempFile(".dat");
        WriteTestFile(file, "y");
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(TempFiles, RandomIntegerRange) {
    for (int i = 0; i < 1000; ++i) {
        const int r = RandomInteger();
        ASSERT_GE(r, 0);
        // The bound is one below the largest int, so 2147483647 itself must not turn up.
        ASSERT_LE(r, 2147483646);
    }
}
