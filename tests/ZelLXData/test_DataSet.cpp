/*
 * Checks an in-memory data set through its public interface: opening, navigation, editing,
 * sorting, locating, filtering, bookmarks, row sharing, change notifications and calculated
 * fields. Tables hold no shared state between tests; most come from MakeTable, which defines text
 * fields, opens the table and posts the given rows, leaving the cursor on the last one. Column
 * then reads one field back in view order, and MessageOf turns an expected exception into its text
 * so that it can be compared. Both work on the live table, so a test that cares about the cursor
 * position sets it again after calling Column.
 */
#include "ZelLXVarArrayDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

namespace {

// An in-memory table of text fields, filled with rows in storage order.
std::unique_ptr<TZelVarArrayDataSet> MakeTable(const QStringList& fields,
                                               const QList<QStringList>& rows = {}) {
    auto table = std::make_unique<TZelVarArrayDataSet>();
    // Definitions must be in place before Open, which raises when there are no fields.
    for (const QString& name : fields)
        table->FieldDefs().Add(name, TFieldType::ftWideString, 0, false);
    table->Open();
    // Values go to fields by index, so a row may be shorter than the field list, leaving the rest
    // unset, but must not be longer. Post ends the insert, so the table is returned in browse
    // state.
    for (const QStringList& row : rows) {
        table->Append();
        for (int i = 0; i < row.size(); ++i)
            table->Fields(i)->SetAsString(row[i]);
        table->Post();
    }
    return table;
}

// The values of one field, in view order.
QStringList Column(TDataSet& table, const QString& field) {
    QStringList result;
    // Starting with First makes the result independent of where the cursor was. The loop ends with
    // the cursor on the last record and Eof set, and the earlier position is not restored.
    table.First();
    while (!table.Eof()) {
        result.append(table.FieldByName(field).AsString());
        table.Next();
    }
    return result;
}

// Only exceptions of type E are caught; one of another type passes through and fails the test
// instead of being mistaken for the expected one.
template <class E, class F> QString MessageOf(F&& action) {
    try {
        action();
    } catch (const E& e) {
        // The branch not chosen is discarded at compile time, so E needs only the accessor of its
        // own branch.
        if constexpr (std::is_same_v<E, EAssertionFailed>)
            return e.AssertMessage();
        else
            return e.Message();
    }
    // Differs from the messages expected in this file, so an action that fails to raise shows up
    // as an unequal comparison.
    return QStringLiteral("<nothing raised>");
}

} // namespace

TEST(ZelDataSet, OpeningNeedsFields) {
    TZelVarArrayDataSet table;
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { table.Open(); }),
              "TZelDataSet.InternalOpen: FieldCount must be greater than zero.");
    EXPECT_FALSE(table.Active());
}

TEST(ZelDataSet, NavigationBeginAndEnd) {
    auto table = MakeTable({"Name"}, {{"a"}, {"b"}, {"c"}});
    table->First();
    EXPECT_TRUE(table->Bof());
    EXPECT_EQ(table->RecNo(), 1);
    // Moving back from the first record changes nothing: Bof stays set and the fields still show
    // "a".
    table->Prior();
    EXPECT_TRUE(table->Bof());
    EXPECT_EQ(table->FieldByName("Name").AsString(), "a");
    table->Next();
    table->Next();
    // Standing on the last record is not yet Eof. Only the further Next sets it, and the cursor
    // then still shows "c", which is why the Prior after it reaches "b" and not "c".
    EXPECT_FALSE(table->Eof());
    EXPECT_EQ(table->RecNo(), 3);
    table->Next();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->FieldByName("Name").AsString(), "c");
    table->Prior();
    EXPECT_EQ(table->FieldByName("Name").AsString(), "b");
    // A number beyond the end is limited to the last record: 99 of 3 lands on "c".
    table->SetRecNo(99);
    EXPECT_EQ(table->FieldByName("Name").AsString(), "c");
    table->Last();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->RecordCount(), 3);
    // MoveBy returns the distance moved with its sign: from record 3 to record 1 is -2.
    EXPECT_EQ(table->MoveBy(-2), -2);
    EXPECT_EQ(table->FieldByName("Name").AsString(), "a");

    // With no records both ends are reported at once and fields read as null without raising, but
    // Delete raises.
    auto empty = MakeTable({"Name"});
    EXPECT_TRUE(empty->Eof());
    EXPECT_TRUE(empty->Bof());
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->FieldByName("Name").IsNull());
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { empty->Delete(); }),
              "Cannot perform this operation on an empty dataset");
}

