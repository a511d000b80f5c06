#include "SealpostRecipients.h"

#include "SealpostActivityLog.h"
#include "SealpostContainerWrite.h"
#include "SealpostMailText.h"
#include "SealpostOptions.h"
#include "SealpostRequests.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXTempUtils.h"
#include "ZelLXUtils.h"
#include "ZelMailHandoff.h"

#include <QSet>

namespace {

ZEL_RESOURCESTRING(SEmptyEmailAddress, "Internal Error: E-mail address not given.");
ZEL_RESOURCESTRING(SNoMyDigitalID, "Internal Error: My Digital ID not given.");
ZEL_RESOURCESTRING(SSent, "Sent");
ZEL_RESOURCESTRING(SSendingEmailTo, "Sending email to: ");
ZEL_RESOURCESTRING(SNotAnEmailAddress, "\"%s\" holds no e-mail address. Nothing was sent.");
ZEL_RESOURCESTRING(SBadEmailAddress,
                   "\"%s\" is not an e-mail address that can be mailed to. Nothing was sent.");
ZEL_RESOURCESTRING(SNoEmailAddress, "No e-mail address was given. Nothing was sent.");

} // namespace

struct TSealpostSending::TState {
    QString EmailAddress;
    bool SendImmediately = false;
    TZelTempFolderScope Temp;
    std::unique_ptr<TDigitalID> Recipient;
    QString OutFileName;
    TSealpostMail Mail;
    TSealpostMailHandedOff HandedOff;
};

TSealpostSending::TSealpostSending(const QString& fileName, const QString& emailAddress, bool sendImmediately,
                                   const QString& invitedEmail, const QString& subject, const QString& body)
    : F(std::make_unique<TState>()) {
    ZelAssert(!emailAddress.isEmpty(), SEmptyEmailAddress.Text());
    F->EmailAddress = emailAddress;
    F->SendImmediately = sendImmediately;
    Options()->EnsureMyDigitalID();
    F->Recipient = GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook);
    if (!F->Recipient)
        RefuseUnfitDigitalID(emailAddress);
    const std::unique_ptr<TDigitalID> mine =
        GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true);
    ZelAssert(mine != nullptr, SNoMyDigitalID.Text());
    EncryptFileForEmailRecipient(fileName, emailAddress, mine.get(), F->Recipient.get(), F->Temp.Folder,
                                 F->OutFileName, invitedEmail);
    F->Mail =
        ComposeSealpostMail(subject, body, F->OutFileName, mine->EmailAddress, emailAddress,
                            F->Recipient ? std::optional<TDateTime>(F->Recipient->ValidTo) : std::nullopt);
    const auto notice = ShowBusy(SSendingEmailTo.Text() + emailAddress);
    F->HandedOff = HandOffSealpostMail(F->Mail, sendImmediately);
}

TSealpostSending::~TSealpostSending() = default;

void TSealpostSending::Finish() {
    ConfirmSealpostMail(F->Mail, F->HandedOff);
    AddEmailLog(F->EmailAddress, F->OutFileName, SSent.Text(), F->Recipient.get());
}

bool TSealpostSending::ToDigitalID() const {
    return F->Recipient != nullptr;
}

QStringList SplitRecipientText(const QString& text) {
    const QChar separator = text.contains(u';') && !text.startsWith(u';') ? u';' : u',';
    auto blank = [](QChar c) {
        return c.unicode() <= 0x20;
    };
    QStringList addresses;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && blank(text[i]))
        ++i;
    if (i >= n)
        return addresses;
    for (;;) {
        while (i < n && blank(text[i]))
            ++i;
        const qsizetype start = i;
        if (i < n && text[i] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            i = close < 0 ? n : close + 1;
        }
        while (i < n && text[i] != separator && !blank(text[i]))
            ++i;
        addresses << text.mid(start, i - start);
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n)
            break;
        if (text[i] == separator)
            ++i; // an address follows, empty when nothing does
    }
    return addresses;
}

QStringList ParseRecipientText(const QString& text) {
    QStringList entries;
    BuildNormalizedEmailList(entries, text, QString(), true, true);
    QStringList addresses;
    QSet<QString> seen;
    for (const QString& entry : std::as_const(entries)) {
        QString address;
        QString name;
        ParseEmailAddress(entry, QString(), address, name);
        if (address.isEmpty())
            throw EZelUserError(Format(SNotAnEmailAddress, {name}));
        if (!ZelIsPlainMailAddress(address))
            throw EZelUserError(Format(SBadEmailAddress, {address}));
        if (seen.contains(address.toLower()))
            continue;
        seen.insert(address.toLower());
        addresses << address;
    }
    if (addresses.isEmpty())
        throw EZelUserError(SNoEmailAddress.Text());
    return addresses;
}
