#pragma once

// Format specifiers of resource strings: parsing, the canonical form in which every specifier
// names its argument, and the comparison of the arguments that two texts take.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// The kind of argument a specifier takes.
enum class TFormatArgKind { None, Integer, Float, Pointer, String };

// The argument kind of a type letter; an internal error for a letter outside the list.
TFormatArgKind FormatArgKind(QChar typeLetter);

struct TFormatArgSlot {
    QString Spec; // the specifier that filled the slot, empty when none did
    TFormatArgKind Kind = TFormatArgKind::None;
};
using TFormatArgSlots = QList<TFormatArgSlot>;

// The text with every implicit specifier given its index, unless the text already names its
// arguments unambiguously. Raises EFormatSpecError for a malformed specifier.
QString ResoureString_GetCanonical(const QString& text);
// The canonical text of every specifier, in order of appearance.
QStringList GetFormatArgs(const QString& text);
// The index between the percent sign and the colon, -1 without a colon.
int GetExplicitIndex(const QString& spec);
int GetMaxIndex(const QStringList& specs);
// One slot per argument index; raises EFormatSpecError when two specifiers give one index
// different kinds.
void UpdateTypeList(const QStringList& specs, TFormatArgSlots& argSlots);

bool ResoureString_IsValid(const QString& ref, const QString& tran);
void ResoureString_ForceIsValid(const QString& ref, const QString& tran);
