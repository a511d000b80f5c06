/*
 * Turns stored forms into an object tree and back. GetDfmObjects picks the form resources of a
 * module, converts each to text and lets LoadFromText parse it; DfmFormsAsResources takes the
 * opposite way through DfmObjectAsText. The parser walks a list of lines with one shared position,
 * and property values stay raw text, which is what makes an exact rendering possible. The forms
 * own their objects and properties, while the flat property list holds bare pointers into them.
 * GetPropValue and SetPropValue translate single values through a table of conversions keyed by
 * upper-case property name.
 */
#include "ZelTrxDfm.h"

#include "ZelExceptions.h"
#include "ZelFileWrite.h"
#include "ZelFormStream.h"
#include "ZelLXTempUtils.h"
#include "ZelResModule.h"
#include "ZelTrxTypes.h"

#include <QFile>
#include <QMap>

namespace {

ZEL_RESOURCESTRING(SNoMorePropLines, "Dfm parse error: No more strings to find properties.");
ZEL_RESOURCESTRING(SNoMoreObjectLines, "Dfm parse error: No more strings to find objects.");
ZEL_RESOURCESTRING(SNoEnding, "Dfm parse error: Object %s has no ending.");
ZEL_RESOURCESTRING(SBadEnding, "Dfm parse error: Object %s ended with \"%s\".");
ZEL_RESOURCESTRING(SItemHeader, "Collection Item (%s) must be = 'item': %s");
ZEL_RESOURCESTRING(SCollectionLines, "Collection Property must have 2 lines (%s).");
ZEL_RESOURCESTRING(SCollectionStart, "Collection must start with \"<\": '%s'");
ZEL_RESOURCESTRING(SCollectionEnd, "Collection must end with \"end>\": '%s'");
ZEL_RESOURCESTRING(SRenderMismatch,
                   "Internal Error: DFM did not render correctly.  See the files: \r\n  %s\r\n  %s");
ZEL_RESOURCESTRING(SFormClassName, "FormClassName = %s");
ZEL_RESOURCESTRING(SNoConversion, "Property can not be converted for : %s");
ZEL_RESOURCESTRING(SBadShortCut, "The shortcut value \"%s\" is not a number from 0 to 65535.");

const QString CRLF = QStringLiteral("\r\n");

// Two blanks go before the text per level, so level 2 gives four. The text is trimmed first, so
// the level alone decides the margin.
QString Indent(int level, const QString& s) {
    return QString(level * 2, u' ') + s.trimmed();
}

// The indentation step of a line: leading spaces plus one, halved.
int IndentSteps(const QString& line) {
    // Two spaces give (2 + 1) / 2 = 1 and four give (4 + 1) / 2 = 2. Tabs are not counted.
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ')
        ++spaces;
    return int((spaces + 1) / 2);
}

QStringList SortedList(QStringList list) {
    list.sort(Qt::CaseInsensitive);
    return list;
}

// Recursive descent over the lines of one form. Each method takes the position by reference and
// leaves it on the first line it did not consume, so the methods must run in the order InitObject
// calls them.
class TDfmParser {
public:
    TDfmParser(TDfmForm& form, QList<TDfmProperty*>& props) : FForm(form), FProps(props) {}

    // Parses the object whose header is at `pos`; `itemLabel` is set for a collection item.
    void InitObject(TDfmObject& obj, TDfmObject* pathParent, const QString* itemLabel, int level,
                    const QStringList& lines, qsizetype& pos) {
        obj.Form = &FForm;
        obj.PathParent = pathParent ? pathParent : &obj;
        obj.Level = level;
        ParseHeader(obj, itemLabel, lines[pos]);
        ++pos;
        // Properties come before children in the text, and the form's own properties must be read
        // first: they can hold the list of inline classes that ParseObjects needs to choose the
        // path parent.
        ParseProperties(obj, lines, pos);
        ParseObjects(obj, lines, pos);
        ParseEnd(obj, lines, pos);
    }

private:
    void ParseHeader(TDfmObject& obj, const QString* itemLabel, const QString& rawLine) {
        const QString line = rawLine.trimmed();
        if (itemLabel) {
            if (!SameDfmText(line, QStringLiteral("item")))
                throw Exception(SItemHeader, {*itemLabel, line});
            obj.Name = QStringLiteral("item");
            // A collection item has no name of its own in the text, so its path uses the label, as
            // in "Form1.Grid.Columns[0]". The name stays "item" because that word is rendered
            // again.
            obj.Path = obj.PathParent->Path + u'.' + *itemLabel;
            return;
        }
        // "object Button1: TButton" splits into kind "object", name "Button1" and class "TButton".
        const qsizetype space = line.indexOf(u' ');
        obj.Kind = space < 0 ? line : line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        const qsizetype colon = rest.indexOf(u':');
        obj.Name = (colon < 0 ? rest : rest.left(colon)).trimmed();
        obj.ClassName = colon < 0 ? QString() : rest.mid(colon + 1).trimmed();
        // The form is its own path parent, so its path is just its name; for other objects the
        // name is added to the path of the parent they were given.
        obj.Path = obj.PathParent == &obj ? obj.Name : obj.PathParent->Path + u'.' + obj.Name;
    }

