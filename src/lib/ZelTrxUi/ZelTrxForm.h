#pragma once

// TZelTrxForm: the base of the program's main window and dialogs. It reads the stored forms of
// its class and of each ancestor class from the installed resource instance, so that a
// translation module's forms take effect without further code, and carries the two lists the
// translation tools read: the properties to translate and the classes of inline frames whose
// components are named under the frame.

#include "ZelLXForms.h"

#include <QStringList>

// A Unicode string list kept sorted without regard to case; an entry equal to one already held
// (in any letter case) is ignored.
class TZelTrxStringList {
public:
    virtual ~TZelTrxStringList() = default;

    void Add(const QString& s);
    void Assign(const QStringList& strings);
    void Clear() { FStrings.clear(); }
    bool Contains(const QString& s) const;
    qsizetype Count() const { return FStrings.size(); }
    const QStringList& Strings() const { return FStrings; }

private:
    QStringList FStrings;
};

class TZelTrxTranslatableProps : public TZelTrxStringList {};
class TZelTrxInlineClasses : public TZelTrxStringList {};

class TZelTrxForm : public TZelFormLX {
    Q_OBJECT
public:
    // `formClass` is the meta object of the form's own class (the derived class passes its
    // staticMetaObject): the stored forms of that class and its ancestors up to, and not
    // including, TZelTrxForm are read, the ancestors first. Raises EResNotFound naming the
    // class when none of them is in the resource instance.
    explicit TZelTrxForm(const QMetaObject& formClass, QWidget* parent = nullptr);
    ~TZelTrxForm() override;

    // Paths relative to the form: component name, ".", property name.
    TZelTrxTranslatableProps& ZelTranslatableProps() { return FTranslatableProps; }
    const TZelTrxTranslatableProps& ZelTranslatableProps() const { return FTranslatableProps; }
    TZelTrxInlineClasses& ZelInlineClasses() { return FInlineClasses; }
    const TZelTrxInlineClasses& ZelInlineClasses() const { return FInlineClasses; }

    // A component was renamed: entries of ZelTranslatableProps for the old name (any letter
    // case) follow it.
    void ComponentRenamed(const QString& oldName, const QString& newName);

private:
    void ReadFormResources(const QMetaObject& formClass);

    TZelTrxTranslatableProps FTranslatableProps;
    TZelTrxInlineClasses FInlineClasses;
};
