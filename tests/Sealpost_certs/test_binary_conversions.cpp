/*
 * Checks the conversions that pack bytes into a UTF-16 string and back, then the file,
 * binary-string and Base64 helpers. A packed string starts with its byte count as four characters,
 * lowest 16 bits first; the data follows, two bytes to a character, low byte first. Unpacking
 * trusts that count for where the data ends, so trailing text is ignored and a count that cannot
 * be met is an error.
 */
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Appends one character at a time because the prefixes are full of zeros, at which a plain literal
// would end.
QString Chars(std::initializer_list<char16_t> chars) {
    QString s;
    for (char16_t c : chars)
        s.append(QChar(c));
    return s;
}

TEST(BinaryConversions, LengthPrefixedLayout) {
    // Bytes 01 02 03 give the prefix 3, 0, 0, 0, then 0x0201 for the first two and 0x0003 for the
    // odd last one. Only the count tells that its zero high half is no data.
    const struct {
        QByteArray Bytes;
        QString Expected;
    } cases[] = {
        {QByteArray(), Chars({0, 0, 0, 0})},
        {QByteArray("\x41", 1), Chars({1, 0, 0, 0, 0x0041})},
        {QByteArray("\x01\x02\x03", 3), Chars({3, 0, 0, 0, 0x0201, 0x0003})},
        {QByteArray("\xFF\xFE", 2), Chars({2, 0, 0, 0, 0xFEFF})},
    };
    for (const auto& c : cases) {
        QString s;
        ByteArrayTo_Zel_BinaryString(c.Bytes, s);
        EXPECT_EQ(s, c.Expected);
        // Starts out filled to show that the result replaces old content.
        QByteArray back("junk");
        Zel_BinaryString_ToByteArray(s, back);
        EXPECT_EQ(back, c.Bytes);
    }
    EXPECT_EQ(LengthTo_Zel_BinaryString(0x0004000300020001LL), Chars({1, 2, 3, 4}));
    EXPECT_EQ(Zel_BinaryString_Length(Chars({1, 2, 3, 4})), 0x0004000300020001LL);
}

TEST(BinaryConversions, ConcatenatedStringsReadOnlyTheirOwnBytes) {
    QString first, second;
    ByteArrayTo_Zel_BinaryString(QByteArray("abc"), first);
    ByteArrayTo_Zel_BinaryString(QByteArray("defgh"), second);
    QByteArray bytes;
    Zel_BinaryString_ToByteArray(first + second, bytes);
    EXPECT_EQ(bytes, "abc");
    // The first string takes 4 + 2 = 6 characters, so this starts at the second prefix.
    Zel_BinaryString_ToByteArray((first + second).mid(first.size()), bytes);
    EXPECT_EQ(bytes, "defgh");
}

TEST(BinaryConversions, BrokenPrefixes) {
    QByteArray bytes;
    // Five bytes declared, four present.
    EXPECT_THROW(Zel_BinaryString_ToByteArray(Chars({5, 0, 0, 0, 0x4241, 0x4443}), bytes), EAssertionFailed);
    try {
        // Three characters cannot hold the four of a prefix.
        Zel_BinaryString_ToByteArray(Chars({1, 0, 0}), bytes);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Module(), "ZelCapiComUtils");
    }
    EXPECT_THROW(Zel_BinaryString_ToByteArray(Chars({0, 0x8000, 0, 0}), bytes), ERangeError); // 2^31
    EXPECT_THROW(Zel_BinaryString_ToByteArray(Chars({0, 0, 0, 0x8000}), bytes), ERangeError); // negative
}

TEST(BinaryConversions, FilesAndByteArrays) {
    const QString dir = MakeTestDir("bin");
    QByteArray data;
    for (int i = 0; i < 70000; ++i)
        data.append(char(i % 251));
    ByteArrayToFile(data, dir + "/a.bin");
    ByteArrayToFile(QByteArray("x"), dir + "/b.bin");
    ByteArrayToFile(QByteArray(), dir + "/b.bin"); // truncates
    QByteArray read;
    FileToByteArray(dir + "/a.bin", read);
    EXPECT_EQ(read, data);
    EXPECT_EQ(LengthOfVarByteArray(read), 70000);
    // The buffer still holds 70000 bytes here, so reading an empty file has to clear it.
    FileToByteArray(dir + "/b.bin", read);
    EXPECT_TRUE(read.isEmpty());
    try {
        FileToByteArray(dir + "/missing.bin", read);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_TRUE(e.Message().contains("missing.bin"));
    }
    EXPECT_THROW(ByteArrayToFile(data, dir + "/no/such/folder/c.bin"), EOSError);
}

TEST(BinaryConversions, Base64AndBinaryStrings) {
    // The length is explicit because the data begins with a zero byte; the 13 include the
    // literal's closing zero.
    const QByteArray data("\x00\x01\x02 binary \xFF", 13);
    QByteArray bytes, back;
    BinaryStringToByteArray(data, bytes);
    ByteArrayToBinaryString(bytes, back);
    EXPECT_EQ(back, data);
    const QString text = Base64Encode(data);
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(Base64Decode(text), data);
    EXPECT_THROW(Base64Decode("not base64!"), EOleSysError);
}

} // namespace
