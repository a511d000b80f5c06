#pragma once

// The languages a translation module can be made for: language extensions (such as "DEU", or
// "DE" for a language without country), language identifiers and display names. Built once
// from the installed locales and read-only afterwards.

#include <QList>
#include <QString>

class TZelTrxLangs {
public:
    TZelTrxLangs();

    int Count() const { return int(FEntries.size()); }
    QString Ext(int index) const { return FEntries.at(index).Ext; }
    QString Name(int index) const { return FEntries.at(index).Name; }
    quint16 LangID(int index) const { return FEntries.at(index).LangID; }

    // The entry with exactly this extension (letter case and a leading "." ignored), or -1.
    int IndexOfExt(const QString& ext) const;
    int IndexOfLangID(quint16 langID) const;
    // 0 when the extension is not listed.
    quint16 LangIDOfExt(const QString& ext) const;
    QString ExtOf(quint16 langID) const;
    QString NameOf(quint16 langID) const;

private:
    struct TEntry {
        QString Ext;
        QString Name;
        quint16 LangID = 0;
    };
    QList<TEntry> FEntries; // sorted by extension and name, letter case ignored
};

// The program's one list.
const TZelTrxLangs& TrxLangs();
