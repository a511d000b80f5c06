/*
 * Checks the classes that judge a translation against its reference, and the text helpers around
 * them. GetTranType turns a type name into a class; GetCanonical then brings a text into a
 * comparable form, IsValid answers yes or no, and ForceIsValid reports a mismatch by exception.
 * Resource strings are compared by their format arguments, templates by their named placeholders,
 * and shortcuts by whether they can be read as a key. The wrappers and comma lists at the end
 * build on the same rules and are tested by their results.
 */
#include "ZelTestSupport.h"
#include "ZelTrxFormatSpecs.h"
#include "ZelTrxTypes.h"

#include <gtest/gtest.h>

namespace {

// Returns the message of the EFormatSpecError that ForceIsValid throws, or a fixed text if it
// throws nothing. Any other exception passes through and fails the calling test.
QString FormatSpecMessage(TTranTypeClass type, const QString& ref, const QString& tran) {
    try {
        type->ForceIsValid(ref, tran);
    } catch (const EFormatSpecError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(TrxTypes, RegistryOrderAndFallback) {
    // The names come in an order that puts capitals before small letters, and the generic type is
    // not among them.
    EXPECT_EQ(GetTranTypeNames(), QStringList({"CsTemplate", "CsTemplateHtml", "IAString", "ShortCut",
                                               "formatstring", "resourcestring"}));
    EXPECT_EQ(GetTranType("resourcestring"), TResourceStringTranType::Class());
    EXPECT_EQ(GetTranType("ShortCut"), TShortCutTranType::Class());
    EXPECT_TRUE(GetTranType("CsTemplateHtml")->IsHtml());
    EXPECT_FALSE(GetTranType("CsTemplate")->IsHtml());
    // Unknown, differently cased or empty names fall back to the generic type.
    for (const QString name : {"", "Caption", "shortcut", "ResourceString"}) {
        TTranTypeClass type = GetTranType(name);
        EXPECT_EQ(type, TGenericTranType::Class()) << name.toStdString();
        // The generic type accepts any pair of texts, even with specifiers and placeholders
        // missing, and leaves "%s and %s" without indexes.
        EXPECT_TRUE(type->IsValid("%s {a}", "nothing"));
        EXPECT_EQ(type->GetCanonical("%s and %s"), "%s and %s");
    }
    // A type that is already registered cannot be registered again.
    EXPECT_THROW(RegisterTranType(TShortCutTranType::Class()), EZelInternalError);
}

// Explicit indexes are written only where a text has more than one specifier: "%d" stays, while
// "%s of %d" becomes "%0:s of %1:d". Doubled percent signs do not count as specifiers. In "%*d %s"
// the star takes argument 0 and its number argument 1, so the string gets index 2.
TEST(TrxTypes, CanonicalForms) {
    const struct {
        const char* Text;
        const char* Canonical;
    } cases[] = {
        {"100% sure", "100% sure"},
        {"100%% sure %s", "100%% sure %s"},
        {"ends with %", "ends with %"},
        {"%s", "%s"},
        {"%d", "%d"},
        {"%s and %s", "%0:s and %1:s"},
        {"%s of %d", "%0:s of %1:d"},
        {"%1:s %0:s", "%1:s %0:s"},
        {"%-10.2f%%", "%-10.2f%%"},
        {"%5d %x", "%0:5d %1:x"},
        // An implicit specifier after an explicit one takes the next index, as the formatter does.
        {"%1:s %s", "%1:s %2:s"},
        {"%1:s %0:s %s", "%1:s %0:s %1:s"},
        // Stars take arguments of their own.
        {"%*d", "%*d"},
        {"%*d %s", "%0:*d %2:s"},
        {"%.*f %s", "%0:.*f %2:s"},
    };
    for (const auto& c : cases) {
        // The free function and the class must give the same result for each text.
        EXPECT_EQ(ResoureString_GetCanonical(c.Text), c.Canonical) << c.Text;
        EXPECT_EQ(TResourceStringTranType::Class()->GetCanonical(c.Text), c.Canonical) << c.Text;
    }
    for (const char* bad : {"%", "%q", "%1234567d", "%*:d", "%5", "%-"}) {
        if (QString(bad) == "%")
            continue; // a lone percent sign at the end is a literal
        EXPECT_THROW(ResoureString_GetCanonical(bad), EFormatSpecError) << bad;
    }
    try {
        ResoureString_GetCanonical("Bad %k here");
        FAIL();
    } catch (const EFormatSpecError& e) {
        // The message quotes the whole text and not just the bad specifier.
        EXPECT_EQ(e.Message(), "Invalid Format Specifier: Bad %k here");
    }
}

// Formats each text before and after canonicalizing with the same arguments. "%1:s %0:s %s" with a
// and b gives "b a b" both times, because the last specifier follows index 0 and so takes index 1.
// In the star rows the first argument is the width or the precision.
TEST(TrxTypes, CanonicalTextsFormatLikeTheOriginal) {
    const struct {
        const char* Text;
        QVariantList Args;
    } cases[] = {
        {"%s and %s", {"a", "b"}},
        {"%1:s %0:s %s", {"a", "b"}},
        {"%*d|%s", {5, 42, "x"}},
        {"%.*f %s", {2, 3.14159, "y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(ResoureString_GetCanonical(c.Text), c.Args), Format(QString(c.Text), c.Args))
            << c.Text;
}

TEST(TrxTypes, ResourceStringMismatches) {
    TTranTypeClass type = TResourceStringTranType::Class();
    EXPECT_TRUE(type->IsValid("%d files", "%d Dateien"));
    // Explicit indexes allow a different word order: argument 0 is the string and argument 1 the
    // number on both sides.
    EXPECT_TRUE(type->IsValid("%s of %d", "%1:d von %0:s"));
    EXPECT_FALSE(type->IsValid("%d files", "%s Dateien"));
    EXPECT_FALSE(type->IsValid("%s %s", "%s"));
    // A specifier that cannot be read makes IsValid return false; the exception does not reach the
    // caller.
    EXPECT_FALSE(type->IsValid("%s", "%q broken"));
    EXPECT_EQ(FormatSpecMessage(type, "%d files", "%s Dateien"),
              "Argument types for index 0 do not match. (%0:d <> %0:s)");
    EXPECT_EQ(FormatSpecMessage(type, "%s and %s", "%s"),
              "Number of format specifiers do not match.\r\n\r\n> %s and %s\r\n> %s");
    // The first "%d" takes index 0, so the conflict is reported for index 1.
    EXPECT_EQ(FormatSpecMessage(type, "%d %1:d", "%d %1:s"),
              "Argument types for index 1 do not match. (%1:d <> %1:s)");
    // Two kinds for one index inside one text.
    EXPECT_EQ(FormatSpecMessage(type, "%0:d %0:s", "%d"),
              "Argument types for index 0 do not match. (%0:d <> %0:s)");
    // The unnumbered "%s" follows index 2 and takes 3, which is the highest in this text.
    EXPECT_EQ(GetMaxIndex(GetFormatArgs("%2:s %s %0:d")), 3);
    EXPECT_EQ(GetExplicitIndex("%12:s"), 12);
    // A specifier without an index yields -1, which cannot be mistaken for index 0.
    EXPECT_EQ(GetExplicitIndex("%s"), -1);
}

// Placeholders are compared by name, without regard to case, order or repetition, so "{a} {a} {b}"
// matches "{b} {A}". Doubled braces are literal text, and an opening brace that is never closed
// starts no placeholder. In the messages "{x y}" stands in quotes because of its space. "$ PRICE
// $" contains spaces and is therefore no placeholder at all.
TEST(TrxTypes, NamedPlaceholders) {
    const struct {
        TTranTypeClass Type;
        const char* Ref;
        const char* Tran;
        const char* Message; // null: valid
    } cases[] = {
        {TFormatStringTranType::Class(), "Hello {Name}", "Hallo {name}", nullptr},
        {TFormatStringTranType::Class(), "{{literal}} {a}", "{a} {{x}}", nullptr},
        {TFormatStringTranType::Class(), "{a} {a} {b}", "{b} {A}", nullptr},
        {TFormatStringTranType::Class(), "{a} {b}", "{a} {c}",
         "There is a problem with the placeholders in this text.\r\nThis placeholder is missing: {b}.\r\n"
         "This placeholder is unexpected: {c}."},
        {TFormatStringTranType::Class(), "{a} {b} {x y}", "none",
         "There is a problem with the placeholders in this text.\r\nThese placeholders are missing: "
         "{a},{b},\"{x y}\"."},
        {TFormatStringTranType::Class(), "open {a", "no braces", nullptr},
        {TCsTemplateTranType::Class(), "Dear [Name]", "Liebe [Name]", nullptr},
        {TCsTemplateHtmlTranType::Class(), "[a][b]", "[a]",
         "There is a problem with the placeholders in this text.\r\nThis placeholder is missing: [b]."},
        {TInstallAwareTranType::Class(), "Cost $PRICE$", "Kosten $price$", nullptr},
        {TInstallAwareTranType::Class(), "Cost $PRICE$", "Kosten $ PRICE $",
         "There is a problem with the placeholders in this text.\r\nThis placeholder is missing: $PRICE$."},
        // The closing sign of a dropped candidate opens the next one.
        {TInstallAwareTranType::Class(), "a $b c$D$ e", "$D$", nullptr},
    };
    for (const auto& c : cases) {
        // IsValid and ForceIsValid have to agree, so both are checked against the same
        // expectation.
        const bool valid = c.Message == nullptr;
        EXPECT_EQ(c.Type->IsValid(c.Ref, c.Tran), valid) << c.Ref << " / " << c.Tran;
        EXPECT_EQ(FormatSpecMessage(c.Type, c.Ref, c.Tran), valid ? "<no error>" : c.Message)
            << c.Ref << " / " << c.Tran;
    }
}

TEST(TrxTypes, ShortCutTexts) {
    const struct {
        // The low byte is the key and the high byte adds up the modifiers: 0x20 for Shift, 0x40
        // for Ctrl, 0x80 for Alt. 0xE070 therefore has all three on key 0x70, F1, and the text
        // names them in the order Shift, Ctrl, Alt.
        quint16 Code;
        const char* Text;
    } roundTrips[] = {
        {0x4053, "Ctrl+S"}, {0x6041, "Shift+Ctrl+A"}, {0xE070, "Shift+Ctrl+Alt+F1"},
        {0x0087, "F24"},    {0x002E, "Del"},          {0x2008, "Shift+BkSp"},
        {0x8030, "Alt+0"},  {0x006B, "KP_Add"},       {0x40BC, "Ctrl+comma"},
        {0x0020, "Space"},
    };
    for (const auto& r : roundTrips) {
        EXPECT_EQ(TShortCutTranType::ShortCutToWideText(r.Code), r.Text);
        EXPECT_EQ(TShortCutTranType::WideTextToShortCut(r.Text), r.Code) << r.Text;
    }
    // A caret is read as Ctrl, but never written: the code 0x4041 would come back as "Ctrl+A".
    EXPECT_EQ(TShortCutTranType::WideTextToShortCut("^A"), 0x4041);
    // Unlike the modifiers, key names are read without regard to case.
    EXPECT_EQ(TShortCutTranType::WideTextToShortCut("Ctrl+del"), 0x402E);
    // Prefixes match with case; a bare modifier names no key.
    for (const char* text : {"ctrl+A", "Ctrl+", "", "Ctrl+Nothing", "Hyper+A"})
        EXPECT_EQ(TShortCutTranType::WideTextToShortCut(text), 0) << text;
    // A key without a name gives no text at all.
    EXPECT_EQ(TShortCutTranType::ShortCutToWideText(0x40FF), "");
    // Number-pad digits are named by their digit, which reads back as the digit row.
    EXPECT_EQ(TShortCutTranType::ShortCutToWideText(0x0061), "1");

    TTranTypeClass type = TShortCutTranType::Class();
    // Prefixes match with case, so a lower-case prefix is no shortcut.
    EXPECT_THROW(type->GetCanonical("ctrl+s"), EZelGeneralError);
    EXPECT_EQ(type->GetCanonical("Ctrl+s"), "Ctrl+S");
    EXPECT_EQ(type->GetCanonical("^s"), "Ctrl+S");
    // An empty text is no error, and below it is also a valid translation of a reference that has
    // a shortcut.
    EXPECT_EQ(type->GetCanonical(""), "");
    EXPECT_TRUE(type->IsValid("Ctrl+S", ""));
    // IsValid only answers false for the German "Strg+S", while GetCanonical throws for the same
    // text.
    EXPECT_FALSE(type->IsValid("Ctrl+S", "Strg+S"));
    try {
        type->GetCanonical("Strg+S");
        FAIL();
    } catch (const EZelGeneralError& e) {
        EXPECT_EQ(e.Message(), "\"Strg+S\" is not a valid keyboard shortcut.");
    }
}

TEST(TrxTypes, Wrappers) {
    TTranTypeClass rs = TResourceStringTranType::Class();
    // Texts equal apart from letter case are never checked.
    EXPECT_NO_THROW(EnsureValid(rs, "%q", "%Q"));
    EXPECT_TRUE(CheckValid(rs, "%q", "%Q"));
    EXPECT_THROW(EnsureValid(rs, "%d", "%s"), EFormatSpecError);
    EXPECT_FALSE(CheckValid(rs, "%d", "%s"));
    EXPECT_TRUE(SameCanonical(rs, "%s and %s", "%0:s and %1:s"));
    // Both sides use the same two arguments, but in a different order, so their canonical forms
    // differ.
    EXPECT_FALSE(SameCanonical(rs, "%s and %s", "%1:s and %0:s"));
    EXPECT_TRUE(SameCanonical(TShortCutTranType::Class(), "Ctrl+S", "^S"));
    EXPECT_TRUE(IsValidID("Form1.Caption"));
    EXPECT_FALSE(IsValidID("two words"));
}

// Items containing a space, a comma or a quote are put in quotes, with inner quotes doubled. The
// empty last item leaves only a closing comma, and splitting must bring it back as a fifth item.
TEST(TrxTypes, CommaLists) {
    const QStringList items{"a", "b c", "d,e", "say \"hi\"", ""};
    const QString text = CommaText(items);
    EXPECT_EQ(text, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\",");
    EXPECT_EQ(SplitCommaText(text), items);
    // The spaces around the bar stay with the parts; a caller that wants bare names has to trim
    // them.
    EXPECT_EQ(SplitDelimited("File | Save As", u'|'), QStringList({"File ", " Save As"}));
    EXPECT_EQ(JoinDelimited({"Datei", "Speichern unter"}, u'|', false), "Datei|Speichern unter");
}
