#pragma once

// Translation-table rows for tests, written as tables of cases.

#include "ZelTrxTable.h"

#include <QList>
#include <QString>

struct TEntry {
    QString TranID;
    QString Context;
    QString TranType;
    QString Ref;
    QString Tran;
    bool Translated = true;
    QString Comment = {};
    QString NativeComment = {};
};

// Appends and posts one row.
inline void AddEntry(TZelBaseTransTable& table, const TEntry& e) {
    table.Append();
    table.SetTranID(e.TranID);
    table.SetContext(e.Context);
    table.SetTranType(e.TranType);
    table.SetRefValue(e.Ref);
    table.SetTranValue(e.Tran);
    table.SetTranslated(e.Translated);
    table.SetCommentField(e.Comment);
    if (!e.NativeComment.isEmpty())
        table.SetNativeComment(e.NativeComment);
    table.Post();
}

// Loads the rows as one load of the table.
inline void Fill(TZelBaseTransTable& table, const QList<TEntry>& entries) {
    table.BeginLoad();
    for (const TEntry& e : entries)
        AddEntry(table, e);
    table.EndLoad();
}
