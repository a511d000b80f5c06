/*
 * Takes containers through creation, opening, extraction and signature testing, and checks the
 * bytes that come back, the error text, the dialogs shown and what is left on disk. Ordinary
 * containers come from the program's own creating functions, while WriteRaw signs a payload given
 * as bytes, so that a test can put a manifest or length in it that is odd or wrong. The tests
 * share the fixture's folder, people and certificate stores, and BecomeUser changes who is
 * reading. A modal script has to exist before the call that shows its dialogs, and it answers them
 * in the order they were added.
 */
#include "ContainersFixture.h"
#include "SealpostCertWarningFrm.h"
#include "SealpostDelivery.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostTestRequests.h"
#include "SealpostTestSignature.h"
#include "ZelMessageDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <unistd.h>

namespace {} // namespace

// Bob's address is given in capitals, so finding his Digital ID must not depend on case. The
// container is encrypted for the sender as well, which is why Alice can still open what she sent.
TEST_F(ContainersTest, OrdinaryTransferOpensForRecipientAndSenderOnly) {
    const QByteArray content = "quarterly figures\n";
    WriteTestFile(Dir + "/report.doc", content);
    Create_EncryptedFileForRecipient(Dir + "/report.doc", "BOB@example.org");
    const QString container = Dir + "/report.doc.sealpost";
    ASSERT_TRUE(FileExists(container));

    BecomeUser(*Bob);
    const QString bobDest = MakeTestDir("bob");
    EXPECT_EQ(ReadTestFile(ExtractAccepting(container, bobDest)), content);

    BecomeUser(*Alice);
    const QString aliceDest = MakeTestDir("alice");
    EXPECT_EQ(ReadTestFile(ExtractAccepting(container, aliceDest)), content);

    // Carol is neither sender nor recipient, so no key of hers fits. The failure has to come
    // before anything is written, hence the check that her folder stays empty.
    BecomeUser(*Carol);
    const QString carolDest = MakeTestDir("carol");
    QString extracted;
    EXPECT_EQ(ErrorOf([&] { ExtractFileFromSealpostFile(container, "", true, carolDest, extracted); }),
              "EZelUserError: You do not have the appropriate Digital ID to open this file installed on your "
              "computer.");
    EXPECT_TRUE(Entries(carolDest).isEmpty());
}

// The same call asks a different question depending on whether the target exists: to create on the
// first run, to overwrite on the second.
TEST_F(ContainersTest, CreateQuestionAndOverwriteRefused) {
    WriteTestFile(Dir + "/a.txt", "one");
    {
        TZelTestModalScript script;
        script.ExpectMessage("Do you want to create the file:\r\n  " + Dir + "/a.txt.sealpost", mrYes);
        PromptTo_Create_EncryptedFileForRecipient(Dir + "/a.txt", "bob@example.org");
    }
    // Encrypting the same file again would give other bytes, since each CMS message gets a fresh
    // random key. Equal bytes after the No therefore prove that the container was not rewritten.
    const QByteArray first = ReadTestFile(Dir + "/a.txt.sealpost");
    {
        TZelTestModalScript script;
        script.ExpectMessage("Do you want to overwrite the file:", mrNo);
        PromptTo_Create_EncryptedFileForRecipient(Dir + "/a.txt", "bob@example.org");
    }
    EXPECT_EQ(ReadTestFile(Dir + "/a.txt.sealpost"), first);
    EXPECT_EQ(ErrorOf([&] { Create_EncryptedFileForRecipient(Dir + "/a.txt", "nobody@example.org"); }),
              "EZelInternalError: No valid DigitalID for: nobody@example.org");
}

