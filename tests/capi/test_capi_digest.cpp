// SHA-256 in pieces: the standard's test vectors, however the data is cut.
#include "ZelCapiDigest.h"

#include <gtest/gtest.h>

// The pieces of 1, 7 and 4096 bytes do not always end where SHA-256's 64-byte blocks do: the tenth
// piece of 7 covers bytes 63 to 69 and so spans two of them.
TEST(CapiSha256Test, GivesTheStandardDigestsWhereverTheDataIsCut) {
    const QByteArray million(1'000'000, 'a');
    const struct {
        QByteArray Data;
        const char* Hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), c.Data.size() + 1}) {
            TCapiSha256 digest;
            // For empty data the loop never runs, so Result is asked without any Add. A step of
            // size + 1 passes everything in one call.
            for (qsizetype at = 0; at < c.Data.size(); at += piece)
                digest.Add(c.Data.mid(at, piece));
            EXPECT_EQ(digest.Result().toHex(), QByteArray(c.Hex))
                << c.Data.left(20).constData() << " in " << piece;
        }
}
