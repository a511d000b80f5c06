#include "SealpostSelectRecipientFrm.h"
#include "ZelFormStream.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTestSupport.h"
#include "ZelTrxDfm.h"
#include "ZelTrxForm.h"

#include <QDir>

#include <gtest/gtest.h>

class TTrxTestForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TTrxTestForm(QWidget* parent = nullptr) : TZelTrxForm(staticMetaObject, parent) {}

protected:
    TTrxTestForm(const QMetaObject& formClass, QWidget* parent) : TZelTrxForm(formClass, parent) {}
};

class TTrxTestChildForm : public TTrxTestForm {
    Q_OBJECT
public:
    explicit TTrxTestChildForm(QWidget* parent = nullptr) : TTrxTestForm(staticMetaObject, parent) {}
};

namespace {

// Installs a module of the given stored forms (texts) for one test, the program's own
// resources again afterwards.
class TInstalledForms {
public:
    explicit TInstalledForms(const QStringList& forms) {
        QList<TZelResEntry> entries;
        for (const QString& text : forms) {
            const QString name = text.section(u' ', 2, 2).trimmed().toUpper();
            entries.append({quint16(RT_RCDATA), name, 0, DfmTextToBinary(text)});
        }
        SetResourceModule(std::make_shared<TZelResModule>(entries));
    }
    ~TInstalledForms() { InstallProgramResources(); }
};

QString ResName(const TZelResId& id) {
    return std::holds_alternative<QString>(id) ? std::get<QString>(id)
                                               : QString::number(std::get<quint16>(id));
}

} // namespace

TEST(TrxForms, BuiltProgramFormsMatchTheirSources) {
    // Every stored form of the built program converts to its source text and back to the
    // same bytes (the build's converter and the program's agree), and loads in the text model.
    const auto program = TZelResModule::LoadDataFile(BuiltProgram("sealpost"));
    QDir sources(QStringLiteral(SEALPOST_SOURCE_DIR "/src/Sealpost/ui/forms"));
    QStringList expected;
    for (const QString& file : sources.entryList({"*.dfm"}, QDir::Files))
        expected << u'T' + file.chopped(4).toUpper();
    ASSERT_FALSE(expected.isEmpty());

    QStringList found;
    for (const TZelResEntry& entry : program->Entries()) {
        if (!IsDfmBinary(entry.Data))
            continue;
        const QString name = ResName(entry.Name);
        found << name;
        EXPECT_EQ(std::get<quint16>(entry.Type), RT_RCDATA) << name.toStdString();
        const QString text = DfmBinaryToText(entry.Data);
        EXPECT_EQ(DfmTextToBinary(text), entry.Data) << name.toStdString();
        // File names keep the form's letter case; the resource name is upper case.
        const QStringList match = sources.entryList({name.mid(1) + ".dfm"}, QDir::Files);
        ASSERT_EQ(match.size(), 1) << name.toStdString();
        EXPECT_EQ(QString(text).replace("\r\n", "\n"),
                  QString::fromUtf8(ReadTestFile(sources.filePath(match[0]))))
            << name.toStdString();
    }
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);

    TDfmForms forms;
    QList<TDfmProperty*> props;
    GetDfmObjects(*program, program->FileName(), forms, props);
    ASSERT_EQ(qsizetype(forms.size()), expected.size());
    // The program's forms carry no translatable properties: its texts are resource strings.
    for (const auto& form : forms)
        EXPECT_FALSE(form->TranslatableProps.has_value()) << form->Name.toStdString();
}

TEST(TrxForms, ReadsListsAndSizeOfTheClassAndItsAncestors) {
    TInstalledForms installed({
        "object TrxTestForm: TTrxTestForm\r\n"
        "  ClientWidth = 333\r\n"
        "  ClientHeight = 111\r\n"
        "  ZelTranslatableProps.Strings = (\r\n"
        "    'OkBtn.Caption'\r\n"
        "    'Label.Hint'\r\n"
        "    'label.hint')\r\n"
        "  zelinlineclasses.widestrings = (\r\n"
        "    'TFrame')\r\n"
        "end\r\n",
        "inherited TrxTestChildForm: TTrxTestChildForm\r\n"
        "  ClientHeight = 222\r\n"
        "end\r\n",
    });
    TTrxTestForm form;
    EXPECT_EQ(form.ZelTranslatableProps().Strings(), QStringList({"Label.Hint", "OkBtn.Caption"}));
    EXPECT_EQ(form.ZelInlineClasses().Strings(), QStringList({"TFrame"}));
    EXPECT_EQ(form.size(), QSize(333, 111));

    // The derived class's form adds to its ancestor's: the lists stay, the height changes.
    TTrxTestChildForm child;
    EXPECT_EQ(child.ZelTranslatableProps().Count(), 2);
    EXPECT_EQ(child.size(), QSize(333, 222));

    child.ComponentRenamed("label", "Caption1");
    EXPECT_EQ(child.ZelTranslatableProps().Strings(), QStringList({"Caption1.Hint", "OkBtn.Caption"}));
}

TEST(TrxForms, MissingFormResourceRaisesNotFound) {
    // Only an unrelated form is installed: neither the test form nor a real dialog is found.
    TInstalledForms installed({"object Other: TOther\r\nend\r\n"});
    for (const auto& make : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"TTrxTestChildForm",
              [] {
                  TTrxTestChildForm form;
              }},
             {"TSealpostSelectRecipientForm",
              [] {
                  TSealpostSelectRecipientForm form(false);
              }},
         }) {
        try {
            make.second();
            ADD_FAILURE() << make.first << " was created";
        } catch (const EResNotFound& e) {
            EXPECT_EQ(e.Message(), QString("Resource %1 not found").arg(make.first));
        }
    }
}

#include "test_TrxForms.moc"