TEST_F(ContainersTest, EmptyAndOddLengthFilesComeBackUnchanged) {
    // With Alice trusted always, no signer question is due, which is why ExtractAccepting gets
    // false as its last argument below.
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    // The sizes are 0, 1, 3 and 4097 bytes. The empty file must come back as an empty file and not
    // as an error, and 4097 ends one byte past a round 4096.
    for (const QByteArray& content :
         {QByteArray(), QByteArray("x"), QByteArray("odd"), QByteArray(4097, 'z')}) {
        WriteTestFile(Dir + "/f.bin", content);
        // Each turn uses the same file name. Removing the old container makes sure that the one
        // opened below was made from this turn's content.
        ForceDeleteFileIfExists(Dir + "/f.bin.sealpost");
        Create_EncryptedFileForRecipient(Dir + "/f.bin", "bob@example.org");
        const QString dest = MakeTestDir("odd");
        EXPECT_EQ(ReadTestFile(ExtractAccepting(Dir + "/f.bin.sealpost", dest, false)), content);
    }
}

TEST_F(ContainersTest, ManifestKeysInAnyOrderAndCase) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    // The four lines end in LF, CRLF, a lone CR and CRLF, and all of them must split. The unknown
    // key X-Extra is passed over, and the version may come last.
    const QString c =
        WriteRaw("n.txt.sealpost",
                 FilePayload("X-Extra=1\nfilename=n.txt\r\nACTION=File\rminversion=1.0.0\r\n", "abc"), *Alice,
                 {*Alice});
    EXPECT_EQ(ReadTestFile(ExtractAccepting(c, MakeTestDir("order"), false)), "abc");
}

TEST_F(ContainersTest, TypeCheckFollowsTheContainersName) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    const QByteArray payload = FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=report.doc\r\n", "r");
    // Passes says whether the container's name still shows the type of the enclosed report.doc.
    struct Case {
        QString Name;
        bool Passes;
    };
    // What stands before .sealpost must show the type .doc. A blank in place of the dot, a copy
    // number such as (2) and capitals are let through. "report.sealpost" shows no type and
    // "report.exe.sealpost" shows another one, so both are refused.
    for (const Case& c : {Case{"report.doc.sealpost", true}, Case{"report doc.sealpost", true},
                          Case{"report (2).doc.sealpost", true}, Case{"report.DOC.SEALPOST", true},
                          Case{"report.sealpost", false}, Case{"report.exe.sealpost", false}}) {
        // Alice is signer and recipient, so the current user can open the container without a
        // switch.
        const QString container = WriteRaw(c.Name, payload, *Alice, {*Alice});
        const QString dest = MakeTestDir("type");
        if (c.Passes) {
            EXPECT_EQ(ReadTestFile(ExtractAccepting(container, dest, false)), "r") << c.Name.toStdString();
        } else {
            QString extracted;
            // The message quotes the enclosed type and the container's name as it is on disk, so
            // the reader can compare the two.
            EXPECT_EQ(
                ErrorOf([&] { ExtractFileFromSealpostFile(container, "", true, dest, extracted); }),
                "EZelGeneralError: The type of the file that was encrypted (.doc) is different than what "
                "appears (" +
                    c.Name + ").\r\n\r\nThis is a security concern.");
            EXPECT_TRUE(Entries(dest).isEmpty());
        }
    }
}

// A file whose own name has a blank in its last part and no extension of its own opens from
// the container named after it; a renamed container is still caught.
TEST_F(ContainersTest, TypeCheckLetsNamesWithBlanksAndNoExtensionThrough) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    struct Case {
        QString Enclosed;
        QString Container;
        bool Passes;
    };
    // "Read me (2).sealpost" passes because the copy number is not taken for part of the enclosed
    // name. "my notes.exe.sealpost" shows a type that the enclosed file does not have, and "Read
    // me.sealpost" hides the .exe of the file inside, so these two fail.
    for (const Case& c :
         {Case{"my notes", "my notes.sealpost", true}, Case{"Read me", "Read me.sealpost", true},
          Case{"Read me", "Read me (2).sealpost", true}, Case{"report.doc", "report doc.sealpost", true},
          Case{"my notes", "my notes.exe.sealpost", false}, Case{"Read me.exe", "Read me.sealpost", false}}) {
        const QString container =
            WriteRaw(c.Container,
                     FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=" + c.Enclosed + "\r\n", "n"),
                     *Alice, {*Alice});
        const QString dest = MakeTestDir("blank");
        if (c.Passes) {
            EXPECT_EQ(ReadTestFile(ExtractAccepting(container, dest, false)), "n")
                << c.Container.toStdString();
        } else {
            QString extracted;
            // Only the closing sentence is compared, because the rest of the message differs from
            // case to case with the types and names involved.
            EXPECT_TRUE(ErrorOf([&] {
                            ExtractFileFromSealpostFile(container, "", true, dest, extracted);
                        }).contains("This is a security concern."))
                << c.Container.toStdString();
            EXPECT_TRUE(Entries(dest).isEmpty());
        }
    }
}

