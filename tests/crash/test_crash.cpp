// The program's writers killed at random moments (SIGKILL, real processes): every file holds its
// old or its new content, whole, and nothing partial is left under a final name. Temporary
// files of the writer ("." + name + ".tmp-" + its process id + "-" + 8 hex digits) may remain;
// readers ignore them, and the next change of a settings hive, a log or a certificate store
// removes them.
//
// Half of the kills come after a random delay; the other half stop the writer under ptrace as it
// enters its n-th system call that changes a file (a random n up to the number that two steps
// make), so that the short moments between two such calls are hit as often as the long ones.
// The choices come from a seed printed with every failure; SEALPOST_CRASH_SEED replays them (the
// moments of the timed kills vary with the machine's speed, the traced ones do not).
// Also: writers in two processes at once lose nothing.

#include "../Sealpost_containers/ContainersFixture.h"
#include "CrashStates.h"
#include "SealpostActivityLog.h"
#include "SealpostCache.h"
#include "SealpostContainerFormat.h"
#include "SealpostContainerWrite.h"
#include "ZelLXCsvUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// How long each kind of write is killed over and over: KillSecondsPerKind, or on a busy machine
// longer, until MinKills kills were made, but never beyond MaxKillSeconds.
constexpr int KillSecondsPerKind = 4;
constexpr int MinKills = 8;
constexpr int MaxKillSeconds = 15;

quint64 RunSeed() {
    static const quint64 seed = [] {
        const QByteArray given = qgetenv("SEALPOST_CRASH_SEED");
        return given.isEmpty() ? quint64(std::random_device{}()) : given.toULongLong();
    }();
    return seed;
}

bool IsTemporaryName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.tmp-([1-9][0-9]*-)?[0-9a-f]{8}$"));
    return pattern.match(name).hasMatch();
}

// The entries of a folder that are not the writer's temporary files.
QSet<QString> FinalNames(const QString& folder) {
    QSet<QString> names;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!IsTemporaryName(name))
            names.insert(name);
    return names;
}

QStringList TemporariesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString& name) { return !IsTemporaryName(name); });
    return names;
}

