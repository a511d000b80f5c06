#pragma once

// Translation types. Every translation entry names its type; the type decides whether a
// translated text fits its reference text (its placeholders must match) and what the
// canonical form of a text is. Types are stateless: each class has one instance, which stands
// for the class, and the registry maps type names to those instances.

#include "ZelExceptions.h"

#include <QString>
#include <QStringList>

// Every placeholder mismatch and every malformed format specifier.
ZEL_DECLARE_EXCEPTION(EFormatSpecError, EZelGeneralError);

extern const ZelResString SInvalidFormatSpecifier;
extern const ZelResString SMismatchedArgumentTypes;
extern const ZelResString SMismatchedArgumentCounts;

class TTranType;
// A type class: the one instance of a type.
using TTranTypeClass = const TTranType*;

class TTranType {
public:
    virtual ~TTranType() = default;
    // The translation fits the reference.
    virtual bool IsValid(const QString& ref, const QString& tran) const = 0;
    // Raises an error that explains the mismatch when the translation does not fit.
    virtual void ForceIsValid(const QString& ref, const QString& tran) const = 0;
    virtual QString TypeName() const = 0;
    virtual bool IsHtml() const { return false; }
    virtual QString GetCanonical(const QString& text) const { return text; }
};

// No placeholders: every text fits, and every text is its own canonical form.
class TGenericTranType : public TTranType {
public:
    static TTranTypeClass Class();
    bool IsValid(const QString& ref, const QString& tran) const override;
    void ForceIsValid(const QString& ref, const QString& tran) const override;
    QString TypeName() const override { return QString(); }
};

// Texts with format specifiers ("%s", "%1:d").
class TResourceStringTranType : public TTranType {
public:
    static TTranTypeClass Class();
    bool IsValid(const QString& ref, const QString& tran) const override;
    void ForceIsValid(const QString& ref, const QString& tran) const override;
    QString TypeName() const override { return QStringLiteral("resourcestring"); }
    QString GetCanonical(const QString& text) const override;
};

// Keyboard-shortcut texts ("Ctrl+S").
class TShortCutTranType : public TTranType {
public:
    static TTranTypeClass Class();
    bool IsValid(const QString& ref, const QString& tran) const override;
    void ForceIsValid(const QString& ref, const QString& tran) const override;
    QString TypeName() const override { return QStringLiteral("ShortCut"); }
    QString GetCanonical(const QString& text) const override;

    // A shortcut code: the low byte a virtual-key code, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt.
    static QString ShortCutToWideText(quint16 shortCut);
    // 0 when the text names no key combination.
    static quint16 WideTextToShortCut(const QString& text);
};

// Texts with named placeholders in braces ("{Name}").
class TFormatStringTranType : public TTranType {
public:
    static TTranTypeClass Class();
    bool IsValid(const QString& ref, const QString& tran) const override;
    void ForceIsValid(const QString& ref, const QString& tran) const override;
    QString TypeName() const override { return QStringLiteral("formatstring"); }
    virtual void GetPlaceholders(const QString& text, QStringList& list) const;
};

// Templates with names in square brackets ("[Name]").
class TCsTemplateTranType : public TFormatStringTranType {
public:
    static TTranTypeClass Class();
    QString TypeName() const override { return QStringLiteral("CsTemplate"); }
    void GetPlaceholders(const QString& text, QStringList& list) const override;
};

class TCsTemplateHtmlTranType : public TFormatStringTranType {
public:
    static TTranTypeClass Class();
    QString TypeName() const override { return QStringLiteral("CsTemplateHtml"); }
    bool IsHtml() const override { return true; }
    void GetPlaceholders(const QString& text, QStringList& list) const override;
};

// Installer texts with names between dollar signs ("$NAME$").
class TInstallAwareTranType : public TTranType {
public:
    static TTranTypeClass Class();
    bool IsValid(const QString& ref, const QString& tran) const override;
    void ForceIsValid(const QString& ref, const QString& tran) const override;
    QString TypeName() const override { return QStringLiteral("IAString"); }
};

// The registry. The built-in types are registered on first use, in a fixed order; a second
// registration of a name raises.
void RegisterTranType(TTranTypeClass type);
// The type registered under the name (letter case counts); the generic type for an empty or
// unknown name.
TTranTypeClass GetTranType(const QString& name);
// The registered names, sorted.
QStringList GetTranTypeNames();

// Used by the translation table. Texts equal apart from letter case always fit.
void EnsureValid(TTranTypeClass type, const QString& ref, const QString& tran);
bool CheckValid(TTranTypeClass type, const QString& ref, const QString& tran);
bool SameCanonical(TTranTypeClass type, const QString& ref, const QString& tran);

// An identifier holds no space.
bool IsValidID(const QString& text);

// Named placeholder scans.
void FormatString_GetPlaceholders(const QString& text, QStringList& list);
void CsTemplate_GetPlaceholders(const QString& text, QStringList& list);
void InstallAware_GetPlaceholders(const QString& text, QStringList& list);

// Comma lists: items joined by the separator, an item in double quotes (its quotes doubled)
// when it holds the separator, a double quote or, with quoteSpaces, a space.
QString JoinDelimited(const QStringList& items, QChar separator, bool quoteSpaces = true);
QStringList SplitDelimited(const QString& text, QChar separator);
inline QString CommaText(const QStringList& items) {
    return JoinDelimited(items, u',');
}
inline QStringList SplitCommaText(const QString& text) {
    return SplitDelimited(text, u',');
}
