#pragma once

// Bringing one's own Digital ID into the "MY" store from the Your Digital ID dialog: importing
// a PKCS#12 file, or creating a personal (self-signed) Digital ID.

#include <QByteArray>
#include <QString>

// Imports the Digital ID of a PKCS#12 file into "MY": the certificate with its private key
// must carry an e-mail address. Certificate authorities that came with it and are not roots
// go to "CA" (a root is a trust decision left to the user). Nothing is added when any step
// fails. Returns the Digital ID's thumbprint. Raises EZelUserError for an unreadable file, a
// wrong password, a file without a Digital ID and a Digital ID without an e-mail address.
QString ImportDigitalIDFile(const QString& fileName, const QByteArray& password);

// Creates a personal Digital ID for the address (RSA 3072, SHA-256, valid for `days` days from
// now) in "MY" and marks it "Always trust", since no issuer vouches for it. Raises
// EZelUserError for an implausible address or a number of days outside 1 to 36500.
QString CreatePersonalDigitalID(const QString& emailAddress, const QString& name, int days = 1095);

// An address with one "@" between non-empty parts and no blanks, commas, quotes or brackets.
bool PlausibleEmailAddress(const QString& emailAddress);
