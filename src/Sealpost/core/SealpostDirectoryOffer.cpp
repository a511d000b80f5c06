/*
 * Brings Digital IDs from the directory into the address book, both on the road of a file and in a
 * search the user starts. Either way the settings are read, the lookup returns its judged
 * certificates, a TDirectoryDigitalIDRequest shows them, and the chosen one goes to
 * AddDigitalIDFromDirectory. The two part ways on failure: OfferDirectoryDigitalID turns a failed
 * lookup into a notice and returns false so its caller can go on, while FindInDirectory lets the
 * exception through.
 */
#include "SealpostDirectoryOffer.h"

#include "SealpostDigitalIDFiles.h"
#include "SealpostDirectory.h"
#include "SealpostRequests.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelFormat.h"
#include "ZelResStrings.h"

namespace {

// The sending texts name the address once more in their closing sentence, so their argument lists
// end with the address again. The encrypting twins take one argument fewer.
ZEL_RESOURCESTRING(SDirectoryOfferSending,
                   "%s has no Digital ID in your address book, but the directory %s holds one. Add it "
                   "to your address book and encrypt the file for it?\r\n\r\nNo: %s gets an invitation "
                   "and the file waits until a Digital ID arrives.");
ZEL_RESOURCESTRING(SDirectoryOfferEncrypting,
                   "%s has no Digital ID in your address book, but the directory %s holds one. Add it "
                   "to your address book and encrypt the file for it?");
ZEL_RESOURCESTRING(SDirectoryFailedSending,
                   "The directory was asked for the Digital ID of %s and did not answer: %s\r\n\r\n%s "
                   "gets an invitation and the file waits until a Digital ID arrives.");
ZEL_RESOURCESTRING(SDirectoryFailedEncrypting,
                   "The directory was asked for the Digital ID of %s and did not answer: %s");
// Here the server comes before the address, the reverse of the offer texts above; the argument
// lists follow that order.
ZEL_RESOURCESTRING(SDirectoryNoneFitSending,
                   "The directory %s holds Digital IDs for %s, but none of them can be used:\r\n%s\r\n\r\n"
                   "%s gets an invitation and the file waits until a Digital ID arrives.");
ZEL_RESOURCESTRING(SDirectoryNoneFitEncrypting,
                   "The directory %s holds Digital IDs for %s, but none of them can be used:\r\n%s");
ZEL_RESOURCESTRING(SDirectoryUnfitLine, "%s (%s, issued by %s): %s");
// There is no encrypting twin: on that road the refusal is thrown on instead of being told in a
// notice.
ZEL_RESOURCESTRING(SDirectoryDeclinedSending, "%s\r\n\r\n%s gets an invitation instead.");

ZEL_RESOURCESTRING(SDirectoryFindNothing, "The directory %s holds no Digital ID for %s.");
ZEL_RESOURCESTRING(SDirectoryFindChoose,
                   "The directory %s holds these Digital IDs for %s. Add the chosen one to your address "
                   "book?");
ZEL_RESOURCESTRING(SDirectoryFindNoneFit,
                   "The directory %s holds these Digital IDs for %s, but none of them can be used.");

const QString CrLf = QStringLiteral("\r\n");

// The unfit ones, a line each: who, which, by whom, and why not.
QString UnfitLines(const TDirectoryLookup& lookup) {
    QStringList lines;
    for (const TDirectoryDigitalID& id : lookup.DigitalIDs)
        if (!id.Fit)
            lines << Format(SDirectoryUnfitLine, {id.Name, id.Thumbprint, id.Issuer, id.UnfitReason});
    return lines.join(CrLf);
}

} // namespace

