// Containers split into numbered parts and joined again: plain bytes stand for the container,
// since the parts never look inside it.

#include "SealpostParts.h"
#include "ZelExceptions.h"
#include "ZelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The bound is on the whole part file, header included, so a part carries fewer than 20000 bytes
// of the container.
constexpr qint64 MaxPart = 20000;

// The same seed gives the same bytes on every run, so a failing case can be repeated; different
// seeds give contents of equal length that differ.
QByteArray RandomBytes(qint64 size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Hidden and system entries count too, so a leftover temporary file shows up. QDir sorts by name,
// which lets callers compare with a fixed list.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The value of a header field of a part file.
QByteArray Field(const QString& part, const QByteArray& key) {
    const QByteArray bytes = ReadTestFile(part);
    // The leading newline and the ": " keep a key from matching inside another, as "Container" in
    // "Container-Size". They are also the 3 added to the key's length: in "\nPart-Size: 812\n"
    // with `at` 0 the value starts at 0 + 9 + 3 = 12, the next newline is at 15, and 15 - 0 - 9 -
    // 3 gives 3 characters.
    const qsizetype at = bytes.indexOf("\n" + key + ": ");
    return bytes.mid(at + key.size() + 3, bytes.indexOf('\n', at + 1) - at - key.size() - 3);
}

void SetField(const QString& part, const QByteArray& key, const QByteArray& value) {
    QByteArray bytes = ReadTestFile(part);
    // Unlike in Field, `at` is the start of the value here, not the newline before the key. The
    // field must be present in the part.
    const qsizetype at = bytes.indexOf("\n" + key + ": ") + key.size() + 3;
    // The new value may be longer or shorter; the bytes after it move but do not change.
    bytes.replace(at, bytes.indexOf('\n', at) - at, value);
    WriteTestFile(part, bytes);
}

// The bytes one part of "data.sealpost" carries when a container of `size` bytes is split.
qint64 BytesPerPart(qint64 size) {
    const QString dir = MakeTestDir("per-part");
    WriteTestFile(dir + "/data.sealpost", QByteArray(size, 'p'));
    // The first part is read because the last one may be shorter. Taking the number from the
    // header spares the tests from knowing how long a header is.
    return Field(SplitContainerIntoParts(dir + "/data.sealpost", dir, MaxPart).constFirst(), "Part-Size")
        .toLongLong();
}

// An empty result means that no user error came, so a check for some text in it fails. Other
// exceptions pass through to the test.
QString UserErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EZelUserError& e) {
        return e.Message();
    }
    return {};
}

} // namespace

TEST(Parts, SplitThenJoinGivesTheSameBytes) {
    const qint64 wholePart = BytesPerPart(2 * MaxPart); // a part filled to the bound
    const qint64 perPart = BytesPerPart(3 * MaxPart);
    // The header takes room from the part, so the bytes per part are measured again at the size
    // used below; if they differed, the counts 3 and 4 would not follow.
    ASSERT_EQ(BytesPerPart(3 * perPart), perPart);
    // Sizes on both sides of each boundary: an empty container still makes one part, and one byte
    // past a full part opens another that carries just that byte.
    const struct {
        qint64 Size;
        int Parts;
    } cases[] = {{0, 1}, {1, 1}, {wholePart, 1}, {wholePart + 1, 2}, {3 * perPart, 3}, {3 * perPart + 1, 4}};
    for (const auto& c : cases) {
        const QString dir = MakeTestDir("round");
        const QByteArray content = RandomBytes(c.Size, quint32(c.Size));
        WriteTestFile(dir + "/data.sealpost", content);
        const QString parts = MakeTestDir("round-parts");
        const QStringList files = SplitContainerIntoParts(dir + "/data.sealpost", parts, MaxPart);
        ASSERT_EQ(files.size(), c.Parts) << c.Size;
        EXPECT_EQ(QFileInfo(files.constFirst()).fileName(), "data.sealpost.001");
        for (const QString& file : files) {
            EXPECT_LE(QFileInfo(file).size(), MaxPart) << file.toStdString();
            EXPECT_TRUE(IsContainerPart(file));
        }
        if (c.Size == wholePart) {
            EXPECT_EQ(QFileInfo(files.constFirst()).size(), MaxPart);
        }
        EXPECT_EQ(Entries(parts).size(), c.Parts); // no temporary files left
        const QString dest = MakeTestDir("round-dest");
        const QString joined = JoinContainerParts(files, dest);
        EXPECT_EQ(joined, dest + "/data.sealpost");
        EXPECT_EQ(ReadTestFile(joined), content) << c.Size;
    }
    // A path that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(IsContainerPart(MakeTestDir("not-a-part") + "/absent"));
}