// Names that would read as something else are refused before anything is asked or written.
TEST_F(ContainersTest, NamesWithInvisibleCharactersAreRefused) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    // U+202E reverses the text after it, so the first name would be displayed as "invoiceexe.pdf"
    // although it ends in .exe. The second name shows nothing at all. U+E0041 takes two UTF-16
    // units in a QString, so a check that looks at single units sees only its halves.
    for (const QString& name : {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("\u200B"),
                                QStringLiteral("report\u200D.pdf"), QStringLiteral("a\u2028b.txt"),
                                QStringLiteral("bell\u0007.txt"), QStringLiteral("tag\U000E0041.txt")}) {
        // "x.sealpost" shows no type, so names such as the .pdf one would fail the type check too.
        // Expecting the name error fixes the order: the name is judged first.
        const QString container = WriteRaw(
            "x.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=" + name + "\r\n", "x"),
            *Alice, {*Alice});
        const QString dest = MakeTestDir("invisible");
        TSealpostTestRequests requests; // no question may come
        QString extracted;
        EXPECT_EQ(ErrorOf([&] { ExtractFileFromSealpostFile(container, "", true, dest, extracted); }),
                  "EZelGeneralError: The name of the file in this Sealpost file (" + name +
                      ") cannot be used.");
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
}

// A version that can be read and is higher than the program's own stops the extraction and is
// quoted in the message. One that cannot be read as numbers, such as "x.y", does not block the
// file.
TEST_F(ContainersTest, MinVersionAboveOursIsRefusedUnreadableOnePasses) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    const QString newer =
        WriteRaw("a.txt.sealpost", FilePayload("MinVersion=99.0.0\r\nAction=File\r\nFileName=a.txt\r\n", "a"),
                 *Alice, {*Alice});
    QString extracted;
    EXPECT_EQ(ErrorOf([&] { ExtractFileFromSealpostFile(newer, "", true, MakeTestDir("v"), extracted); }),
              "EZelGeneralError: A newer version of Sealpost (99.0.0) is required to open this file.");
    const QString odd =
        WriteRaw("b.txt.sealpost", FilePayload("MinVersion=x.y\r\nAction=File\r\nFileName=b.txt\r\n", "b"),
                 *Alice, {*Alice});
    EXPECT_EQ(ReadTestFile(ExtractAccepting(odd, MakeTestDir("v2"), false)), "b");
}

TEST_F(ContainersTest, SpecialActionsAreRefusedWhenExtracting) {
    const QString invite = Dir + "/invitation_to.sealpost";
    // The source file name is empty, so the container carries a manifest with the action Invite
    // and the invited address, but no file that could be extracted.
    SignAndEncryptFile("", invite, BuildManifestBinaryString(ActionInvite, "", "bob@example.org"), nullptr,
                       nullptr);
    TZelTestModalScript script; // no question may come
    QString extracted;
    EXPECT_EQ(ErrorOf([&] { ExtractFileFromSealpostFile(invite, "", true, MakeTestDir("s"), extracted); }),
              "EZelGeneralError: This Sealpost file unexpectedly referred to special action \"Invite\", not "
              "\"File\".");
    // A custom signature prompt goes with extraction only. Asking for one while merely opening is
    // a mistake of the calling code, which is why it is reported as an internal error.
    TSealpostOpenOptions custom;
    custom.FileSignaturePrompt = "custom";
    EXPECT_EQ(ErrorOf([&] { InternalOpenSealpostFile(invite, custom); }),
              "EZelInternalError: Internal Error: Custom prompts can only be used when extracting the file.");
}