bool OfferDirectoryDigitalID(const QString& emailAddress, TDirectoryOfferRoad road) {
    const TDirectorySettings settings = GetDirectorySettings();
    // The address book is asked before the directory, so an address that has its Digital ID costs
    // no network search.
    if (!settings.IsConfigured() || GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook))
        return false;
    const bool sending = road == TDirectoryOfferRoad::Sending;

    TDirectoryLookup lookup;
    try {
        // Only EZelUserError becomes a notice. The silent abort of a cancelled lookup passes
        // through and ends the whole operation.
        lookup = LookUpDigitalIDs(emailAddress, settings);
    } catch (const EZelUserError& error) {
        // Unreachable, too slow, a refused login, settings that do not work: the user learns
        // why, and the file goes on as without a directory.
        ShowNotice(sending ? Format(SDirectoryFailedSending, {emailAddress, error.Message(), emailAddress})
                           : Format(SDirectoryFailedEncrypting, {emailAddress, error.Message()}));
        return false;
    }
    // Finding nothing is no failure, so the road goes on without a notice.
    if (lookup.DigitalIDs.isEmpty())
        return false;
    if (lookup.FitDigitalIDs().isEmpty()) {
        ShowNotice(
            sending ? Format(SDirectoryNoneFitSending,
                             {lookup.Server, emailAddress, UnfitLines(lookup), emailAddress})
                    : Format(SDirectoryNoneFitEncrypting, {lookup.Server, emailAddress, UnfitLines(lookup)}));
        return false;
    }

    const QString text = sending ? Format(SDirectoryOfferSending, {emailAddress, lookup.Server, emailAddress})
                                 : Format(SDirectoryOfferEncrypting, {emailAddress, lookup.Server});
    // The request gets the whole list, unfit ones included, so Chosen is an index into
    // lookup.DigitalIDs and not into FitDigitalIDs().
    TDirectoryDigitalIDRequest request(text, emailAddress, lookup.Server, lookup.DigitalIDs);
    try {
        SealpostAsk(request);
    } catch (const ESealpostDeclined& declined) {
        // Only a refusal of this very question, while sending, falls back to the invitation. A
        // refusal of another kind, or while encrypting, goes to the caller unchanged.
        if (!sending || declined.Kind() != TSealpostRequestKind::DirectoryDigitalID)
            throw;
        ShowNotice(Format(SDirectoryDeclinedSending, {declined.Reason(), emailAddress}));
        return false;
    }
    // An index outside the list means nothing was chosen: with three certificates 0 to 2 pass, -1
    // and 3 end here.
    if (request.Chosen < 0 || request.Chosen >= lookup.DigitalIDs.size())
        return false;
    const TDirectoryDigitalID& chosen = lookup.DigitalIDs.at(request.Chosen);
    if (!chosen.Fit)
        return false;
    // The certificate is judged again inside, and EZelUserError is raised if it is no longer fit.
    // That one is not caught here, unlike a failed lookup.
    AddDigitalIDFromDirectory(chosen);
    // The answer comes from a fresh search of the address book, so true means that the caller's
    // own search by this address can succeed.
    return GetPreferredDigitalIDByEmailAddress(emailAddress, StoreAddressBook) != nullptr;
}

QString FindInDirectory(const QString& addressOrName) {
    const TDirectorySettings settings = GetDirectorySettings();
    const QString query = addressOrName.trimmed();
    // Whatever is not a plausible address is taken as a name. Missing URLs need no check here, as
    // both lookups raise EZelUserError for them.
    const TDirectoryLookup lookup = PlausibleEmailAddress(query) ? LookUpDigitalIDs(query, settings)
                                                                 : LookUpDigitalIDsByName(query, settings);
    if (lookup.DigitalIDs.isEmpty()) {
        ShowNotice(Format(SDirectoryFindNothing, {lookup.Server, lookup.Address}));
        return {};
    }
    const bool anyFit = !lookup.FitDigitalIDs().isEmpty();
    // The list is shown even when none is fit, so the user can read the reasons; only the text
    // changes from a question to a statement.
    TDirectoryDigitalIDRequest request(
        Format(anyFit ? SDirectoryFindChoose : SDirectoryFindNoneFit, {lookup.Server, lookup.Address}),
        lookup.Address, lookup.Server, lookup.DigitalIDs);
    SealpostAsk(request);
    if (request.Chosen < 0 || request.Chosen >= lookup.DigitalIDs.size() ||
        !lookup.DigitalIDs.at(request.Chosen).Fit)
        return {};
    return AddDigitalIDFromDirectory(lookup.DigitalIDs.at(request.Chosen));
}
