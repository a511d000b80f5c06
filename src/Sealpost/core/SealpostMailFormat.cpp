/*
 * Stores a mail format per address as a registry value that exists only for S/MIME, so a missing
 * value means Sealpost. GetMailFormat and SetMailFormat work on one address at a time, while
 * TMailFormats takes a snapshot of all values when constructed. Both routes build the name with
 * MailFormatValueName and must keep doing so to find the same entry.
 */
#include "SealpostMailFormat.h"

#include "SealpostOptions.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelLXRegistry.h"
#include "ZelResStrings.h"

namespace {

ZEL_RESOURCESTRING(SNoAddressForFormat, "No e-mail address was given for the mail format.");

const QString MailFormatKey = QStringLiteral("\\Software\\Halvane\\Sealpost\\MailFormat");
const QString SmimeName = QStringLiteral("S/MIME");

bool IsSmime(const QString& value) {
    return value.trimmed().compare(SmimeName, Qt::CaseInsensitive) == 0;
}

} // namespace

QString MailFormatValueName(const QString& emailAddress) {
    QString name = CacheFolderName(emailAddress.trimmed().toLower());
    // A line break cannot stand in a value's name: it is written as the other escapes are.
    name.replace(u'\n', QStringLiteral("%0A")).replace(u'\r', QStringLiteral("%0D"));
    return name;
}

TMailFormat GetMailFormat(const QString& emailAddress) {
    if (emailAddress.trimmed().isEmpty())
        return TMailFormat::Sealpost;
    const QString name = MailFormatValueName(emailAddress);
    QString value;
    if (RegValueExists(HKEY_CURRENT_USER, MailFormatKey, name))
        RegReadWideString(HKEY_CURRENT_USER, MailFormatKey, name, value);
    return IsSmime(value) ? TMailFormat::Smime : TMailFormat::Sealpost;
}

void SetMailFormat(const QString& emailAddress, TMailFormat format) {
    if (emailAddress.trimmed().isEmpty())
        throw EZelUserError(SNoAddressForFormat.Text());
    TZelRegistryLX registry(regAccessAll);
    registry.SetRootKey(HKEY_CURRENT_USER);
    registry.OpenKeyLX(MailFormatKey, true);
    const QString name = MailFormatValueName(emailAddress);
    if (format == TMailFormat::Smime)
        registry.WriteWideString(name, SmimeName);
    else
        registry.DeleteValue(name);
}

TMailFormats::TMailFormats() {
    TZelRegistryLX registry(regAccessRead);
    registry.SetRootKey(HKEY_CURRENT_USER);
    // Without the key the set stays empty, and Of answers Sealpost for every address.
    if (!registry.OpenKeyReadOnly(MailFormatKey))
        return;
    for (const QString& name : registry.GetValueNames())
        if (registry.GetDataType(name) == regSz && IsSmime(registry.ReadWideString(name)))
            FSmime.insert(name.toLower());
}

TMailFormat TMailFormats::Of(const QString& emailAddress) const {
    return FSmime.contains(MailFormatValueName(emailAddress).toLower()) ? TMailFormat::Smime
                                                                        : TMailFormat::Sealpost;
}
