// The file-writing primitive and the platform's writers on top of it, failing for real: a child
// process with a small file-size limit gets EFBIG half-way through its writes.
#include "ZelCapi.h"
#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelMailHandoff.h"
#include "ZelRegHive.h"
#include "ZelShellFiles.h"
#include "ZelTestPki.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The letters depend on the position with a period of 26, which does not divide the 1000-byte
// pieces used below: offset 0 holds 'a' but offset 1000 holds 'm'. A piece written at the wrong
// place therefore shows in the comparison.
QByteArray Pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// lstat looks at the link itself where stat would follow it, so a link whose target is missing
// still counts. A name that does not exist gives false.
bool IsSymLink(const QString& name) {
    struct stat st {};
    return ::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---------------------------------------------------------------------------------------------
// The primitive

struct TWriterCase {
    const char* Name;
    bool OldFileExists; // the writer changes an existing file, else it makes a new one
    // Runs one complete write, commit included where the writer has one. A failure must leave it
    // as an exception, because the child process turns that into the exit code the test compares.
    std::function<void(const QString& fileName, const QByteArray& bytes)> Write;
    // Gives the content expected after a successful write; appending is the case that needs the
    // old content for it.
    std::function<QByteArray(const QByteArray& old, const QByteArray& bytes)> Result;
};

QByteArray Replaced(const QByteArray&, const QByteArray& bytes) {
    return bytes;
}

// The table lets one test hold all the writers to the same promise: a failed write leaves the
// folder unchanged. A new writer belongs here, with OldFileExists false if it refuses an existing
// file.
const TWriterCase WriterCases[] = {
    {"ZelReplaceFile", true, [](const QString& f, const QByteArray& b) { ZelReplaceFile(f, b); }, Replaced},
    {"TZelAtomicFile in pieces", true,
     [](const QString& f, const QByteArray& b) {
         TZelAtomicFile file(f);
         // 65536 bytes make 65 full pieces and one of 536. Four pieces fit under the 4096-byte
         // limit of the test and the fifth crosses it, so the failure comes when part of the
         // content has already been handed over.
         for (qsizetype i = 0; i < b.size(); i += 1000)
             file.Write(b.mid(i, 1000));
         file.Commit();
     },
     Replaced},
    {"CopyFileContents", true,
     [](const QString& f, const QByteArray&) {
         // The given bytes are ignored here; the test has put the same bytes into "source" beside
         // the target, so the expected result is still `bytes`.
         CopyFileContents(QFileInfo(f).path() + QStringLiteral("/source"), f);
     },
     Replaced},
    {"ZelCreateFileExclusive", false,
     [](const QString& f, const QByteArray& b) { ZelCreateFileExclusive(f, b); }, Replaced},
    {"TZelExclusiveFile in pieces", false,
     [](const QString& f, const QByteArray& b) {
         TZelExclusiveFile file(f);
         for (qsizetype i = 0; i < b.size(); i += 1000)
             file.Write(b.mid(i, 1000));
         file.Commit();
     },
     Replaced},
    {"ZelAppendToFile", true, [](const QString& f, const QByteArray& b) { ZelAppendToFile(f, b); },
     [](const QByteArray& old, const QByteArray& b) {
         return old + b;
     }},
};

TEST(FileWrite, WriteFailingHalfWayLeavesTheFolderAsItWas) {
    const QByteArray old = "the old content\n";
    const QByteArray bytes = Pattern(64 * 1024);
    for (const TWriterCase& c : WriterCases) {
        SCOPED_TRACE(c.Name);
        const QString dir = MakeTestDir(QStringLiteral("limited"));
        const QString file = dir + QStringLiteral("/data.bin");
        if (c.OldFileExists)
            WriteTestFile(file, old);
        WriteTestFile(dir + QStringLiteral("/source"), bytes); // what the copy copies
        // Taken after both files are in place, so the later comparison covers the old content, the
        // source and any stray temporary file.
        const auto before = FolderSnapshot(dir);

        // The limit is set in a child process, so the test itself can go on writing. Appending is
        // the hardest case: up to 4080 new bytes fit behind the 16 old ones before the write
        // fails, and they must be cut off again for the snapshots to match.
        EXPECT_EQ(RunWithFileSizeLimit(4096,
                                       [&] {
                                           c.Write(file, bytes);
                                           return 0;
                                       }),
                  EFBIG);
        EXPECT_EQ(FolderSnapshot(dir), before);

        // Without the limit the same write goes through.
        EXPECT_EQ(RunWithFileSizeLimit(RLIM_INFINITY,
                                       [&] {
                                           c.Write(file, bytes);
                                           return 0;
                                       }),
                  0);
        EXPECT_EQ(ReadTestFile(file), c.Result(old, bytes));
        // Temporary names start with a dot, so hidden entries are listed too; one left over after
        // a successful write would show here.
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("data.bin"), QStringLiteral("source")}));
    }
}

