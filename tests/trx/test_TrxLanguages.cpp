#include "ZelTrxLanguages.h"

#include <gtest/gtest.h>

TEST(TrxLanguages, ExtensionsAndIdentifiers) {
    const TZelTrxLangs& langs = TrxLangs();
    ASSERT_GT(langs.Count(), 20);
    EXPECT_EQ(langs.LangIDOfExt(".deu"), 0x0407);
    EXPECT_EQ(langs.LangIDOfExt("DEU"), 0x0407);
    // "DE" (German without country) is found exactly, not as the start of "DEU" or "DES".
    EXPECT_EQ(langs.LangIDOfExt("DE"), 0x0007);
    EXPECT_EQ(langs.Ext(langs.IndexOfExt("de")), QStringLiteral("DE"));
    EXPECT_EQ(langs.LangIDOfExt("D"), 0);
    EXPECT_EQ(langs.LangIDOfExt("XYZ"), 0);
    EXPECT_EQ(langs.ExtOf(0x0C0C), QStringLiteral("FRC"));
    EXPECT_EQ(langs.ExtOf(0x7FFF), QStringLiteral("???[Ext]-LangID:00007FFF"));
}

TEST(TrxLanguages, Names) {
    const TZelTrxLangs& langs = TrxLangs();
    const struct {
        quint16 LangID;
        const char* Name;
    } cases[] = {
        {0x0000, "(Language Neutral)"},        // not listed
        {0x7FFF, "???[Name]-LangID:00007FFF"}, // not listed
        {0x0007, "German"},                    // the neutral entry of a language with variants
        {0x0407, "German (Germany)"},          // a variant of such a language
        {0x0807, "German (Switzerland)"},
        {0x0411, "Japanese"}, // a language with one variant
        {0x0404, "Chinese"},  // Chinese (Taiwan) keeps the language's name
    };
    for (const auto& c : cases)
        EXPECT_EQ(langs.NameOf(c.LangID), QString::fromUtf8(c.Name)) << std::hex << c.LangID;
}

TEST(TrxLanguages, ListIsSortedAndHasNoESP) {
    const TZelTrxLangs& langs = TrxLangs();
    EXPECT_EQ(langs.IndexOfExt("ESP"), -1);
    EXPECT_EQ(langs.IndexOfLangID(0x040A), -1);
    EXPECT_EQ(langs.LangIDOfExt("ESN"), 0x0C0A);
    EXPECT_EQ(langs.LangIDOfExt("ES"), 0x000A);
    for (int i = 1; i < langs.Count(); ++i) {
        const QString a = langs.Ext(i - 1) + u'|' + langs.Name(i - 1);
        const QString b = langs.Ext(i) + u'|' + langs.Name(i);
        EXPECT_LT(a.compare(b, Qt::CaseInsensitive), 0) << a.toStdString() << " / " << b.toStdString();
    }
}
