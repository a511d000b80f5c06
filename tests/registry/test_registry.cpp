#include "ZelExceptions.h"
#include "ZelLXRegistry.h"
#include "ZelLXRegistryForms.h"
#include "ZelRegHive.h"
#include "ZelRegistry.h"
#include "ZelTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns the message of the Exception the call raises, or an empty string when it raises none.
// Exceptions of other types pass through and fail the test.
QString ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

class RegistryTest : public ::testing::Test {
protected:
    // Removes what earlier tests stored and points the machine settings at a test directory. The
    // environment belongs to the whole process, so this also replaces the directory list that
    // MachineHiveIsReadOnly sets.
    void SetUp() override {
        QFile::remove(RegHiveCurrentUserFile());
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(MakeTestDir("machine")));
    }
};

TEST_F(RegistryTest, TypedValuesSurviveInTheHiveFile) {
    TZelRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Halvane\\Test", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Halvane\\Test");
    // Quotes, backslashes, line breaks, a tab and a control character could each break a
    // line-based text file if they were written as they are.
    const QString text = QString::fromUtf8("Z\xC3\xBCrich \"quoted\" \\ back\r\nline\ttab \x01");
    reg.WriteString("Text", text);
    reg.WriteExpandString("Path", "%HOME%\\x");
    reg.WriteInteger("Number", -5);
    // The length is given because the data begins with a zero byte, which would otherwise end it
    // at once.
    const QByteArray blob("\x00\x01\xFF", 3);
    reg.WriteBinaryData("Blob", blob.constData(), int(blob.size()));

    // The first object is still open, so its writes must be visible to others without closing it.
    TZelRegistry other(regAccessRead);
    ASSERT_TRUE(other.OpenKeyReadOnly("\\software\\HALVANE\\test")); // key names ignore letter case
    EXPECT_EQ(other.ReadString("text"), text);
    // Sizes count two bytes per UTF-16 unit: a text of 3 units gives (3 + 1) * 2 = 8.
    EXPECT_EQ(other.GetDataSize("Text"), (text.size() + 1) * 2); // the terminating zero counts
    EXPECT_EQ(other.GetDataType("Text"), quint32(regSz));
    EXPECT_EQ(other.ReadString("Path"), "%HOME%\\x"); // not expanded
    EXPECT_EQ(other.ReadInteger("Number"), -5);
    QByteArray buffer(8, '\0');
    EXPECT_EQ(other.ReadBinaryData("Blob", buffer.data(), int(buffer.size())), 3);
    EXPECT_EQ(buffer.left(3), blob);
    // A missing string reads as empty without an error, so only the size of -1 tells it from a
    // stored empty text. ReadInteger differs and raises an error for a missing value.
    EXPECT_EQ(other.ReadString("Missing"), "");
    EXPECT_EQ(other.GetDataSize("Missing"), -1);
    // Names come back in the order they were written and in the letter case of the writer.
    EXPECT_EQ(other.GetValueNames(), (QStringList{"Text", "Path", "Number", "Blob"}));

    TZelRegistry root;
    root.OpenKey("\\Software", false);
    EXPECT_EQ(root.GetKeyNames(), QStringList{"Halvane"});
    EXPECT_TRUE(root.OpenKey("Halvane", false)); // relative to the current key
    EXPECT_EQ(root.CurrentPath(), "Software\\Halvane");
    EXPECT_FALSE(root.OpenKey("\\Nowhere", false));
}

TEST_F(RegistryTest, ErrorTexts) {
    TZelRegistry reg;
    reg.OpenKey("\\K", true);
    reg.WriteInteger("Int", 1);
    reg.WriteString("Str", "x");
    EXPECT_EQ(ErrorOf([&] { reg.ReadString("Int"); }), "Invalid data type for 'Int'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Str"); }), "Invalid data type for 'Str'");
    EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("None"); }), "Failed to get data for 'None'");
    char small[1];
    // The stored "x" needs (1 + 1) * 2 = 4 bytes, and the buffer offers one.
    EXPECT_EQ(ErrorOf([&] { reg.ReadBinaryData("Str", small, 1); }), "Failed to get data for 'Str'");
    TZelRegistry readOnly(regAccessRead);
    readOnly.OpenKeyReadOnly("\\K");
    EXPECT_EQ(ErrorOf([&] { readOnly.WriteString("Str", "y"); }), "Failed to set data for 'Str'");
}

