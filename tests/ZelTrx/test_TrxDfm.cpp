/*
 * Checks the conversion of form descriptions between their binary stream and their text, and the
 * tree of components and properties built from that text. Text goes through DfmTextToBinary and
 * back through DfmBinaryToText; LoadFromText parses it into a form and also lists its properties,
 * whose values GetPropValue and SetPropValue read and change. DfmObjectAsText renders the tree
 * again, and loading compares such a rendering with its input, so text in another layout is
 * refused. DfmFormsAsResources and GetDfmObjects carry forms into a resource module and out again.
 */
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelTrxDfm.h"

#include <gtest/gtest.h>

namespace {

template <std::size_t N> QByteArray B(const char (&bytes)[N]) {
    // The size comes from the array, not from a search for the first zero byte, so zeros inside
    // the data are kept; N - 1 drops only the literal's own terminator.
    return QByteArray(bytes, N - 1);
}

QString Lines(std::initializer_list<const char*> lines) {
    QString text;
    for (const char* line : lines)
        text += QString::fromUtf8(line) + QStringLiteral("\r\n");
    return text;
}

const QString A64 = QString(64, u'a');
const QString B36 = QString(36, u'b');

// A form with every kind of value the stream holds, written as the converter writes it.
QString SampleForm() {
    // The integers 100, 70000 and 5000000000 need 8, 32 and 64 bits. The binary value has 40
    // bytes, written as 32 on the first line and 8 on the second. Since loading compares its
    // rendering with this text, spacing and line breaks matter.
    return Lines({"object SampleForm: TSampleForm",
                  "  Left = 100",
                  "  Top = -5",
                  "  ClientWidth = 70000",
                  "  Tag = 5000000000",
                  "  Caption = ",
                  qPrintable("    '" + A64 + "' +"),
                  qPrintable("    '" + B36 + "'"),
                  "  Hint = 'It'#39's '#246'l'",
                  "  HelpKeyword = 'Price '#8364#13#10'two'",
                  "  Visible = True",
                  "  Enabled = False",
                  "  PopupMenu = nil",
                  "  Anchors = [akLeft, akTop]",
                  "  Position = poScreenCenter",
                  "  zeltranslatableprops.strings = (",
                  "    'OkButton.Caption'",
                  "    'Columns.Caption')",
                  "  ZelInlineClasses.WideStrings = (",
                  "    'TAddressFrame')",
                  "  Icon.Data = {",
                  "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                  "    2021222324252627}",
                  "  Columns = <",
                  "    item",
                  "      Caption = 'Name'",
                  "      Width = 120",
                  "    end",
                  "    item",
                  "      Caption = 'Address'",
                  "    end>",
                  "  Empty = <>",
                  "  object OkButton: TButton",
                  "    Caption = 'OK'",
                  "    Items.Strings = (",
                  "      'One'",
                  "      'Two')",
                  "  end",
                  "  inline AddressFrame: TAddressFrame",
                  "    object Street: TEdit",
                  "    end",
                  "  end",
                  "  inherited Base: TBase",
                  "  end",
                  "end"});
}

struct TLoaded {
    std::unique_ptr<TDfmForm> Form = std::make_unique<TDfmForm>();
    // Points into the tree owned by Form, so the pointers hold only as long as that form lives;
    // changing a property through them changes what Form renders.
    QList<TDfmProperty*> Props;
    const TDfmProperty* Find(const QString& path) const {
        for (const TDfmProperty* p : Props)
            if (p->Path == path)
                return p;
        return nullptr;
    }
};

std::unique_ptr<TLoaded> Load(const QString& text) {
    auto loaded = std::make_unique<TLoaded>();
    loaded->Form->LoadFromText(text, QStringLiteral("TSAMPLEFORM"), loaded->Props);
    return loaded;
}

