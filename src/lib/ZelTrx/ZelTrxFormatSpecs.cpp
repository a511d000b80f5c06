/*
 * Rewrites format specifiers so that each carries its argument index, and uses that to decide
 * whether a translation takes the same arguments as its reference. One parser pass yields both the
 * rewritten text and the list of specifiers; the type list turns those into one slot per argument
 * index, and the two validity checks compare slots. Order in the sentence thus does not matter,
 * only index and kind: "%s %d" matches "%1:d %0:s". Malformed text raises EFormatSpecError, which
 * one check turns into false and the other lets through.
 */
#include "ZelTrxFormatSpecs.h"

#include "ZelTrxTypes.h"

namespace {

ZEL_RESOURCESTRING(SUnexpectedFormatType, "Internal Error: Unexpected format type (%s)");

constexpr int MaxDigits = 6;

// Walks a text specifier by specifier. Argument indexes follow the program's formatter: an
// implicit specifier takes the index after the one the previous specifier used, an explicit
// index moves the count there, and every star takes an index of its own. So the canonical
// text asks the formatter for the same arguments as the original.
class TFormatSpecParser {
public:
    // Only a reference to the text is held, so the text must outlive the parser.
    explicit TFormatSpecParser(const QString& text) : FText(text) {}

    void Run() {
        const qsizetype n = FText.size();
        FOutput.reserve(n + 8);
        while (FPos < n) {
            const QChar c = FText[FPos];
            if (c != u'%') {
                FOutput += c;
                ++FPos;
                continue;
            }
            ParseSpec();
        }
    }

    const QString& Output() const { return FOutput; }
    const QStringList& Specs() const { return FSpecs; }
    bool ExplicitSeen() const { return FExplicitSeen; }
    int ImplicitCount() const { return FImplicitCount; }

private:
    [[noreturn]] void Invalid() const { throw EFormatSpecError(SInvalidFormatSpecifier, {FText}); }

    QChar Peek(qsizetype offset = 0) const {
        const qsizetype at = FPos + offset;
        return at < FText.size() ? FText[at] : QChar(0);
    }

    // Counts the digits at the read position; seven or more are an error.
    int CountDigits() const {
        int count = 0;
        // QChar::isDigit also accepts digits of other scripts, hence the ASCII bound. With at most
        // six digits the later toInt cannot overflow.
        while (Peek(count).isDigit() && Peek(count).unicode() < 128)
            ++count;
        if (count > MaxDigits)
            Invalid();
        return count;
    }

    void Take(qsizetype count) {
        FOutput += QStringView(FText).mid(FPos, count);
        FPos += count;
    }

    void TakeStar() {
        Take(1);
        ++FNext;
    }

    void ParseSpec() {
        const qsizetype specStart = FOutput.size();
        Take(1); // the percent sign
        const QChar next = Peek();
        // A percent sign that ends the text, or is followed by a space or another percent sign, is
        // copied as plain text: it uses no index and adds no entry to the specifier list.
        if (next.isNull())
            return;
        if (next == u' ' || next == u'%') {
            Take(1);
            return;
        }
        // Index lookahead: one to six digits and a colon.
        const int digits = CountDigits();
        if (digits > 0 && Peek(digits) == u':') {
            FExplicitSeen = true;
            FNext = FText.mid(FPos, digits).toInt();
        } else {
            ++FImplicitCount;
            // Only the output gets the index; the read position stays, so digits that follow are
            // still read as a width: "%5d" becomes "%0:5d".
            FOutput += QString::number(FNext) + u':';
        }
        const int index = FNext;
        // The index (or a width without a colon).
        if (Peek() == u'*') {
            if (Peek(1) == u':')
                Invalid();
            // This star belongs to a specifier already counted as implicit. It takes the index
            // just written and the value takes the one after: "%*d %s" becomes "%0:*d %2:s".
            TakeStar();
        } else {
            Take(CountDigits());
            if (Peek() == u':')
                Take(1);
        }
        if (Peek() == u'-')
            Take(1);
        // Width.
        if (Peek() == u'*') {
            // This star draws its argument by position even behind an explicit index, so the text
            // no longer counts as fully indexed and the rebuilt output is returned.
            ++FImplicitCount;
            TakeStar();
        } else {
            Take(CountDigits());
        }
        // Precision.
        if (Peek() == u'.') {
            Take(1);
            if (Peek() == u'*')
                TakeStar();
            else
                Take(CountDigits());
        }
        const QChar type = Peek().toUpper();
        if (type.isNull() || !QStringLiteral("DEFGMNPSUX").contains(type))
            Invalid();
        Take(1);
        FNext = std::max(FNext, index) + 1;
        FSpecs.append(FOutput.mid(specStart));
    }

    const QString& FText;
    qsizetype FPos = 0;
    QString FOutput;
    QStringList FSpecs;
    int FNext = 0;
    bool FExplicitSeen = false;
    int FImplicitCount = 0;
};

QString KindSpecs(const TFormatArgSlots& argSlots, int index) {
    return argSlots.value(index).Spec;
}

void BuildTypeList(const QString& text, TFormatArgSlots& argSlots) {
    UpdateTypeList(GetFormatArgs(text), argSlots);
}

} // namespace

