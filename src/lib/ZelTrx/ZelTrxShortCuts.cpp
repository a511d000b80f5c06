// Keyboard-shortcut texts: a 16-bit code (virtual-key code in the low byte, modifier bits above)
// to its text and back.

#include "ZelTrxTypes.h"

namespace {

ZEL_RESOURCESTRING(SInvalidShortCut, "\"%s\" is not a valid keyboard shortcut.");

// Modifier flags in the high byte, combined with the key code by OR: Ctrl with the key C (0x43) is
// 0x4043.
constexpr quint16 scShift = 0x2000;
constexpr quint16 scCtrl = 0x4000;
constexpr quint16 scAlt = 0x8000;

struct TKeyName {
    quint8 Code;
    const char* Name;
};

// Keys whose names the program fixes.
constexpr TKeyName FixedNames[] = {
    {0x08, "BkSp"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},  {0x20, "Space"},
    {0x21, "PgUp"}, {0x22, "PgDn"},  {0x23, "End"},   {0x24, "Home"}, {0x25, "Left"},
    {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"},  {0x2D, "Ins"},  {0x2E, "Del"},
};

// Other keys by the names the X keyboard layout gives them (keysym names).
constexpr TKeyName LayoutNames[] = {
    {0x03, "Cancel"},     {0x0C, "Clear"},        {0x10, "Shift_L"},     {0x11, "Control_L"},
    {0x12, "Alt_L"},      {0x13, "Pause"},        {0x14, "Caps_Lock"},   {0x29, "Select"},
    {0x2A, "Print"},      {0x2B, "Execute"},      {0x2C, "Sys_Req"},     {0x2F, "Help"},
    {0x5B, "Super_L"},    {0x5C, "Super_R"},      {0x5D, "Menu"},        {0x6A, "KP_Multiply"},
    {0x6B, "KP_Add"},     {0x6C, "KP_Separator"}, {0x6D, "KP_Subtract"}, {0x6E, "KP_Decimal"},
    {0x6F, "KP_Divide"},  {0x90, "Num_Lock"},     {0x91, "Scroll_Lock"}, {0xA0, "Shift_R"},
    {0xA1, "Control_R"},  {0xA5, "Alt_R"},        {0xBA, "semicolon"},   {0xBB, "equal"},
    {0xBC, "comma"},      {0xBD, "minus"},        {0xBE, "period"},      {0xBF, "slash"},
    {0xC0, "grave"},      {0xDB, "bracketleft"},  {0xDC, "backslash"},   {0xDD, "bracketright"},
    {0xDE, "apostrophe"}, {0xE2, "less"},
};

// Gives the name of a key without modifiers, or empty text for a code that has none. Both
// directions of the conversion use it, so a name changed here changes what is accepted as well as
// what is shown.
QString KeyName(quint8 code) {
    for (const TKeyName& key : FixedNames)
        if (key.Code == code)
            return QString::fromLatin1(key.Name);
    // 0x70 gives "F1" and 0x87 gives "F24".
    if (code >= 0x70 && code <= 0x87)
        return u'F' + QString::number(code - 0x70 + 1);
    if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A))
        return QString(QChar(code));
    // These codes give the same names "0" to "9" as 0x30 to 0x39, so a digit's text alone does not
    // tell the two ranges apart.
    if (code >= 0x60 && code <= 0x69)
        return QString(QChar(u'0' + (code - 0x60)));
    for (const TKeyName& key : LayoutNames)
        if (key.Code == code)
            return QString::fromLatin1(key.Name);
    return QString();
}

// Strips a prefix matched with case.
bool StripPrefix(QStringView& text, QLatin1StringView prefix) {
    if (!text.startsWith(prefix))
        return false;
    // The caller's view is moved forward in place, and only on a match, so the prefixes can be
    // tried one after another.
    text = text.mid(prefix.size());
    return true;
}

} // namespace

// The modifiers come out in a fixed order whatever the order they were typed in: 0x6070 becomes
// "Shift+Ctrl+F1". A key without a name gives empty text even when modifier bits are set.
QString TShortCutTranType::ShortCutToWideText(quint16 shortCut) {
    const QString name = KeyName(quint8(shortCut & 0xFF));
    if (name.isEmpty())
        return QString();
    QString text;
    if (shortCut & scShift)
        text += QStringLiteral("Shift+");
    if (shortCut & scCtrl)
        text += QStringLiteral("Ctrl+");
    if (shortCut & scAlt)
        text += QStringLiteral("Alt+");
    return text + name;
}

quint16 TShortCutTranType::WideTextToShortCut(const QString& text) {
    QStringView rest(text);
    quint16 modifiers = 0;
    // Prefixes may come in any order, and a repeated one changes nothing. "Alt+^a" collects 0x8000
    // and 0x4000, leaves "a" (0x41) and ends as 0xC041. The prefixes must match in letter case,
    // the key name need not.
    while (true) {
        if (StripPrefix(rest, QLatin1StringView("Shift+")))
            modifiers |= scShift;
        else if (StripPrefix(rest, QLatin1StringView("^")) || StripPrefix(rest, QLatin1StringView("Ctrl+")))
            modifiers |= scCtrl;
        else if (StripPrefix(rest, QLatin1StringView("Alt+")))
            modifiers |= scAlt;
        else
            break;
    }
    // Modifiers without a key are no shortcut; 0 is the result for every text that cannot be read.
    if (rest.isEmpty())
        return 0;
    // The lowest code wins when two share a name: "5" belongs to 0x35 and 0x65 and is read as
    // 0x35.
    for (int code = 8; code <= 255; ++code) {
        const QString name = KeyName(quint8(code));
        if (!name.isEmpty() && rest.compare(name, Qt::CaseInsensitive) == 0)
            return quint16(code) | modifiers;
    }
    return 0;
}

TTranTypeClass TShortCutTranType::Class() {
    static const TShortCutTranType instance;
    return &instance;
}

bool TShortCutTranType::IsValid(const QString&, const QString& tran) const {
    // Empty text has to be accepted separately, because it converts to 0 just as an unreadable
    // text does.
    return tran.isEmpty() || WideTextToShortCut(tran) != 0;
}

void TShortCutTranType::ForceIsValid(const QString& ref, const QString& tran) const {
    if (!IsValid(ref, tran))
        throw EZelGeneralError(SInvalidShortCut, {tran});
}

QString TShortCutTranType::GetCanonical(const QString& text) const {
    EnsureValid(this, QString(), text);
    // The round trip settles the spelling: "^c" becomes 0x4043 and then "Ctrl+C". Empty text
    // becomes 0, which has no key name, and so stays empty.
    return ShortCutToWideText(WideTextToShortCut(text));
}
