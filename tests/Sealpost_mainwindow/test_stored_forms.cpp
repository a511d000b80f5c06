// The stored form of every window and dialog names the components its code builds: the
// translation tools find a form's components by name in the stored form, so one the stored
// form lacks cannot be translated, and one only it names stands for nothing.

#include "MainWindowFixture.h"
#include "SealpostAddDigitalIDFrm.h"
#include "SealpostBase64Frm.h"
#include "SealpostCertWarningFrm.h"
#include "SealpostDirectoryIDFrm.h"
#include "SealpostLargeFileWayFrm.h"
#include "SealpostMailSettingsFrm.h"
#include "SealpostMainFrm.h"
#include "SealpostSelectRecipientFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostSignerWarningFrm.h"
#include "SealpostSmimeMessageFrm.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelCertPropertiesFrm.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelProgramResources.h"
#include "ZelResModule.h"
#include "ZelTrxDfm.h"

#include <QAction>
#include <QDir>
#include <QSet>
#include <QTabBar>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using StoredFormsTest = MainWindowTest;

// What a form makes that its stored form does not hold: items made at run time, the parts of
// a control that names its own.
using TNotStored = std::function<bool(const QObject&)>;

// The names of the form's components: its widgets, actions and timers, without the parts Qt
// makes and names for itself.
QSet<QString> ComponentNames(const QWidget& form, const TNotStored& notStored) {
    QSet<QString> names;
    for (const QObject* child : form.findChildren<QObject*>()) {
        if (!child->isWidgetType() && !qobject_cast<const QAction*>(child) &&
            !qobject_cast<const QTimer*>(child))
            continue;
        // A tab bar names its scroll buttons itself.
        if ((notStored && notStored(*child)) || qobject_cast<const QTabBar*>(child->parent()))
            continue;
        const QString name = child->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || name.startsWith(QLatin1String("_q_")))
            continue;
        names.insert(name);
    }
    return names;
}

void CollectStoredNames(const TDfmObject& object, QSet<QString>& names) {
    for (const auto& child : object.Children) {
        names.insert(child->Name);
        CollectStoredNames(*child, names);
    }
}

// The stored form of the form's class as the form reads it, loaded in the text model.
std::unique_ptr<TDfmForm> StoredForm(const QWidget& form) {
    std::shared_ptr<const TZelResModule> module = GetResourceModule();
    if (!module)
        module = ProgramResModule();
    const QString resourceName = QString::fromLatin1(form.metaObject()->className()).toUpper();
    const TZelResEntry* entry = module->Find(quint16(RT_RCDATA), resourceName);
    if (!entry)
        return nullptr;
    auto stored = std::make_unique<TDfmForm>();
    QList<TDfmProperty*> props;
    stored->LoadFromText(DfmBinaryToText(entry->Data), resourceName, props);
    return stored;
}

std::string Listed(QSet<QString> names) {
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(QStringLiteral(", ")).toStdString();
}

