/*
 * Lets resource strings be looked up by name in a module that stores them by number. The names and
 * their numbers come from the "ZEL.DRC" text of the program's own module, the strings from
 * whichever module is set, so both must number their strings alike. Setting a module wraps it in
 * an instance that becomes the current one.
 */
#include "ZelProgramResources.h"

#include "ZelExceptions.h"
#include "ZelResStrings.h"

#include <QHash>
#include <QStringList>

namespace {

class TModuleInstance : public IZelResourceInstance {
public:
    // FStrings reads from FModule, as `module` has been moved from by then; FModule must therefore
    // stay declared before it.
    TModuleInstance(std::shared_ptr<const TZelResModule> module, QHash<QString, int> ids)
        : FModule(std::move(module)), FIds(std::move(ids)), FStrings(FModule->StringTables()) {}

    std::optional<QString> FindString(const QString& name) const override {
        const auto id = FIds.constFind(name);
        if (id == FIds.cend())
            return std::nullopt;
        const auto text = FStrings.constFind(*id);
        if (text == FStrings.cend())
            return std::nullopt;
        return *text;
    }

    const std::shared_ptr<const TZelResModule>& Module() const { return FModule; }

private:
    std::shared_ptr<const TZelResModule> FModule;
    QHash<QString, int> FIds;
    QMap<int, QString> FStrings;
};

} // namespace

QHash<QString, int> ParseResourceStringMap(const QString& drcText) {
    QHash<QString, int> ids;
    const QStringList lines = drcText.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        bool ok = false;
        const int id = line.left(eq).toInt(&ok);
        // "12=SName" maps SName to 12. A line without "=" gives eq = -1, and left() then returns
        // the whole line, which may still be a number, so both tests are needed. A repeated name
        // keeps its last number.
        if (eq > 0 && ok)
            ids.insert(line.mid(eq + 1), id);
    }
    return ids;
}

std::shared_ptr<const TZelResModule> ProgramResModule() {
    return TZelResModule::LoadDataFile(TZelResModule::ProgramFileName());
}

std::shared_ptr<const TZelResModule> GetResourceModule() {
    // The cast gives null when no instance is set or it is of another class.
    auto instance = std::dynamic_pointer_cast<const TModuleInstance>(GetResourceInstance());
    return instance ? instance->Module() : nullptr;
}

void SetResourceModule(std::shared_ptr<const TZelResModule> module) {
    if (!module) {
        SetResourceInstance(nullptr);
        return;
    }
    auto program = ProgramResModule();
    SetResourceInstance(std::make_shared<TModuleInstance>(
        std::move(module), ParseResourceStringMap(program->RcText("ZEL.DRC"))));
}

void InstallProgramResources() {
    try {
        SetResourceModule(ProgramResModule());
    } catch (const EOSError&) {
        SetResourceInstance(nullptr);
    }
}