TEST(ZelDataSet, EditPostCancelInsert) {
    auto table = MakeTable({"Name", "Value"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    table->First();
    table->Next();
    // The cursor is on "b", record 2. Cancel must bring back its stored "2", dropping the typed
    // value.
    table->Edit();
    table->FieldByName("Value").SetAsString("changed");
    table->Cancel();
    EXPECT_EQ(table->FieldByName("Value").AsString(), "2");

    table->Edit();
    table->FieldByName("Value").SetAsString("twenty");
    table->Post();
    EXPECT_EQ(table->FieldByName("Value").AsString(), "twenty");
    EXPECT_EQ(table->RecNo(), 2);

    // Insert goes before the current record; a cancelled one leaves the cursor where it was.
    table->Insert();
    table->FieldByName("Name").SetAsString("x");
    table->Cancel();
    EXPECT_EQ(table->FieldByName("Name").AsString(), "b");
    // The cancelled insert has put the cursor back on "b", so this one places "ab" between "a" and
    // "b".
    table->Insert();
    table->FieldByName("Name").SetAsString("ab");
    table->Post();
    EXPECT_EQ(Column(*table, "Name"), QStringList({"a", "ab", "b", "c"}));

    // Moving away posts a pending change.
    table->First();
    table->Edit();
    table->FieldByName("Value").SetAsString("one");
    // Next posts the edit of "a" before it moves, so the state is browse again and the value is
    // found on return.
    table->Next();
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    table->First();
    EXPECT_EQ(table->FieldByName("Value").AsString(), "one");

    // After a delete the following record becomes current: removing "a" shows "ab".
    table->Delete();
    EXPECT_EQ(table->FieldByName("Name").AsString(), "ab");
    // The last record has no follower, so deleting "c" falls back to the one before it, "b". Two
    // of the four records remain.
    table->Last();
    table->Delete();
    EXPECT_EQ(table->FieldByName("Name").AsString(), "b");
    EXPECT_EQ(table->RecordCount(), 2);
}

TEST(ZelDataSet, FieldErrors) {
    auto table = MakeTable({"Name"}, {{"a"}});
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { table->FieldByName("Nope"); }), "Field 'Nope' not found");
    // Writing outside edit or insert state would be lost; it is refused.
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { table->FieldByName("Name").SetAsString("b"); }),
              "Dataset not in edit or insert mode");
    EXPECT_EQ(table->FieldByName("Name").AsString(), "a");

    TZelVarArrayDataSet typed;
    // The width is 3 and the last argument makes a value compulsory, so Post fails while the field
    // is unset and "abcdef" is later stored as "abc".
    typed.FieldDefs().Add("Short", TFieldType::ftWideString, 3, true);
    typed.FieldDefs().Add("Flag", TFieldType::ftBoolean);
    typed.FieldDefs().Add("Count", TFieldType::ftInteger);
    typed.Open();
    EXPECT_NE(dynamic_cast<TZelLXWideStringField*>(&typed.FieldByName("Short")), nullptr);
    typed.Append();
    // A refused Post keeps the insert open, so the same record can be completed and posted below.
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { typed.Post(); }), "Field 'Short' must have a value");
    EXPECT_EQ(typed.State(), TDataSetState::dsInsert);
    typed.FieldByName("Short").SetAsString("abcdef");
    typed.FieldByName("Flag").SetAsString("true");
    typed.FieldByName("Count").SetAsString("42");
    // Text that is not a whole number raises and leaves the earlier value: the field still reads
    // 42 after Post.
    EXPECT_THROW(typed.FieldByName("Count").SetAsString("4x"), EConvertError);
    typed.Post();
    EXPECT_EQ(typed.FieldByName("Short").AsString(), "abc");
    EXPECT_EQ(typed.FieldByName("Flag").DisplayText(), "True");
    EXPECT_TRUE(typed.FieldByName("Flag").AsBoolean());
    EXPECT_EQ(typed.FieldByName("Count").AsInteger(), 42);
    EXPECT_EQ(typed.FieldByName("Count").DisplayText(), "42");
}