// An empty file is caught by its size and gets a message of its own. The message gives the bare
// file name without its folder.
TEST_F(ContainersTest, ZeroByteContainer) {
    WriteTestFile(Dir + "/z.txt.sealpost", "");
    EXPECT_EQ(ErrorOf([&] { OpenSealpostFile(Dir + "/z.txt.sealpost"); }),
              "EZelGeneralError: The file (z.txt.sealpost) has a size of zero bytes.");
}

TEST_F(ContainersTest, BadDataOffersTheHelpPageAndExtractsNothing) {
    WriteTestFile(Dir + "/d.txt", QByteArray(100, 'd'));
    Create_EncryptedFileForRecipient(Dir + "/d.txt", "bob@example.org");
    // In CBC mode a changed bit in one cipher block flips the same bit of the next plain block.
    // Here that hits the last plain byte, which holds the padding length: 1 to 16 becomes 129 to
    // 144, more than a block can hold.
    QByteArray bytes = ReadTestFile(Dir + "/d.txt.sealpost");
    // The ciphertext ends the message: this byte is the last of the second-last block, so the
    // padding of the last block becomes invalid.
    bytes[bytes.size() - 17] = char(bytes[bytes.size() - 17] ^ 0x80);
    WriteTestFile(Dir + "/d.txt.sealpost", bytes);
    const QString dest = MakeTestDir("bad");
    QString extracted;
    {
        // Answering No declines the help page and ends silently, so the caller sees an abort and
        // no second error message.
        TZelTestModalScript script;
        script.ExpectMessage("This error is usually caused by having a version of Internet Explorer", mrNo);
        EXPECT_EQ(
            ErrorOf([&] { ExtractFileFromSealpostFile(Dir + "/d.txt.sealpost", "", true, dest, extracted); }),
            "<abort>");
    }
    {
        // Yes goes on to the help page. Internet access is not allowed in the test, so this error
        // shows that the page was really requested.
        TZelTestModalScript script;
        script.ExpectMessage("Would you like to learn how to upgrade Internet Explorer", mrYes);
        EXPECT_EQ(
            ErrorOf([&] { ExtractFileFromSealpostFile(Dir + "/d.txt.sealpost", "", true, dest, extracted); }),
            "EZelGeneralError: Connection to Internet is currently not allowed.");
    }
    EXPECT_TRUE(Entries(dest).isEmpty());
}

// One flipped bit in the ciphertext, the signature or the signed payload must each stop the
// extraction before a file appears.
TEST_F(ContainersTest, TamperedContainersExtractNothing) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    WriteTestFile(Dir + "/t.txt", QByteArray(3000, 't'));
    Create_EncryptedFileForRecipient(Dir + "/t.txt", "bob@example.org");
    const QByteArray encrypted = ReadTestFile(Dir + "/t.txt.sealpost");
    // No recipients are passed, so this container is signed but not encrypted. That leaves the
    // payload readable in the file, where a chosen byte can be found and changed.
    const QString signedOnly =
        WriteRaw("s.txt.sealpost",
                 FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=s.txt\r\n", "sss"), *Alice);
    const QByteArray signedBytes = ReadTestFile(signedOnly);
    // The manifest stores two bytes per character, low byte first. The search key is therefore
    // "s.txt" as 10 bytes, with the length given because of the nulls in it.
    const qsizetype payloadAt = signedBytes.indexOf(QByteArray("s\0.\0t\0x\0t\0", 10));
    // indexOf gives -1 when nothing is found, and the loop would then change a byte outside the
    // array.
    ASSERT_GT(payloadAt, 0);
    struct Case {
        const char* What;
        QByteArray Original;
        qsizetype At;
    };
    // The ciphertext byte lies far from the last two blocks, so the padding stays valid and
    // decryption alone does not notice. In the payload case 's' (0x73) becomes 'r' (0x72): the
    // manifest stays well formed and names r.txt, and only the signature can tell.
    for (const Case& c :
         {Case{"ciphertext", encrypted, encrypted.size() - 1500},
          Case{"signature", signedBytes, signedBytes.size() - 3}, Case{"payload", signedBytes, payloadAt}}) {
        QByteArray bytes = c.Original;
        bytes[c.At] = char(bytes[c.At] ^ 0x01);
        // The names keep .txt before .sealpost, so the type check has no reason to stop the file
        // and hide the result being tested.
        const QString name = QString("%1.txt.sealpost").arg(QString::fromLatin1(c.What));
        WriteTestFile(Dir + "/" + name, bytes);
        const QString dest = MakeTestDir("tamper");
        TZelTestModalScript script;
        QString extracted;
        const QString error =
            ErrorOf([&] { ExtractFileFromSealpostFile(Dir + "/" + name, "", false, dest, extracted); });
        // The damage may surface as a system error or as a silent stop, depending on the layer it
        // hits. Both count, as long as nothing was written.
        EXPECT_TRUE(error.startsWith("EOleSysError") || error == "<abort>")
            << c.What << ": " << error.toStdString();
        EXPECT_TRUE(Entries(dest).isEmpty()) << c.What;
        // On failure the output path stays empty, so a caller cannot go on with a file that does
        // not exist.
        EXPECT_TRUE(extracted.isEmpty());
    }
}

