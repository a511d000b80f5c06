#include "ZelTrxForm.h"

#include "ZelFormStream.h"
#include "ZelProgramResources.h"
#include "ZelTrxDfm.h"

#include <algorithm>

namespace {

bool IsListProperty(const QString& name, const char* list) {
    const QString base = QString::fromLatin1(list);
    return SameDfmText(name, base + QStringLiteral(".Strings")) ||
           SameDfmText(name, base + QStringLiteral(".WideStrings"));
}

std::optional<int> IntValue(const QString& value) {
    bool ok = false;
    const int v = value.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

void TZelTrxStringList::Add(const QString& s) {
    const auto less = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    };
    const auto at = std::lower_bound(FStrings.begin(), FStrings.end(), s, less);
    if (at != FStrings.end() && at->compare(s, Qt::CaseInsensitive) == 0)
        return;
    FStrings.insert(at, s);
}

void TZelTrxStringList::Assign(const QStringList& strings) {
    FStrings.clear();
    for (const QString& s : strings)
        Add(s);
}

bool TZelTrxStringList::Contains(const QString& s) const {
    return FStrings.contains(s, Qt::CaseInsensitive);
}

TZelTrxForm::TZelTrxForm(const QMetaObject& formClass, QWidget* parent) : TZelFormLX(parent) {
    if (&formClass != &TZelTrxForm::staticMetaObject)
        ReadFormResources(formClass);
}

TZelTrxForm::~TZelTrxForm() = default;

void TZelTrxForm::ReadFormResources(const QMetaObject& formClass) {
    std::shared_ptr<const TZelResModule> module = GetResourceModule();
    if (!module)
        module = ProgramResModule();

    QList<const QMetaObject*> classes;
    for (const QMetaObject* mo = &formClass; mo && mo != &TZelTrxForm::staticMetaObject;
         mo = mo->superClass())
        classes.prepend(mo);

    bool found = false;
    std::optional<int> width;
    std::optional<int> height;
    for (const QMetaObject* mo : classes) {
        const QString resourceName = QString::fromLatin1(mo->className()).toUpper();
        const TZelResEntry* entry = module->Find(quint16(RT_RCDATA), resourceName);
        if (!entry || !IsDfmBinary(entry->Data))
            continue;
        found = true;
        TDfmForm form;
        QList<TDfmProperty*> props;
        form.LoadFromText(DfmBinaryToText(entry->Data), resourceName, props);
        for (const auto& prop : form.Properties) {
            if (IsListProperty(prop->Name, "ZelTranslatableProps"))
                FTranslatableProps.Assign(ConvertDfmWideStringList(prop->Value));
            else if (IsListProperty(prop->Name, "ZelInlineClasses"))
                FInlineClasses.Assign(ConvertDfmWideStringList(prop->Value));
            else if (SameDfmText(prop->Name, QStringLiteral("ClientWidth")))
                width = IntValue(prop->Value);
            else if (SameDfmText(prop->Name, QStringLiteral("ClientHeight")))
                height = IntValue(prop->Value);
        }
    }
    if (!found)
        RaiseResNotFound(QString::fromLatin1(formClass.className()));
    if (width || height)
        resize(width.value_or(this->width()), height.value_or(this->height()));
}

void TZelTrxForm::ComponentRenamed(const QString& oldName, const QString& newName) {
    QStringList entries = FTranslatableProps.Strings();
    for (QString& entry : entries) {
        const qsizetype dot = entry.lastIndexOf(u'.');
        if (dot >= 0 && SameDfmText(entry.left(dot), oldName))
            entry = newName + entry.mid(dot);
    }
    FTranslatableProps.Assign(entries);
}
