#include "DeliveryFixture.h"
#include "SealpostCache.h"
#include "ZelExceptions.h"

#include <QDir>
#include <QFileInfo>

namespace {

using CacheTest = DeliveryTest;

const QString Bob = "bob@example.org";
const QString Carol = "carol@example.org";

QStringList Names(const QStringList& files) {
    QStringList names;
    for (const QString& f : files)
        names << QFileInfo(f).fileName();
    names.sort();
    return names;
}

QStringList FolderEntries(const QString& emailAddress) {
    QStringList entries = QDir(Options()->GetCacheFolder(emailAddress)).entryList(QDir::Files);
    entries.sort();
    return entries;
}

TEST_F(CacheTest, CachedFilesAreTheSealpostFilesDirectlyInTheFolder) {
    EXPECT_EQ(NumberOfCachedFiles(Bob), 0);
    AddCached(Bob, "report.doc.sealpost", "report.doc", "r");
    AddCached(Bob, "OLD.SEALPOST", "OLD", "o");
    WriteTestFile(Options()->GetCacheFolder(Bob) + "logfile.csv", "log");
    WriteTestFile(Options()->GetCacheFolder(Bob) + "notes.txt", "n");
    WriteTestFile(Options()->GetCacheFolder(Bob) + "sub/deep.sealpost", "d");
    const QStringList files = GetCachedFileList(Bob);
    EXPECT_EQ(Names(files), QStringList({"OLD.SEALPOST", "report.doc.sealpost"}));
    EXPECT_TRUE(files[0].startsWith(Options()->GetCacheFolder(Bob)));
    EXPECT_EQ(NumberOfCachedFiles(Bob), 2);
    EXPECT_EQ(NumberOfCachedFiles(Carol), 0);
}

TEST_F(CacheTest, CachedFileNamesAreChecked) {
    const QString cached = AddCached(Bob, "report.doc.sealpost", "report.doc", "r");
    AddCached(Carol, "report.doc.sealpost", "report.doc", "r");
    EXPECT_EQ(CheckCachedFileName(Bob, "report.doc.sealpost"), cached);
    EXPECT_EQ(CheckCachedFileName(Bob, cached), cached);
    EXPECT_EQ(CheckCachedFileName(Bob.toUpper(), cached), cached);

    const QString carolsFile = Options()->GetCacheFolder(Carol) + "report.doc.sealpost";
    const QString escaping = Options()->GetCacheFolder(Bob) + "../" + Carol + "/report.doc.sealpost";
    const struct {
        QString Name;
        QString Error;
    } cases[] = {
        {"report.txt", "Error: File \"report.txt\" doesn't end with \".sealpost\"."},
        {Options()->GetCacheFolder(Bob) + "report.doc",
         "Error: File \"report.doc\" doesn't end with \".sealpost\"."},
        {carolsFile,
         "Error: For email \"" + Bob + "\", the cached file \"" + carolsFile + "\" had an unexpected path."},
        {escaping,
         "Error: For email \"" + Bob + "\", the cached file \"" + escaping + "\" had an unexpected path."},
        {"gone.sealpost",
         "Internal Error: File does not exist: " + Options()->GetCacheFolder(Bob) + "gone.sealpost"},
    };
    for (const auto& c : cases) {
        try {
            CheckCachedFileName(Bob, c.Name);
            ADD_FAILURE() << "accepted " << c.Name.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
        // Neither sending nor deleting touches anything for such a name.
        EXPECT_ANY_THROW(SendCachedFile(Bob, c.Name, false));
        EXPECT_ANY_THROW(DeleteCachedFile(Bob, c.Name));
    }
    EXPECT_TRUE(Extracted.isEmpty());
    EXPECT_TRUE(Logged.empty());
    EXPECT_TRUE(QFileInfo::exists(carolsFile));
}

TEST_F(CacheTest, SendingDecryptsSendsAndOnlyThenDeletes) {
    const QString cached = AddCached(Bob, "report.doc.sealpost", "report.doc", "the report");
    QString extractedFile;
    OnSend = [&](const TSentCall& call) {
        extractedFile = call.FileName;
    };
    SendCachedFile(Bob, "report.doc.sealpost", true);
    EXPECT_EQ(Extracted, QStringList{cached});
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(QFileInfo(Sent[0].FileName).fileName(), "report.doc");
    EXPECT_EQ(Sent[0].FileBytes, "the report");
    EXPECT_EQ(Sent[0].EmailAddress, Bob);
    EXPECT_TRUE(Sent[0].SendImmediately);
    EXPECT_FALSE(Sent[0].ShowUnsentFiles);
    EXPECT_TRUE(Sent[0].InvitedEmail.isEmpty() && Sent[0].Subject.isEmpty() && Sent[0].Body.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_FALSE(QFileInfo::exists(extractedFile));

    // A failed or refused hand-over keeps the cached file and still removes the decrypted copy.
    const QString second = AddCached(Bob, "b.txt.sealpost", "b.txt", "b");
    for (const auto& fail : {std::function<void()>([] { throw EZelGeneralError("mail failed"); }),
                             std::function<void()>([] { Abort(); })}) {
        OnSend = [&](const TSentCall& call) {
            extractedFile = call.FileName;
            fail();
        };
        EXPECT_ANY_THROW(SendCachedFile(Bob, second, false));
        EXPECT_TRUE(QFileInfo::exists(second));
        EXPECT_FALSE(QFileInfo::exists(extractedFile));
    }
    // A refused decryption sends nothing.
    OnExtract = [](const QString&) {
        Abort();
    };
    EXPECT_THROW(SendCachedFile(Bob, second, false), EAbort);
    EXPECT_EQ(Sent.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(CacheTest, AnErrorStopsTheLoopAndKeepsWhatWasDone) {
    const QString a = AddCached(Bob, "a.txt.sealpost", "a.txt", "a");
    const QString b = AddCached(Bob, "b.txt.sealpost", "b.txt", "b");
    const QString c = AddCached(Bob, "c.txt.sealpost", "c.txt", "c");
    OnSend = [](const TSentCall& call) {
        if (call.FileName.endsWith("b.txt"))
            throw EZelGeneralError("mail failed");
    };
    EXPECT_THROW(SendCachedFiles(Bob, {a, b, c}, false), EZelGeneralError);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_EQ(Extracted, QStringList({a, b}));

    EXPECT_ANY_THROW(DeleteCachedFiles(Bob, {b, "missing.sealpost", c}));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(c));
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].EmailAddress, Bob);
    EXPECT_EQ(QFileInfo(Logged[0].FileName).fileName(), "b.txt.sealpost");
    EXPECT_EQ(Logged[0].Comments, "Deleted from cache");
}

TEST_F(CacheTest, TransferKeepsEveryFileAndBothLogs) {
    AddCached(Carol, "report.doc.sealpost", "report.doc", "carol's old");
    WriteTestFile(Options()->GetCacheFolder(Carol) + "logfile.csv", "carol's log");
    AddCached(Bob, "report.doc.sealpost", "report.doc", "for bob");
    AddCached(Bob, "plan.sealpost", "plan", "plan");
    WriteTestFile(Options()->GetCacheFolder(Bob) + "logfile.csv", "bob's log");
    // A log moved in earlier from the same address keeps its name; the new one gets " (2)" before
    // the last "." of the name before the extension, as every unique name of the cache does.
    WriteTestFile(Options()->GetCacheFolder(Carol) + Bob + "_logfile.csv", "earlier");

    TransferCacheFiles(Bob, Carol);

    EXPECT_EQ(FolderEntries(Carol),
              QStringList({"bob@example (2).org_logfile.csv", Bob + "_logfile.csv", "logfile.csv",
                           "plan.sealpost", "report (2).doc.sealpost", "report.doc.sealpost"}));
    const QString carol = Options()->GetCacheFolder(Carol);
    EXPECT_EQ(ReadTestFile(carol + "report (2).doc.sealpost"), "report.doc\nfor bob");
    EXPECT_EQ(ReadTestFile(carol + "report.doc.sealpost"), "report.doc\ncarol's old");
    EXPECT_EQ(ReadTestFile(carol + "bob@example (2).org_logfile.csv"), "bob's log");
    EXPECT_EQ(ReadTestFile(carol + "logfile.csv"), "carol's log");
    EXPECT_TRUE(FolderEntries(Bob).isEmpty());
    EXPECT_TRUE(QFileInfo(Options()->GetCacheFolder(Bob)).isDir());

    ASSERT_EQ(Logged.size(), 3u); // the log first, then each file
    EXPECT_EQ(QFileInfo(Logged[0].FileName).fileName(), "bob@example (2).org_logfile.csv");
    QStringList movedFiles{QFileInfo(Logged[1].FileName).fileName(),
                           QFileInfo(Logged[2].FileName).fileName()};
    movedFiles.sort();
    EXPECT_EQ(movedFiles, QStringList({"plan.sealpost", "report (2).doc.sealpost"}));
    for (const TLogCall& row : Logged) {
        EXPECT_EQ(row.EmailAddress, Carol);
        EXPECT_EQ(row.Comments, "transferred from: " + Bob);
    }
}

TEST_F(CacheTest, TransferWithinOneFolderMovesNothing) {
    AddCached(Bob, "report.doc.sealpost", "report.doc", "r");
    WriteTestFile(Options()->GetCacheFolder(Bob) + "logfile.csv", "log");
    TransferCacheFiles(Bob, Bob.toUpper());
    EXPECT_EQ(FolderEntries(Bob), QStringList({"logfile.csv", "report.doc.sealpost"}));
    EXPECT_TRUE(Logged.empty());
    // Nothing cached, no log: nothing to do either.
    TransferCacheFiles("nobody@example.org", Bob);
    EXPECT_TRUE(Logged.empty());
}

} // namespace