TEST_F(ContainersTest, HostileManifestNames) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    struct Case {
        QString FileName;
        QString Written; // empty: refused
    };
    // Only the part after the last slash, backslash or colon is used: "../../evil.txt" becomes
    // "evil.txt". If that part is "." or "..", as in "a/..", or holds a control character, no
    // usable name is left and the file is refused.
    for (const Case& c : {Case{"../../evil.txt", "evil.txt"}, Case{"C:\\Windows\\evil.txt", "evil.txt"},
                          Case{"x:evil.txt", "evil.txt"}, Case{"a/..", ""}, Case{".", ""},
                          Case{QString("ev") + QChar(1) + "il.txt", ""}, Case{"evil\t.txt", ""}}) {
        const QString dest = MakeTestDir("hostile");
        const QString container =
            WriteRaw("evil.txt.sealpost",
                     FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=" + c.FileName + "\r\n", "E"),
                     *Alice, {*Alice});
        QString extracted;
        const QString error =
            ErrorOf([&] { ExtractFileFromSealpostFile(container, "", true, dest, extracted); });
        if (c.Written.isEmpty()) {
            EXPECT_TRUE(error.startsWith("EZelGeneralError: The name of the file in this Sealpost file"))
                << error.toStdString();
            EXPECT_TRUE(Entries(dest).isEmpty());
        } else {
            EXPECT_EQ(error, "");
            // The folder must hold this one entry and the returned path must lie directly in it,
            // so the folder parts of the name had no effect on where the file went.
            EXPECT_EQ(Entries(dest), QStringList{c.Written});
            EXPECT_EQ(extracted, dest + "/" + c.Written);
        }
    }
}

TEST_F(ContainersTest, PlantedSymbolicLinkIsNotFollowed) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    const QString dest = MakeTestDir("link");
    const QString victim = Dir + "/victim.txt";
    WriteTestFile(victim, "precious");
    // If the link could not be made, the rest would pass without testing anything, so the test
    // ends here.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(dest + "/l.txt").constData()), 0);
    const QString container = WriteRaw(
        "l.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=l.txt\r\n", "new"), *Alice,
        {*Alice});
    // The new content must take the place of the link itself. Writing through the link would give
    // the same text when read back, so the next two checks tell the cases apart: l.txt is no
    // longer a link, and victim.txt keeps its content.
    EXPECT_EQ(ReadTestFile(ExtractAccepting(container, dest, false)), "new");
    EXPECT_FALSE(QFileInfo(dest + "/l.txt").isSymLink());
    EXPECT_EQ(ReadTestFile(victim), "precious");
}

TEST_F(ContainersTest, PayloadLengthsThatDoNotFitExtractNothing) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    const QString dest = MakeTestDir("len");
    // This manifest is valid, so in the first two payloads the fault can lie only in the content
    // length that follows it.
    const QByteArray manifest = ManifestBytes("MinVersion=1.0.0\r\nAction=File\r\nFileName=l.txt\r\n");
    // A length is 8 bytes, lowest first. The first payload announces 10 bytes and holds 5. The
    // second announces 2^64-1, which would wrap around if added to a position. The third starts
    // with a length of 1000 followed by 2 bytes, and "abc" is too short to hold a length at all.
    for (const QByteArray& payload : {manifest + Le64(10) + "short", manifest + Le64(~quint64(0)) + "x",
                                      Le64(1000) + "ab", QByteArray("abc")}) {
        const QString container = WriteRaw("l.txt.sealpost", payload, *Alice, {*Alice});
        QString extracted;
        EXPECT_TRUE(ErrorOf([&] {
                        ExtractFileFromSealpostFile(container, "", true, dest, extracted);
                    }).startsWith("EAssertionFailed"));
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
}