    void ParseProperties(TDfmObject& obj, const QStringList& lines, qsizetype& pos) {
        for (;;) {
            if (pos >= lines.size())
                throw EZelInternalError(SNoMorePropLines, {});
            const QString& line = lines[pos];
            const qsizetype eq = line.indexOf(u'=');
            // A line without "=" is an object header or an "end". It stays unconsumed for
            // ParseObjects.
            if (eq < 0)
                return;
            auto prop = std::make_unique<TDfmProperty>();
            prop->Owner = &obj;
            prop->Name = line.left(eq).trimmed();
            prop->Path = obj.Path + u'.' + prop->Name;
            prop->Value = line.mid(eq + 1).trimmed();
            ++pos;
            // Deeper lines continue the value. A form (level 0) has its properties at two spaces,
            // step 1, so lines from step 2 on, four spaces, belong to the value. They are added
            // untrimmed because rendering writes them back as they stand.
            while (pos < lines.size() && IndentSteps(lines[pos]) >= obj.Level + 2) {
                prop->Value += CRLF + lines[pos];
                ++pos;
            }
            // The reference outlives the move, since only the owning pointer goes into the vector.
            // The pointers in FProps stay valid for the same reason when the vector grows.
            TDfmProperty& p = *prop;
            obj.Properties.push_back(std::move(prop));
            // Appended before the collection is opened, so a collection property precedes the
            // properties of its items in the list.
            FProps.append(&p);
            if (&obj == &FForm)
                ReadFormList(p);
            if (p.Value.trimmed().startsWith(u'<'))
                InitializeCollectionProperty(p);
        }
    }

    // Picks up the two lists a form carries about itself. Only properties of the form object get
    // here, never those of its children. A list that is present but empty still sets the optional.
    void ReadFormList(const TDfmProperty& p) {
        const auto named = [&p](const char* list) {
            const QString name = QString::fromLatin1(list);
            return SameDfmText(p.Name, name + QStringLiteral(".Strings")) ||
                   SameDfmText(p.Name, name + QStringLiteral(".WideStrings"));
        };
        if (named("ZelTranslatableProps")) {
            QStringList entries;
            // Entries are written relative to the form: "Button1.Caption" in Form1 becomes
            // "Form1.Button1.Caption", the shape of a property path.
            for (const QString& entry : ConvertDfmWideStringList(p.Value))
                entries << FForm.Name + u'.' + entry;
            FForm.TranslatableProps = SortedList(entries);
        } else if (named("ZelInlineClasses")) {
            FForm.InlineClasses = SortedList(ConvertDfmWideStringList(p.Value));
        }
    }

    // Parses the value of a collection property into items by running the object parser over the
    // value's own lines. An empty collection, "<>", keeps its raw value and gets no item list.
    void InitializeCollectionProperty(TDfmProperty& p) {
        if (p.Value == u"<>")
            return;
        QStringList lines = p.Value.split(CRLF);
        if (lines.size() < 2)
            throw Exception(SCollectionLines, {p.Value});
        if (lines.first().trimmed() != u"<")
            throw Exception(SCollectionStart, {lines.first().trimmed()});
        if (lines.last().trimmed() != u"end>")
            throw Exception(SCollectionEnd, {lines.last().trimmed()});
        // Without the opening "<", and with "end>" turned into a plain "end", the remaining lines
        // read as a row of ordinary objects.
        lines.removeFirst();
        lines.last() = QStringLiteral("end");
        p.Items.emplace();
        qsizetype pos = 0;
        for (int i = 0; pos < lines.size(); ++i) {
            const QString label = p.Name + u'[' + QString::number(i) + u']';
            auto item = std::make_unique<TDfmObject>();
            TDfmObject& it = *item;
            p.Items->push_back(std::move(item));
            // Items lie two levels below the owner: for a form's property at two spaces the "item"
            // line has four, which is level 2. Nested collections are reached through the same
            // call.
            InitObject(it, p.Owner, &label, p.Owner->Level + 2, lines, pos);
        }
    }

