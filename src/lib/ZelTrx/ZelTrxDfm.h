#pragma once

// The text model of stored forms. A form resource (RCDATA "T" + form name, the binary form
// stream beginning with "TPF0") is turned into its text notation, parsed into objects and
// properties whose values stay raw text, and rendered back to exactly the same text. Single
// property values are read and written through a small table of value conversions.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class TZelResModule;
struct TZelResEntry;
class TDfmForm;
class TDfmProperty;

class TDfmObject {
public:
    virtual ~TDfmObject();

    TDfmForm* Form = nullptr;
    TDfmObject* PathParent = nullptr;
    int Level = 0;
    QString Path;
    QString Kind;
    QString Name;
    QString ClassName;
    std::vector<std::unique_ptr<TDfmProperty>> Properties;
    std::vector<std::unique_ptr<TDfmObject>> Children;
};

class TDfmForm : public TDfmObject {
public:
    // Sorted, absent when the form has no such list.
    std::optional<QStringList> TranslatableProps;
    std::optional<QStringList> InlineClasses;

    // Loads the form from its text notation; `resourceName` names it in error messages. Raises
    // when the text does not parse or does not render back exactly. Every property parsed is
    // appended to `props` in parse order.
    void LoadFromText(const QString& text, const QString& resourceName, QList<TDfmProperty*>& props);
};

class TDfmProperty {
public:
    TDfmObject* Owner = nullptr;
    // The items of a collection value; absent for other values.
    std::optional<std::vector<std::unique_ptr<TDfmObject>>> Items;
    QString Path;
    QString Name;
    QString Value;
};

using TDfmForms = std::vector<std::unique_ptr<TDfmForm>>;

// The two conversions between the binary form stream ("TPF0" ...) and its text notation.
// The text is 8-bit; characters outside it appear as "#" escapes.
QString DfmBinaryToText(const QByteArray& stream);
QByteArray DfmTextToBinary(const QString& text);
bool IsDfmBinary(const QByteArray& data);

// Every RCDATA resource of the module whose data begins with "TPF0" becomes a loaded form.
void GetDfmObjects(const TZelResModule& module, const QString& fileName, TDfmForms& forms,
                   QList<TDfmProperty*>& props);
// The forms rendered, converted to the binary form stream and returned as RCDATA resources
// named "T" + the form object's name in upper case, language neutral.
QList<TZelResEntry> DfmFormsAsResources(const TDfmForms& forms);
QString DfmObjectAsText(const TDfmObject& object);

// Value conversions, found by property name without regard to case.
using TDfmTextToValue = QString (*)(const QString& value);
using TDfmValueToText = QString (*)(const QString& text);
struct TDfmPropConversion {
    TDfmTextToValue ToValue = nullptr;
    TDfmValueToText ToText = nullptr;
};
void RegisterDfmPropConversion(const QString& name, TDfmPropConversion conversion);
const TDfmPropConversion* FindPropConversion(const QString& name);
QString GetPropValue(const TDfmProperty& prop);
void SetPropValue(TDfmProperty& prop, const QString& text);

QString ConvertDfmString(const QString& value);
QString MakeDfmString(const QString& text);
QString ConvertDfmShortcut(const QString& value);
QString MakeDfmShortcut(const QString& text);
QStringList ConvertDfmWideStringList(const QString& value);

bool SameDfmText(const QString& a, const QString& b);
QString ConcatDotName(const QString& prefix, const QString& name);
