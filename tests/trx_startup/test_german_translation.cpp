// The shipped German translation covers every resource string of the built programs, with the
// placeholders and access keys of the reference text.

#include "ZelLXCsvUtils.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelTrxFormatSpecs.h"
#include "ZelTrxMetadata.h"
#include "ZelTrxTable.h"
#include "ZelTrxTypes.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

struct TCsvEntry {
    QString RefValue;
    QString TranValue;
};

// Maps each entry ID to its texts. If an ID occurs twice, the later row wins. A missing column
// gives an empty map, which the caller's check on the size turns into a failure.
QHash<QString, TCsvEntry> ReadGermanCsv() {
    TZelCSVTable csv;
    // Spaces at the start or end of a text belong to it and must survive the reading.
    csv.AutoTrim = false;
    csv.LoadFromStrings(
        ReadTranslationFileLines(QStringLiteral(SEALPOST_SOURCE_DIR "/translations/sealpost.DEU.csv")));
    // The fields are looked up once and always give the value of the current row, so they can be
    // reused while the loop moves the cursor.
    TField* const id = csv.FindField(QStringLiteral("TranID"));
    TField* const ref = csv.FindField(QStringLiteral("RefValue"));
    TField* const tran = csv.FindField(QStringLiteral("TranValue"));
    EXPECT_TRUE(id && ref && tran);
    QHash<QString, TCsvEntry> entries;
    // EXPECT_TRUE records a failure but goes on, so this return is what keeps the loop from using
    // a null field.
    if (!id || !ref || !tran)
        return entries;
    for (csv.First(); !csv.Eof(); csv.Next())
        entries.insert(id->AsString(), {ref->AsString(), tran->AsString()});
    return entries;
}

// The access key of a label or menu text: the character after a single "&".
int AccessKeyCount(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            ++count;
        // Skips the character after the "&" as well, so that "&&", a literal ampersand, is not
        // taken for the start of a key. In "Q&&&A" the first two form a pair and the third marks
        // A, giving 1.
        ++i;
    }
    return count;
}

QStringList SortedFormatArgs(const QString& text) {
    // The canonical form numbers the placeholders, "%s of %d" becoming "%0:s of %1:d". After
    // sorting, a translation may move numbered placeholders around but may not drop or change one.
    QStringList args = GetFormatArgs(ResoureString_GetCanonical(text));
    args.sort();
    return args;
}

} // namespace

TEST(GermanTranslation, EveryResourceStringOfTheProgramsHasAMatchingEntry) {
    const QHash<QString, TCsvEntry> entries = ReadGermanCsv();
    ASSERT_GT(entries.size(), 100);
    const TTranTypeClass resourceString = GetTranType(QStringLiteral("resourcestring"));
    for (const QString program : {"sealpost", "sealpost-cli", "sealpost-certs"}) {
        SCOPED_TRACE(program.toStdString());
        const auto module = TZelResModule::LoadDataFile(BuiltProgram(program));
        const QHash<QString, int> ids = ParseResourceStringMap(module->RcText(QStringLiteral("ZEL.DRC")));
        const QMap<int, QString> strings = module->StringTables();
        // An empty map would let the loop below pass without checking a single string.
        ASSERT_FALSE(ids.isEmpty());
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            const QString& name = it.key();
            const QString text = strings.value(it.value());
            const auto entry = entries.constFind(name);
            if (entry == entries.cend() || entry->TranValue.isEmpty()) {
                ADD_FAILURE() << "no German text for " << name.toStdString() << ": " << text.toStdString();
                // Goes on with the next name, so one run reports every missing text; the checks
                // below need a valid entry.
                continue;
            }
            EXPECT_TRUE(CheckValid(resourceString, text, entry->TranValue)) << name.toStdString();
            EXPECT_EQ(SortedFormatArgs(text), SortedFormatArgs(entry->TranValue)) << name.toStdString();
            EXPECT_EQ(AccessKeyCount(text), AccessKeyCount(entry->TranValue)) << name.toStdString();
        }
    }
}

// The build puts a German module beside each program, made for that build.
TEST(GermanTranslation, TheBuildPlacesACurrentGermanModuleBesideEachProgram) {
    for (const QString program : {"sealpost", "sealpost-cli", "sealpost-certs"}) {
        SCOPED_TRACE(program.toStdString());
        const QString module = BuiltProgram(program + QStringLiteral(".DEU"));
        ASSERT_TRUE(ExeHasZelTrxMetadata(module));
        // Equal identifiers mean that the module was made for this very build of the program.
        EXPECT_TRUE(TrxGuidVersionsAreEqual(BuiltProgram(program), module));
        const auto image = TZelResModule::LoadDataFile(module);
        const QHash<QString, int> ids = ParseResourceStringMap(image->RcText(QStringLiteral("ZEL.DRC")));
        // The ID comes from the module's own map, because the test knows the string by name and
        // not by number.
        EXPECT_EQ(image->LoadString(ids.value(QStringLiteral("SealpostMainFrm_SMenuFile"))),
                  QStringLiteral("&Datei"));
    }
}