    void ParseObjects(TDfmObject& obj, const QStringList& lines, qsizetype& pos) {
        // Normally children share the path parent of their container, so a button on a panel is
        // "Form1.Button1". Inside an object of an inline class the path goes through that object:
        // "Form1.Frame1.Button1". The class name must match the list in letter case too.
        TDfmObject* childParent =
            FForm.InlineClasses && FForm.InlineClasses->contains(obj.ClassName) ? &obj : obj.PathParent;
        for (;;) {
            if (pos >= lines.size())
                throw EZelInternalError(SNoMoreObjectLines, {});
            // The "end" is only recognised here; ParseEnd checks and consumes it.
            if (SameDfmText(lines[pos].trimmed(), QStringLiteral("end")))
                return;
            auto child = std::make_unique<TDfmObject>();
            TDfmObject& c = *child;
            obj.Children.push_back(std::move(child));
            InitObject(c, childParent, nullptr, obj.Level + 1, lines, pos);
        }
    }

    void ParseEnd(const TDfmObject& obj, const QStringList& lines, qsizetype& pos) {
        if (pos >= lines.size())
            throw EZelInternalError(SNoEnding, {obj.Name});
        if (!SameDfmText(lines[pos].trimmed(), QStringLiteral("end")))
            throw EZelInternalError(SBadEnding, {obj.Name, lines[pos]});
        ++pos;
    }

    TDfmForm& FForm;
    QList<TDfmProperty*>& FProps;
};

// Writes a file of the render check, replacing an older one.
void WriteCheckFile(const QString& fileName, const QString& text) {
    QFile::remove(fileName);
    ZelReplaceFile(fileName, text.toUtf8(), 0600);
}

// The table is built on first use, so registration works during static initialization of other
// units. Keys must be upper case, because registration and search both convert the name before
// using it.
QMap<QString, TDfmPropConversion>& Conversions() {
    static QMap<QString, TDfmPropConversion> map = [] {
        QMap<QString, TDfmPropConversion> m;
        const TDfmPropConversion strings{ConvertDfmString, MakeDfmString};
        m.insert(QStringLiteral("CAPTION"), strings);
        m.insert(QStringLiteral("TITLE.CAPTION"), strings);
        m.insert(QStringLiteral("HINT"), strings);
        m.insert(QStringLiteral("SHORTCUT"), TDfmPropConversion{ConvertDfmShortcut, MakeDfmShortcut});
        return m;
    }();
    return map;
}

} // namespace

TDfmObject::~TDfmObject() = default;

// Parses the text and then renders it again as a check. A difference would mean that saving the
// form changes something, so both versions are written to the temp folder for comparison and the
// load fails.
void TDfmForm::LoadFromText(const QString& text, const QString& resourceName, QList<TDfmProperty*>& props) {
    Q_UNUSED(resourceName);
    // Only CRLF separates lines. A text with bare line feeds would be one single line and end in
    // the error about missing property lines.
    const QStringList lines = text.split(CRLF);
    qsizetype pos = 0;
    // Parsing stops after the form's own "end". Text behind it is noticed only by the comparison
    // below.
    TDfmParser(*this, props).InitObject(*this, this, nullptr, 0, lines, pos);
    const QString rendered = DfmObjectAsText(*this);
    if (rendered == text)
        return;
    const QString folder = WideGetTempPath();
    const QString original = folder + QStringLiteral("Zel_Original_Dfm.txt");
    const QString render = folder + QStringLiteral("Zel_Rendered_Dfm.txt");
    WriteCheckFile(original, text);
    WriteCheckFile(render, rendered);
    throw EZelInternalError(SRenderMismatch, {original, render});
}

QString DfmObjectAsText(const TDfmObject& object) {
    QString out;
    // The form of the header depends on what was parsed: a collection item has neither kind nor
    // class and is written as its name alone, which is "item".
    if (!object.Kind.isEmpty() || object.Name.isEmpty() || !object.ClassName.isEmpty())
        out += Indent(object.Level, object.Kind) + u' ' +
               (object.Name.isEmpty() ? object.ClassName
                                      : object.Name + QStringLiteral(": ") + object.ClassName);
    else
        out += Indent(object.Level, object.Name);
    out += CRLF;
    for (const auto& prop : object.Properties) {
        QString value = prop->Value;
        // Parsed items replace the raw value, so changes made to item properties reach the output.
        // Other values, "<>" included, are written as stored.
        if (prop->Items && !prop->Items->empty()) {
            QString items;
            for (const auto& item : *prop->Items)
                items += DfmObjectAsText(*item);
            // The last item ends with "end" and a line break; dropping the break lets the closing
            // bracket follow directly as "end>".
            while (!items.isEmpty() && items.back().isSpace())
                items.chop(1);
            value = u'<' + CRLF + items + u'>';
        }
        out += Indent(object.Level + 1, prop->Name) + QStringLiteral(" = ") + value + CRLF;
    }
    for (const auto& child : object.Children)
        out += DfmObjectAsText(*child);
    out += Indent(object.Level, QStringLiteral("end")) + CRLF;
    return out;
}