TEST(Parts, SplittingRefusesWhatCannotBeSplit) {
    const QString dir = MakeTestDir("refuse-split");
    WriteTestFile(dir + "/data.sealpost", QByteArray(1000, 'x'));
    WriteTestFile(dir + "/data.txt", QByteArray(1000, 'x'));
    EXPECT_TRUE(UserErrorOf([&] {
                    // With a bound of 200 the header leaves no room for content.
                    SplitContainerIntoParts(dir + "/data.sealpost", dir, 200);
                }).contains("cannot carry any bytes"));
    EXPECT_TRUE(UserErrorOf([&] {
                    SplitContainerIntoParts(dir + "/data.txt", dir, MaxPart);
                }).contains("does not end in \".sealpost\""));
    // The source folder is also the destination, so this shows that neither refusal left a part
    // there.
    EXPECT_EQ(Entries(dir), QStringList({"data.sealpost", "data.txt"}));
}

class PartsJoin : public ::testing::Test {
protected:
    void SetUp() override {
        const qint64 perPart = BytesPerPart(3 * MaxPart);
        // Three full parts and a fourth with a single byte; the truncation case below relies on
        // that one byte.
        Content = RandomBytes(3 * perPart + 1, 7);
        Source = MakeTestDir("join-source");
        WriteTestFile(Source + "/data.sealpost", Content);
        Parts = SplitContainerIntoParts(Source + "/data.sealpost", Source, MaxPart);
        // The tests index up to Parts[3]; a fatal failure here keeps their bodies from running.
        ASSERT_EQ(Parts.size(), 4);
        // Another container of the same name and size.
        const QString other = MakeTestDir("join-other");
        WriteTestFile(other + "/data.sealpost", RandomBytes(Content.size(), 8));
        OtherParts = SplitContainerIntoParts(other + "/data.sealpost", other, MaxPart);
    }

    // The parts copied into a folder of their own, where a case may change them.
    QStringList CopyOfParts() {
        const QString dir = MakeTestDir("join-case");
        QStringList copies;
        for (const QString& part : std::as_const(Parts)) {
            copies.append(dir + u'/' + QFileInfo(part).fileName());
            // A fatal ASSERT needs a function returning void, so this one is an EXPECT.
            EXPECT_TRUE(QFile::copy(part, copies.constLast()));
        }
        return copies;
    }

    QByteArray Content;
    QString Source;
    QStringList Parts, OtherParts;
};

TEST_F(PartsJoin, PartsInAnyOrderJoinAndAreFoundBesideOne) {
    const QString dest = MakeTestDir("any-order");
    const QStringList reversed{Parts[3], Parts[1], Parts[0], Parts[2]};
    EXPECT_EQ(ReadTestFile(JoinContainerParts(reversed, dest)), Content);

    // Beside them: another container's parts, a copy of one part under another name, a file
    // that is no part.
    const QStringList copies = CopyOfParts();
    const QString folder = QFileInfo(copies[0]).absolutePath();
    QFile::copy(OtherParts[1], folder + "/other.sealpost.002");
    QFile::copy(copies[2], folder + "/data.sealpost (1).003");
    WriteTestFile(folder + "/notes.txt", "SEALPOST");
    // The result is in part order whichever part is asked about, and leaves out the renamed
    // duplicate, which the join would refuse as a part given twice.
    EXPECT_EQ(FindContainerParts(copies[2]), copies);
    EXPECT_EQ(ReadTestFile(JoinContainerParts(FindContainerParts(copies[3]), MakeTestDir("found"))), Content);
}

