#pragma once

// The directory on the road of a file: an address without a Digital ID in the address book is
// looked up in the organisation's directory (when one is set up) before it gets an invitation
// or the encryption is refused. A fit Digital ID found there is shown to the user
// (TDirectoryDigitalIDRequest) and, after Yes, added to the address book, so the file goes to
// it. A directory that fails, or holds only unfit Digital IDs, is told in a notice that names
// the server and why; the road then goes on as without a directory.

#include <QString>

// What the road does when no Digital ID comes from the directory; it words the questions and
// notices.
enum class TDirectoryOfferRoad {
    Sending,    // the address gets an invitation, the file waits in the cache
    Encrypting, // the file cannot be encrypted for the address
};

// Whether a Digital ID for the address is in the address book now, added from the directory.
// Asks nothing and returns false when no directory is set up or the address book has a
// Digital ID for the address already. A cancel of the lookup ends in the silent abort. Sending,
// a question the handler refused (the command line without its flag) is told in a notice and
// the address gets its invitation; encrypting, the refusal ends the operation (ESealpostDeclined).
bool OfferDirectoryDigitalID(const QString& emailAddress, TDirectoryOfferRoad road);

// Find in Directory: looks up an e-mail address, or else a name (the settings' name filter),
// and shows what the directory holds with whether each is fit and why not; the fit one the user
// chose is added to the address book. Returns its thumbprint, or empty when nothing was added
// (a notice says when nothing was found). Raises EZelUserError for no directory set up, a bad
// query, and a directory that fails; a cancel ends in the silent abort.
QString FindInDirectory(const QString& addressOrName);
