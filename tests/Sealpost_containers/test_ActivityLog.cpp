/*
 * Checks the CSV log that AddEmailLog keeps in the cache folder of an address. The tests call
 * AddEmailLog, some after planting an older log, and read the file back either as raw bytes, for
 * the byte order mark and line ends, or as decoded lines, for the text. They cover a new log, logs
 * in other encodings, two processes writing at once and the form of the time column.
 */
#include "ContainersFixture.h"

#include <QLocale>
#include <QStringEncoder>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Header = "\"Date\",\"Time\",\"Email\",\"File\",\"Comments\",\"Thumbprint\"";

QString LogOf(const QString& address) {
    return Options()->GetCacheFolder(address) + "logfile.csv";
}

} // namespace

TEST(ActivityLog, FirstEventCreatesFolderHeaderAndRow) {
    AddEmailLog("first@example.org", "/tmp/x/report \"q\".doc.sealpost", "Sent", nullptr);
    const QByteArray bytes = ReadTestFile(LogOf("first@example.org"));
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    const QStringList lines = ReadTextFileLines(LogOf("first@example.org"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], Header);
    const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_TRUE(lines[1].startsWith("\"" + date + "\",\"")) << lines[1].toStdString();
    // The folder part of the path is dropped, a quote inside a field is doubled, and the null last
    // argument leaves the Thumbprint column empty.
    EXPECT_TRUE(lines[1].endsWith(",\"first@example.org\",\"report \"\"q\"\".doc.sealpost\",\"Sent\",\"\""))
        << lines[1].toStdString();
}

TEST(ActivityLog, HeaderKeptInOtherCaseAndInsertedAboveOtherText) {
    WriteTestFile(LogOf("case@example.org"), "\xEF\xBB\xBF" + Header.toUpper().toUtf8() + "\r\n\"old\"\r\n");
    AddEmailLog("case@example.org", "a", "Sent", nullptr);
    QStringList lines = ReadTextFileLines(LogOf("case@example.org"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], Header.toUpper());

    WriteTestFile(LogOf("other@example.org"), "something else\r\n");
    AddEmailLog("other@example.org", "a", "Sent", nullptr);
    lines = ReadTextFileLines(LogOf("other@example.org"));
    // The inserted header, the old text and the new row: what was in the file is kept.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], Header);
    EXPECT_EQ(lines[1], "something else");
}

TEST(ActivityLog, ReadsUtf16AndEightBitLogsAndRewritesThemAsUtf8) {
    const QString old = "\"Jürgen\",\"Überweisung\"";
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // The encoder writes no byte order mark unless told to, so FF FE is put in front by hand.
    WriteTestFile(LogOf("u16@example.org"), "\xFF\xFE" + QByteArray(utf16(Header + "\r\n" + old + "\r\n")));
    // No mark here: a lone Latin-1 "ü" is the byte FC, which is not valid UTF-8, so the text has
    // to be taken as eight-bit.
    WriteTestFile(LogOf("ansi@example.org"), Header.toLatin1() + "\r\n" + old.toLatin1() + "\r\n");
    for (const QString address : {"u16@example.org", "ansi@example.org"}) {
        AddEmailLog(address, "b", "Sent", nullptr);
        const QStringList lines = ReadTextFileLines(LogOf(address));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[1], old);
        EXPECT_TRUE(ReadTestFile(LogOf(address)).startsWith("\xEF\xBB\xBF"));
    }
}

TEST(ActivityLog, TwoInstancesAppendingLoseNoRows) {
    const QString address = "busy@example.org";
    // Called before the fork with its result dropped, so that whatever it sets up is set up once
    // and not by two children at the same time.
    Options()->GetCacheFolder(address);
    constexpr int rows = 40;
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            int code = 0;
            try {
                for (int i = 0; i < rows; ++i)
                    AddEmailLog(address, QString("f%1").arg(i), "Sent", nullptr);
            } catch (...) {
                code = 1;
            }
            // Leaves the child at once. Returning or throwing would carry it back into its copy of
            // the test runner, which would then run the remaining tests a second time.
            _exit(code);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One header and 2 * 40 rows make 81 lines; a lost row or a second header would change the
    // count.
    EXPECT_EQ(ReadTextFileLines(LogOf(address)).size(), 1 + 2 * rows);
}

// The "Time" column: the user's long time format, without the name of the time zone.
TEST(ActivityLog, TimeLeavesOutTheTimeZone) {
    struct Case {
        const char* Locale;
        QString Format;   // the locale's long time format, as Qt gives it
        QString Expected; // without the zone
    };
    for (const Case& c : {Case{"en_US", "h:mm:ss AP t", "h:mm:ss AP"},
                          Case{"de_DE", "HH:mm:ss t", "HH:mm:ss"}, Case{"C", "HH:mm:ss t", "HH:mm:ss"}}) {
        const QLocale locale(QString::fromLatin1(c.Locale));
        if (locale.timeFormat(QLocale::LongFormat) != c.Format)
            continue; // another Qt's locale data: the cases below still hold
        EXPECT_EQ(LongTimeFormatWithoutZone(locale), c.Expected) << c.Locale;
    }
    const QLocale system = QLocale::system();
    EXPECT_FALSE(LongTimeFormatWithoutZone(system).contains(u't'));

    AddEmailLog("time@example.org", "a.sealpost", "Sent", nullptr);
    const QString row = ReadTextFileLines(LogOf("time@example.org")).value(1);
    const QString time = row.section(u',', 1, 1).mid(1).chopped(1);
    EXPECT_TRUE(QTime::fromString(time, LongTimeFormatWithoutZone(system)).isValid()) << row.toStdString();
    const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
    // Every string contains the empty string, so an empty zone name must not reach contains().
    EXPECT_FALSE(!zone.isEmpty() && time.contains(zone)) << row.toStdString();
    EXPECT_EQ(time, time.trimmed());
}