TEST(ZelDataSet, SortOrderAndAppendsInPlace) {
    auto table = MakeTable({"Name", "Id"}, {{"d", "1"}, {"b", "2"}, {"B", "3"}});
    // Sorting ignores letter case by default, so "b" and "B" are equal and keep their storage
    // order, Ids 2 and 3, ahead of "d".
    table->SetSort("Name");
    EXPECT_EQ(Column(*table, "Id"), QStringList({"2", "3", "1"}));

    // An appended record lands in sort order at once, before records with an equal key.
    table->Append();
    table->FieldByName("Name").SetAsString("c");
    table->FieldByName("Id").SetAsString("4");
    table->Post();
    EXPECT_EQ(table->FieldByName("Id").AsString(), "4");
    // The view is now b, B, c, d. The cursor follows the posted record to its sorted place, the
    // third, although it was appended.
    EXPECT_EQ(table->RecNo(), 3);
    // "B" equals both "b" and "B", so Id 5 goes before Ids 2 and 3 and not behind them.
    table->Append();
    table->FieldByName("Name").SetAsString("B");
    table->FieldByName("Id").SetAsString("5");
    table->Post();
    EXPECT_EQ(Column(*table, "Id"), QStringList({"5", "2", "3", "4", "1"}));

    // An edited key moves the record to its place.
    table->Locate("Id", "1", 0);
    table->Edit();
    table->FieldByName("Name").SetAsString("a");
    table->Post();
    // Renaming "d" to "a" takes the record from fifth place to first, and the cursor goes with it.
    EXPECT_EQ(table->RecNo(), 1);
    EXPECT_EQ(table->FieldByName("Id").AsString(), "1");
}

TEST(ZelDataSet, CaseInsensitiveAndExactSortOptions) {
    const QList<QStringList> rows = {{"b", "1"}, {"A", "2"}, {"a", "3"}, {"B", "4"}};
    auto table = MakeTable({"Name", "Id"}, rows);
    EXPECT_EQ(table->SortOptions(), TZelLocateOptions(loCaseInsensitive));
    table->SetSort("Name");
    // Equal apart from letter case: storage order decides.
    EXPECT_EQ(Column(*table, "Id"), QStringList({"2", "3", "1", "4"}));
    // Exact: letter case tells them apart, by the collation of the user's locale.
    table->SetSortOptions(0);
    // How "a" and "A" are ordered depends on the locale, so the expected order is computed with
    // DbCompareString instead of being written out.
    QStringList expected = {"b", "A", "a", "B"};
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& x, const QString& y) { return DbCompareString(x, y, 0) < 0; });
    // If the collation held the two equal, the exact order could not be told from the
    // case-insensitive one, so the test stops here.
    ASSERT_NE(DbCompareString("a", "A", 0), 0);
    EXPECT_EQ(Column(*table, "Name"), expected);
    const QStringList ids = {"3", "2", "1", "4"}; // of a, A, b, B
    QStringList expectedIds;
    // Turns the expected names into Ids by position in the two parallel lists: "A" is at index 1,
    // giving Id "2".
    for (const QString& name : expected)
        expectedIds.append(ids[QStringList({"a", "A", "b", "B"}).indexOf(name)]);
    // No two names are equal under exact comparison, so the second key never has to decide and the
    // order is the one by name alone.
    table->SetSort("Name;Id");
    EXPECT_EQ(Column(*table, "Id"), expectedIds);
}

TEST(ZelDataSet, SortByUnknownFieldClearsSort) {
    auto table = MakeTable({"Name"}, {{"b"}, {"a"}});
    // One unknown field discards the whole sort, the valid "Name" included, and the rows return to
    // storage order.
    EXPECT_THROW(table->SetSort("Name;Nope"), EDatabaseError);
    EXPECT_TRUE(table->Sort().isEmpty());
    EXPECT_EQ(Column(*table, "Name"), QStringList({"b", "a"}));
}

TEST(ZelDataSet, LocateByTheSortKeyAndByScanning) {
    auto table =
        MakeTable({"Name", "Group"},
                  {{"delta", "x"}, {"Alpha", "y"}, {"charlie", "x"}, {"alpha", "y"}, {"Smithson", "z"}});
    // The view order becomes Alpha, alpha, charlie, delta, Smithson. The first two are equal under
    // the sort options and keep their storage order.
    table->SetSort("Name");
    struct Case {
        QString Fields;
        QVariant Key;
        TZelLocateOptions Options;
        QString Found; // Name of the record found, empty for none
    };
    // Options of 0 demand an exact match, so "CHARLIE" finds nothing although the sort treats it
    // as equal to "charlie". A partial key must be the beginning of the stored value: "Smith" fits
    // "Smithson", the longer "Smithsonian" does not. Several fields take a list with one value per
    // field. An unknown field gives false here, whereas SetSort raises.
    const Case cases[] = {
        {"Name", "charlie", 0, "charlie"},
        {"Name", "CHARLIE", loCaseInsensitive, "charlie"},
        {"Name", "CHARLIE", 0, ""},
        // Equal keys under the sort options; the exact one is found among them.
        {"Name", "alpha", 0, "alpha"},
        {"Name", "Alpha", 0, "Alpha"},
        {"Name", "Smith", loPartialKey, "Smithson"},
        {"Name", "Smithsonian", loPartialKey, ""},
        {"Name", "zulu", loCaseInsensitive, ""},
        // Another field: scanned, first match in view order.
        {"Group", "x", 0, "charlie"},
        {"Group", "Y", loCaseInsensitive, "Alpha"},
        {"Name;Group", QVariantList{"ALPHA", "Y"}, loCaseInsensitive, "Alpha"},
        {"Name;Group", QVariantList{"alpha", "y"}, 0, "alpha"},
        {"Nope", "x", 0, ""},
    };
    for (const Case& c : cases) {
        // Returns to the start so that no case depends on where the one before left the cursor.
        table->First();
        const bool found = table->Locate(c.Fields, c.Key, c.Options);
        EXPECT_EQ(found, !c.Found.isEmpty())
            << c.Fields.toStdString() << " " << c.Key.toString().toStdString();
        if (found) {
            EXPECT_EQ(table->FieldByName("Name").AsString(), c.Found) << c.Key.toString().toStdString();
        }
    }
}

