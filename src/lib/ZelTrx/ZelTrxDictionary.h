#pragma once

// The translation dictionary: reference texts with their translations, gathered from a
// translation table, so that one translation of a text can serve every entry with the same
// reference. An entry without context serves every context; texts translated differently in
// different contexts get one entry per context instead.

#include "ZelLXVarArrayDataSet.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>

class TZelBaseTransTable;

// The ContextCache of an entry withdrawn because of conflicting translations.
inline constexpr char16_t DictDeleteMark[] = u"<delete>";

class TZelTransDictionary : public TZelVarArrayDataSet {
public:
    TZelTransDictionary();
    ~TZelTransDictionary() override;

    QString Context() const { return FContext->AsString(); }
    QString RefValue() const { return FRefValue->AsString(); }
    QString TranValue() const { return FTranValue->AsString(); }
    QString ContextCache() const { return FContextCache->AsString(); }
    QString SourceIDCache() const { return FSourceIDCache->AsString(); }

    void LoadFromTable(TZelBaseTransTable& table, const QString& onlyRef = QString());
    // The same for the entries whose references, in dictionary form, are in the set: every
    // entry of such a reference is taken, so its conflicts are judged as in a full dictionary.
    void LoadFromTable(TZelBaseTransTable& table, const QSet<QString>& onlyRefs);
    void AddEntry(const QString& tranID, const QString& ref, const QString& context, const QString& tran);
    // On success the dictionary stands on the entry.
    bool Lookup(const QString& context, const QString& ref);

    // The source IDs whose context (in the parallel list) equals the context, letter case
    // ignored, joined as a comma list; empty when the lists differ in length.
    static QString GetSourceIDCacheForContext(const QString& context, const QStringList& contexts,
                                              const QStringList& sourceIDs);

    QStringList GlobalRefs() const { return {FGlobalRefs.begin(), FGlobalRefs.end()}; }
    QStringList ContextRefs() const { return {FContextRefs.begin(), FContextRefs.end()}; }
    QStringList DeletedRefs() const { return {FDeletedRefs.begin(), FDeletedRefs.end()}; }

protected:
    void DoBeforePost() override;

private:
    void EnsureOpen();
    void LoadEntries(TZelBaseTransTable& table, const std::function<bool(const QString&)>& wanted);
    void AppendEntry(const QString& context, const QString& ref, const QString& tran,
                     const QString& contextCache, const QString& sourceIDCache);

    TField* FContext = nullptr;
    TField* FRefValue = nullptr;
    TField* FTranValue = nullptr;
    TField* FContextCache = nullptr;
    TField* FSourceIDCache = nullptr;
    std::set<QString> FGlobalRefs;
    std::set<QString> FContextRefs;
    std::set<QString> FDeletedRefs;
};