TEST(FileWrite, SymbolicLinkAtTheTargetIsReplacedByReplacingAndRefusedOtherwise) {
    const QString outside = MakeTestDir(QStringLiteral("outside"));
    const QString victim = outside + QStringLiteral("/victim");
    const QString absent = outside + QStringLiteral("/absent");
    const QByteArray secret = "not to be touched\n";

    // The existing target shows whether a writer follows the link and changes the file; the absent
    // one shows whether it creates a file through a dangling link.
    for (const QString& target : {victim, absent}) {
        SCOPED_TRACE(target.toStdString());
        // Replacing puts a file in the link's place and leaves what it pointed at alone.
        {
            const QString dir = MakeTestDir(QStringLiteral("links"));
            const QString link = dir + QStringLiteral("/file");
            // Written again in each round, so the check of its content does not depend on what an
            // earlier round did.
            WriteTestFile(victim, secret);
            ASSERT_TRUE(QFile::link(target, link));
            ZelReplaceFile(link, "new");
            EXPECT_FALSE(IsSymLink(link));
            EXPECT_EQ(ReadTestFile(link), "new");
            EXPECT_EQ(ReadTestFile(victim), secret);
            EXPECT_FALSE(QFileInfo::exists(absent));
        }
        // Everything else refuses the link and neither writes nor creates its target.
        const std::pair<const char*, std::function<void(const QString&)>> refusers[] = {
            {"ZelCreateFileExclusive",
             [](const QString& f) {
                 ZelCreateFileExclusive(f, "new");
             }},
            {"TZelExclusiveFile",
             [](const QString& f) {
                 // The constructor itself has to throw. It claims the name, so there must be no
                 // moment in which an object exists for a link.
                 TZelExclusiveFile file(f);
             }},
            {"ZelAppendToFile",
             [](const QString& f) {
                 ZelAppendToFile(f, "new");
             }},
            {"TZelFileLock",
             [](const QString& f) {
                 // Opening the lock file could create it, so a followed link would make a file
                 // outside the folder even though no content is written.
                 TZelFileLock lock(f);
             }},
        };
        for (const auto& [name, write] : refusers) {
            SCOPED_TRACE(name);
            // A fresh folder for each writer keeps a link that one of them wrongly replaced from
            // hiding what the next one does.
            const QString dir = MakeTestDir(QStringLiteral("links"));
            const QString link = dir + QStringLiteral("/file");
            ASSERT_TRUE(QFile::link(target, link));
            EXPECT_THROW(write(link), EOSError);
            EXPECT_TRUE(IsSymLink(link));
            EXPECT_EQ(ReadTestFile(victim), secret);
            EXPECT_FALSE(QFileInfo::exists(absent));
        }
    }
}

TEST(FileWrite, UncommittedOrRefusedContentLeavesNothingBehind) {
    const QString dir = MakeTestDir(QStringLiteral("uncommitted"));
    const QString file = dir + QStringLiteral("/data");
    WriteTestFile(file, "old");
    const auto before = FolderSnapshot(dir);

    {
        // The inner block ends without a commit, so the destructor has to remove the temporary
        // file; the snapshot is taken after the block because the file may still exist inside it.
        TZelAtomicFile replacement(file);
        replacement.Write("new");
    }
    EXPECT_EQ(FolderSnapshot(dir), before);
    {
        TZelExclusiveFile created(dir + QStringLiteral("/other"));
        created.Write("new");
    }
    EXPECT_EQ(FolderSnapshot(dir), before);
    try {
        TZelAtomicFile replacement(file);
        replacement.Write("new");
        // The target exists, so this must fail with EEXIST and not overwrite it. By the time the
        // handler runs, unwinding has destroyed the object and with it the temporary file, which
        // the next snapshot confirms.
        replacement.CommitNoReplace();
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode(), EEXIST);
    }
    EXPECT_EQ(FolderSnapshot(dir), before);

    TZelAtomicFile fresh(dir + QStringLiteral("/fresh"));
    fresh.Write("new");
    fresh.CommitNoReplace();
    EXPECT_EQ(ReadTestFile(dir + QStringLiteral("/fresh")), "new");
}

