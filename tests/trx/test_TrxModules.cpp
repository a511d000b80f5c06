/*
 * Takes a small demo program and its language module through their whole life: making the module,
 * opening it as a table of texts, editing, saving, and bringing it up to the next build. Each test
 * works in its own TDemoFolder and mostly reopens the module with Open or loads its resources, so
 * that what is checked comes from the file and not from a table still in memory. An edit runs
 * through Edit, a setter and Post, and reaches the file with Save. Program and module are matched
 * by a build identifier; writing the program again with another one plays the next build. The
 * notice handlers are shared by the whole process, so TShownExceptions puts them back when it
 * ends.
 */
#include "TrxModuleFixture.h"
#include "ZelExceptions.h"
#include "ZelTrxMetadata.h"
#include "ZelTrxNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Gives a new table for each call, so nothing is carried over from an earlier one. An exception
// from OpenTranslation passes through to the caller, and the unique_ptr frees the table on the
// way; the check that a file without an identifier cannot be opened relies on this.
std::unique_ptr<TZelVclTransTable> Open(const QString& fileName) {
    auto table = std::make_unique<TZelVclTransTable>();
    TZelFileBasedTransTable::OpenTranslation(*table, fileName);
    return table;
}

// Walks the table from First to Eof and so leaves the cursor at the end: a caller that reads a row
// afterwards has to position the table again. The result is sorted, which makes comparisons
// independent of the order of the rows; expected lists must be written in sorted order too.
QStringList TranIDs(TZelBaseTransTable& table) {
    QStringList ids;
    table.First();
    while (!table.Eof()) {
        ids.append(table.TranID());
        table.Next();
    }
    ids.sort();
    return ids;
}

