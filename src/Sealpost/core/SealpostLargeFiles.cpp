/*
 * Reads and writes the large-file settings in the user's registry key, turns sizes into text and
 * back, and decides how a container travels. A sending first merges its overrides through
 * LargeFileSettingsWith, then passes the result to ChooseLargeFileWay, which compares the
 * container with what a mail of that limit can carry and asks only when the way is still open. The
 * share password takes another path: it goes to the secret service under attributes built from the
 * same settings, so the URL and user must be settled before it is stored or looked up.
 */
#include "SealpostLargeFiles.h"

#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXRegistry.h"
#include "ZelResStrings.h"

#include <QRegularExpression>

#include <cmath>

namespace {

ZEL_RESOURCESTRING(SBadSizeText,
                   "\"%s\" is no size. Write a number and a unit, for example 20 MB, 512 kB or 1.5 GB.");
ZEL_RESOURCESTRING(SMailLimitTooSmall, "A mail limit of %s is too small: it must be at least %s.");
ZEL_RESOURCESTRING(SBytes, "%s bytes");
ZEL_RESOURCESTRING(SLargeFileQuestion,
                   "The encrypted file is %s large, but one mail may carry at most %s (Tools > Mail "
                   "Settings). How shall it travel?");
ZEL_RESOURCESTRING(SSharePasswordLabel, "Sealpost: password of the file share %s");

const QString LargeFilesKey = QStringLiteral("\\Software\\Halvane\\Sealpost\\LargeFiles");
const QString MailLimitValue = QStringLiteral("MailLimit");
const QString WayValue = QStringLiteral("Way");
const QString ShareUrlValue = QStringLiteral("ShareUrl");
const QString ShareUserValue = QStringLiteral("ShareUser");
const QString ShareLinkUrlValue = QStringLiteral("ShareLinkUrl");
const QString ShareTimeoutValue = QStringLiteral("ShareTimeout");
const QString ShareSchema = QStringLiteral("org.halvane.Sealpost.FileShare");

// Room for a message's headers and text beside its attachment.
constexpr qint64 MessageReserve = 32 * 1024;

// Ask leaves the switch by break and shares the final return, so a value outside the enumeration
// is also written as "Ask".
QString WayName(TLargeFileWay way) {
    switch (way) {
    case TLargeFileWay::Parts:
        return QStringLiteral("Parts");
    case TLargeFileWay::Share:
        return QStringLiteral("Share");
    case TLargeFileWay::Ask:
        break;
    }
    return QStringLiteral("Ask");
}

// Unknown or empty text becomes Ask, so a damaged setting leads to a question and never to an
// upload nobody chose.
TLargeFileWay WayOfName(const QString& name) {
    if (name.compare(QStringLiteral("Parts"), Qt::CaseInsensitive) == 0)
        return TLargeFileWay::Parts;
    if (name.compare(QStringLiteral("Share"), Qt::CaseInsensitive) == 0)
        return TLargeFileWay::Share;
    return TLargeFileWay::Ask;
}

// A missing value comes back as an empty string, which the number conversions in
// GetLargeFileSettings reject, so the default stays.
QString ReadValue(const QString& name) {
    QString value;
    if (RegValueExists(HKEY_CURRENT_USER, LargeFilesKey, name))
        RegReadWideString(HKEY_CURRENT_USER, LargeFilesKey, name, value);
    return value.trimmed();
}

// Lookup, store and clear all use these attributes, so they must stay identical for the three.
// After a change of URL or user, the password stored for the old pair no longer matches. The URL
// is trimmed so that stray blanks do not make a second entry.
QMap<QString, QString> ShareAttributes(const TLargeFileSettings& settings) {
    return {{QStringLiteral("url"), settings.ShareUrl.trimmed()},
            {QStringLiteral("user"), settings.ShareUser}};
}

} // namespace

TLargeFileSettings GetLargeFileSettings() {
    TLargeFileSettings settings;
    bool ok = false;
    const qint64 limit = ReadValue(MailLimitValue).toLongLong(&ok);
    // A stored limit below the minimum is ignored, not reported: "5000" gives the default of
    // 20,000,000.
    if (ok && limit >= MinimumMailLimit)
        settings.MailLimit = limit;
    settings.Way = WayOfName(ReadValue(WayValue));
    settings.ShareUrl = ReadValue(ShareUrlValue);
    settings.ShareUser = ReadValue(ShareUserValue);
    settings.ShareLinkUrl = ReadValue(ShareLinkUrlValue);
    const int timeout = ReadValue(ShareTimeoutValue).toInt(&ok);
    if (ok && timeout > 0)
        settings.ShareTimeoutSeconds = timeout;
    return settings;
}

void SetLargeFileSettings(const TLargeFileSettings& settings) {
    // Checked before the key is opened, so a refused limit leaves every stored value as it was.
    if (settings.MailLimit < MinimumMailLimit)
        throw EZelUserError(
            Format(SMailLimitTooSmall, {SizeText(settings.MailLimit), SizeText(MinimumMailLimit)}));
    TZelRegistryLX registry(regAccessAll);
    registry.SetRootKey(HKEY_CURRENT_USER);
    registry.OpenKeyLX(LargeFilesKey, true);
    registry.WriteWideString(MailLimitValue, QString::number(settings.MailLimit));
    registry.WriteWideString(WayValue, WayName(settings.Way));
    registry.WriteWideString(ShareUrlValue, settings.ShareUrl.trimmed());
    registry.WriteWideString(ShareUserValue, settings.ShareUser);
    registry.WriteWideString(ShareLinkUrlValue, settings.ShareLinkUrl.trimmed());
    // Clamped to 1 because the reader takes only positive timeouts: a stored 0 would come back as
    // the default of 60 seconds.
    registry.WriteWideString(ShareTimeoutValue, QString::number(std::max(1, settings.ShareTimeoutSeconds)));
}

