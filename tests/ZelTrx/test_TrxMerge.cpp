/*
 * Fills small in-memory translation tables, merges one into another and checks which text, flag
 * and comment each record ends up with. MergeFromTable first pairs records directly; its second
 * argument adds a stage that looks texts up in a TZelTransDictionary, and its third forces
 * replacement. The dictionary is also tested alone, and as the argument of TranslateMenuPath.
 * Tables and dictionaries both have a current record, so a successful FindTranID or Lookup has to
 * come before the getters are read.
 */
#include "TrxTestEntries.h"
#include "ZelTestSupport.h"
#include "ZelTrxDictionary.h"
#include "ZelTrxTable.h"

#include <gtest/gtest.h>

namespace {

// Copies of the merged record's fields, so that they outlive the tables, which are local to
// MergeOne.
struct TResult {
    QString Tran;
    bool Translated;
    QString Comment;
};

// Merges a one-record table into another one-record table and returns what the target's record
// then holds. Each row below gives both entries ID a and context c, so the two records pair up
// directly. The lookup is checked with EXPECT_TRUE because gtest's ASSERT macros need a function
// that returns void.
TResult MergeOne(const TEntry& target, const TEntry& source, bool force) {
    TZelBaseTransTable fresh, old;
    Fill(fresh, {target});
    Fill(old, {source});
    fresh.MergeFromTable(old, false, force);
    EXPECT_TRUE(fresh.FindTranID(target.TranID));
    return {fresh.TranValue(), fresh.Translated(), fresh.Comment()};
}

} // namespace

// Each row states a target, a source, the force flag and the three values expected afterwards.
// TEntry is filled by position: ID, context, type, reference, translation, translated flag,
// comment, native comment.
TEST(TrxMerge, MergeRecordDecisions) {
    const struct {
        const char* What;
        TEntry Target;
        TEntry Source;
        bool Force;
        // The text is not always a plain copy: in the first row "%s von %d" arrives as "%0:s von
        // %1:d", because a resourcestring is stored with explicit argument indexes. Where "%d
        // files" meets "%s Dateien", the target's own text stays.
        QString Tran;
        // This is not simply the source's flag. "Auf" for "Open" gives true although the source
        // says false, since the text differs from its reference; "Open" for "Open" gives false.
        bool Translated;
        QString Comment;
    } cases[] = {
        {"fresh entry takes the old translation in canonical form and its comment",
         {"a", "c", "resourcestring", "%s of %d", "%s of %d", false},
         {"a", "c", "resourcestring", "%s of %d", "%s von %d", true, "old note"},
         false,
         "%0:s von %1:d",
         true,
         "old note"},
        {"specifiers that do not fit are not taken",
         {"a", "c", "resourcestring", "%d files", "%d files", false},
         {"a", "c", "resourcestring", "%s files", "%s Dateien", true},
         false,
         "%d files",
         false,
         ""},
        {"untranslated source whose text differs still counts",
         {"a", "c", "", "Open", "Open", false},
         {"a", "c", "", "Open", "Auf", false},
         false,
         "Auf",
         true,
         ""},
        {"untranslated source equal to its reference does not count",
         {"a", "c", "", "Open", "Open", false},
         {"a", "c", "", "Open", "Open", false},
         false,
         "Open",
         false,
         ""},
        {"translated target keeps its translation",
         {"a", "c", "", "Open", "Oeffnen", true},
         {"a", "c", "", "Open", "Auf", true},
         false,
         "Oeffnen",
         true,
         ""},
        {"unless forced",
         {"a", "c", "", "Open", "Oeffnen", true},
         {"a", "c", "", "Open", "Auf", true},
         true,
         "Auf",
         true,
         ""},
        {"or its translation still equals its reference",
         {"a", "c", "", "Open", "Open", true},
         {"a", "c", "", "Open", "Auf", true},
         false,
         "Auf",
         true,
         ""},
        {"a comment of the target's own stays",
         {"a", "c", "", "Open", "Open", false, "mine", "native"},
         {"a", "c", "", "Open", "Open", false, "theirs"},
         false,
         "Open",
         false,
         "mine"},
        {"a comment equal to the native one is replaced",
         {"a", "c", "", "Open", "Open", false, "native", "native"},
         {"a", "c", "", "Open", "Open", false, "theirs"},
         false,
         "Open",
         false,
         "theirs"},
    };
    for (const auto& c : cases) {
        const TResult result = MergeOne(c.Target, c.Source, c.Force);
        // EXPECT lets the remaining rows run after a failure, and What tells which row it was.
        EXPECT_EQ(result.Tran, c.Tran) << c.What;
        EXPECT_EQ(result.Translated, c.Translated) << c.What;
        EXPECT_EQ(result.Comment, c.Comment) << c.What;
    }
}