// Clearing away what killed writers left takes their temporary files only: of the one file, or
// all in the folder; the files themselves and other hidden names stay.
TEST(FileWrite, LeftTemporariesGoAndNothingElse) {
    const QString dir = MakeTestDir(QStringLiteral("left"));
    // A temporary name is a dot, the file's name, ".tmp-", optionally a process id and a dash,
    // then eight lowercase hexadecimal digits.
    const QStringList ofData = {".data.tmp-0badf00d", ".data.tmp-12345678", ".data.tmp-4242-0badf00d"};
    const QStringList ofOther = {".other.tmp-abcdef01"};
    // Each name misses the pattern in one respect: seven or nine digits, capitals, a "g", an
    // empty, zero-padded or non-numeric process id, no leading dot, or no file name before
    // ".tmp-". A looser match would delete files that belong to the user.
    const QStringList stay = {"data",
                              "other",
                              ".data",
                              ".data.tmp-",
                              ".data.tmp-1234567",
                              ".data.tmp-123456789",
                              ".data.tmp-ABCDEF01",
                              ".data.tmp-1234567g",
                              ".data.tmp--0badf00d",
                              ".data.tmp-0042-0badf00d",
                              ".data.tmp-x1-0badf00d",
                              "data.tmp-12345678",
                              "..tmp-12345678",
                              ".lock"};
    for (const QString& name : ofData + ofOther + stay)
        WriteTestFile(dir + u'/' + name, "x");
    const auto names = [&] {
        QStringList all = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return QSet<QString>(all.cbegin(), all.cend());
    };
    // The call for one file must spare the temporary of "other", though it lies in the same
    // folder; the call for the whole folder takes that one too.
    ZelRemoveLeftTemporaries(dir + QStringLiteral("/data"));
    EXPECT_EQ(names(),
              QSet<QString>(stay.cbegin(), stay.cend()) + QSet<QString>(ofOther.cbegin(), ofOther.cend()));
    ZelRemoveLeftTemporariesIn(dir);
    EXPECT_EQ(names(), QSet<QString>(stay.cbegin(), stay.cend()));
    // A real temporary name is one of them.
    {
        // The explicit clean-up does not spare a writer still at work, not even one in this
        // process. The open file can still be written after its name is gone, but the commit needs
        // that name and fails. Call it only when no writer of the file is active.
        TZelAtomicFile pending(dir + QStringLiteral("/data"));
        ZelRemoveLeftTemporaries(dir + QStringLiteral("/data"));
        pending.Write("new");
        EXPECT_THROW(pending.Commit(), EOSError);
    }
    EXPECT_EQ(names(), QSet<QString>(stay.cbegin(), stay.cend()));
}

// The content is readable by the user alone until it has its name; then a new file gets the
// mode asked for less the umask, a replaced one keeps its permissions, and permissions set on
// purpose stay.
TEST(FileWrite, OnlyTheUserReadsTheContentBeforeItsCommit) {
    const QString dir = MakeTestDir(QStringLiteral("modes"));
    // The umask belongs to the whole process, so it is fixed here to make the expected modes
    // certain and put back at the end for the tests that follow.
    const mode_t oldMask = ::umask(022);
    const auto modeOf = [](const QString& name) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0) << name.toStdString();
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits.
        return st.st_mode & 07777;
    };
    // Finds the temporary by its pattern and expects exactly one. With none it returns 0, which
    // fails the comparison with 0600 instead of reading an empty list.
    const auto pendingMode = [&] {
        const QStringList hidden =
            QDir(dir).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(hidden.size(), 1) << hidden.join(u' ').toStdString();
        return hidden.isEmpty() ? 0u : modeOf(dir + u'/' + hidden.first());
    };
    {
        TZelAtomicFile file(dir + QStringLiteral("/new.txt"));
        file.Write("plain text");
        EXPECT_EQ(pendingMode(), 0600u);
        file.Commit();
    }
    // A new file asks for 0666, and the umask 022 takes the write bits of group and others: 0644.
    EXPECT_EQ(modeOf(dir + QStringLiteral("/new.txt")), 0644u);
    // 0640 differs from the 0644 a new file would get, so the next check can tell keeping the old
    // mode from computing a new one.
    ASSERT_EQ(::chmod(QFile::encodeName(dir + QStringLiteral("/new.txt")).constData(), 0640), 0);
    ZelReplaceFile(dir + QStringLiteral("/new.txt"), "again");
    EXPECT_EQ(modeOf(dir + QStringLiteral("/new.txt")), 0640u);
    {
        TZelAtomicFile file(dir + QStringLiteral("/new.txt"));
        // The existing file has 0640, so 0600 after the commit proves that a mode set on purpose
        // wins over the one taken from the replaced file.
        file.SetPermissions(0600);
        file.Commit();
    }
    EXPECT_EQ(modeOf(dir + QStringLiteral("/new.txt")), 0600u);
    {
        TZelAtomicFile file(dir + QStringLiteral("/other.txt"));
        file.CommitNoReplace();
    }
    EXPECT_EQ(modeOf(dir + QStringLiteral("/other.txt")), 0644u);
    ::umask(oldMask);
}