QString ErrorOf(const std::function<void()>& body, bool* internal = nullptr) {
    // The internal error has its own handler ahead of the general one, so the flag tells the two
    // kinds apart. Without an error the flag is not touched. An exception outside these two types
    // and their descendants is passed on.
    try {
        body();
    } catch (const EZelInternalError& e) {
        if (internal)
            *internal = true;
        return e.Message();
    } catch (const Exception& e) {
        if (internal)
            *internal = false;
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(TrxDfm, StreamAndTextRoundTrip) {
    const QString text = SampleForm();
    const QByteArray stream = DfmTextToBinary(text);
    EXPECT_TRUE(IsDfmBinary(stream));
    EXPECT_EQ(DfmBinaryToText(stream), text);
    EXPECT_EQ(DfmTextToBinary(DfmBinaryToText(stream)), stream);
    // Three bytes are too few for the four-byte signature and must give false rather than an
    // error.
    EXPECT_FALSE(IsDfmBinary("TPF"));
}

TEST(TrxDfm, StreamLayout) {
    // One small form, byte by byte: the flag byte of an inline child, integers in the smallest
    // size, 8-bit and wide strings, identifiers, booleans, sets, lists and collections.
    const QString text = Lines({"object F: TF", "  A = 1", "  B = -300", "  C = 'x'", "  D = #8364",
                                "  E = Ident", "  G = True", "  H = [a]", "  I = (", "    7)", "  J = <",
                                "    item", "      K = 2", "    end>", "  inline S: TS", "  end", "end"});
    // The form starts with the signature, then class and name, each after a length byte. Numbers
    // are stored low byte first: -300 is FED4 in 16 bits, so D4 FE, and character 8364 is 20AC, so
    // AC 20. The literals are cut before letters such as F and A, because a hex escape would
    // otherwise take them as further digits. In the collection, 01 opens an item, a zero ends its
    // properties and another zero ends the collection.
    const QByteArray expected = B("TPF0\x02TF\x01"
                                  "F") + //
                                B("\x01"
                                  "A"
                                  "\x02\x01") + // Int8
                                B("\x01"
                                  "B"
                                  "\x03\xD4\xFE") + // Int16
                                B("\x01"
                                  "C"
                                  "\x06\x01x") + // 8-bit string
                                B("\x01"
                                  "D"
                                  "\x12\x01\0\0\0\xAC\x20") + // wide string
                                B("\x01"
                                  "E"
                                  "\x07\x05Ident") + // identifier
                                B("\x01"
                                  "G"
                                  "\x09") + // True
                                B("\x01"
                                  "H"
                                  "\x0B\x01"
                                  "a"
                                  "\0") + // set
                                B("\x01"
                                  "I"
                                  "\x01\x02\x07\0") + // list
                                B("\x01"
                                  "J"
                                  "\x0E\x01\x01K\x02\x02\0\0") + // collection
                                B("\0") +                        // end of properties
                                B("\xF4\x02TS\x01S\0\0") +       // inline child
                                B("\0");
    EXPECT_EQ(DfmTextToBinary(text).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(DfmBinaryToText(expected), text);
    // Kinds that text never produces still read: a long 8-bit string, a 32-bit integer, UTF-8.
    const QByteArray other = B("TPF0\x02TF\x01"
                               "F") +
                             B("\x01L\x0C\x02\0\0\0ab") + B("\x01N\x04\x00\x00\x01\x00") +
                             B("\x01U\x14\x02\0\0\0\xC3\xA9") + B("\0\0");
    EXPECT_EQ(DfmBinaryToText(other),
              Lines({"object F: TF", "  L = 'ab'", "  N = 65536", "  U = #233", "end"}));
}

TEST(TrxDfm, StreamAndTextErrors) {
    // Byte positions count from zero. The second stream has bytes 0 to 7 and ends where the
    // one-letter name should start, so it fails at 8. In the third, the unreadable kind 5 stands
    // at offset 11, after the property name. The last is a complete form with one byte left over.
    const struct {
        QByteArray Stream;
        const char* Message;
    } streams[] = {
        {"XPF0", "does not begin with \"TPF0\""},
        {B("TPF0\x02TF\x01"), "damaged at byte 8"},
        {B("TPF0\x02TF\x01"
           "F\x01"
           "A\x05"),
         "can not be read (5) at byte 11"},
        {B("TPF0\x02TF\x01"
           "F\0\0\0"),
         "1 bytes after its end"},
    };
    // Nesting deeper than any form is refused, not followed until the stack runs out.
    const QByteArray deep = B("TPF0\x02TF\x01"
                              "F\x01"
                              "A") +
                            QByteArray(100000, '\x01');
    // Each byte 01 opens one more list, so the stream asks for 100000 nested values; the text
    // below does the same with opening brackets.
    EXPECT_TRUE(ErrorOf([&] { DfmBinaryToText(deep); }).contains("more than 100 levels deep"));
    QString deepText = "object F: TF\r\n  A = " + QString(100000, u'(');
    EXPECT_TRUE(
        ErrorOf([&] { DfmTextToBinary(deepText); }).contains("line 2: objects or values nest more than 100"));
    for (const auto& c : streams) {
        const QString message = ErrorOf([&] { DfmBinaryToText(c.Stream); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Message))) << message.toStdString();
    }
    const struct {
        QString Text;
        const char* Message;
    } texts[] = {
        {Lines({"object F: TF", "  A = 1.5", "end"}), "line 2: numbers with a fraction"},
        {Lines({"object F: TF", "  A = 'open", "end"}), "line 2: ' expected"},
        {Lines({"object F: TF", "  A = #70000", "end"}), "line 2: the character code #70000"},
        {Lines({"object F: TF", "  A = 99999999999999999999", "end"}), "out of range"},
        {Lines({"object F: TF", "  object C: TC", "  end", "  A = 1", "end"}),
         "line 4: the property \"A\" follows"},
        {Lines({"object F: TF", "  A = {ABC}", "end"}), "even number"},
        {Lines({"thing F: TF", "end"}), "line 1: object expected"},
        {Lines({"object F: TF", "end", "end"}), "line 3: text after the end"},
        {Lines({"object F: TF", "  A = 1"}), "line 3: name expected"},
    };
    for (const auto& c : texts) {
        const QString message = ErrorOf([&] { DfmTextToBinary(c.Text); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Message))) << message.toStdString();
    }
}

TEST(TrxDfm, ParsesPathsListsAndCollections) {
    auto loaded = Load(SampleForm());
    const TDfmForm& form = *loaded->Form;
    EXPECT_EQ(form.Name, "SampleForm");
    EXPECT_EQ(form.ClassName, "TSampleForm");
    EXPECT_EQ(form.Kind, "object");
    // The lists, found whatever the letter case of their property names, sorted, the
    // translatable paths prefixed with the form's name.
    EXPECT_EQ(form.TranslatableProps,
              QStringList({"SampleForm.Columns.Caption", "SampleForm.OkButton.Caption"}));
    EXPECT_EQ(form.InlineClasses, QStringList({"TAddressFrame"}));

    // Components are named after the form, inside a listed inline frame after the frame too.
    ASSERT_EQ(form.Children.size(), 3u);
    EXPECT_EQ(form.Children[0]->Path, "SampleForm.OkButton");
    EXPECT_EQ(form.Children[1]->Kind, "inline");
    // The frame's own class is listed, so its name joins the path. The last check in this test
    // shows the other case, F.E instead of F.S.E.
    EXPECT_EQ(form.Children[1]->Children[0]->Path, "SampleForm.AddressFrame.Street");
    EXPECT_EQ(form.Children[2]->Kind, "inherited");

    // A multi-line string keeps its continuation lines in the raw value.
    const TDfmProperty* caption = loaded->Find("SampleForm.Caption");
    ASSERT_TRUE(caption);
    // The value starts with the line break itself, and the indent is kept as well; GetPropValue
    // removes the quotes, plus sign and breaks to give 100 characters.
    EXPECT_EQ(caption->Value, "\r\n    '" + A64 + "' +\r\n    '" + B36 + "'");
    EXPECT_EQ(GetPropValue(*caption), A64 + B36);
    EXPECT_EQ(GetPropValue(*loaded->Find("SampleForm.Hint")), QString::fromUtf8("It's öl"));

    const TDfmProperty* columns = loaded->Find("SampleForm.Columns");
    ASSERT_TRUE(columns && columns->Items);
    ASSERT_EQ(columns->Items->size(), 2u);
    EXPECT_EQ((*columns->Items)[1]->Path, "SampleForm.Columns[1]");
    EXPECT_EQ((*columns->Items)[1]->Level, 2);
    EXPECT_TRUE(loaded->Find("SampleForm.Columns[1].Caption"));
    const TDfmProperty* empty = loaded->Find("SampleForm.Empty");
    ASSERT_TRUE(empty);
    // An empty collection has no Items at all, not an empty list, and keeps <> as its raw value,
    // so code must test for Items before going through them.
    EXPECT_FALSE(empty->Items.has_value());
    EXPECT_EQ(empty->Value, "<>");

    // Props come in parse order: a collection's item properties right after it.
    const qsizetype at = loaded->Props.indexOf(const_cast<TDfmProperty*>(columns));
    EXPECT_EQ(loaded->Props[at + 1]->Path, "SampleForm.Columns[0].Caption");

    EXPECT_EQ(DfmObjectAsText(form), SampleForm());

    // Without the lists, nothing is translatable and every component is named after the form.
    auto plain = Load(Lines(
        {"object F: TF", "  inline S: TAddressFrame", "    object E: TEdit", "    end", "  end", "end"}));
    EXPECT_FALSE(plain->Form->TranslatableProps.has_value());
    EXPECT_FALSE(plain->Form->InlineClasses.has_value());
    EXPECT_EQ(plain->Form->Children[0]->Children[0]->Path, "F.E");
}

TEST(TrxDfm, ChangedValuesRenderAndStore) {
    auto loaded = Load(SampleForm());
    TDfmProperty& item = *const_cast<TDfmProperty*>(loaded->Find("SampleForm.Columns[0].Caption"));
    SetPropValue(item, QString::fromUtf8("Näme's"));
    TDfmProperty& caption = *const_cast<TDfmProperty*>(loaded->Find("SampleForm.Caption"));
    const QString longText = QString(100, u'z');
    SetPropValue(caption, longText);

    const QString rendered = DfmObjectAsText(*loaded->Form);
    EXPECT_TRUE(rendered.contains(
        "    item\r\n      Caption = 'N'#228'me'#39's'\r\n      Width = 120\r\n    end\r\n"));
    EXPECT_TRUE(rendered.contains("      Caption = 'Address'\r\n    end>\r\n  Empty = <>\r\n"));

    // What is written into a module reads back with the new values.
    TDfmForms forms;
    // Moving hands the form to the list and leaves loaded->Form null, but the form object itself
    // stays where it is, so `item` and `caption` still refer to live properties.
    forms.push_back(std::move(loaded->Form));
    const QList<TZelResEntry> entries = DfmFormsAsResources(forms);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(std::get<QString>(entries[0].Name), "TSAMPLEFORM");
    EXPECT_EQ(std::get<quint16>(entries[0].Type), RT_RCDATA);
    EXPECT_EQ(entries[0].Language, 0);

    TDfmForms again;
    QList<TDfmProperty*> props;
    GetDfmObjects(TZelResModule(entries), QStringLiteral("module"), again, props);
    ASSERT_EQ(again.size(), 1u);
    QString value;
    for (const TDfmProperty* p : props)
        if (p->Path == "SampleForm.Caption")
            value = GetPropValue(*p);
    EXPECT_EQ(value, longText);
}

TEST(TrxDfm, StringValues) {
    // A line holds up to 64 characters of the text, counted before quoting. 64 letters fit on one
    // line; 63 letters, an apostrophe and w make 65, so the apostrophe ends the first line as #39
    // and w starts the next. A split value begins with a line break, a short one does not.
    const struct {
        QString Text;
        QString Value;
    } cases[] = {
        {"", "''"},
        {"It's", "'It'#39's'"},
        {QString::fromUtf8("Grüße"), "'Gr'#252#223'e'"},
        {"a\r\nb", "'a'#13#10'b'"},
        {"'", "#39"},
        {QString(100, u'x'), "\r\n'" + QString(64, u'x') + "' +\r\n'" + QString(36, u'x') + "'"},
        {QString(64, u'y'), "'" + QString(64, u'y') + "'"},
        {QString(63, u'y') + "'" + "w", "\r\n'" + QString(63, u'y') + "'#39 +\r\n'w'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeDfmString(c.Text), c.Value);
        EXPECT_EQ(ConvertDfmString(c.Value), c.Text);
    }
    // Reading does not depend on the writer's indent or its 64-character split: 'ab', then #99,
    // which is c, then 'd'.
    EXPECT_EQ(ConvertDfmString("\r\n      'ab' +\r\n      #99'd'"), "abcd");
    // A plus sign joins 'a' and 'b' into one entry; #39 follows without one and so starts the
    // second entry.
    EXPECT_EQ(ConvertDfmWideStringList("(\r\n    'a' +\r\n    'b'\r\n    #39)"), QStringList({"ab", "'"}));
    EXPECT_EQ(ConvertDfmWideStringList("'a'"), QStringList());
    EXPECT_THROW(ConvertDfmString("Ident"), EZelGeneralError);
}

TEST(TrxDfm, ValueConversions) {
    // A dotted name is matched by its ending, whatever the letter case: TITLE.caption is found
    // through caption, while Caption.Font ends in Font and is not.
    for (const char* name : {"Caption", "caption", "TITLE.caption", "hint", "shortCut"})
        EXPECT_TRUE(FindPropConversion(name)) << name;
    for (const char* name : {"Width", "Title", "Caption.Font"})
        EXPECT_FALSE(FindPropConversion(name)) << name;

    TDfmProperty prop;
    prop.Name = "SHORTCUT";
    // A shortcut is a key code plus modifier bits: 16467 is 16384 for Ctrl plus 83 for S. Below,
    // 24641 is 16384 plus 8192 for Shift plus 65 for A. 70000 does not fit in 16 bits and raises.
    prop.Value = "16467";
    EXPECT_EQ(GetPropValue(prop), "Ctrl+S");
    SetPropValue(prop, "Shift+Ctrl+A");
    EXPECT_EQ(prop.Value, "24641");
    prop.Value = "70000";
    EXPECT_THROW(GetPropValue(prop), EConvertError);

    prop.Name = "Width";
    bool internal = false;
    EXPECT_EQ(ErrorOf([&] { GetPropValue(prop); }, &internal), "Property can not be converted for : Width");
    EXPECT_TRUE(internal);
    EXPECT_THROW(SetPropValue(prop, "1"), EZelInternalError);

    RegisterDfmPropConversion("Items.Text", {ConvertDfmString, MakeDfmString});
    prop.Name = "items.TEXT";
    SetPropValue(prop, "x");
    EXPECT_EQ(prop.Value, "'x'");

    EXPECT_TRUE(SameDfmText("Caption", "CAPTION"));
    EXPECT_EQ(ConcatDotName("Form", "Button"), "Form.Button");
    EXPECT_EQ(ConcatDotName("Form", ""), "Form");
}

TEST(TrxDfm, ParseErrors) {
    // Texts that simply run out of lines raise the internal error; a malformed collection raises
    // the ordinary one. The first two are written without Lines() and lack their final end.
    const struct {
        QString Text;
        bool Internal;
        const char* Message;
    } cases[] = {
        {"object F: TF\r\n  A = 1", true, "Dfm parse error: No more strings to find properties."},
        {"object F: TF\r\n  object C: TC\r\n  end", true,
         "Dfm parse error: No more strings to find objects."},
        {Lines({"object F: TF", "  C = <", "    thing", "    end>", "end"}), false,
         "Collection Item (C[0]) must be = 'item': thing"},
        {Lines({"object F: TF", "  C = <x", "    item", "    end>", "end"}), false,
         "Collection must start with \"<\": '<x'"},
        {Lines({"object F: TF", "  C = <", "    item", "    end", "end"}), false,
         "Collection must end with \"end>\": 'end'"},
        {Lines({"object F: TF", "  C = <", "end"}), false, "Collection Property must have 2 lines (<)."},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, because ErrorOf leaves the flag alone when
        // nothing is raised; a missing error can not pass here.
        bool internal = !c.Internal;
        EXPECT_EQ(ErrorOf([&] { Load(c.Text); }, &internal), QString::fromUtf8(c.Message));
        EXPECT_EQ(internal, c.Internal) << c.Message;
    }
}

TEST(TrxDfm, RenderCheckWritesIntoPrivateTempFolder) {
    // The doubled spaces are parsed without complaint but rendered as single ones, so the
    // rendering differs from the input and loading is refused.
    const QString text = Lines({"object F: TF", "  A  =  1", "end"});
    const QString original = WideGetTempPath() + "Zel_Original_Dfm.txt";
    const QString rendered = WideGetTempPath() + "Zel_Rendered_Dfm.txt";
    WriteTestFile(original, "stale");
    EXPECT_TRUE(original.startsWith(TestProfileDir())) << original.toStdString();
    bool internal = false;
    EXPECT_EQ(ErrorOf([&] { Load(text); }, &internal),
              "Internal Error: DFM did not render correctly.  See the files: \r\n  " + original + "\r\n  " +
                  rendered);
    EXPECT_TRUE(internal);
    EXPECT_EQ(ReadTestFile(original), text.toUtf8());
    EXPECT_EQ(ReadTestFile(rendered), Lines({"object F: TF", "  A = 1", "end"}).toUtf8());
}

TEST(TrxDfm, ModuleFormsAndConversionErrors) {
    // Only the first entry is a form: the second has the right resource type but no TPF0
    // signature, and the third has the signature but another type. Both are passed over without an
    // error.
    TZelResEntry form{quint16(RT_RCDATA), QStringLiteral("TF"), 0,
                      DfmTextToBinary(Lines({"object F: TF", "  Caption = 'x'", "end"}))};
    TZelResEntry other{quint16(RT_RCDATA), QStringLiteral("ZEL.DRC"), 0, "4096=x"};
    TZelResEntry notRcData{quint16(RT_VERSION), quint16(1), 0, "TPF0"};
    TDfmForms forms;
    QList<TDfmProperty*> props;
    GetDfmObjects(TZelResModule({form, other, notRcData}), QStringLiteral("m.res"), forms, props);
    ASSERT_EQ(forms.size(), 1u);
    ASSERT_EQ(props.size(), 1);
    EXPECT_EQ(props[0]->Path, "F.Caption");

    // The stream stops after the class name, before the form's own name. The reader's message then
    // gets the resource name added, which tells which form in the module is broken.
    TZelResEntry broken{quint16(RT_RCDATA), QStringLiteral("TBROKEN"), 0, B("TPF0\x02TF")};
    const QString message = ErrorOf([&] {
        GetDfmObjects(TZelResModule({form, broken}), "m.res", forms, props);
    });
    EXPECT_TRUE(message.endsWith("\r\n\r\nFormClassName = TBROKEN")) << message.toStdString();
}
