// Aligning a translation's surrounding spaces and trailing dots with its reference.

#include "ZelTrxTable.h"

namespace {

ZEL_RESOURCESTRING(SNoEllipsisAdjustment, "_AdjustEllipsis: the texts need no ellipsis adjustment.");

// Tabs, line breaks and other control characters count as spaces too; the no-break space U+00A0
// does not.
bool IsSpace(QChar c) {
    return c.unicode() <= 0x20;
}

QString TrimRight(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && IsSpace(s[end - 1]))
        --end;
    return s.left(end);
}

QString TrimBoth(const QString& s) {
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && IsSpace(s[start]))
        ++start;
    while (end > start && IsSpace(s[end - 1]))
        --end;
    return s.mid(start, end - start);
}

// r, t and c are the end dots of the reference, the original translation and the translation as
// edited so far. One dot against none is left alone. t stays fixed while c changes, so with r = 0
// and t = 3 the dots go 3, 2, 1, 0 instead of stopping at 1.
bool EllipsisRule(int r, int t, int c) {
    return ((r == 0 && t > 1) || r > 1 || c > 1) && r != c;
}

} // namespace

int _CountLeftSpaces(const QString& s) {
    int count = 0;
    while (count < s.size() && IsSpace(s[count]))
        ++count;
    return count;
}

int _CountRightSpaces(const QString& s) {
    int count = 0;
    while (count < s.size() && IsSpace(s[s.size() - 1 - count]))
        ++count;
    return count;
}

bool _NeedsSpaceAdjustments(const QString& ref, const QString& tran) {
    return _CountLeftSpaces(ref) != _CountLeftSpaces(tran) ||
           _CountRightSpaces(ref) != _CountRightSpaces(tran);
}

namespace {

// The reference's spaces at one end as the translation takes them: line breaks as they are (a
// text that ends its line keeps doing so), any other space as a blank.
QString SpacesLike(QStringView spaces) {
    QString result;
    result.reserve(spaces.size());
    for (const QChar c : spaces)
        result += c == u'\n' || c == u'\r' ? c : QChar(u' ');
    return result;
}

} // namespace

QString _AdjustSpaces(const QString& ref, const QString& tran) {
    const QStringView view(ref);
    return SpacesLike(view.left(_CountLeftSpaces(ref))) + TrimBoth(tran) +
           SpacesLike(view.right(_CountRightSpaces(ref)));
}

int CountEndDots(const QString& s) {
    int count = 0;
    while (count < s.size() && s[s.size() - 1 - count] == u'.')
        ++count;
    return count;
}

bool _NeedsEllipsisAdjustments(const QString& ref, const QString& tran) {
    const int r = CountEndDots(TrimRight(ref));
    const int t = CountEndDots(TrimRight(tran));
    return EllipsisRule(r, t, t);
}

QString _AdjustEllipsis(const QString& ref, const QString& tran) {
    // Calling this without need is an error, so ask _NeedsEllipsisAdjustments first, as
    // TranValue_Adjust does.
    ZelAssert(_NeedsEllipsisAdjustments(ref, tran), SNoEllipsisAdjustment.Text());
    const int r = CountEndDots(TrimRight(ref));
    QString result = TrimRight(tran);
    const int t = CountEndDots(result);
    int c = t;
    while (EllipsisRule(r, t, c)) {
        if (c < r) {
            result += u'.';
            ++c;
        } else {
            result.chop(1);
            --c;
        }
    }
    // The dots were counted on text without its trailing spaces, so the reference's spacing is put
    // back here.
    if (_NeedsSpaceAdjustments(ref, result))
        result = _AdjustSpaces(ref, result);
    return result;
}

bool TranValue_NeedsAdjustments(const QString& ref, const QString& tran) {
    return !ref.isEmpty() && !tran.isEmpty() && ref != tran &&
           (_NeedsSpaceAdjustments(ref, tran) || _NeedsEllipsisAdjustments(ref, tran));
}

// Reference "Open... " and translation "Ouvrir" give "Ouvrir... ": three dots are added, then the
// space.
QString TranValue_Adjust(const QString& ref, const QString& tran) {
    QString result = tran;
    if (_NeedsEllipsisAdjustments(ref, result))
        result = _AdjustEllipsis(ref, result);
    if (_NeedsSpaceAdjustments(ref, result))
        result = _AdjustSpaces(ref, result);
    return result;
}

QString TranValue_TrimForDict(const QString& s) {
    QString result = TrimBoth(s);
    // A single final dot is kept as punctuation: "Done." stays, while "Open ..." becomes "Open",
    // losing the blank before the dots as well.
    if (CountEndDots(result) >= 2) {
        result.chop(CountEndDots(result));
        result = TrimRight(result);
    }
    return result;
}