// Each case changes the parts; the join is refused, names the part at fault (the file or the
// name it should have) and leaves nothing in the destination.
TEST_F(PartsJoin, HostilePartsAreRefusedAndNamed) {
    const struct {
        const char* Case;
        std::function<QString(QStringList&)> Change; // returns the name the message must hold
        const char* Says;
    } cases[] = {
        {"another container's part",
         [this](QStringList& p) {
             // QFile::copy does not overwrite, so the old part has to go first.
             QFile::remove(p[1]);
             QFile::copy(OtherParts[1], p[1]);
             return p[1];
         },
         "does not belong with the other parts"},
        {"a byte flipped in the bytes",
         [](QStringList& p) {
             QByteArray bytes = ReadTestFile(p[2]);
             // Counted from the end, the byte lies in the content and not in the header. The size
             // stays the same, so only the hash can tell.
             bytes[bytes.size() - 100] = char(bytes[bytes.size() - 100] ^ 1);
             WriteTestFile(p[2], bytes);
             return p[2];
         },
         "its bytes do not match its SHA-256"},
        {"the container's SHA-256 changed",
         [](QStringList& p) {
             // The value has the length of a SHA-256 in hex, so it is refused for disagreeing with
             // the other parts, not for its form.
             SetField(p[1], "Container-SHA256", QByteArray(64, 'a'));
             return p[1];
         },
         "does not belong with the other parts"},
        {"a part twice",
         [](QStringList& p) {
             const QString copy = p[1] + ".copy";
             QFile::copy(p[1], copy);
             p.append(copy);
             return copy;
         },
         "Part 2 of data.sealpost is there more than once"},
        {"a part missing",
         [](QStringList& p) {
             // Only the list gets shorter, the file stays in the folder: the join goes by the
             // paths it is given.
             p.removeAt(3);
             return QStringLiteral("data.sealpost.004");
         },
         "Part 4 of data.sealpost is missing"},
        {"a name with a path",
         [](QStringList& p) {
             // The ending is right here, so it is the path that gets the name refused; the next
             // case has no path but a wrong ending.
             SetField(p[0], "Container", "../evil.sealpost");
             return p[0];
         },
         "not a name of a Sealpost file"},
        {"a name of no container",
         [](QStringList& p) {
             SetField(p[0], "Container", "evil.desktop");
             return p[0];
         },
         "not a name of a Sealpost file"},
        {"a huge size",
         [](QStringList& p) {
             // More digits than a 64-bit integer can hold.
             SetField(p[2], "Container-Size", "99999999999999999999999");
             return p[2];
         },
         "its header is not readable"},
        {"a negative size",
         [](QStringList& p) {
             SetField(p[2], "Part-Size", "-5");
             return p[2];
         },
         "its header is not readable"},
        {"a part size beyond the file",
         [](QStringList& p) {
             SetField(p[2], "Part-Size", "999999999");
             return p[2];
         },
         "is damaged"},
        {"a truncated part",
         [](QStringList& p) {
             // The last part carries one byte, so cutting one leaves 0 where the header gives 1.
             QFile::resize(p[3], QFileInfo(p[3]).size() - 1);
             return p[3];
         },
         "it holds 0 bytes where its header gives 1"},
        {"a part cut inside its header",
         [](QStringList& p) {
             QFile::resize(p[1], 40);
             return p[1];
         },
         "its header is not readable"},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, so that no change reaches the next one or the fixture's own
        // parts.
        QStringList parts = CopyOfParts();
        const QString named = c.Change(parts);
        const QString dest = MakeTestDir("hostile-dest");
        const QString message = UserErrorOf([&] { JoinContainerParts(parts, dest); });
        EXPECT_TRUE(message.contains(c.Says)) << c.Case << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(named)) << c.Case << ": " << message.toStdString();
        EXPECT_EQ(Entries(dest), QStringList()) << c.Case;
    }
}

TEST_F(PartsJoin, AnExistingFileOfTheNameIsLeftAlone) {
    const QString dest = MakeTestDir("exists");
    WriteTestFile(dest + "/data.sealpost", "mine");
    EXPECT_TRUE(UserErrorOf([&] { JoinContainerParts(Parts, dest); }).contains("exists already"));
    EXPECT_EQ(ReadTestFile(dest + "/data.sealpost"), "mine");
    // The refused join left no temporary file beside the existing one either.
    EXPECT_EQ(Entries(dest), QStringList{"data.sealpost"});
}