// Opening a signed file asks about the signer and then warns that it was not encrypted. Testing
// the signature asks about the signer only, framed by a start and an end message.
TEST_F(ContainersTest, SignedFileAsksAndWarnsWhenOpenedButNotWhenTested) {
    WriteTestFile(Dir + "/plain.txt", "signed content");
    {
        TZelTestModalScript script;
        script.ExpectMessage("Do you want to create the file", mrYes);
        PromptTo_Create_SignedFile(Dir + "/plain.txt");
    }
    const QString container = Dir + "/plain.txt.sealpost";
    BecomeUser(*Bob);
    {
        TZelTestModalScript script;
        // The order counts: the privacy warning comes only after the signer was accepted. Its No
        // still stops the opening, so a Yes to the signer alone is not enough.
        script
            .Expect("TSealpostSignerWarningForm",
                    [](QDialog& d) {
                        EXPECT_EQ(d.findChild<QLabel*>("PromptLbl")->text(),
                                  "Do you want to open or save the file:\n  plain.txt");
                        EXPECT_EQ(d.findChild<QLabel*>("CertDescLbl")->text(), "alice@example.org");
                        EXPECT_EQ(d.findChild<QCheckBox*>("AlwaysTrustBox")->text(),
                                  "&Always trust content from alice@example.org");
                        return ZelPressButton(d, "Yes");
                    })
            .ExpectMessage("PRIVACY WARNING:  This file was not encrypted.", mrNo);
        EXPECT_EQ(ErrorOf([&] { OpenSealpostFile(container); }), "<abort>");
        EXPECT_TRUE(script.Done());
    }
    {
        // Trusted always: the test still asks, says nothing about privacy, and keeps nothing.
        AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
        TZelTestModalScript script;
        // The prompt names the container here and not the enclosed plain.txt, because a test hands
        // out no file. The box starts ticked since the sender is already in TrustedPeople.
        script.ExpectMessage("File signature test will begin now.", mrOk)
            .Expect("TSealpostSignerWarningForm",
                    [](QDialog& d) {
                        EXPECT_EQ(d.findChild<QLabel*>("PromptLbl")->text(),
                                  "Do you accept the Digital ID for:\n  plain.txt.sealpost");
                        EXPECT_TRUE(d.findChild<QCheckBox*>("AlwaysTrustBox")->isChecked());
                        return ZelPressButton(d, "Yes");
                    })
            .ExpectMessage("File signature test complete.", mrOk);
        TestFileSignature(container);
        EXPECT_TRUE(script.Done());
    }
}

TEST_F(ContainersTest, OpenShowsOpenOrSaveAndSavesACopy) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    WriteTestFile(Dir + "/o.txt", "open me");
    Create_EncryptedFileForRecipient(Dir + "/o.txt", "bob@example.org");
    const QString savedAs = Dir + "/saved-copy.txt";
    TZelTestModalScript script;
    // The file dialogs open while the first handler is still running, inside its presses of Save.
    // The first press meets the cancelled QFileDialog, so the form stays open with result 0. The
    // second press meets the one that picks a file, and the form can close.
    script
        .Expect("TZelFileOpenSaveAsForm",
                [&](QDialog& d) {
                    EXPECT_EQ(d.windowTitle(), "Opening File from Sealpost");
                    EXPECT_TRUE(ZelDialogText(d).contains(
                        "You should only open files from a trustworthy source.\n\nFile:  o.txt"));
                    ZelPressButton(d, "Save"); // cancelled below: the dialog stays
                    EXPECT_EQ(d.result(), 0);
                    return ZelPressButton(d, "Save");
                })
        .Expect("QFileDialog", [](QDialog&) { return int(mrCancel); })
        .Expect("QFileDialog", [&](QDialog& d) {
            // The path is set on the dialog before it is accepted, because the caller reads the
            // chosen file from the dialog afterwards.
            static_cast<QFileDialog&>(d).selectFile(savedAs);
            return int(QDialog::Accepted);
        });
    OpenSealpostFile(Dir + "/o.txt.sealpost");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ReadTestFile(savedAs), "open me");
}