// A key with many values: each found by name in any letter case, a later line of the same
// name (in another case) replacing the earlier one, a deleted value gone and its neighbours
// still found.
TEST_F(RegistryTest, AKeyWithManyValuesFindsEachByName) {
    QByteArray text = "; Halvane settings hive 1\n\n[Many]\n";
    for (int i = 0; i < 40000; ++i)
        text += "\"Value" + QByteArray::number(i) +
                "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') + "\n";
    text += "\"VALUE7\"=dword:00000063\n";
    WriteTestFile(RegHiveCurrentUserFile(), text);
    TZelRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Many", false));
    EXPECT_EQ(reg.ReadInteger("value0"), 0);
    EXPECT_EQ(reg.ReadInteger("Value7"), 0x63);
    EXPECT_EQ(reg.ReadInteger("VALUE39999"), 39999);
    EXPECT_EQ(reg.GetValueNames().size(), 40000);
    EXPECT_TRUE(reg.DeleteValue("value20000"));
    EXPECT_FALSE(reg.DeleteValue("Value20000"));
    EXPECT_EQ(reg.GetDataSize("Value20000"), -1);
    EXPECT_EQ(reg.ReadInteger("Value20001"), 20001);
    reg.WriteInteger("value20001", 5);
    EXPECT_EQ(reg.ReadInteger("Value20001"), 5);
    EXPECT_EQ(reg.GetValueNames().size(), 39999);
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndKept) {
    const QByteArray damaged = "; Halvane settings hive 1\n[K]\n\"Broken\"=dword:xyz\n";
    WriteTestFile(RegHiveCurrentUserFile(), damaged);
    TZelRegistry reg;
    const QString error = ErrorOf([&] { reg.OpenKey("\\K", true); });
    EXPECT_TRUE(error.contains(RegHiveCurrentUserFile())) << error.toStdString();
    EXPECT_TRUE(error.contains("line 3")) << error.toStdString();
    // One bad line makes the whole file unusable, even for a key it does not mention. Both calls
    // ask to create a key, yet the file must keep its bytes, so that the user's settings can still
    // be repaired by hand.
    EXPECT_EQ(ErrorOf([&] { reg.OpenKey("\\Other", true); }).isEmpty(), false);
    EXPECT_EQ(ReadTestFile(RegHiveCurrentUserFile()), damaged);

    // The same object is used again after its failures and must report the new content, not the
    // earlier error.
    WriteTestFile(RegHiveCurrentUserFile(), "not a hive\n");
    EXPECT_TRUE(ErrorOf([&] { reg.KeyExists("\\K"); }).contains("unknown file format"));
}

// A hive that is a link to a device or a FIFO is refused at once with the usual message: the
// device never ends, the FIFO never answers.
TEST_F(RegistryTest, AHiveThatIsNoPlainFileIsRefused) {
    const QString fifo = MakeTestDir("special") + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& target : {QString("/dev/zero"), fifo}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(RegHiveCurrentUserFile());
        QDir().mkpath(QFileInfo(RegHiveCurrentUserFile()).absolutePath());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(RegHiveCurrentUserFile()).constData()),
                  0);
        TZelRegistry reg;
        const QString error = ErrorOf([&] { reg.KeyExists("\\K"); });
        EXPECT_TRUE(error.contains("cannot be used")) << error.toStdString();
    }
    QFile::remove(RegHiveCurrentUserFile());
}