// What a killed writer left (its process id in the name) goes when the next writer starts in
// that folder; the files of writers still running, and names without an owner, stay.
TEST(FileWrite, TheNextWriterRemovesWhatGoneWritersLeft) {
    const QString dir = MakeTestDir(QStringLiteral("gone"));
    const pid_t child = ::fork();
    // _exit leaves at once, without running the exit handlers or flushing the output buffers the
    // child copied from the test program.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // The child must be reaped, not merely ended: a zombie keeps its process id, and its file
    // would then look like that of a living writer.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString gone = QStringLiteral(".big.bin.tmp-%1-0badf00d").arg(child);
    // Process 1 and the test itself are running, the third name carries no process id to judge by,
    // and the last is an ordinary file.
    const QStringList stay = {QStringLiteral(".big.bin.tmp-1-0badf00d"),
                              QStringLiteral(".big.bin.tmp-%1-0badf00d").arg(::getpid()),
                              QStringLiteral(".big.bin.tmp-12345678"), QStringLiteral("big.bin")};
    for (const QString& name : stay + QStringList{gone})
        WriteTestFile(dir + u'/' + name, "x");
    // Constructing the writer triggers the clean-up. Its target has another name than the
    // leftovers, so the whole folder must be covered and not just the temporaries of the same
    // file.
    TZelAtomicFile file(dir + QStringLiteral("/other.sealpost"));
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // The new writer's own temporary exists at this point and has a random name, so it is taken
    // out before the comparison.
    left.removeIf(
        [](const QString& name) { return name.startsWith(QStringLiteral(".other.sealpost.tmp-")); });
    QStringList expected = stay;
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST(FileWrite, FailureNamesTheFileAndTheSystemText) {
    // The parent folder is missing, so each of the four must fail with ENOENT. The message has to
    // name the path the caller gave, even where the writer really tried to create a temporary
    // beside it.
    const QString missing = MakeTestDir(QStringLiteral("names")) + QStringLiteral("/no-folder/data");
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { ZelReplaceFile(missing, "x"); }, [&] { ZelCreateFileExclusive(missing, "x"); },
             [&] { ZelAppendToFile(missing, "x"); },
             [&] {
                 TZelFileLock lock(missing);
             }}) {
        try {
            write();
            ADD_FAILURE() << "no failure";
        } catch (const EOSError& error) {
            EXPECT_EQ(error.ErrorCode(), ENOENT);
            EXPECT_TRUE(error.Message().contains(missing)) << error.Message().toStdString();
            EXPECT_TRUE(error.Message().contains(QStringLiteral("No such file or directory")))
                << error.Message().toStdString();
        }
    }
}