TEST_F(ContainersTest, TrustedSenderIsNotAskedUnlessAlwaysShown) {
    AddCertificateToStore(StoreTrustedPeople, Capi(*Alice));
    WriteTestFile(Dir + "/q.txt", "q");
    Create_EncryptedFileForRecipient(Dir + "/q.txt", "bob@example.org");
    // The trust was entered before the change of user and must still hold for Bob. The empty
    // script means that a question about Alice would be unexpected.
    BecomeUser(*Bob);
    TZelTestModalScript script; // nothing asked
    EXPECT_EQ(ReadTestFile(ExtractAccepting(Dir + "/q.txt.sealpost", MakeTestDir("t"), false)), "q");
}

TEST_F(ContainersTest, SenderCheckReportsBothIssuesAndNeedsTheIgnoreBox) {
    const TTestCertPtr rogue = MakeRogue();
    // Being self-signed gives the first issue and the entry in the disallowed store the second.
    // Both are needed for the two-part text below.
    AddCertificateToStore(StoreDisallowed, Capi(rogue));
    const QString container =
        WriteRaw("r.txt.sealpost", FilePayload("MinVersion=1.0.0\r\nAction=File\r\nFileName=r.txt\r\n", "r"),
                 rogue, {*Alice});
    // Both turns end in an abort but at different points. Unticked, OK on the warning is already
    // the end. Ticked, the signer question follows and its No ends it. Done() separates the two,
    // since the second dialog is expected only when the box is ticked.
    for (bool tick : {false, true}) {
        const QString dest = MakeTestDir("rogue");
        TZelTestModalScript script;
        script.Expect("TSealpostCertWarningForm", [tick](QDialog& d) {
            EXPECT_EQ(d.findChild<QLineEdit*>("IssuedToEdit")->text(), "rogue@example.org");
            EXPECT_EQ(d.findChild<QPlainTextEdit*>("IssuesBox")->toPlainText(),
                      "The sender's Digital ID is not valid: it is self-signed, and nobody you trust vouches "
                      "for it.\n\nThe sender's Digital ID is explicitly not trusted.");
            d.findChild<QCheckBox*>("IgnoreIssueBox")->setChecked(tick);
            return ZelPressButton(d, "OK");
        });
        if (tick)
            script.Expect("TSealpostSignerWarningForm", [](QDialog& d) { return ZelPressButton(d, "No"); });
        QString extracted;
        EXPECT_EQ(ErrorOf([&] { ExtractFileFromSealpostFile(container, "", true, dest, extracted); }),
                  "<abort>");
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(Entries(dest).isEmpty());
    }
}