TEST_F(RegistryTest, MachineHiveIsReadOnly) {
    const QString dir = MakeTestDir("etc");
    // The variable holds a list separated by colons. The first directory does not exist, so the
    // hive has to be found in the second.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName("/nonexistent:" + dir));
    WriteTestFile(dir + "/Halvane/registry/HKEY_LOCAL_MACHINE.reg",
                  "; Halvane settings hive "
                  "1\n[Software\\Halvane\\Mireda]\n\"UninstallLink\"=sz:\"https://example.org/u\"\n");
    QString value;
    RegReadWideString(HKEY_LOCAL_MACHINE, "Software\\Halvane\\Mireda", "UninstallLink", value);
    EXPECT_EQ(value, "https://example.org/u");
    RegReadWideStringDef(HKEY_LOCAL_MACHINE, "Software\\Halvane\\Mireda", "Other", value, "def");
    EXPECT_EQ(value, "def");
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, "Software\\Nothing", "UninstallLink"));
    EXPECT_EQ(ErrorOf([&] { RegReadWideString(HKEY_LOCAL_MACHINE, "Software\\Nothing", "X", value); }),
              "Internal Error: Unable to open key: \\Software\\Nothing");

    TZelRegistryLX reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Asking to create a key fails when it is missing from the machine hive, while the existing
    // key below opens with the same argument and refuses only the write. The message shows the
    // path in its normal form, with a leading backslash and no trailing one.
    EXPECT_EQ(ErrorOf([&] { reg.OpenKeyLX("Software\\New\\", true); }),
              "Internal Error: Unable to open key: \\Software\\New");
    reg.OpenKeyLX("Software\\Halvane\\Mireda", true);
    EXPECT_FALSE(ErrorOf([&] { reg.WriteString("UninstallLink", "x"); }).isEmpty());
}