// Runs the body and returns the message of the E it raises, classes derived from E included. An
// exception of another type is not caught here and fails the test through the framework. If
// nothing is raised, the failure is recorded without ending the test, and the empty result lets
// the caller's comparison go on.
template <typename E, typename F> QString Raised(F&& body) {
    try {
        body();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

// Makes deleting a file fail the way this system really refuses it: a folder without write
// permission, or for the superuser (whom permissions do not stop) an immutable file.
class TUndeletable {
public:
    // Linux asks for write permission on the folder, not on the file, when a name is removed, so
    // it is the folder that is changed. Mode 0500 still allows listing and entering it, so the
    // file can be opened and read as before.
    explicit TUndeletable(const QString& fileName) : FFile(fileName), FDir(QFileInfo(fileName).path()) {
        if (::geteuid() != 0) {
            FOk = ::chmod(QFile::encodeName(FDir).constData(), 0500) == 0;
            return;
        }
        FOk = SetImmutable(true);
    }
    // Undoes what the constructor did, so that the folder can be changed again once the lock goes
    // out of scope. The folder gets mode 0700, whatever it had before; the immutable flag is
    // cleared only if it was really set.
    ~TUndeletable() {
        if (::geteuid() != 0)
            ::chmod(QFile::encodeName(FDir).constData(), 0700);
        else if (FOk)
            SetImmutable(false);
    }
    // False where the mode or the flag could not be set, for example on a file system without such
    // flags. The caller has to ask before it expects a deletion to fail.
    bool Ok() const { return FOk; }

private:
    // Reads the file's flags, changes the one bit and writes them back, so the other flags
    // survive. Opening for reading is enough for these calls and is also needed: an immutable file
    // cannot be opened for writing, not even to clear the flag.
    bool SetImmutable(bool on) {
        const int fd = ::open(QFile::encodeName(FFile).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // After a failed read, flags holds only what was computed from 0; the short circuit keeps
        // that from being written over the file's real flags.
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QString FFile;
    QString FDir;
    // Stays false until the constructor's system call has succeeded.
    bool FOk = false;
};

// Collects what the translation code reports instead of raising.
struct TShownExceptions {
    QStringList Messages;
    QStringList Notices;
    // Both handlers hold this pointer, so the object has to stay where it is and outlive the calls
    // that report to it.
    TShownExceptions() {
        TZelTrxNoticeHandlers handlers;
        handlers.ShowException = [this](const std::exception& e) {
            // The cast to a reference throws std::bad_cast for an exception that is not an
            // Exception, so an unexpected kind does not go by as a message.
            Messages.append(dynamic_cast<const Exception&>(e).Message());
        };
        handlers.Notice = [this](const QString& text) {
            Notices.append(text);
            // The handler has to return an object for the caller to hold; an empty pointer means
            // that nothing is released when it is let go.
            return std::shared_ptr<void>();
        };
        SetTrxNoticeHandlers(handlers);
    }
    // Without this the handlers would go on pointing to a destroyed object when the next test
    // reports something.
    ~TShownExceptions() { SetTrxNoticeHandlers({}); }
};

} // namespace

TEST(TrxModules, ProgramFileOpensAsReadOnlyReference) {
    TDemoFolder demo;
    auto table = Open(demo.Program);
    EXPECT_TRUE(table->IsNative());
    EXPECT_EQ(table->RefFileName(), demo.Program);
    ASSERT_TRUE(table->FindTranID(QStringLiteral("Demo_SHello")));
    EXPECT_EQ(table->RefValue(), QStringLiteral("Hello"));
    EXPECT_EQ(table->TranValue(), QStringLiteral("Hello"));
    EXPECT_FALSE(table->Translated());

    // Edit itself is accepted; the refusal comes with the new value. The row is then still being
    // edited, so Cancel has to end that before Save is tried.
    table->Edit();
    EXPECT_ANY_THROW(table->SetTranValue(QStringLiteral("Hallo")));
    table->Cancel();
    const QByteArray before = ReadTestFile(demo.Program);
    EXPECT_TRUE(Raised<EZelInternalError>([&] {
                    table->Save(false);
                }).startsWith(QStringLiteral("You can not save changes directly to (")));
    EXPECT_EQ(ReadTestFile(demo.Program), before);
}

TEST(TrxModules, NewModuleHoldsTheProgramsTextsUntranslated) {
    TDemoFolder demo;
    TZelVclTransTable creator;
    QString name;
    // The last argument is filled with the name of the file made: language 0x0407 has the
    // extension DEU, which gives demo.DEU beside the program.
    creator.CreateNewTranslation(demo.Program, 0x0407, name);
    EXPECT_EQ(name, demo.Module);

    auto table = Open(demo.Module);
    EXPECT_FALSE(table->IsNative());
    EXPECT_EQ(table->RefFileName(), demo.Program);
    // The string the map does not name and the form property the form does not list are no
    // entries.
    EXPECT_EQ(TranIDs(*table), (QStringList{"Demo_SCount", "Demo_SHello", "Demo_SOpen",
                                            "MainForm.OkButton.Caption", "MainForm.SaveItem.ShortCut"}));
    // TranIDs has left the cursor at the end, so without First this loop would check no row at
    // all.
    table->First();
    while (!table->Eof()) {
        EXPECT_FALSE(table->Translated()) << table->TranID().toStdString();
        table->Next();
    }
    // Strings are stored in their canonical form; form values come through their conversions.
    EXPECT_EQ(ValueOf(*table, "Demo_SCount"), QStringLiteral("%0:s of %1:d"));
    EXPECT_EQ(ValueOf(*table, "MainForm.SaveItem.ShortCut"), QStringLiteral("Ctrl+S"));
    // The identifier of a form entry starts with the form, while its Context leaves the form out
    // and is in upper case: MainForm.OkButton.Caption becomes OKBUTTON.CAPTION.
    ASSERT_TRUE(table->FindTranID("MainForm.OkButton.Caption"));
    EXPECT_EQ(table->Context(), QStringLiteral("OKBUTTON.CAPTION"));
    EXPECT_EQ(table->FilterType(), QStringLiteral("Caption"));
    EXPECT_EQ(table->PDfmProp()->Path, QStringLiteral("MainForm.OkButton.Caption"));
    ASSERT_TRUE(table->FindTranID("Demo_SOpen"));
    EXPECT_EQ(table->StringTableID(), 4098);
    // A resource string has no form property behind it; asking for one raises instead of returning
    // null.
    EXPECT_THROW(table->PDfmProp(), EZelInternalError);

    // A second module of the same language is refused before anything is written.
    const QByteArray before = ReadTestFile(demo.Module);
    EXPECT_EQ(Raised<EZelInternalError>([&] { creator.CreateNewTranslation(demo.Program, 0x0407, name); }),
              QStringLiteral("Internal Error: This translation already exists (%1).").arg(demo.Module));
    EXPECT_EQ(ReadTestFile(demo.Module), before);
}

TEST(TrxModules, SavedTranslationsAndCommentsComeBack) {
    TDemoFolder demo;
    demo.CreateModule();
    {
        auto table = Open(demo.Module);
        Translate(*table, "Demo_SHello", "Hallo");
        Translate(*table, "MainForm.OkButton.Caption", QString::fromUtf8("Übernehmen"));
        // The placeholders are numbered from 0 in the order they stand: "%s von %d" comes back as
        // "%0:s von %1:d".
        Translate(*table, "Demo_SCount", "%s von %d");
        // This entry gets a comment and no translation, to show that the two are kept apart: after
        // reopening it has the comment and is still untranslated.
        ASSERT_TRUE(table->FindTranID("Demo_SOpen"));
        table->Edit();
        table->SetComment("menu entry");
        table->Post();
        table->Save(false);
        EXPECT_FALSE(table->TableModified());
    }
    auto table = Open(demo.Module);
    EXPECT_EQ(ValueOf(*table, "Demo_SHello"), QStringLiteral("Hallo"));
    EXPECT_TRUE(table->Translated());
    EXPECT_EQ(ValueOf(*table, "MainForm.OkButton.Caption"), QString::fromUtf8("Übernehmen"));
    EXPECT_TRUE(table->Translated());
    EXPECT_EQ(ValueOf(*table, "Demo_SCount"), QStringLiteral("%0:s von %1:d"));
    ASSERT_TRUE(table->FindTranID("Demo_SOpen"));
    EXPECT_FALSE(table->Translated());
    EXPECT_EQ(table->Comment(), QStringLiteral("menu entry"));

    // What the program reads from the module: its string tables and its forms.
    const auto module = TZelResModule::LoadDataFile(demo.Module);
    EXPECT_EQ(module->LoadString(4096), QStringLiteral("Hallo"));
    // No name belongs to string 4099, so the table has no entry for it, yet saving must carry it
    // over into the module.
    EXPECT_EQ(module->LoadString(4099), QStringLiteral("Nobody names me"));
    const QString form = DfmBinaryToText(module->Find(quint16(RT_RCDATA), QStringLiteral("TMAINFORM"))->Data);
    // The text form of a form writes a character outside ASCII by its number, outside the quotes:
    // the capital U with diaeresis is 220.
    EXPECT_TRUE(form.contains(QStringLiteral("Caption = #220'bernehmen'"))) << form.toStdString();
    // The comparison covers the whole resource, so entries without a comment must not be listed.
    // The status list below is searched line by line instead, since it holds several translated
    // entries.
    EXPECT_EQ(module->RcText("ZEL_TRX_XRC"), QStringLiteral("Demo_SOpen=menu entry"));
    EXPECT_TRUE(module->RcText("ZEL.XRS").split("\r\n").contains("Demo_SHello=TRUE"));
    EXPECT_EQ(ExtractZelGuid(demo.Module), DemoGuidA);
}

TEST(TrxModules, StringsKeepTheLineBreaksOfTheTextTheyReplace) {
    TDemoFolder demo;
    demo.CreateModule();
    {
        auto table = Open(demo.Module);
        // The line break goes in as CR LF and is expected in the string table as a single LF. The
        // text replaced is "Hello", which has no CR LF of its own.
        Translate(*table, "Demo_SHello", "Hallo\r\nWelt");
        table->Save(false);
    }
    EXPECT_EQ(TZelResModule::LoadDataFile(demo.Module)->LoadString(4096), QStringLiteral("Hallo\nWelt"));
}

TEST(TrxModules, EmptyListsAreWrittenAsADot) {
    TDemoFolder demo;
    demo.CreateModule();
    // The table is a temporary and is gone at the end of this statement, before the file is read
    // again.
    Open(demo.Module)->Save(false);
    const auto module = TZelResModule::LoadDataFile(demo.Module);
    EXPECT_EQ(module->RcText("ZEL_TRX_XRC"), QStringLiteral("."));
    EXPECT_EQ(module->RcText("ZEL.XRS"), QStringLiteral("."));
    EXPECT_FALSE(Open(demo.Module)->Translated());
}

// Names and values are compared without regard to case, and "yes" counts like "TRUE". An entry
// that is missing, has no value, or has "hide" or "FALSE" is untranslated. The older list is a
// fallback for the whole list, not for single entries: in the last case "Other=TRUE" in the newer
// list is enough for the older "Demo_SHello=TRUE" to be ignored.
TEST(TrxModules, StatusValuesDecideWhatIsTranslated) {
    const struct {
        const char* Status;    // "ZEL.XRS"
        const char* OldStatus; // "ZEL_TRX_XRS", read when the first is empty
        bool Translated;
    } cases[] = {
        {"Demo_SHello=TRUE", "", true},  {"demo_shello=yes", "", true},
        {"Demo_SHello=hide", "", false}, {"Demo_SHello=FALSE", "", false},
        {"Demo_SHello=", "", false},     {"Other=TRUE", "", false},
        {"", "Demo_SHello=TRUE", true},  {"Other=TRUE", "Demo_SHello=TRUE", false},
    };
    TDemoFolder demo;
    demo.CreateModule();
    const QList<TZelResEntry> created = TZelResModule::LoadDataFile(demo.Module)->Entries();
    for (const auto& c : cases) {
        // Each case starts from the entries of the new module; otherwise a status list written for
        // an earlier case would still be there and could decide this one.
        QList<TZelResEntry> entries = created;
        if (*c.Status)
            SaveRcText(entries, "ZEL.XRS", c.Status);
        if (*c.OldStatus)
            SaveRcText(entries, "ZEL_TRX_XRS", c.OldStatus);
        TZelResModule(entries).SaveToFile(demo.Module);
        auto table = Open(demo.Module);
        ASSERT_TRUE(table->FindTranID("Demo_SHello"));
        EXPECT_EQ(table->Translated(), c.Translated) << c.Status << " / " << c.OldStatus;
    }
}

TEST(TrxModules, UnmarkingTranslatedBringsBackTheReference) {
    TDemoFolder demo;
    demo.CreateModule();
    auto table = Open(demo.Module);
    auto native = Open(demo.Program);
    // A module opened by itself has no reference texts. They have to be imported from the program
    // first, or un-marking would have no "Hello" to go back to.
    table->ImportReferenceValues(*native);
    Translate(*table, "Demo_SHello", "Hallo");
    Translate(*table, "Demo_SOpen", QString::fromUtf8("Öffnen..."));

    table->FindTranID("Demo_SHello");
    table->Edit();
    table->SetTranslated(false);
    table->Post();
    EXPECT_EQ(table->TranValue(), QStringLiteral("Hello"));

    // Un-marking together with a new text keeps the new text.
    table->FindTranID("Demo_SOpen");
    table->Edit();
    table->SetTranslated(false);
    // The new text is set after the mark is taken away and before Post, so both changes are posted
    // together and the explicit text wins over the reference.
    table->SetTranValue(QStringLiteral("Aufmachen..."));
    table->Post();
    EXPECT_EQ(table->TranValue(), QStringLiteral("Aufmachen..."));
}

TEST(TrxModules, SavingMarksChangedEntriesButNotCanonicalForms) {
    TDemoFolder demo;
    demo.CreateModule();
    {
        auto table = Open(demo.Module);
        auto native = Open(demo.Program);
        table->ImportReferenceValues(*native);
        // The reference of Demo_SCount is "%0:s of %1:d" in canonical form; the module's own
        // text is the same, written differently.
        for (const auto& [id, text] :
             {std::pair{"Demo_SHello", "Hallo"}, std::pair{"Demo_SCount", "%s of %d"}}) {
            table->FindTranID(id);
            table->Edit();
            table->SetTranValue(text);
            table->Post();
            // Setting a text alone does not mark the entry; the mark is expected from Save(true)
            // below, which compares with the reference. "Hallo" differs from "Hello" and is
            // marked, while "%s of %d" equals its reference once both are in canonical form.
            EXPECT_FALSE(table->Translated());
        }
        table->Save(true);
    }
    auto table = Open(demo.Module);
    table->FindTranID("Demo_SHello");
    EXPECT_TRUE(table->Translated());
    table->FindTranID("Demo_SCount");
    EXPECT_FALSE(table->Translated());
    table->FindTranID("Demo_SOpen");
    EXPECT_FALSE(table->Translated());
}

TEST(TrxModules, AutoSaveCopyOnlyWhenAskedFor) {
    TDemoFolder demo;
    demo.CreateModule();
    const QString autoSave = demo.Dir + "/AutoSave_demo.DEU.Translation.csv";
    TZelVclTransTable table;
    table.Initialize(demo.Module, false);
    // The name is known even when no copy was asked for: "AutoSave_", the module's file name and
    // ".Translation.csv". That is why the check after Save looks for the file itself.
    EXPECT_EQ(table.AutoSaveFileName(), autoSave);
    Translate(table, "Demo_SHello", "Hallo");
    table.Save(false);
    EXPECT_FALSE(QFile::exists(autoSave));

    // The copy keeps the reference texts, which a module lacks until they are imported.
    table.Initialize(demo.Module, true);
    auto native = Open(demo.Program);
    table.ImportReferenceValues(*native);
    table.Save(false);
    ASSERT_TRUE(QFile::exists(autoSave));
    EXPECT_TRUE(ReadTestFile(autoSave).contains("Demo_SHello"));

    TZelVclTransTable reopened;
    reopened.Initialize(demo.Module, false);
    reopened.FindTranID("Demo_SHello");
    EXPECT_EQ(reopened.RefValue(), QString());
    // The copy fills in the reference that the module alone could not supply. The entry is looked
    // up again afterwards, so nothing depends on where loading leaves the cursor.
    reopened.LoadAutoSave();
    reopened.FindTranID("Demo_SHello");
    EXPECT_EQ(reopened.RefValue(), QStringLiteral("Hello"));
    EXPECT_EQ(reopened.TranValue(), QStringLiteral("Hallo"));
}

TEST(TrxModules, UndeletableFileFailsBeforeAnythingIsWritten) {
    TDemoFolder demo;
    demo.CreateModule();
    TZelVclTransTable table;
    // The copy is asked for here, so its absence at the end shows that the deletion is tried
    // before the copy is written.
    table.Initialize(demo.Module, true);
    Translate(table, "Demo_SHello", "Hallo");
    const QByteArray before = ReadTestFile(demo.Module);
    {
        TUndeletable lock(demo.Module);
        if (!lock.Ok())
            GTEST_SKIP() << "this file system cannot refuse the deletion";
        const QString message = Raised<Exception>([&] { table.Save(false); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("The translation file appears to be in use.\r\n\r\n")))
            << message.toStdString();
    }
    EXPECT_EQ(ReadTestFile(demo.Module), before);
    EXPECT_FALSE(QFile::exists(table.AutoSaveFileName()));
    // The edits still count as unsaved after the failure, so the table can be saved again once the
    // file is free.
    EXPECT_TRUE(table.TableModified());
}

TEST(TrxModules, FileNamesOfProgramAndModules) {
    TDemoFolder demo;
    demo.CreateModule();
    TZelVclTransTable table;
    EXPECT_EQ(table.GetRefFileName(demo.Module), demo.Program);
    EXPECT_EQ(table.GetRefFileName(demo.Program), demo.Program);
    EXPECT_EQ(table.GetTranslationFileName(demo.Program, 0x040C), demo.Dir + "/demo.FRA");
    // The program has no version information: its neutral language is 0.
    EXPECT_EQ(table.GetTranslationFileName(demo.Program, 0), demo.Program);
    EXPECT_EQ(table.GetLangIDFromFile(demo.Program, demo.Module), 0x0407);
    // DEU is a known extension, but the name before it is not the program's, so no language is
    // reported.
    EXPECT_EQ(table.GetLangIDFromFile(demo.Program, demo.Dir + "/other.DEU"), 0);
    // Where a program file with an extension of another system lies beside the module.
    WriteTestFile(demo.Dir + "/tool.exe", ReadTestFile(demo.Program));
    // There is no plain "tool" in the folder, so the name with the extension has to be found.
    EXPECT_EQ(table.GetRefFileName(demo.Dir + "/tool.DEU"), demo.Dir + "/tool.exe");
}

TEST(TrxModules, BuildIdentifierAndMap) {
    TDemoFolder demo;
    EXPECT_EQ(ExtractZelGuid(demo.Program), DemoGuidA);
    EXPECT_TRUE(ExeHasZelTrxMetadata(demo.Program));

    // An identifier made up of X characters counts as none: extraction gives an empty string, and
    // the checks for metadata fail.
    const QString placeholder = demo.Dir + "/placeholder";
    WriteDemoProgram(placeholder, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", DemoStrings, DemoNames);
    EXPECT_EQ(ExtractZelGuid(placeholder), QString());
    EXPECT_FALSE(ExeHasZelTrxMetadata(placeholder));
    EXPECT_EQ(Raised<EZelInternalError>([&] { VerifyExeHasZelTrxMetadata(placeholder); }),
              "Internal Error: ZEL.DRC or ZEL_TRX_GUID resource not created.  (" + placeholder + ")");
    // A module without the identifier cannot be opened as a translation.
    EXPECT_THROW(Open(placeholder), EZelInternalError);

    // The older name of the identifier still counts.
    auto entries = TZelResModule::LoadDataFile(placeholder)->Entries();
    SaveRcText(entries, "ZEL.GUID", DemoGuidB);
    TZelResModule(entries).SaveToFile(placeholder);
    // The older resource is used although the one filled with X characters is still in the file.
    // The result is DemoGuidB, which then differs from the program's DemoGuidA.
    EXPECT_EQ(ExtractZelGuid(placeholder), DemoGuidB);
    EXPECT_FALSE(TrxGuidVersionsAreEqual(demo.Program, placeholder));

    // A missing file raises an error of the system, which sets it apart from a file that merely
    // has no identifier.
    EXPECT_THROW(ExtractZelGuid(demo.Dir + "/missing"), EOSError);
    EXPECT_EQ(Raised<EZelInternalError>([&] { SaveRcText(entries, "Zel.Xrs", "."); }),
              QStringLiteral("Internal Error: SaveRcText.ResName must be upper case."));
}

TEST(TrxModules, ModuleOfAnEarlierBuildIsUpdatedUnderItsName) {
    TShownExceptions shown;
    TDemoFolder demo;
    demo.CreateModule();
    {
        auto table = Open(demo.Module);
        Translate(*table, "Demo_SHello", "Hallo");
        Translate(*table, "MainForm.OkButton.Caption", "Gut");
        table->Save(false);
    }
    // The same build: nothing is touched.
    shown.Notices.clear();
    // Program and module both carry DemoGuidA here, and equal identifiers are what makes them the
    // same build. Comparing the bytes also catches a rewrite with the same content in another
    // layout.
    const QByteArray made = ReadTestFile(demo.Module);
    TZelVclTransTable::UpdateModule(demo.Program, demo.Module);
    EXPECT_EQ(ReadTestFile(demo.Module), made);
    EXPECT_TRUE(shown.Notices.isEmpty());

    // The next build drops one string and brings a new one.
    QMap<int, QString> strings = DemoStrings;
    QMap<int, QString> names = DemoNames;
    // The text and its name go together: 4098 is Demo_SOpen, and 4100 becomes Demo_SClose below.
    // Both maps are copies, so the other tests keep the original ones.
    strings.remove(4098);
    names.remove(4098);
    strings.insert(4100, "Close");
    names.insert(4100, "Demo_SClose");
    WriteDemoProgram(demo.Program, DemoGuidB, strings, names);
    TZelVclTransTable::UpdateModule(demo.Program, demo.Module);
    EXPECT_TRUE(shown.Notices.contains("Updating Translation (demo.DEU)"))
        << shown.Notices.join("|").toStdString();
    // Errors handed to the ShowException handler are not raised, so without this check an update
    // could fail in part and go unnoticed.
    EXPECT_TRUE(shown.Messages.isEmpty()) << shown.Messages.join("|").toStdString();

    EXPECT_EQ(ExtractZelGuid(demo.Module), DemoGuidB);
    auto table = Open(demo.Module);
    EXPECT_EQ(TranIDs(*table), (QStringList{"Demo_SClose", "Demo_SCount", "Demo_SHello",
                                            "MainForm.OkButton.Caption", "MainForm.SaveItem.ShortCut"}));
    EXPECT_EQ(ValueOf(*table, "Demo_SHello"), QStringLiteral("Hallo"));
    EXPECT_TRUE(table->Translated());
    EXPECT_EQ(ValueOf(*table, "MainForm.OkButton.Caption"), QStringLiteral("Gut"));
    EXPECT_TRUE(table->Translated());
    // A string that is new in the program comes in with the program's own text and unmarked, while
    // the translations above keep both text and mark.
    EXPECT_EQ(ValueOf(*table, "Demo_SClose"), QStringLiteral("Close"));
    EXPECT_FALSE(table->Translated());
}

// A module named with its extension in lower case is updated under that name, and again at
// the next build: no second module in upper case, no leftover.
TEST(TrxModules, ModuleWithLowerCaseExtensionIsUpdatedUnderItsOwnName) {
    TShownExceptions shown;
    TDemoFolder demo;
    demo.CreateModule();
    const QString lower = demo.Dir + "/demo.deu";
    ASSERT_TRUE(QFile::rename(demo.Module, lower));
    {
        auto table = Open(lower);
        Translate(*table, "Demo_SHello", "Hallo");
        table->Save(false);
    }
    // The module starts with DemoGuidA, so each round brings an identifier it does not have yet
    // and forces an update. The second round works on the module the first one made.
    for (const QString& guid : {DemoGuidB, DemoGuidA}) {
        WriteDemoProgram(demo.Program, guid, DemoStrings, DemoNames);
        TZelVclTransTable::UpdateModule(demo.Program, lower);
        EXPECT_TRUE(shown.Messages.isEmpty()) << shown.Messages.join("|").toStdString();
        // The exact list of files shows that neither a demo.DEU nor a temporary file is left
        // beside the module.
        EXPECT_EQ(QDir(demo.Dir).entryList(QDir::Files), (QStringList{"demo", "demo.deu"}));
        EXPECT_EQ(ExtractZelGuid(lower), guid);
        EXPECT_EQ(TZelResModule::LoadDataFile(lower)->LoadString(4096), QStringLiteral("Hallo"));
    }
}

TEST(TrxModules, FailedUpdateKeepsTheOldModule) {
    TDemoFolder demo;
    demo.CreateModule();
    {
        auto table = Open(demo.Module);
        Translate(*table, "Demo_SHello", "Hallo");
        table->Save(false);
    }
    // A module whose extension names no language cannot be made again under its name.
    const QString stray = demo.Dir + "/demo.XYZ";
    ASSERT_TRUE(QFile::rename(demo.Module, stray));
    const QByteArray before = ReadTestFile(stray);
    WriteDemoProgram(demo.Program, DemoGuidB, DemoStrings, DemoNames);
    // The new identifier makes an update necessary, and XYZ gives no language to make the module
    // for. The old file must then keep its bytes, with no half-made file beside it.
    EXPECT_ANY_THROW(TZelVclTransTable::UpdateModule(demo.Program, stray));
    EXPECT_EQ(ReadTestFile(stray), before);
    EXPECT_EQ(QDir(demo.Dir).entryList(QDir::Files), (QStringList{"demo", "demo.XYZ"}));
}

TEST(TrxModules, SavingKeepsTheCursorAndTheFilter) {
    TDemoFolder demo;
    demo.CreateModule();
    auto table = Open(demo.Module);
    table->SetOnFilterRecord([](TDataSet& data, bool& accept) {
        // The data set passed to the filter is the table it was set on, so the cast to its base
        // class holds.
        accept = static_cast<TZelBaseTransTable&>(data).TranType() == QStringLiteral("resourcestring");
    });
    table->SetFiltered(true);
    ASSERT_TRUE(table->FindTranID("Demo_SOpen"));
    Translate(*table, "Demo_SOpen", QString::fromUtf8("Öffnen..."));
    table->Save(true);
    // Nothing moves the cursor between Save and this check, so the row is the one Save itself came
    // back to.
    EXPECT_EQ(table->TranID(), QStringLiteral("Demo_SOpen"));
    EXPECT_TRUE(table->Filtered());
    // Of the five entries the three Demo_ strings pass the filter and the two of MainForm do not;
    // a filter lost in saving would give 5.
    EXPECT_EQ(table->RecordCount(), 3);
}