TEST(FileWrite, CopyKeepsThePermissionBitsWhateverTheUmask) {
    const QString dir = MakeTestDir(QStringLiteral("modes"));
    const QString source = dir + QStringLiteral("/source");
    WriteTestFile(source, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0750), 0);
    // With umask 077 a mode merely passed at creation would turn 0750 into 0700, so the copy has
    // to set its bits explicitly. The plain new file must still obey the umask: 0666 becomes 0600.
    const mode_t oldMask = ::umask(077);
    CopyFileContents(source, dir + QStringLiteral("/copy"));
    ZelReplaceFile(dir + QStringLiteral("/plain"), "x");
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/copy")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/plain")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FileWrite, TwoProcessesChangingAFileUnderTheLockLoseNothing) {
    const QString dir = MakeTestDir(QStringLiteral("lock"));
    const QString replaced = dir + QStringLiteral("/replaced");
    const QString appended = dir + QStringLiteral("/appended");
    constexpr int Rounds = 100;
    auto worker = [&](char who) {
        // `who` is captured by value because it is a parameter of the outer lambda and is gone
        // once the inner one has been returned.
        return [&, who] {
            for (int i = 0; i < Rounds; ++i) {
                const QByteArray line = QByteArray(1, who) + QByteArray::number(i) + '\n';
                // The lock is taken anew in each round and released at the end of the loop body.
                // It sits on a file of its own because replacing swaps in a new file under the old
                // name; a lock on the replaced file would stay with the old one and stop excluding
                // the other process.
                TZelFileLock lock(dir + QStringLiteral("/.lock"));
                // Read, change, replace: only the lock keeps the other process's line.
                QByteArray content;
                QFile file(replaced);
                // In the very first round the file does not exist yet; opening fails and the
                // content starts out empty.
                if (file.open(QIODevice::ReadOnly))
                    content = file.readAll();
                ZelReplaceFile(replaced, content + line);
                ZelAppendToFile(appended, line);
            }
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their rounds overlap and
    // compete for the lock.
    const pid_t first = StartWithFileSizeLimit(RLIM_INFINITY, worker('a'));
    const pid_t second = StartWithFileSizeLimit(RLIM_INFINITY, worker('b'));
    ASSERT_EQ(WaitForChild(first), 0);
    ASSERT_EQ(WaitForChild(second), 0);

    for (const QString& name : {replaced, appended}) {
        SCOPED_TRACE(name.toStdString());
        // 200 lines end in a newline each, so splitting gives 201 parts. Every line is unique,
        // from "a0" to "b99": a lost line lowers the first count, a doubled one makes the two
        // counts differ.
        const QList<QByteArray> lines = ReadTestFile(name).split('\n');
        const QSet<QByteArray> distinct(lines.cbegin(), lines.cend());
        EXPECT_EQ(lines.size(), 2 * Rounds + 1); // and the empty rest after the last line
        EXPECT_EQ(distinct.size(), 2 * Rounds + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The platform's writers

TEST(FileWriteCallers, SettingsHiveWriteFailingHalfWayKeepsTheOldHive) {
    const QString dir = MakeTestDir(QStringLiteral("hive"));
    const QString hive = dir + QStringLiteral("/HKEY_CURRENT_USER.reg");
    // Goes through the full cycle of reading the hive, adding a value and writing it back. The 0
    // it returns serves as the exit code when it runs in a child process.
    auto setValue = [&](const QString& name, const QByteArray& data) {
        UpdateHiveFile(hive, [&](TRegHiveData& h) {
            h.ForceKey(QStringLiteral("Software\\Test")).Values << TRegValue{name, regBinary, data};
        });
        return 0;
    };
    setValue(QStringLiteral("Small"), "small");
    const auto before = FolderSnapshot(dir);

    // The hive writer's failure comes back as ChildOtherException and not as the bare EFBIG of the
    // primitive, so the unchanged folder is what shows that the old hive survived.
    EXPECT_EQ(RunWithFileSizeLimit(4096, [&] { return setValue(QStringLiteral("Big"), Pattern(64 * 1024)); }),
              ChildOtherException);
    EXPECT_EQ(FolderSnapshot(dir), before);

    EXPECT_EQ(RunWithFileSizeLimit(RLIM_INFINITY,
                                   [&] { return setValue(QStringLiteral("Big"), Pattern(64 * 1024)); }),
              0);
    // Both values must be there: "Small" shows that the update kept what the file held before,
    // "Big" that the write went through once the limit was gone.
    const TRegHiveData after = ReadHiveFile(hive);
    ASSERT_TRUE(after.FindKey(QStringLiteral("Software\\Test")));
    EXPECT_TRUE(after.FindKey(QStringLiteral("Software\\Test"))->FindValue(QStringLiteral("Small")));
    EXPECT_TRUE(after.FindKey(QStringLiteral("Software\\Test"))->FindValue(QStringLiteral("Big")));
}

QStringList StoreThumbprints(const QString& storeName) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, storeName, ZelCapi::StoreOpenReadOnly);
    QStringList result;
    // Items are counted from 1 as in CAPICOM collections. The list keeps the store's order, so
    // comparing two results also notices a changed order.
    for (int i = 1; i <= store.Certificates().Count(); ++i)
        result << store.Certificates().Item(i)->Thumbprint();
    return result;
}

// The store is opened afresh for each call, and the certificate goes in together with its private
// key, so one call has key, certificate and order to write.
void AddToMy(const TTestCertPtr& cert) {
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, QStringLiteral("MY"), ZelCapi::StoreOpenReadWrite);
    store.Add(TCapiCertificate(cert->Cert(), cert->Key()));
}

TEST(FileWriteCallers, CertificateStoreAddFailingHalfWayLeavesTheStoreAsItWas) {
    const QString folder = CapiStoreFolder(QStringLiteral("MY"));
    // The folder is the store's real place, not a new test folder, so certificates left by earlier
    // tests must go before the sizes and snapshots below mean anything.
    RemoveTree(folder);
    const TTestPki pki;
    const TTestCertPtr added = pki.User(QStringLiteral("New"), QStringLiteral("new@example.org"));
    const qsizetype keySize = added->KeyPem().size();
    const qsizetype certSize = added->Der().size();
    // The second limit lies between the two sizes. That lets the key through and stops the
    // certificate only while the key is the smaller file.
    ASSERT_LT(keySize, certSize) << "the cases below need a key file smaller than the certificate file";
    const qsizetype orderLimit = certSize + 1;
    // Enough certificates that the new order file outgrows the last limit.
    for (int i = 0; i <= orderLimit / 41; ++i)
        AddToMy(pki.User(QStringLiteral("Old %1").arg(i), QStringLiteral("old%1@example.org").arg(i)));
    const QStringList thumbprints = StoreThumbprints(QStringLiteral("MY"));
    const auto before = FolderSnapshot(folder);

    // Each limit lets one more file through. With a key of 1000 and a certificate of 1400 bytes
    // the limits would be 500, 1200 and 1401: the first stops the key, the second the certificate,
    // the third neither of them but the order file.
    const std::pair<const char*, qsizetype> cases[] = {
        {"the key fails", keySize / 2},
        {"the certificate fails after the key", (keySize + certSize) / 2},
        {"the order fails after key and certificate", orderLimit},
    };
    for (const auto& [name, limit] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunWithFileSizeLimit(rlim_t(limit),
                                       [&] {
                                           AddToMy(added);
                                           return 0;
                                       }),
                  ChildOtherException);
        // In the later cases the key, or key and certificate, were already written when the
        // failure came, so the store has to take them back to match the snapshot.
        EXPECT_EQ(FolderSnapshot(folder), before);
        EXPECT_EQ(StoreThumbprints(QStringLiteral("MY")), thumbprints);
    }

    // The same certificate is added once more without a limit, which shows that the failed
    // attempts left nothing in its way and that its key arrives with it.
    AddToMy(added);
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, QStringLiteral("MY"), ZelCapi::StoreOpenReadOnly);
    const TCapiCertificatePtr found = store.FindByThumbprint(added->Thumbprint());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->HasPrivateKey());
}

