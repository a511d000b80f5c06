/*
 * Checks how a version of four 16-bit parts is packed into one number, printed, parsed and read
 * back from a file. The first part takes the highest place, so comparing the numbers also orders
 * the versions. One test reads the version block of the running test program itself and therefore
 * needs a build that embeds one.
 */
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(Versions, TextStyles) {
    const TFullVer v = EncodeFullVer(1, 2, 3, 4);
    EXPECT_EQ(FullVerToStr(0, v), "1.2.3.4");
    EXPECT_EQ(FullVerToStr(1, v), "1.2.3");
    EXPECT_EQ(FullVerToStr(2, v), "1.2 r3");
    EXPECT_EQ(FullVerToStr(3, v), "1.2");
    EXPECT_EQ(FullVerToStr(4, v), "");
    EXPECT_EQ(FullVerToStr(1, EncodeFullVer(1, 0, 3, 17)), "1.0.3");
    quint16 a, b, c, d;
    DecodeFullVer(EncodeFullVer(65535, 2, 65534, 4), a, b, c, d);
    EXPECT_EQ(a, 65535);
    EXPECT_EQ(c, 65534);
    // The upper two parts, one in each 16-bit half: 1 << 16 | 2.
    EXPECT_EQ(GetAppVer(v), 0x00010002u);
    EXPECT_EQ(GetMajorVersion(v), 1);
}

TEST(Versions, Parsing) {
    struct Case {
        QString Text;
        TFullVer Expected;
    };
    // Parsing ends at the first part that is no number and leaves the rest zero, so "1.x" equals
    // "1". The "r3" form printed by style 2 is read back as the third part.
    const Case cases[] = {
        {"1.2.3.4", EncodeFullVer(1, 2, 3, 4)}, {"1.2 r3", EncodeFullVer(1, 2, 3, 0)},
        {"2", EncodeFullVer(2, 0, 0, 0)},       {"  1 . 5  ", EncodeFullVer(1, 5, 0, 0)},
        {"1.x", EncodeFullVer(1, 0, 0, 0)},     {"", 0},
        {"1.2.3", EncodeFullVer(1, 2, 3, 0)},   {"65535.0.0.65535", EncodeFullVer(65535, 0, 0, 65535)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToFullVer(c.Text), c.Expected) << c.Text.toStdString();
    EXPECT_LT(StrToFullVer("1.0"), StrToFullVer("1.0.0.1"));
    // 70000 does not fit in 16 bits. A number out of range throws, unlike text that is no number.
    EXPECT_THROW(StrToFullVer("1.70000"), ERangeError);
    EXPECT_THROW(StrToFullVer("1.2.3.-1"), ERangeError);
}

TEST(Versions, ProgramFileCarriesItsVersion) {
    const QString exe = GetExeFileName();
    EXPECT_EQ(FullVerToStr(0, GetFullVer(exe)), SEALPOST_VERSION);
    const quint32 langCodePage = GetFirstVersionLangCodePage(exe);
    EXPECT_EQ(langCodePage & 0xFFFF, 1033u);
    EXPECT_EQ(langCodePage >> 16, 1200u);
    // The neutral id is the low 10 bits of the language: 1033 & 0x3FF = 9.
    EXPECT_EQ(GetVersionLanguageID_Neutral(exe), 9);
    TVSFixedFileInfo info;
    GetVersionFixedFileInfo(exe, info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
}

TEST(Versions, FilesWithoutVersion) {
    const QString dir = MakeTestDir("ver");
    WriteTestFile(dir + "/plain.txt", "no resources here");
    EXPECT_EQ(GetFullVer(dir + "/plain.txt"), 0);
    EXPECT_EQ(GetFirstVersionLangCodePage(dir + "/plain.txt"), 0u);
    // A resource module without a version block.
    TZelResModule module({TZelResEntry{quint16(RT_RCDATA), QString("X"), 0, "abc"}});
    module.SaveToFile(dir + "/noversion.res");
    EXPECT_EQ(GetFullVer(dir + "/noversion.res"), 0);
    // A file without a version counts as 0, so even the smallest real version is newer.
    EXPECT_GT(StrToFullVer("0.0.0.1"), GetFullVer(dir + "/noversion.res"));
    try {
        GetFullVer(dir + "/missing.exe");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Internal Error: File does not exist: " + dir + "/missing.exe");
    }
}