TEST(ZelDataSet, LookupLeavesTheCursor) {
    auto table = MakeTable({"Name", "Value", "Note"}, {{"a", "1", "n1"}, {"b", "2", "n2"}});
    table->First();
    EXPECT_TRUE(VarIsNull(table->Lookup("Name", "missing", "Value")));
    EXPECT_TRUE(VarIsNull(table->Lookup("Name", "B", "Value"))); // without options: exact
    EXPECT_EQ(table->Lookup("Name", "b", "Value").toString(), "2");
    // Several result fields, separated by semicolons, come back as a list in the order asked for.
    EXPECT_EQ(table->Lookup("Name", "b", "Value;Note").toList(), QVariantList({"2", "n2"}));
    // The cursor is still on "a" although the lookups found "b".
    EXPECT_EQ(table->FieldByName("Name").AsString(), "a");
}

TEST(ZelDataSet, FilterThroughAnEvent) {
    auto table = MakeTable({"Name", "Kind"}, {{"a", "keep"}, {"b", "drop"}, {"c", "keep"}});
    // The handler judges the record through the data set passed to it and answers in accept.
    // Setting it hides nothing until SetFiltered(true).
    table->SetOnFilterRecord([](TDataSet& ds, bool& accept) {
        accept = ds.FieldByName("Kind").AsString() == QLatin1String("keep");
    });
    EXPECT_EQ(table->RecordCount(), 3); // not filtered yet
    table->SetFiltered(true);
    EXPECT_EQ(Column(*table, "Name"), QStringList({"a", "c"}));

    // A record edited out of the filter stays until the next refresh.
    table->First();
    table->Edit();
    table->FieldByName("Kind").SetAsString("drop");
    table->Post();
    EXPECT_EQ(table->RecordCount(), 2);
    table->Refresh();
    EXPECT_EQ(Column(*table, "Name"), QStringList({"c"}));
    // Filtering only hides rows, so all three return, the edited one included.
    table->SetFiltered(false);
    EXPECT_EQ(table->RecordCount(), 3);

    table->SetOnFilterRecord(nullptr);
    // With the handler gone only the text filter remains. Storing it is accepted; the error comes
    // when filtering is switched on.
    table->SetFilter("Kind = 'keep'");
    EXPECT_EQ(MessageOf<EZelGeneralError>([&] { table->SetFiltered(true); }),
              "TZelDataSet.Filter property is not supported yet.");
}

TEST(ZelDataSet, Bookmarks) {
    auto table = MakeTable({"Name"}, {{"a"}, {"b"}, {"c"}});
    table->First();
    table->Next();
    const TBookmark b = table->GetBookmark();
    table->Last();
    const TBookmark c = table->GetBookmark();
    // Bookmarks compare by record position: "b" stands before "c", so the result is negative.
    EXPECT_LT(table->CompareBookmarks(b, c), 0);
    table->GotoBookmark(b);
    EXPECT_EQ(table->FieldByName("Name").AsString(), "b");
    table->Delete();
    // A bookmark belongs to its record, not to a position: "c" has moved from place 3 to 2 and its
    // bookmark stays valid, while that of the deleted "b" does not pass to the record now in its
    // place.
    EXPECT_FALSE(table->BookmarkValid(b));
    EXPECT_TRUE(table->BookmarkValid(c));
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { table->GotoBookmark(b); }), "Bookmark not found.");
}