TEST(FileWriteCallers, MailHandoffCopyFailingHalfWayLeavesNoCopy) {
    const QString attachment = MakeTestDir(QStringLiteral("attachment")) + QStringLiteral("/report.bin");
    WriteTestFile(attachment, Pattern(64 * 1024));
    TZelMailSettings settings;
    settings.HandoffDir = MakeTestDir(QStringLiteral("handoff"));
    // The command "true" ignores its arguments and succeeds, so the outcome depends on the copying
    // alone and no mail program is started.
    settings.ComposeCommand = QStringLiteral("true {attachment}");
    TZelMailMessage message;
    message.Subject = QStringLiteral("Report");
    message.Recipients << TZelMailAddress{QString(), QStringLiteral("someone@example.org")};
    message.AttachmentPath = attachment;
    auto handOff = [&] {
        return int(ZelHandOffMail(message, false, settings).Code);
    };

    // This path reports the failed copy as a result code and not as an exception, so the child's
    // exit code is the mail code itself. The hand-off folder must then be empty, without even the
    // folder made for the copy.
    EXPECT_EQ(RunWithFileSizeLimit(4096, handOff), int(ZEL_MAIL_FAILURE));
    EXPECT_TRUE(FolderSnapshot(settings.HandoffDir).isEmpty())
        << FolderSnapshot(settings.HandoffDir).keys().join(u' ').toStdString();

    EXPECT_EQ(RunWithFileSizeLimit(RLIM_INFINITY, handOff), int(ZEL_MAIL_SUCCESS));
    const auto after = FolderSnapshot(settings.HandoffDir);
    ASSERT_EQ(after.size(), 2); // one folder with the copy
    // The snapshot is ordered by name and a folder's path sorts before the path of a file inside
    // it, so the last entry is the copy.
    EXPECT_EQ(after.last(), ReadTestFile(attachment));
}

} // namespace