// One table holds four situations. "Open" has the same text in A and B, "Close" has a different
// text in each, "Save" has two texts within C and one in D, and " .. " has nothing left once
// spaces and dots are trimmed.
TEST(TrxMerge, DictionaryAgreementsConflictsAndWithdrawals) {
    TZelBaseTransTable table;
    Fill(table, {{"1", "A", "", "Open", "Auf", true},
                 {"2", "B", "", "Open", "Auf", true},
                 {"3", "A", "", "Close", "Zu", true},
                 {"4", "B", "", "Close", "Schliessen", true},
                 {"5", "C", "", "Save", "Sichern", true},
                 {"6", "D", "", "Save", "Speichern", true},
                 {"7", "C", "", "Save", "Bewahren", true},
                 {"8", "A", "", " .. ", "x", true},
                 {"9", "A", "", "Print...", "Drucken", true}});
    TZelTransDictionary dict;
    dict.LoadFromTable(table);

    // An empty context asks for the entry that holds regardless of context. It exists for "Open"
    // because A and B agree, and it carries both contexts and both source IDs.
    ASSERT_TRUE(dict.Lookup("", "Open"));
    EXPECT_EQ(dict.TranValue(), "Auf");
    EXPECT_EQ(dict.ContextCache(), "A,B");
    EXPECT_EQ(dict.SourceIDCache(), "1,2");

    // With "Zu" in A and "Schliessen" in B there is no answer without a context, but each context
    // still has its own.
    EXPECT_FALSE(dict.Lookup("", "Close"));
    ASSERT_TRUE(dict.Lookup("A", "Close"));
    EXPECT_EQ(dict.TranValue(), "Zu");
    EXPECT_EQ(dict.SourceIDCache(), "3");
    ASSERT_TRUE(dict.Lookup("B", "Close"));
    EXPECT_EQ(dict.TranValue(), "Schliessen");

    // A third, different translation in C withdraws C's entry; D keeps its own.
    EXPECT_FALSE(dict.Lookup("", "Save"));
    EXPECT_FALSE(dict.Lookup("C", "Save"));
    ASSERT_TRUE(dict.Lookup("D", "Save"));
    EXPECT_EQ(dict.TranValue(), "Speichern");

    EXPECT_FALSE(dict.Lookup("A", " .. "));
    // Lookup trims the text it is given, so "Print... " finds the entry made from "Print...".
    ASSERT_TRUE(dict.Lookup("", "Print... "));
    EXPECT_EQ(dict.TranValue(), "Drucken");

    // Only references with a context-free entry are listed, so "Close" and "Save" are absent. The
    // withdrawal of C's "Save" does not show up in DeletedRefs either.
    EXPECT_EQ(dict.GlobalRefs(), QStringList({"Open", "Print"}));
    EXPECT_EQ(dict.DeletedRefs(), QStringList());
    // One entry for "Open", two for "Close", D's for "Save" and one for "Print" make five.
    EXPECT_EQ(dict.RecordCount(), 5);

    // A dictionary of some references judges them as the full one does, and holds nothing else.
    TZelTransDictionary some;
    // Three entries remain: "Close" in A and in B, and "Save" in D. Record 7 still withdraws C's
    // "Save", so the filter must pass each record of a chosen reference.
    some.LoadFromTable(table, QSet<QString>{"Close", "Save"});
    EXPECT_EQ(some.RecordCount(), 3);
    EXPECT_FALSE(some.Lookup("", "Open"));
    ASSERT_TRUE(some.Lookup("B", "Close"));
    EXPECT_EQ(some.TranValue(), "Schliessen");
    EXPECT_FALSE(some.Lookup("C", "Save"));
    TZelTransDictionary one;
    // The reference is given in its trimmed form, "Print", although the record says "Print...".
    one.LoadFromTable(table, "Print");
    EXPECT_EQ(one.RecordCount(), 1);

    // Contexts and IDs are paired by position and contexts compared without case: "a" matches the
    // first and third, hence "1,3". A context with no ID at its position adds nothing.
    EXPECT_EQ(TZelTransDictionary::GetSourceIDCacheForContext("a", {"A", "B", "a"}, {"1", "2", "3"}), "1,3");
    EXPECT_EQ(TZelTransDictionary::GetSourceIDCacheForContext("a", {"A"}, {}), "");
    // AddEntry expects a reference that is already trimmed, and a translation that differs from
    // it.
    EXPECT_THROW(dict.AddEntry("x", " Open", "A", "Auf"), EAssertionFailed);
    EXPECT_THROW(dict.AddEntry("x", "Open", "A", "Open"), EAssertionFailed);
}