qint64 ParseSizeText(const QString& text) {
    static const QRegularExpression form(QStringLiteral(R"(^\s*(\d+(?:\.\d+)?)\s*([A-Za-z]*)\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        throw EZelUserError(Format(SBadSizeText, {text}));
    // Lower case makes the unit's letter case irrelevant: "Mb", "MB" and "mb" all mean 1,000,000
    // bytes.
    const QString unit = match.captured(2).toLower();
    static const QList<std::pair<QString, double>> units = {
        {QString(), 1.0},
        {QStringLiteral("b"), 1.0},
        {QStringLiteral("k"), 1e3},
        {QStringLiteral("kb"), 1e3},
        {QStringLiteral("m"), 1e6},
        {QStringLiteral("mb"), 1e6},
        {QStringLiteral("g"), 1e9},
        {QStringLiteral("gb"), 1e9},
        {QStringLiteral("kib"), 1024.0},
        {QStringLiteral("mib"), 1024.0 * 1024},
        {QStringLiteral("gib"), 1024.0 * 1024 * 1024},
    };
    for (const auto& [name, factor] : units) {
        if (unit != name)
            continue;
        // Fractions of a byte are dropped: "1.5 kB" gives 1500, and "0.5" without a unit gives 0.
        const double bytes = std::floor(match.captured(1).toDouble() * factor);
        // Keeps the cast below within qint64, whose maximum is about 9.22e18. Leaving the loop
        // ends in the same error as an unknown unit.
        if (bytes > 9e18)
            break;
        return static_cast<qint64>(bytes);
    }
    throw EZelUserError(Format(SBadSizeText, {text}));
}

QString SizeText(qint64 bytes) {
    static const QList<std::pair<qint64, const char*>> units = {
        {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "kB"}};
    // Runs from the largest unit down, so the first one that fits is used; below 1000 the size is
    // given in bytes.
    for (const auto& [factor, name] : units) {
        if (bytes < factor)
            continue;
        // Cut, not rounded: 1,999,999 becomes "1.9 MB", and a refused limit of 99,999 reads "99.9
        // kB" beside the minimum of "100 kB" instead of looking equal to it.
        const double value = double(bytes) / double(factor);
        // At most one decimal, none when it is zero.
        QString number = QString::number(std::floor(value * 10) / 10, 'f', 1);
        if (number.endsWith(QStringLiteral(".0")))
            number.chop(2);
        return number + u' ' + QLatin1String(name);
    }
    return Format(SBytes, {QString::number(bytes)});
}

qint64 AttachmentBytesForMail(qint64 mailLimit) {
    // Base64 turns 57 bytes into a line of 76 characters and CR LF.
    const qint64 room = std::max<qint64>(0, mailLimit - MessageReserve);
    // Dividing first counts whole Base64 lines only, so the result stays on the low side. For a
    // limit of 20,000,000 the room is 19,967,232, which holds 255,990 lines and so 14,591,430
    // bytes of file. Multiplying first would count a partial line too.
    return room / 78 * 57;
}

TLargeFileSettings LargeFileSettingsWith(const TLargeFileOverrides& overrides) {
    TLargeFileSettings settings = GetLargeFileSettings();
    if (overrides.Way)
        settings.Way = *overrides.Way;
    if (overrides.MailLimit) {
        // An override that is too small raises an error, whereas a stored one is passed over
        // silently.
        if (*overrides.MailLimit < MinimumMailLimit)
            throw EZelUserError(
                Format(SMailLimitTooSmall, {SizeText(*overrides.MailLimit), SizeText(MinimumMailLimit)}));
        settings.MailLimit = *overrides.MailLimit;
    }
    return settings;
}

std::optional<TLargeFileWay> ChooseLargeFileWay(qint64 containerSize, const TLargeFileSettings& settings) {
    // Size is tested before the way, so even with Parts or Share set a container that fits goes as
    // one mail.
    if (containerSize <= AttachmentBytesForMail(settings.MailLimit))
        return std::nullopt;
    if (settings.Way != TLargeFileWay::Ask)
        return settings.Way;
    TLargeFileWayRequest request(
        Format(SLargeFileQuestion, {SizeText(containerSize), SizeText(settings.MailLimit)}), containerSize,
        settings.MailLimit);
    SealpostAsk(request);
    // An answer of Ask would settle nothing, so it counts as a cancel, like no answer.
    if (!request.Way || *request.Way == TLargeFileWay::Ask)
        Abort();
    if (request.Remember) {
        // Read afresh instead of saving `settings`, which may hold overrides meant for this
        // sending alone; only the way is changed.
        TLargeFileSettings stored = GetLargeFileSettings();
        stored.Way = *request.Way;
        SetLargeFileSettings(stored);
    }
    return request.Way;
}

TZelSecretLookup LookupSharePassword(const TLargeFileSettings& settings, TCapiSecret& password) {
    return ZelSecretLookup(ShareSchema, ShareAttributes(settings), password);
}

bool StoreSharePassword(const TLargeFileSettings& settings, const TCapiSecret& password) {
    return ZelSecretStore(ShareSchema, ShareAttributes(settings),
                          Format(SSharePasswordLabel, {settings.ShareUrl.trimmed()}), password);
}

bool ClearSharePassword(const TLargeFileSettings& settings) {
    return ZelSecretClear(ShareSchema, ShareAttributes(settings));
}