ZEL_RESOURCESTRING(SInvalidFormatSpecifier, "Invalid Format Specifier: %s");
ZEL_RESOURCESTRING(SMismatchedArgumentTypes, "Argument types for index %d do not match. (%s <> %s)");
ZEL_RESOURCESTRING(SMismatchedArgumentCounts, "Number of format specifiers do not match.");

TFormatArgKind FormatArgKind(QChar typeLetter) {
    switch (typeLetter.toLower().unicode()) {
    case 'd':
    case 'u':
    case 'x':
        return TFormatArgKind::Integer;
    case 'e':
    case 'f':
    case 'g':
    case 'm':
    case 'n':
        return TFormatArgKind::Float;
    case 'p':
        return TFormatArgKind::Pointer;
    case 's':
        return TFormatArgKind::String;
    default:
        throw EZelInternalError(SUnexpectedFormatType, {QString(typeLetter)});
    }
}

QString ResoureString_GetCanonical(const QString& text) {
    if (!text.contains(u'%'))
        return text;
    TFormatSpecParser parser(text);
    parser.Run();
    // Two cases stay as written: a single implicit specifier, which can only mean index 0, and a
    // text whose specifiers all carry an index. "%s" stays "%s", while "%s %d" becomes "%0:s %1:d"
    // and the mixed "%1:s %d" becomes "%1:s %2:d".
    if ((!parser.ExplicitSeen() && parser.ImplicitCount() == 1) ||
        (parser.ExplicitSeen() && parser.ImplicitCount() == 0))
        return text;
    return parser.Output();
}

QStringList GetFormatArgs(const QString& text) {
    if (!text.contains(u'%'))
        return {};
    TFormatSpecParser parser(text);
    parser.Run();
    return parser.Specs();
}

int GetExplicitIndex(const QString& spec) {
    const qsizetype colon = spec.indexOf(u':');
    // The digits lie between position 1 and the colon: "%12:s" has its colon at 3 and gives 12. An
    // empty or non-numeric part gives -1 as well.
    if (colon < 1)
        return -1;
    bool ok = false;
    const int index = spec.mid(1, colon - 1).toInt(&ok);
    return ok ? index : -1;
}

int GetMaxIndex(const QStringList& specs) {
    int previous = -1;
    int result = -1;
    for (const QString& spec : specs) {
        const int explicitIndex = GetExplicitIndex(spec);
        // A specifier without an index follows on from the one before it. UpdateTypeList sizes its
        // slots by this result and numbers by the same rule, so the two must change together.
        previous = explicitIndex >= 0 ? explicitIndex : previous + 1;
        result = std::max(result, previous);
    }
    return result;
}

void UpdateTypeList(const QStringList& specs, TFormatArgSlots& argSlots) {
    argSlots.clear();
    argSlots.resize(GetMaxIndex(specs) + 1);
    int previous = -1;
    for (const QString& spec : specs) {
        const int explicitIndex = GetExplicitIndex(spec);
        const int index = explicitIndex >= 0 ? explicitIndex : previous + 1;
        previous = index;
        const TFormatArgKind kind = FormatArgKind(spec.back());
        TFormatArgSlot& slot = argSlots[index];
        // Kinds are compared, not letters, so "%0:d %0:x" share slot 0, which keeps the first
        // specifier. An index that no specifier names stays None: "%0:s %2:d" makes three slots
        // with an empty one in the middle.
        if (slot.Kind != TFormatArgKind::None && slot.Kind != kind)
            throw EFormatSpecError(SMismatchedArgumentTypes, {index, slot.Spec, spec});
        if (slot.Kind == TFormatArgKind::None)
            slot = {spec, kind};
    }
}

bool ResoureString_IsValid(const QString& ref, const QString& tran) {
    try {
        TFormatArgSlots refSlots, tranSlots;
        BuildTypeList(ref, refSlots);
        BuildTypeList(tran, tranSlots);
        if (refSlots.size() != tranSlots.size())
            return false;
        for (qsizetype i = 0; i < refSlots.size(); ++i)
            if (refSlots[i].Kind != tranSlots[i].Kind)
                return false;
        return true;
    } catch (const EFormatSpecError&) {
        return false;
    }
}

void ResoureString_ForceIsValid(const QString& ref, const QString& tran) {
    TFormatArgSlots refSlots, tranSlots;
    BuildTypeList(ref, refSlots);
    BuildTypeList(tran, tranSlots);
    // The counts are compared first because the loop below indexes both lists by the size of the
    // first.
    if (refSlots.size() != tranSlots.size())
        throw EFormatSpecError(SMismatchedArgumentCounts.Text() + QStringLiteral("\r\n\r\n> ") + ref +
                               QStringLiteral("\r\n> ") + tran);
    for (qsizetype i = 0; i < refSlots.size(); ++i)
        if (refSlots[i].Kind != tranSlots[i].Kind)
            throw EFormatSpecError(SMismatchedArgumentTypes,
                                   {int(i), KindSpecs(refSlots, int(i)), KindSpecs(tranSlots, int(i))});
}