TEST(RegistryLX, PathsAndSubKeys) {
    const std::pair<QString, QString> cases[] = {{"", "\\"},     {"\\", "\\"},       {"x\\", "\\x"},
                                                 {"\\x", "\\x"}, {"a\\b", "\\a\\b"}, {"\\a\\b\\", "\\a\\b"}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(RegAbsolutePath(path), expected) << path.toStdString();

    TZelRegistryLX reg;
    reg.OpenKeyLX("Software\\Halvane", true);
    EXPECT_EQ(reg.SubKeyPath("MainForm"), "\\Software\\Halvane\\MainForm");
    // A sub key name is a single step, so one with a backslash is refused and not taken as a
    // deeper path.
    EXPECT_EQ(ErrorOf([&] { reg.SubKeyPath("a\\b"); }),
              "Internal Error: Key contains a backslash: a\\b\r\n  Path = \\Software\\Halvane");
    reg.OpenSubKeyLX("MainForm", true);
    EXPECT_EQ(reg.CurrentPath(), "Software\\Halvane\\MainForm");
    EXPECT_EQ(reg.ReadIntegerDef("Top", 7), 7);
    EXPECT_EQ(reg.ReadWideStringDef("Name", "d"), "d");
    reg.WriteInteger("Top", 3);
    reg.WriteWideString("Name", "");
    EXPECT_EQ(reg.ReadIntegerDef("Top", 7), 3);
    EXPECT_EQ(reg.ReadWideStringDef("Name", "d"), ""); // an empty value is a value

    // Both spellings of a variable are replaced, and an unset one stays as written. The double
    // slash in the result is kept: the path is not tidied after the replacement.
    qputenv("ZEL_TEST_VAR", "/opt/zel");
    EXPECT_EQ(GetExpandedPathFromReg("%ZEL_TEST_VAR%/a/${ZEL_TEST_VAR}/%NOT_SET_ZEL%"),
              "/opt/zel/a//opt/zel/%NOT_SET_ZEL%");
}

TEST(RegistryLX, FormPlacement) {
    TZelRegistryLX reg;
    reg.OpenKeyLX("Software\\Halvane\\Placement", true);

    QWidget sizeable;
    sizeable.setGeometry(100, 120, 400, 300);
    sizeable.show();
    sizeable.setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(FormSizeFixed(&sizeable));
    SaveFormPlacement(reg, &sizeable);
    QByteArray bytes(44, '\0');
    ASSERT_EQ(reg.ReadBinaryData("WindowPlacement", bytes.data(), 44), 44);
    const TZelWindowPlacement saved = TZelWindowPlacement::FromBytes(bytes);
    EXPECT_EQ(saved.Length, 44);
    EXPECT_EQ(saved.ShowCmd, SW_SHOWMAXIMIZED);
    EXPECT_EQ(saved.NormalPosition.size(), QSize(400, 300));

    QWidget restored;
    LoadFormPlacement(reg, &restored);
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
    restored.show();
    restored.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(restored.geometry().size(), QSize(400, 300)); // the normal rectangle was kept

    QWidget fixed;
    fixed.setFixedSize(200, 100);
    fixed.move(30, 40);
    EXPECT_TRUE(FormSizeFixed(&fixed));
    reg.OpenKeyLX("Software\\Halvane\\Fixed", true);
    SaveFormPlacement(reg, &fixed);
    EXPECT_EQ(reg.ReadInteger("Top"), 40);
    EXPECT_EQ(reg.ReadInteger("Left"), 30);
    QWidget fixedAgain;
    fixedAgain.setProperty("BorderStyle", int(bsDialog));
    LoadFormPlacement(reg, &fixedAgain);
    EXPECT_EQ(fixedAgain.pos(), QPoint(30, 40));
    EXPECT_THROW(SaveFormPlacement(reg, nullptr), EAssertionFailed);

    // 44-byte round trip of every field.
    TZelWindowPlacement p;
    p.Flags = WPF_RESTORETOMAXIMIZED;
    p.ShowCmd = SW_SHOWMINIMIZED;
    p.MinPosition[0] = -32000;
    p.MaxPosition[1] = 5;
    p.NormalPosition = QRect(-10, 20, 300, 200);
    const QByteArray image = p.ToBytes();
    ASSERT_EQ(image.size(), 44);
    EXPECT_EQ(image.left(4), QByteArray("\x2c\0\0\0", 4));
    const TZelWindowPlacement back = TZelWindowPlacement::FromBytes(image);
    EXPECT_EQ(back.ToBytes(), image);
    EXPECT_EQ(back.NormalPosition, p.NormalPosition);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    QList<QProcess*> children;
    // Starts this test program twice, limited to RegistryChild, where the number in REG_CHILD
    // keeps the value names of the two apart. The configuration directory travels under a second
    // name, and the child copies it back so that both write to this process's hive.
    for (int child = 0; child < 2; ++child) {
        auto* process = new QProcess;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("REG_CHILD", QString::number(child));
        env.insert("REG_CHILD_CONFIG", qEnvironmentVariable("XDG_CONFIG_HOME"));
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RegistryChild.*"});
        children << process;
    }
    for (QProcess* process : children) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardOutput().constData();
        delete process;
    }
    TZelRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Race", false));
    // Each child writes 40 names, c0-0 to c0-39 and c1-0 to c1-39. If one saved an outdated copy
    // over the other's work, fewer than 80 would remain.
    EXPECT_EQ(reg.GetValueNames().size(), 2 * 40);
    for (int child = 0; child < 2; ++child)
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(reg.ReadInteger(QString("c%1-%2").arg(child).arg(i)), i);
}

// A reader that finds no settings file while another process creates it sees no settings or the
// new ones, never an error about a file it could not use.
TEST_F(RegistryTest, ReadingWhileTheFileIsCreatedSeesItOrNothing) {
    const QByteArray hive = QFile::encodeName(RegHiveCurrentUserFile());
    const QByteArray ready = hive + ".ready";
    // Neither opening the file nor renaming it creates the directory.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(RegHiveCurrentUserFile()).path()));
    std::atomic<bool> done{false};
    // The content is completed under another name and then renamed within the same directory,
    // which happens in one step. A reader can therefore meet the whole hive or none, and the
    // unlink opens the gap again for the next round.
    std::thread creator([&] {
        const QByteArray content = "; Halvane settings hive 1\n[Software\\Made]\n";
        while (!done) {
            QFile file(QFile::decodeName(ready));
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
            file.close();
            ::rename(ready.constData(), hive.constData());
            ::unlink(hive.constData());
        }
    });
    QString error;
    for (int i = 0; i < 20000 && error.isEmpty(); ++i) {
        TZelRegistry reg(regAccessRead);
        error = ErrorOf([&] { reg.KeyExists("\\Software\\Made"); });
    }
    // The thread must be stopped and joined before the test returns, since destroying a running
    // std::thread ends the program.
    done = true;
    creator.join();
    EXPECT_EQ(error, QString());
}

