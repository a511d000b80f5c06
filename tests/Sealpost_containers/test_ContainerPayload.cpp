/*
 * Checks the byte layout inside a container and the naming of container files, without any signing
 * or encryption. A payload is a manifest, stored as a byte count and UTF-16 text, followed for
 * files by a second byte count, the content and a zero byte if the length is odd. The tests build
 * the expected bytes with Le64 and Utf16, compare them with what the builders return, and then
 * feed good and bad payloads to the readers.
 */
#include "SealpostUtils.h"
#include "ZelExceptions.h"
#include "ZelTestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray Le64(quint64 v) {
    const quint64 le = qToLittleEndian(v);
    return QByteArray(reinterpret_cast<const char*>(&le), 8);
}

// Copies the code units without the closing zero. size() counts units of two bytes, hence the
// doubling.
QByteArray Utf16(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

} // namespace

TEST(ContainerPayload, ManifestLinesForEachKind) {
    struct Case {
        QString Action, FileName, Invited, Text;
    };
    const Case cases[] = {
        {"File", "/home/a/report.doc", "", "MinVersion=1.0.0\r\nAction=File\r\nFileName=report.doc\r\n"},
        {"File", "C:\\x\\y:report.doc", "", "MinVersion=1.0.0\r\nAction=File\r\nFileName=report.doc\r\n"},
        {"Invite", "", "bob@x.org", "MinVersion=1.0.0\r\nAction=Invite\r\nInvitedEmail=bob@x.org\r\n"},
        {"UpdateCert", "", "", "MinVersion=1.0.0\r\nAction=UpdateCert\r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray manifest = BuildManifestBinaryString(c.Action, c.FileName, c.Invited);
        // The prefix counts bytes, not characters: the UpdateCert text has 37 characters, so its
        // prefix is 74.
        EXPECT_EQ(manifest, Le64(quint64(c.Text.size()) * 2) + Utf16(c.Text)) << c.Text.toStdString();
        EXPECT_EQ(ReadManifestText(manifest), c.Text);
    }
}

TEST(ContainerPayload, FilesOfEmptyOddAndEvenLength) {
    const QString dir = MakeTestDir("payload");
    for (const QByteArray& content : {QByteArray(), QByteArray("abc"), QByteArray("abcd")}) {
        WriteTestFile(dir + "/f.bin", content);
        const QByteArray payload = BuildContainerPayload("File", dir + "/f.bin", "");
        EXPECT_EQ(payload.size() % 2, 0);
        const QByteArray manifest = BuildManifestBinaryString("File", "f.bin", "");
        // For "abc" the count stays 3 while four bytes follow, so the reader can leave the padding
        // byte out.
        EXPECT_EQ(payload, manifest + Le64(quint64(content.size())) + content +
                               (content.size() % 2 ? QByteArray(1, '\0') : QByteArray()));
        EXPECT_EQ(ReadPayloadFile(payload), content);
        EXPECT_EQ(ReadManifest(payload).FileName, "f.bin");
    }
}

TEST(ContainerPayload, ManifestReadingIgnoresOrderCaseAndExtraKeys) {
    // Lines may end in CR, LF or both, a line is split at its first "=", and the first Action wins
    // over the later one.
    const QString text = "action=File\rEXTRA=1\nfilename=a=b.txt\r\nMINVERSION=2.0\r\nAction=Invite\r\n";
    const QByteArray payload = Le64(quint64(text.size()) * 2) + Utf16(text);
    const TSealpostManifest m = ReadManifest(payload);
    EXPECT_EQ(m.Action, "File");
    EXPECT_EQ(m.FileName, "a=b.txt");
    EXPECT_EQ(m.MinVersion, "2.0");
    EXPECT_EQ(m.InvitedEmail, "");
}

TEST(ContainerPayload, LengthsThatDoNotFitAreRefused) {
    EXPECT_THROW(ReadManifest("short"), EAssertionFailed);
    // Claims 100 bytes where two follow.
    EXPECT_THROW(ReadManifest(Le64(100) + "xx"), EAssertionFailed);
    const QByteArray manifest = BuildManifestBinaryString("File", "x", "");
    EXPECT_THROW(ReadPayloadFile(manifest), EAssertionFailed);
    EXPECT_THROW(ReadPayloadFile(manifest + Le64(5) + "abcd"), EAssertionFailed);
    // With the largest count, adding it to an offset would wrap around, so a careless range check
    // would let it pass.
    EXPECT_THROW(ReadPayloadFile(manifest + Le64(~quint64(0)) + "abcd"), EAssertionFailed);
}

TEST(ContainerNames, UniqueNames) {
    const QString dir = MakeTestDir("names");
    QString name = dir + "/report.doc";
    MakeUniqueFileName(name, ".sealpost");
    EXPECT_EQ(name, dir + "/report.doc.sealpost");
    WriteTestFile(dir + "/report.doc.sealpost", "");
    WriteTestFile(dir + "/report (2).doc.sealpost", "");
    name = dir + "/report.doc";
    MakeUniqueFileName(name, ".sealpost");
    // The number goes before the inner extension, and (2) is already taken.
    EXPECT_EQ(name, dir + "/report (3).doc.sealpost");
    name = dir + "/noext";
    MakeUniqueFileName(name, "");
    EXPECT_EQ(name, dir + "/noext");

    WriteTestFile(dir + "/incoming", "new");
    QString dest = dir + "/report.doc.sealpost";
    RenameFileMakeUnique(dir + "/incoming", dest);
    // Again (3): the call above only worked out that name and created no file.
    EXPECT_EQ(dest, dir + "/report (3).doc.sealpost");
    EXPECT_EQ(ReadTestFile(dest), "new");
    EXPECT_EQ(ContainerNamePart("a\\b:c/d.txt"), "d.txt");
}