QString DfmBinaryToText(const QByteArray& stream) {
    return ZelFormStreamToText(stream);
}
QByteArray DfmTextToBinary(const QString& text) {
    return ZelFormTextToStream(text);
}
bool IsDfmBinary(const QByteArray& data) {
    return ZelIsFormStream(data);
}

void GetDfmObjects(const TZelResModule& module, const QString& fileName, TDfmForms& forms,
                   QList<TDfmProperty*>& props) {
    Q_UNUSED(fileName);
    // Old forms own the properties that the old list points to, so the two are emptied together.
    forms.clear();
    props.clear();
    for (const TZelResEntry& entry : module.Entries()) {
        // Resource types may be numbers or strings; only the numeric RCDATA type counts, and only
        // data that passes the form stream test.
        const auto* type = std::get_if<quint16>(&entry.Type);
        if (!type || *type != RT_RCDATA || !IsDfmBinary(entry.Data))
            continue;
        const QString resourceName = std::holds_alternative<QString>(entry.Name)
                                         ? std::get<QString>(entry.Name)
                                         : QString::number(std::get<quint16>(entry.Name));
        QString text;
        try {
            text = DfmBinaryToText(entry.Data);
        } catch (Exception& e) {
            // The message is amended in place and the exception rethrown with a bare throw, so
            // callers still see its original type.
            e.SetMessage(e.Message() + CRLF + CRLF + Format(SFormClassName, {resourceName}));
            throw;
        }
        auto form = std::make_unique<TDfmForm>();
        form->LoadFromText(text, resourceName, props);
        forms.push_back(std::move(form));
    }
}

QList<TZelResEntry> DfmFormsAsResources(const TDfmForms& forms) {
    QList<TZelResEntry> entries;
    for (const auto& form : forms) {
        TZelResEntry entry;
        entry.Type = quint16(RT_RCDATA);
        // The resource name comes from the object name: "MainForm" gives "TMAINFORM".
        entry.Name = QString(u'T' + form->Name.toUpper());
        entry.Language = 0;
        entry.Data = DfmTextToBinary(DfmObjectAsText(*form));
        entries.append(std::move(entry));
    }
    return entries;
}

// Registering a name that is already there replaces its conversion, the built-in ones included.
void RegisterDfmPropConversion(const QString& name, TDfmPropConversion conversion) {
    Conversions().insert(name.toUpper(), conversion);
}

// Returns a pointer into the shared table, or null for an unknown name. The const reference keeps
// the search from detaching the map.
const TDfmPropConversion* FindPropConversion(const QString& name) {
    const auto& map = Conversions();
    const auto it = map.constFind(name.toUpper());
    return it == map.cend() ? nullptr : &*it;
}

QString GetPropValue(const TDfmProperty& prop) {
    const TDfmPropConversion* conversion = FindPropConversion(prop.Name);
    if (!conversion || !conversion->ToValue)
        throw EZelInternalError(SNoConversion, {prop.Name});
    return conversion->ToValue(prop.Value);
}

void SetPropValue(TDfmProperty& prop, const QString& text) {
    const TDfmPropConversion* conversion = FindPropConversion(prop.Name);
    if (!conversion || !conversion->ToText)
        throw EZelInternalError(SNoConversion, {prop.Name});
    prop.Value = conversion->ToText(text);
}

QString ConvertDfmString(const QString& value) {
    return TZelFormTextReader(value).ReadString();
}

QString MakeDfmString(const QString& text) {
    return ZelFormTextString(text);
}

QString ConvertDfmShortcut(const QString& value) {
    bool ok = false;
    const uint code = value.trimmed().toUInt(&ok);
    // The value has to fit the 16-bit shortcut code: "65535" passes, while "65536", "-1" and "abc"
    // raise.
    if (!ok || code > 0xFFFF)
        throw EConvertError(SBadShortCut, {value});
    return TShortCutTranType::ShortCutToWideText(quint16(code));
}

QString MakeDfmShortcut(const QString& text) {
    return QString::number(TShortCutTranType::WideTextToShortCut(text));
}

QStringList ConvertDfmWideStringList(const QString& value) {
    // A string list starts with a parenthesis; any other value yields an empty list instead of an
    // error.
    if (!value.startsWith(u'('))
        return {};
    return TZelFormTextReader(value).ReadStringList();
}

bool SameDfmText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString ConcatDotName(const QString& prefix, const QString& name) {
    return name.isEmpty() ? prefix : prefix + u'.' + name;
}