TEST(ZelDataSet, SharedAndCopiedRows) {
    auto owner = MakeTable({"Name", "Value"}, {{"a", "1"}, {"b", "2"}});
    // Declared after owner and so destroyed before it, which matters because it works on the
    // owner's rows. The second argument of LoadFrom chooses: false shares the rows, true copies
    // them.
    TZelVarArrayDataSet shared;
    shared.LoadFrom(*owner, false);
    EXPECT_TRUE(shared.SharedRows());
    EXPECT_EQ(Column(shared, "Name"), QStringList({"a", "b"}));

    shared.First();
    shared.Edit();
    shared.FieldByName("Value").SetAsString("one");
    shared.Post();
    owner->First();
    // The value was written through the other data set, so the owner rereads its current record
    // before the check.
    owner->Resync();
    EXPECT_EQ(owner->FieldByName("Value").AsString(), "one");

    // The sharing data set cannot add or remove rows.
    shared.Append();
    shared.FieldByName("Name").SetAsString("c");
    EXPECT_THROW(shared.Post(), EAssertionFailed);
    // The refused Post leaves the insert pending; cancelling it lets the Delete below be tried on
    // an existing row.
    shared.Cancel();
    EXPECT_THROW(shared.Delete(), EAssertionFailed);
    EXPECT_EQ(owner->RecordCount(), 2);

    // Closing the sharer leaves the owner's rows alone.
    shared.Close();
    EXPECT_EQ(Column(*owner, "Name"), QStringList({"a", "b"}));

    TZelVarArrayDataSet copy;
    copy.LoadFrom(*owner, true);
    copy.First();
    copy.Edit();
    copy.FieldByName("Value").SetAsString("copied");
    copy.Post();
    copy.Append();
    copy.FieldByName("Name").SetAsString("c");
    copy.Post();
    // Neither the edit nor the added row of the copy reaches the owner, which keeps "one" and two
    // rows while the copy has three.
    owner->First();
    EXPECT_EQ(owner->FieldByName("Value").AsString(), "one");
    EXPECT_EQ(owner->RecordCount(), 2);
    EXPECT_EQ(copy.RecordCount(), 3);
}

TEST(ZelDataSet, ControlsSwitchedOffAndOn) {
    // Counts every notification, whatever its kind. It is declared before the table and therefore
    // outlives it.
    struct TLink : TDataLink {
        int Events = 0;
        void DataEvent(TDataEvent, TField*) override { ++Events; }
    } link;
    auto table = MakeTable({"Name"}, {{"a"}, {"b"}});
    table->AddDataLink(&link);
    table->First();
    EXPECT_GT(link.Events, 0);
    // Drops the events from First, so that only those after this point are counted.
    link.Events = 0;
    table->DisableControls();
    table->DisableControls();
    table->Next();
    table->Edit();
    table->FieldByName("Name").SetAsString("x");
    table->Post();
    // Calls to DisableControls nest: two were made, so the first enable still leaves the link
    // silent. The second reports the move, the edit and the post together as a single event.
    table->EnableControls();
    EXPECT_EQ(link.Events, 0);
    EXPECT_TRUE(table->ControlsDisabled());
    table->EnableControls();
    EXPECT_EQ(link.Events, 1);
    EXPECT_FALSE(table->ControlsDisabled());
    table->RemoveDataLink(&link);
}

TEST(ZelDataSet, CalculatedFieldsAndPersistentFields) {
    TZelVarArrayDataSet table;
    table.FieldDefs().Add("Name", TFieldType::ftWideString);
    // Fields made before Open belong to the caller's setup and are kept, so this reference can
    // still be used after Open.
    TField& name = table.CreateField(table.FieldDefs()[0]);
    auto upper = std::make_unique<TWideStringField>();
    // Name and kind are set before AddField takes ownership. A calculated field needs no entry in
    // FieldDefs.
    upper->FieldName = "Upper";
    upper->FieldKind = TFieldKind::fkCalculated;
    table.AddField(std::move(upper));
    table.OnCalcFields = [](TDataSet& ds) {
        ds.FieldByName("Upper").SetAsString(ds.FieldByName("Name").AsString().toUpper());
    };
    table.Open();
    table.Append();
    name.SetAsString("abc");
    table.Post();
    EXPECT_EQ(table.FieldByName("Upper").AsString(), "ABC");
    // A lookup can return a calculated field as well as a stored one.
    EXPECT_EQ(table.Lookup("Name", "abc", "Upper").toString(), "ABC");
    table.Close();
    // Fields of the caller's stay across closing.
    EXPECT_EQ(table.FieldCount(), 2);
}