// The writer's temporary files anywhere in the test profile.
int TemporariesLeft() {
    int count = 0;
    QDirIterator it(TestProfileDir(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        count += IsTemporaryName(QFileInfo(it.next()).fileName()) ? 1 : 0;
    return count;
}

// Whether a system call changes a file or a folder.
bool ChangesFiles(const __ptrace_syscall_info& call) {
    const quint64 nr = call.entry.nr;
    const auto creates = [](quint64 flags) {
        return (flags & (O_CREAT | O_TRUNC)) != 0;
    };
    if (nr == SYS_openat)
        return creates(call.entry.args[2]);
#ifdef SYS_open
    if (nr == SYS_open)
        return creates(call.entry.args[1]);
#endif
    static const QSet<quint64> changing = {
        SYS_write,    SYS_pwrite64,        SYS_writev,    SYS_pwritev,   SYS_renameat2, SYS_unlinkat,
        SYS_linkat,   SYS_fsync,           SYS_fdatasync, SYS_ftruncate, SYS_mkdirat,   SYS_fchmod,
        SYS_sendfile, SYS_copy_file_range, SYS_renameat,  SYS_truncate,
#ifdef SYS_rename
        SYS_rename,   SYS_unlink,          SYS_link,      SYS_mkdir,
#endif
    };
    return changing.contains(nr);
}

QString Header() {
    QString header;
    for (const char* name : {"Date", "Time", "Email", "File", "Comments", "Thumbprint"})
        Csv_AddValue(header, QString::fromLatin1(name));
    return header;
}

// The rows of a log, each checked whole: its file names and comments in order.
struct TLogRows {
    QStringList Files;
    QStringList Comments;
};
TLogRows ReadLogRows(const QString& log, const QString& address) {
    TLogRows rows;
    const QByteArray bytes = ReadTestFile(log);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QStringList lines = ReadTextFileLines(log);
    EXPECT_FALSE(lines.isEmpty());
    if (lines.isEmpty())
        return rows;
    EXPECT_EQ(lines[0], Header());
    static const QRegularExpression row(
        QStringLiteral("^\"[^\"]+\",\"[^\"]+\",\"([^\"]+)\",\"([^\"]+)\",\"([^\"]+)\",\"\"$"));
    for (const QString& line : lines.mid(1)) {
        const QRegularExpressionMatch match = row.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_EQ(match.captured(1), address);
        rows.Files << match.captured(2);
        rows.Comments << match.captured(3);
    }
    return rows;
}

class CrashTest : public ContainersTest {
protected:
    void SetUp() override {
        ContainersTest::SetUp();
        Work = MakeTestDir(QStringLiteral("crash"));
    }

    // Starts the writer; returns once it has said "ready".
    pid_t StartWriter(const QString& kind, int steps = -1, const QString& tag = {}) {
        int out[2];
        if (::pipe(out) != 0)
            return -1;
        const QByteArray program =
            QFile::encodeName(QStringLiteral(SEALPOST_BINARY_DIR "/tests/bin/crash_writer"));
        const QByteArray kindArg = kind.toUtf8(), workArg = QFile::encodeName(Work);
        const QByteArray stepsArg = QByteArray::number(steps), tagArg = tag.toUtf8();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.constData(), program.constData(), kindArg.constData(), workArg.constData(),
                    stepsArg.constData(), tagArg.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        QByteArray said;
        pollfd fd{out[0], POLLIN, 0};
        while (!said.contains('\n') && ::poll(&fd, 1, 30000) > 0) {
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, n);
        }
        ::close(out[0]);
        EXPECT_EQ(said, "ready\n") << kind.toStdString();
        return pid;
    }

    // Runs the writer for `steps` steps under ptrace and kills it (SIGKILL) as it enters its
    // `killAt`-th call that changes a file (0: never). Returns how many such calls it entered;
    // `status` gets its end as Wait gives it.
    int TraceWriter(const QString& kind, int steps, int killAt, int& status) {
        const QByteArray program =
            QFile::encodeName(QStringLiteral(SEALPOST_BINARY_DIR "/tests/bin/crash_writer"));
        const QByteArray kindArg = kind.toUtf8(), workArg = QFile::encodeName(Work);
        const QByteArray stepsArg = QByteArray::number(steps);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execl(program.constData(), program.constData(), kindArg.constData(), workArg.constData(),
                    stepsArg.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int count = 0, raw = 0;
        ::waitpid(pid, &raw, 0); // stopped at the exec
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        int signal = 0;
        for (;;) {
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(qintptr(signal)));
            signal = 0;
            if (::waitpid(pid, &raw, 0) < 0 || WIFEXITED(raw) || WIFSIGNALED(raw))
                break;
            if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(raw) == SIGTRAP ? 0 : WSTOPSIG(raw);
                continue;
            }
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof call), &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY && ChangesFiles(call) && ++count == killAt) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &raw, 0) >= 0 && !WIFEXITED(raw) && !WIFSIGNALED(raw)) {
                }
                break;
            }
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return count;
    }

    static int Wait(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // Runs the writer once to its end.
    void RunWriter(const QString& kind, int steps, const QString& tag = {}) {
        ASSERT_EQ(Wait(StartWriter(kind, steps, tag)), 0) << kind.toStdString();
    }

    // Starts the writer again and again, kills it after a random delay of up to `maxDelayMs`
    // and checks the files each time (see KillSecondsPerKind).
    void KillOverAndOver(const QString& kind, int maxDelayMs, const std::function<void()>& check) {
        const quint64 seed = RunSeed() ^ qHash(kind);
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<int> delay(0, maxDelayMs * 1000);
        int status = 0;
        const int calls = TraceWriter(kind, 2, 0, status);
        ASSERT_EQ(status, 0) << kind.toStdString();
        check();
        std::uniform_int_distribution<int> call(1, calls);
        QElapsedTimer timer;
        timer.start();
        int kills = 0;
        const auto goOn = [&] {
            return (timer.elapsed() < KillSecondsPerKind * 1000 || kills < MinKills) &&
                   timer.elapsed() < MaxKillSeconds * 1000 && !HasFailure();
        };
        for (int round = 0; goOn(); ++round) {
            SCOPED_TRACE(QStringLiteral("%1 kill %2, SEALPOST_CRASH_SEED=%3")
                             .arg(kind)
                             .arg(kills)
                             .arg(RunSeed())
                             .toStdString());
            if (round % 2 == 0) {
                const pid_t pid = StartWriter(kind);
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
                ::kill(pid, SIGKILL);
                status = Wait(pid);
            } else {
                TraceWriter(kind, 4, call(random), status);
            }
            ASSERT_TRUE(status == -SIGKILL || status == 0) << "the writer failed on its own: " << status;
            kills += status == -SIGKILL ? 1 : 0;
            try {
                check();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        std::printf("%s: %d kills, %d temporaries left, seed %llu\n", qPrintable(kind), kills,
                    TemporariesLeft(), static_cast<unsigned long long>(RunSeed()));
        EXPECT_GE(kills, MinKills);
    }

    // A temporary file as a killed writer leaves it beside `fileName`; the writer's next step
    // must remove it with every other temporary file in that folder.
    void ExpectNextStepRemovesTemporaries(const QString& kind, const QString& fileName) {
        const QString folder = QFileInfo(fileName).path();
        WriteTestFile(folder + "/." + QFileInfo(fileName).fileName() + ".tmp-0badf00d", "half writ");
        RunWriter(kind, 1);
        EXPECT_EQ(TemporariesIn(folder), QStringList());
    }

    QString Work;
};

TEST_F(CrashTest, SettingsHiveHoldsOldOrNewSettings) {
    const QString hive = RegHiveCurrentUserFile();
    UpdateHiveFile(hive, [](TRegHiveData& data) { CrashHiveState(data, 0); });
    const QString folder = QFileInfo(hive).path();
    const QString name = QFileInfo(hive).fileName();
    KillOverAndOver("hive", 200, [&] {
        EXPECT_NE(CrashHiveStateOf(ReadHiveFile(hive)), -1);
        EXPECT_EQ(FinalNames(folder), QSet<QString>({name, name + ".lock"}));
    });
    ExpectNextStepRemovesTemporaries("hive", hive);
}

TEST_F(CrashTest, ActivityLogHoldsEveryRowWritten) {
    const QString log = Options()->GetCacheFolder(CrashLogAddress) + LogFileName;
    RunWriter("log", 1);
    int count = 1;
    KillOverAndOver("log", 60, [&] {
        const TLogRows rows = ReadLogRows(log, CrashLogAddress);
        EXPECT_GE(rows.Files.size(), count);
        for (int i = 0; i < rows.Files.size(); ++i)
            ASSERT_EQ(rows.Files[i], CrashRowName(QString(), i));
        count = int(rows.Files.size());
        EXPECT_EQ(FinalNames(QFileInfo(log).path()), QSet<QString>({LogFileName}));
    });
    ExpectNextStepRemovesTemporaries("log", log);
}

TEST_F(CrashTest, CertificateStoreHoldsACertificateWithItsKeyOrNeither) {
    const TTestCertPtr carol = *Carol;
    WriteTestFile(Work + "/carol.pem", carol->Pem() + carol->KeyPem());
    const QString folder = SpecialFolder(CSIDL_APPDATA) + "/Halvane/CertStores/MY";
    const QString alice = (*Alice)->Thumbprint(), carolThumb = carol->Thumbprint();
    KillOverAndOver("store", 20, [&] {
        // The files themselves: whole when present. A kill between the key and the certificate
        // (the key goes first when adding, last when removing) leaves Carol's key alone: the
        // store does not show her then, as before the addition or after the removal.
        const QSet<QString> names = FinalNames(folder);
        const QSet<QString> allowed = {
            ".order", ".lock", alice + ".cer", alice + ".key", carolThumb + ".cer", carolThumb + ".key"};
        EXPECT_TRUE(allowed.contains(names)) << QStringList(names.values()).join(' ').toStdString();
        if (names.contains(carolThumb + ".cer")) {
            EXPECT_EQ(ReadTestFile(folder + '/' + carolThumb + ".cer"), carol->Der());
        }
        for (const TTestCertPtr& owner : {*Alice, carol})
            if (names.contains(owner->Thumbprint() + ".key")) {
                const QByteArray pem = ReadTestFile(folder + '/' + owner->Thumbprint() + ".key");
                const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                    BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
                const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
                    PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
                EXPECT_TRUE(key && EVP_PKEY_eq(key.get(), owner->Key()) == 1)
                    << owner->Thumbprint().toStdString();
            }
        // What a reader of the store sees: Alice with her key; Carol with hers, or not at all.
        TCapiStore my;
        my.Open(ZelCapi::StoreLocationCurrentUser, StoreMy, ZelCapi::StoreOpenReadOnly);
        const TCapiCertificatePtr a = my.FindByThumbprint(alice);
        ASSERT_TRUE(a && a->HasPrivateKey());
        if (const TCapiCertificatePtr c = my.FindByThumbprint(carolThumb)) {
            ASSERT_TRUE(c->HasPrivateKey());
            EXPECT_EQ(X509_check_private_key(c->Handle(), c->PrivateKey()), 1);
        }
        QStringList listed;
        for (int i = 1; i <= my.Certificates().Count(); ++i)
            listed << my.Certificates().Item(i)->Thumbprint();
        EXPECT_TRUE(listed == QStringList({alice}) || listed == QStringList({alice, carolThumb}))
            << listed.join(' ').toStdString();
    });
    ExpectNextStepRemovesTemporaries("store", folder + '/' + carolThumb + ".key");
}

TEST_F(CrashTest, UnsentFileCacheHoldsWholeContainersAndLog) {
    WriteTestFile(Work + "/report.txt", QByteArray(200 * 1024, 'r'));
    QDir().mkpath(Work + "/out");
    const QString folder = Options()->GetCacheFolder(CrashCacheAddress);
    KillOverAndOver("cache", 150, [&] {
        QSet<QString> names = FinalNames(folder);
        names.remove(LogFileName);
        names.remove(".delivery.lock");
        // The program's own listing sees these files and nothing else.
        EXPECT_EQ(NumberOfCachedFiles(CrashCacheAddress), names.size());
        for (const QString& name : std::as_const(names)) {
            ASSERT_TRUE(name.endsWith(".sealpost")) << name.toStdString();
            const TZelCmsOpened opened =
                ZelCmsReadMessage(ReadTestFile(folder + name), {{(*Alice)->Cert(), (*Alice)->Key()}});
            EXPECT_EQ(ReadPayloadFile(opened.Payload), QByteArray(200 * 1024, 'r'));
        }
        if (FileExists(folder + LogFileName)) {
            for (const QString& comment : ReadLogRows(folder + LogFileName, CrashCacheAddress).Comments)
                EXPECT_TRUE(comment == "Saved to cache" || comment == "Deleted from cache")
                    << comment.toStdString();
        }
        EXPECT_EQ(FinalNames(Work + "/out"), QSet<QString>({"invitation_to.sealpost"}));
        const QByteArray invitation = ReadTestFile(Work + "/out/invitation_to.sealpost");
        EXPECT_EQ(ReadManifest(ZelCmsReadMessage(QByteArray(invitation), {}).Payload).Action, ActionInvite);
    });
}

TEST_F(CrashTest, ContainerHoldsTheOldOrTheNewFile) {
    const QByteArray a(150 * 1024, 'a'), b(300 * 1024, 'b');
    QDir().mkpath(Work + "/a");
    QDir().mkpath(Work + "/b");
    WriteTestFile(Work + "/a/data.bin", a);
    WriteTestFile(Work + "/b/data.bin", b);
    RunWriter("container", 1);
    KillOverAndOver("container", 100, [&] {
        const QByteArray payload = ReadPayloadFile(
            ZelCmsReadMessage(ReadTestFile(Work + "/data.bin.sealpost"), {{(*Bob)->Cert(), (*Bob)->Key()}})
                .Payload);
        EXPECT_TRUE(payload == a || payload == b) << payload.size();
        QSet<QString> names = FinalNames(Work);
        for (const char* name : {"a", "b", "carol.pem"})
            names.remove(name);
        EXPECT_EQ(names, QSet<QString>({"data.bin.sealpost"}));
    });
}

TEST_F(CrashTest, ExtractedFileIsTheOldOrTheNewOne) {
    const QByteArray a(150 * 1024, 'a'), b(300 * 1024, 'b');
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    for (const auto& [name, content] : {std::pair{"a", a}, std::pair{"b", b}}) {
        QDir().mkpath(Work + '/' + name);
        WriteTestFile(Work + '/' + name + "/payload.bin", content);
        SignAndEncryptFile(Work + '/' + name + "/payload.bin", Work + '/' + name + ".bin.sealpost",
                           BuildManifestBinaryString(ActionFile, "payload.bin", QString()), mine.get(),
                           Capi(*Alice, true));
    }
    QDir().mkpath(Work + "/dest");
    KillOverAndOver("extract", 100, [&] {
        // The first run, which is never killed, has extracted it.
        EXPECT_EQ(FinalNames(Work + "/dest"), QSet<QString>({"payload.bin"}));
        const QByteArray extracted = ReadTestFile(Work + "/dest/payload.bin");
        EXPECT_TRUE(extracted == a || extracted == b) << extracted.size();
    });
}

// Two instances append 500 rows each to one log at the same time: 1,000 whole rows, each
// instance's in its order.
TEST_F(CrashTest, TwoProcessesAppendingToOneLogLoseNoRow) {
    constexpr int rows = 500;
    const QString log = Options()->GetCacheFolder(CrashLogAddress) + LogFileName;
    ForceDeleteFileIfExists(log);
    const pid_t first = StartWriter("log", rows, "a-");
    const pid_t second = StartWriter("log", rows, "b-");
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);
    const TLogRows written = ReadLogRows(log, CrashLogAddress);
    ASSERT_EQ(written.Files.size(), 2 * rows);
    for (const QString tag : {"a-", "b-"}) {
        QStringList own;
        for (const QString& file : written.Files)
            if (file.startsWith(tag))
                own << file;
        ASSERT_EQ(own.size(), rows);
        for (int i = 0; i < rows; ++i)
            ASSERT_EQ(own[i], CrashRowName(tag, i));
    }
}

// Two instances add twenty Digital IDs each to the address book at the same time: all forty are
// there, in an order that keeps each instance's own order.
TEST_F(CrashTest, TwoProcessesAddingToOneStoreLoseNothing) {
    constexpr int count = 20;
    QStringList thumbs[2];
    const QString tags[2] = {"a", "b"};
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < count; ++i) {
            const TTestCertPtr cert =
                Pki->User(tags[t] + QString::number(i), tags[t] + QString::number(i) + "@example.org");
            WriteTestFile(Work + '/' + tags[t] + QString::number(i) + ".pem", cert->Pem() + cert->KeyPem());
            thumbs[t] << cert->Thumbprint();
        }
    const pid_t first = StartWriter("book", count, tags[0]);
    const pid_t second = StartWriter("book", count, tags[1]);
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);
    TCapiStore book;
    book.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadOnly);
    QStringList listed;
    for (int i = 1; i <= book.Certificates().Count(); ++i)
        listed << book.Certificates().Item(i)->Thumbprint();
    listed.removeAll((*Bob)->Thumbprint());
    ASSERT_EQ(listed.size(), 2 * count);
    for (const QStringList& own : thumbs) {
        QStringList seen;
        for (const QString& thumb : std::as_const(listed))
            if (own.contains(thumb))
                seen << thumb;
        EXPECT_EQ(seen, own);
    }
}

} // namespace
