#include "ZelExceptions.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelVersionInfo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {
ZEL_RESOURCESTRING(STestGreeting, "Hello %s, you have %d files");
}

TEST(ProgramResources, ReadThroughTheDataOnlyReader) {
    auto module = TZelResModule::LoadDataFile(TZelResModule::ProgramFileName());
    const QString guid = module->RcText("ZEL_TRX_GUID");
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(guid)
                    .hasMatch())
        << guid.toStdString();
    EXPECT_NE(guid, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");

    // The map leads from the source file's base name, an underscore and the constant's name to the
    // numeric string id. The ASSERTs come first because looking up an absent name in a const QHash
    // gives 0, and the checks below would then read some other string.
    const QHash<QString, int> ids = ParseResourceStringMap(module->RcText("ZEL.DRC"));
    ASSERT_TRUE(ids.contains("test_resources_STestGreeting"));
    ASSERT_TRUE(ids.contains("ZelExceptions_SOSError"));
    EXPECT_EQ(module->LoadString(ids["test_resources_STestGreeting"]), "Hello %s, you have %d files");
    EXPECT_EQ(module->StringTables().value(ids["ZelExceptions_SOSError"]), "System Error.  Code: %d.\r\n%s");
    EXPECT_EQ(QString(module->Find(quint16(RT_RCDATA), QString("ZEL_TRX_FLAG"))->Data),
              "This application is enabled to version check its resource module.");
    EXPECT_EQ(VerQueryString(module->VersionBlock(), "FileVersion"), SEALPOST_VERSION);
}

// The build identifier follows the strings: the same strings give the same identifier and leave
// the generated files untouched, so no program relinks; another text gives another identifier.
TEST(ProgramResources, BuildIdentifierComesFromTheStrings) {
    const QString dir = MakeTestDir("zelres");
    // Rewrites a.cpp with one declaration. The two-argument arg() fills both places in a single
    // pass, so a percent sign within the text is not taken for a place marker.
    const auto declare = [&](const QString& text) {
        // Spelled in two parts, so that the build does not take it for a string of the tests.
        WriteTestFile(dir + "/src/a.cpp",
                      QStringLiteral("ZEL_%1(SGreeting, \"%2\");\n").arg("RESOURCESTRING", text).toUtf8());
    };
    // Runs the generator over the test tree and returns the identifier read back from the file it
    // left, so each call also checks that the loader accepts the generator's output.
    const auto generate = [&](const QString& version) {
        const TProcessResult result = RunProcess(
            "python3", {SEALPOST_SOURCE_DIR "/cmake/zelres.py", "--src", dir + "/src", "--version", version,
                        "--product", "Test", "--res", dir + "/out.res", "--asm", dir + "/out.S"});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.constData();
        return TZelResModule::LoadDataFile(dir + "/out.res")->RcText("ZEL_TRX_GUID");
    };
    // Dates both outputs one day back, so that a later write shows up in their modification time.
    // ASSERT macros return from the enclosing function without a value, which is why this lambda
    // must return void.
    const auto age = [&] {
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const QString name : {"/out.res", "/out.S"}) {
            QFile file(dir + name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
    };
    // True while neither output was written since age(). The limit of one hour lies far from both
    // the day-old date and the present, so a slow run or coarse file times cannot blur the result.
    const auto aged = [&] {
        const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-3600);
        return QFileInfo(dir + "/out.res").lastModified() < limit &&
               QFileInfo(dir + "/out.S").lastModified() < limit;
    };

    declare("Hello");
    WriteTestFile(dir + "/src/b.cpp", "int b;\n");
    const QString first = generate("1.0.0.0");
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();

    age();
    WriteTestFile(dir + "/src/b.cpp", "int b = 2;\n"); // no resource string changes
    EXPECT_EQ(generate("1.0.0.0"), first);
    EXPECT_TRUE(aged()) << "unchanged resources were written again";

    // The files still carry the old date here, because the run before left them alone; that is
    // what lets the aged() check below prove a rewrite.
    declare("Hello!");
    const QString changed = generate("1.0.0.0");
    EXPECT_NE(changed, first);
    EXPECT_FALSE(aged());
    // The version counts as well: the strings are the same as in the run before, only the version
    // differs.
    EXPECT_NE(generate("1.0.0.1"), changed);
    // Returning to the first text must return the first identifier, so it cannot depend on the
    // time, a counter or the previous output.
    declare("Hello");
    EXPECT_EQ(generate("1.0.0.0"), first);
}

TEST(ProgramResources, StringsFollowTheInstalledModule) {
    EXPECT_EQ(Format(STestGreeting, {"Ann", 3}), "Hello Ann, you have 3 files");
    auto program = ProgramResModule();
    const int id = ParseResourceStringMap(program->RcText("ZEL.DRC"))["test_resources_STestGreeting"];

    // A translation module: the program's resources with that one string translated.
    TZelResModule translated = *program;
    // String resources are stored in blocks of 16, named from 1. An id of 65, for example, is in
    // block 65 / 16 + 1 = 5 at slot 65 % 16 = 1. The type is tested with holds_alternative first
    // because std::get throws when the variant holds the other kind.
    for (TZelResEntry& entry : translated.Entries())
        if (std::holds_alternative<quint16>(entry.Type) && std::get<quint16>(entry.Type) == RT_STRING &&
            std::get<quint16>(entry.Name) == id / 16 + 1) {
            QList<QString> strings(16);
            // The block is replaced as a whole, so its other strings are copied over; ids without
            // a string become empty slots, which keeps every string at its own position.
            for (int i = 0; i < 16; ++i)
                strings[i] = program->LoadString((id / 16) * 16 + i).value_or(QString());
            strings[id % 16] = "Hallo %s, Sie haben %d Dateien";
            entry.Data = MakeStringBlock(strings);
        }
    const QString file = MakeTestDir("res") + "/sealpost.DEU";
    translated.SaveToFile(file);
    SetResourceModule(TZelResModule::LoadDataFile(file));
    EXPECT_EQ(Format(STestGreeting, {"Ann", 3}), "Hallo Ann, Sie haben 3 Dateien");
    EXPECT_EQ(GetResourceModule()->FileName(), file);
    // Puts the program's own strings back for the tests that run later in this process.
    InstallProgramResources();
    EXPECT_EQ(STestGreeting.Text(), "Hello %s, you have %d files");
}