// The child's half of TwoProcessesWritingAtOnceLoseNothing; in a normal run REG_CHILD is not set
// and it is skipped. It does not use the RegistryTest fixture, whose SetUp would delete the hive
// the other child is writing.
TEST(RegistryChild, WriteMany) {
    const QString child = qEnvironmentVariable("REG_CHILD");
    if (child.isEmpty())
        GTEST_SKIP();
    qputenv("XDG_CONFIG_HOME", qgetenv("REG_CHILD_CONFIG"));
    // A new object opens the key on each pass, so the two processes compete over opening as well
    // as writing, 40 times each.
    for (int i = 0; i < 40; ++i) {
        TZelRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Race", true));
        reg.WriteInteger(QString("c%1-%2").arg(child).arg(i), i);
    }
}

} // namespace

// Each way a line of the settings file can be wrong is named with its line number; the values
// that are right come back with their types and bytes.
TEST(RegHive, LinesAreReadByTheirTypeAndDamageIsNamed) {
    const QByteArray head = "; Halvane settings hive 1\n[Software\\K]\n";
    const struct {
        QByteArray Line;
        QString Error; // empty: the line is read
    } cases[] = {
        {"\"S\"=sz:\"text\"", ""},
        {"\"E\"=expand:\"%HOME%\"", ""},
        {"\"D\"=dword:0000002a", ""},
        {"\"B\"=hex:01,ff", ""},
        {"\"N\"=hex(7):00,00", ""},
        {"\"Empty\"=hex:", ""},
        {"\"S\"=sz:\"open", "line 3: malformed quoted text"},
        {"\"S\"=sz:\"a\"b", "line 3: malformed quoted text"},
        {"\"D\"=dword:2a", "line 3: malformed value data"},
        {"\"B\"=hex:1,2", "line 3: malformed value data"},
        {"\"N\"=hex(x):00", "line 3: malformed value data"},
        {"\"Q\"=qword:00", "line 3: malformed value data"},
        {"\"S\" sz:\"a\"", "line 3: unexpected text"},
        {"\"S\"=sz", "line 3: unexpected text"},
        {"Unquoted=sz:\"a\"", "line 3: malformed quoted text"},
        {"[Unclosed", "line 3: unexpected text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.toStdString());
        if (c.Error.isEmpty()) {
            EXPECT_NO_THROW(TRegHiveData::Parse(head + c.Line + "\n", "hive"));
            continue;
        }
        try {
            TRegHiveData::Parse(head + c.Line + "\n", "hive");
            ADD_FAILURE() << "read without complaint";
        } catch (const ERegistryException& e) {
            EXPECT_TRUE(e.Message().contains(c.Error)) << e.Message().toStdString();
        }
    }
    const TRegHiveData hive =
        TRegHiveData::Parse(head + "\"D\"=dword:0000002a\n\"N\"=hex(7):61,00\n", "hive");
    const TRegKeyData* key = hive.FindKey("Software\\K");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->Values.size(), 2);
    EXPECT_EQ(key->Values[0].Type, regDword);
    EXPECT_EQ(key->Values[0].Data, QByteArray("\x2a\0\0\0", 4));
    EXPECT_EQ(key->Values[1].Type, 7u);
    EXPECT_EQ(key->Values[1].Data, QByteArray("a\0", 2));
    try {
        TRegHiveData::Parse("\"S\"=sz:\"a\"\n", "hive");
        ADD_FAILURE() << "a file without its first line was read";
    } catch (const ERegistryException& e) {
        EXPECT_TRUE(e.Message().contains("line 1: unknown file format")) << e.Message().toStdString();
    }
    try {
        TRegHiveData::Parse("; Halvane settings hive 1\n\"S\"=sz:\"a\"\n", "hive");
        ADD_FAILURE() << "a value outside a key was read";
    } catch (const ERegistryException& e) {
        EXPECT_TRUE(e.Message().contains("line 2: value outside a key")) << e.Message().toStdString();
    }
}