TEST_F(StoredFormsTest, EveryStoredFormNamesTheComponentsItsCodeBuilds) {
    const auto contact = AddContact("Bob", "bob@example.org");
    AddMine("Me", "me@example.org");
    TDigitalIDList book;
    book.LoadFromStore(StoreAddressBook, false, ZelCapi::InfoSubjectEmailName);
    ASSERT_EQ(book.Count(), 1);

    struct TCase {
        // The stored form's file in src/Sealpost/ui/forms.
        const char* File;
        std::function<std::unique_ptr<QWidget>()> Make;
        TNotStored NotStored;
    };
    // The language menu's choices are read from the installed translations each time it opens;
    // the hint over the empty address book names its own links.
    const TNotStored mainNotStored = [](const QObject& object) {
        for (const QObject* o = object.parent(); o; o = o->parent())
            if (o->objectName() == QLatin1String("EmptyBookHint"))
                return true;
        return object.objectName().startsWith(QLatin1String("Language_"));
    };
    const TCase cases[] = {
        {"SealpostMainForm.dfm", [] { return std::make_unique<TSealpostMainForm>(); }, mainNotStored},
        {"SealpostAddDigitalIDForm.dfm",
         [&] { return std::make_unique<TSealpostAddDigitalIDForm>(Capi(contact), 1, 1); },
         {}},
        {"SealpostCertWarningForm.dfm",
         [&] { return std::make_unique<TSealpostCertWarningForm>(Capi(contact)); },
         {}},
        {"SealpostSignerWarningForm.dfm",
         [&] { return std::make_unique<TSealpostSignerWarningForm>(Capi(contact)); },
         {}},
        {"SealpostChooseMyCertForm.dfm", [] { return std::make_unique<TSealpostChooseMyCertForm>(); }, {}},
        {"SealpostImportDigitalIDForm.dfm",
         [] { return std::make_unique<TSealpostImportDigitalIDForm>(); },
         {}},
        {"SealpostCreateDigitalIDForm.dfm",
         [] { return std::make_unique<TSealpostCreateDigitalIDForm>(); },
         {}},
        {"ZelCertPropertiesForm.dfm",
         [&] { return std::make_unique<TZelCertPropertiesForm>(*book.Items(0)); },
         {}},
        {"SealpostSelectRecipientForm.dfm",
         [] { return std::make_unique<TSealpostSelectRecipientForm>(true); },
         {}},
        {"SealpostSendMyCertForm.dfm",
         [] { return std::make_unique<TSealpostSendMyCertForm>("bob@example.org", QString()); },
         {}},
        {"SealpostUnsentCacheFilesForm.dfm",
         [] { return std::make_unique<TSealpostUnsentCacheFilesForm>(); },
         {}},
        {"SealpostEnterBase64TextForm.dfm",
         [] { return std::make_unique<TSealpostEnterBase64TextForm>(); },
         {}},
        {"SealpostMailSettingsForm.dfm", [] { return std::make_unique<TSealpostMailSettingsForm>(); }, {}},
        {"SealpostLargeFileWayForm.dfm", [] { return std::make_unique<TSealpostLargeFileWayForm>(); }, {}},
        {"SealpostSmimeMessageForm.dfm", [] { return std::make_unique<TSealpostSmimeMessageForm>(); }, {}},
        {"SealpostDirectoryIDForm.dfm", [] { return std::make_unique<TSealpostDirectoryIDForm>(); }, {}},
        {"ZelFileOpenSaveAsForm.dfm",
         [] { return std::make_unique<TZelFileOpenSaveAsForm>("/tmp/report.doc"); },
         {}},
    };

    // Every stored form of the program is in the table.
    QStringList listed;
    for (const TCase& c : cases)
        listed << QString::fromLatin1(c.File);
    listed.sort();
    QStringList stored = QDir(QStringLiteral(SEALPOST_SOURCE_DIR "/src/Sealpost/ui/forms"))
                             .entryList({QStringLiteral("*.dfm")}, QDir::Files, QDir::Name);
    stored.sort();
    EXPECT_EQ(listed, stored);

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::unique_ptr<QWidget> form = c.Make();
        const std::unique_ptr<TDfmForm> storedForm = StoredForm(*form);
        ASSERT_TRUE(storedForm) << "no stored form for " << form->metaObject()->className();
        EXPECT_EQ(storedForm->Name + QStringLiteral(".dfm"), QString::fromLatin1(c.File));
        EXPECT_EQ(storedForm->Name, form->objectName());

        QSet<QString> inStore;
        CollectStoredNames(*storedForm, inStore);
        const QSet<QString> inCode = ComponentNames(*form, c.NotStored);
        EXPECT_TRUE((inCode - inStore).isEmpty()) << "the stored form lacks: " << Listed(inCode - inStore);
        EXPECT_TRUE((inStore - inCode).isEmpty()) << "the code lacks: " << Listed(inStore - inCode);
    }
}

} // namespace