TEST(ResourceModules, DamagedFilesAreRefused) {
    const QString dir = MakeTestDir("bad");
    WriteTestFile(dir + "/text.res", "not a resource file at all, not even close");
    EXPECT_THROW(TZelResModule::LoadDataFile(dir + "/text.res"), EOSError);
    QByteArray truncated = ProgramResModule()->ToResImage();
    // The image starts out valid and only loses its last 10 bytes, so the loader has to notice the
    // missing end and not just a wrong beginning.
    truncated.chop(10);
    WriteTestFile(dir + "/cut.res", truncated);
    EXPECT_THROW(TZelResModule::LoadDataFile(dir + "/cut.res"), EOSError);
    EXPECT_THROW(TZelResModule::LoadDataFile(dir + "/missing.res"), EOSError);
}

TEST(Format, Specifiers) {
    struct Case {
        QString Format;
        QVariantList Args;
        QString Expected;
    };
    // Some rows depend on how arguments are counted. With "%*d" the width is an argument too, so 4
    // is the width and 5 the value. An index moves the position for what follows: after "%0:s" the
    // plain "%s" takes argument 1, giving "b a b".
    const Case cases[] = {
        {"%s-%d", {"a", 42}, "a-42"},
        {"%5d|%-5d|%.3d", {7, 7, 7}, "    7|7    |007"},
        {"%x %.8x", {255, 255}, "FF 000000FF"},
        {"OLE Exception Code: 0x%0:.8x (%0:d)",
         {qint32(0x80090005)},
         "OLE Exception Code: 0x80090005 (-2146893819)"},
        {"%p", {quintptr(0x1234)}, "00001234"},
        {"%.2f|%n", {3.14159, 1234567.891}, "3.14|1,234,567.89"},
        {"100%% %s", {"done"}, "100% done"},
        {"%*d", {4, 5}, "   5"},
        {"%.3s", {"abcdef"}, "abc"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%u", {-1}, "4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.Format, c.Args), c.Expected) << c.Format.toStdString();
    // Three ways to fail: an argument that is no number, a specifier without an argument, and a
    // percent sign without a type letter.
    EXPECT_THROW(Format("%d", {"text"}), EConvertError);
    EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
    EXPECT_THROW(Format("%", {}), EConvertError);
}

// A translated text may carry any width: it pads to at most 1024 characters.
TEST(Format, HugeWidthsAndPrecisionsAreCapped) {
    const struct {
        QString Format;
        QVariantList Args;
        qsizetype Size;
    } cases[] = {
        {"%99999999999999999999s", {"x"}, 1024},  {"%-4294967296s", {"x"}, 1024},
        {"%*s", {qlonglong(1) << 40, "x"}, 1024}, {"%.99999999999d", {7}, 1024},
        {"%.99999999999f", {1.5}, 1026}, // "1." and 1024 decimals
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.Format, c.Args).size(), c.Size) << c.Format.toStdString();
}

namespace {
// Kept out of line so that the function has a stack frame of its own for the test below to find by
// name.
[[gnu::noinline]] void RaiseFromHere() {
    throw EZelGeneralError("boom");
}
} // namespace

TEST(Exceptions, StackIsTakenAtTheRaisePoint) {
    try {
        RaiseFromHere();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EZelGeneralError");
        EXPECT_STREQ(e.what(), "boom");
        const QList<TZelStackFrame> frames = e.StackTrace().Frames();
        ASSERT_FALSE(frames.isEmpty());
        bool found = false;
        // The frame is searched for by name, since its depth in the list is not part of what is
        // tested.
        for (const TZelStackFrame& f : frames)
            if (f.Procedure.contains("RaiseFromHere")) {
                found = true;
                EXPECT_TRUE(f.SourceFile.endsWith("test_resources.cpp")) << f.SourceFile.toStdString();
                EXPECT_GT(f.Line, 0);
            }
        EXPECT_TRUE(found) << "the raising function is on the stack";
        EXPECT_TRUE(e.StackTrace().TakenAt().isValid());
    }
}

TEST(Exceptions, SystemAndAssertionTexts) {
    const EOSError error(2);
    EXPECT_EQ(error.Message(), "System Error.  Code: 2.\r\nNo such file or directory");
    EXPECT_EQ(error.ErrorCode(), 2);
    try {
        ZelAssert(1 + 1 == 3, "Sums are off");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Module(), "test_resources");
        EXPECT_EQ(e.AssertMessage(), "Sums are off");
        // Only the beginning is compared, because the line number moves with each edit above the
        // assertion.
        EXPECT_TRUE(e.Message().startsWith("Sums are off (test_resources, line "));
    }
    const EOleSysError ole("Bad Data.", qint32(0x80090005));
    EXPECT_EQ(ole.ErrorCode(), qint32(0x80090005));
    EXPECT_THROW(Abort(), EAbort);
}