TEST_F(ContainersTest, SignerWarningTrustChoicesAndChainIntoCA) {
    // Alice signs with her chain in the message; the reader lacks the intermediate.
    WriteTestFile(Dir + "/c.txt", "chain");
    Create_EncryptedFileForRecipient(Dir + "/c.txt", "bob@example.org");
    BecomeUser(*Bob);
    // Without the intermediate in the store, Alice's chain cannot be completed from Bob's side.
    // The check after this proves it, so finding the intermediate there later means that it came
    // from the message.
    RemoveCertificateFromStore(StoreCA, Pki->Intermediate->Thumbprint());
    ASSERT_FALSE(CertIsValid(Capi(*Alice)));

    {
        TZelTestModalScript script;
        script.Expect("TSealpostSignerWarningForm", [](QDialog& d) {
            // The issuer can be described although its certificate is in no store at this point,
            // because it is taken from the chain in the message.
            EXPECT_EQ(d.findChild<QLabel*>("IssuerDescLbl")->text(), Capi(Pki->Intermediate)->GetInfo(0));
            d.findChild<QCheckBox*>("AlwaysTrustBox")->setChecked(true);
            return ZelPressButton(d, "Yes");
        });
        QString extracted;
        ExtractFileFromSealpostFile(Dir + "/c.txt.sealpost", "", true, MakeTestDir("c"), extracted);
        EXPECT_TRUE(script.Done());
    }
    // Accepting the sender files only the intermediate under CA. The root must not get in by way
    // of a message, and Alice's own certificate belongs in TrustedPeople, where the ticked box
    // puts it.
    EXPECT_TRUE(ThumbprintInStore(StoreCA, Pki->Intermediate->Thumbprint()));
    EXPECT_FALSE(ThumbprintInStore(StoreCA, Pki->Root->Thumbprint()));
    EXPECT_FALSE(ThumbprintInStore(StoreCA, (*Alice)->Thumbprint()));
    EXPECT_TRUE(ThumbprintInStore(StoreTrustedPeople, (*Alice)->Thumbprint()));

    // Unticking and answering No still takes the sender out of "TrustedPeople".
    TZelTestModalScript script;
    // The trust change and the answer are separate: the box is applied even though the signer is
    // refused, and the test still runs to its closing message.
    script.ExpectMessage("File signature test will begin now.", mrOk)
        .Expect("TSealpostSignerWarningForm",
                [](QDialog& d) {
                    d.findChild<QCheckBox*>("AlwaysTrustBox")->setChecked(false);
                    return ZelPressButton(d, "No");
                })
        .ExpectMessage("File signature test complete.", mrOk);
    TestFileSignature(Dir + "/c.txt.sealpost");
    EXPECT_FALSE(ThumbprintInStore(StoreTrustedPeople, (*Alice)->Thumbprint()));
}

TEST_F(ContainersTest, UpdatedDigitalIDAndCachedFileContainers) {
    const std::unique_ptr<TDigitalID> mine = GetDigitalIDByThumbprint((*Alice)->Thumbprint(), StoreMy, true);
    ASSERT_TRUE(mine);
    const QString folder = MakeTestDir("out") + "/";
    QString out;
    // With no source file and an old address given, the result is a notice of a changed Digital
    // ID, not a file transfer.
    EncryptFileForEmailRecipient("", "bob@example.org", mine.get(), nullptr, folder, out, "old@example.org");
    EXPECT_EQ(out, folder + "new_digital_id.sealpost");
    // No keys are passed, and the message can be read all the same because it is signed but not
    // encrypted. InvitedEmail carries the old address, not the recipient's.
    TZelCmsOpened opened = ZelCmsReadMessage(ReadTestFile(out), {});
    EXPECT_FALSE(opened.Encrypted);
    EXPECT_EQ(ReadManifestText(opened.Payload),
              "MinVersion=1.0.0\r\nAction=UpdateCert\r\nInvitedEmail=old@example.org\r\n");

    WriteTestFile(Dir + "/w.txt", "waiting");
    // No Digital ID is given for the recipient, so the file cannot be encrypted for them yet. It
    // waits in the cache, and the path handed back is that of an invitation to send instead.
    EncryptFileForEmailRecipient(Dir + "/w.txt", "new@example.org", mine.get(), nullptr, folder, out, "");
    EncryptFileForEmailRecipient(Dir + "/w.txt", "new@example.org", mine.get(), nullptr, folder, out, "");
    EXPECT_EQ(out, folder + "invitation_to.sealpost");
    const QString cache = Options()->GetCacheFolder("new@example.org");
    // The second call must not overwrite the first waiting file. The number goes before .txt, so
    // the name still shows the type that is checked on opening.
    EXPECT_TRUE(FileExists(cache + "w.txt.sealpost"));
    EXPECT_TRUE(FileExists(cache + "w (2).txt.sealpost"));
    const QStringList log = ReadTextFileLines(cache + "logfile.csv");
    // One line stands before the entries and each call adds one, which makes three. The size is
    // asserted first because log[2], the entry of the second call, would otherwise be out of
    // range.
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[2].contains("\"w (2).txt.sealpost\",\"Saved to cache\",\"\""));
}