// Only m.file has a counterpart with the same ID in the old table. The others depend on the
// dictionary: b.open and t.save through their trimmed references, p.1 through the separate parts
// of its path. No part of p.2 is known, so it stays as it was.
TEST(TrxMerge, MergeFromTableWithDictionary) {
    TZelBaseTransTable old;
    Fill(old, {{"m.file", "menu", "", "&File", "&Datei", true},
               {"m.save", "menu", "", "Save As...", "Speichern unter...", true},
               {"m.open", "menu", "", "Open", "Oeffnen", true, "old note"}});
    TZelBaseTransTable fresh;
    Fill(fresh, {{"m.file", "menu", "", "&File", "&File", false},
                 {"b.open", "button", "", " Open", " Open", false},
                 {"t.save", "toolbar", "", "Save As", "Save As", false},
                 {"p.1", "menupath", "", "&File | Save As...", "&File | Save As...", false},
                 {"p.2", "menupath", "", "Help | About", "Help | About", false}});
    fresh.MergeFromTable(old, true, false);

    const struct {
        const char* ID;
        QString Tran;
        bool Translated;
    } expected[] = {
        {"m.file", "&Datei", true},
        // The dictionary's single source merges the whole record (its spaces aligned on posting).
        {"b.open", " Oeffnen", true},
        {"t.save", "Speichern unter", true},
        {"p.1", "&Datei | Speichern unter...", true},
        {"p.2", "Help | About", false},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(fresh.FindTranID(e.ID)) << e.ID;
        EXPECT_EQ(fresh.TranValue(), e.Tran) << e.ID;
        EXPECT_EQ(fresh.Translated(), e.Translated) << e.ID;
    }
    ASSERT_TRUE(fresh.FindTranID("b.open"));
    EXPECT_EQ(fresh.Comment(), "old note");
}

TEST(TrxMerge, SharedRowsPassReachesFurtherEntries) {
    // "Print" is translated only in the fresh table itself; the second pass spreads it.
    TZelBaseTransTable old;
    // Nothing here fits the fresh records by ID or by reference, so a change in them can only come
    // from the fresh table itself.
    Fill(old, {{"x", "c", "", "Other", "Anderes", true}});
    TZelBaseTransTable fresh;
    Fill(fresh, {{"a", "c", "", "Print", "Drucken", true, "keep"},
                 {"b", "d", "", "Print", "Print", false},
                 {"c", "e", "", "Print...", "Print...", false}});
    fresh.MergeFromTable(old, true, false);
    ASSERT_TRUE(fresh.FindTranID("b"));
    EXPECT_EQ(fresh.TranValue(), "Drucken");
    EXPECT_TRUE(fresh.Translated());
    EXPECT_EQ(fresh.Comment(), "keep");
    ASSERT_TRUE(fresh.FindTranID("c"));
    // "Print..." shares the trimmed reference "Print", and posting puts the three dots of its own
    // reference back after "Drucken".
    EXPECT_EQ(fresh.TranValue(), "Drucken...");
    ASSERT_TRUE(fresh.FindTranID("a"));
    EXPECT_EQ(fresh.TranValue(), "Drucken");
}

// A menu path is split at the bars, each part is looked up, and the parts are joined again with "
// | ". One known part is enough: "File|Unknown" becomes "Datei | Unknown" and counts as
// translated. A part containing quotes stands in quotes with its inner ones doubled.
TEST(TrxMerge, MenuPaths) {
    TZelBaseTransTable source;
    Fill(source, {{"1", "m", "", "File", "Datei", true},
                  {"2", "m", "", "Say \"Hi\"", "Sag \"Hallo\"", true},
                  {"3", "m", "", "Edit", "Bearbeiten", true}});
    TZelTransDictionary dict;
    dict.LoadFromTable(source);
    const struct {
        const char* Ref;
        const char* Tran; // null: left untranslated
    } cases[] = {
        {"File | Edit", "Datei | Bearbeiten"},
        {"File|Unknown", "Datei | Unknown"},
        {"Edit|\"Say \"\"Hi\"\"\"", "Bearbeiten | \"Sag \"\"Hallo\"\"\""},
        {"Nothing | Known", nullptr},
    };
    for (const auto& c : cases) {
        TZelBaseTransTable table;
        Fill(table, {{"p", "menupath", "", c.Ref, c.Ref, false}});
        // TranslateMenuPath works on the current record, so the lookup must succeed first.
        ASSERT_TRUE(table.FindTranID("p"));
        table.TranslateMenuPath(dict);
        EXPECT_EQ(table.TranValue(), c.Tran ? QString(c.Tran) : QString(c.Ref)) << c.Ref;
        EXPECT_EQ(table.Translated(), c.Tran != nullptr) << c.Ref;
    }
    TZelBaseTransTable other;
    Fill(other, {{"p", "menu", "", "File", "File", false}});
    ASSERT_TRUE(other.FindTranID("p"));
    // The type has to be menupath; a record of type menu is refused even though "File" is in the
    // dictionary.
    EXPECT_THROW(other.TranslateMenuPath(dict), EAssertionFailed);
}
