#pragma once

// Invitations and updated Digital IDs: what opening such a container does, and the user's
// own updated Digital ID as base-64 text.

#include "SealpostRequests.h"

#include <QString>

// An invitation: the inviter enters the address book once the user accepts, and the user
// chooses (or obtains) his own Digital ID to answer with.
void AcceptInvitation(const TSealpostSigner& signer, const QString& signerEmail, const QString& invitedEmail);
// An updated Digital ID (perhaps answering an invitation): it enters the address book unless
// it is there already, and what was cached for the invited address moves to the signer's.
// The files waiting for the signer are the caller's to offer (OfferFilesToArrivedDigitalID).
void AcceptUpdatedDigitalID(const TSealpostSigner& signer, const QString& signerEmail,
                            const QString& invitedEmail);
// The user's updated-Digital-ID container as base-64 text (no marker lines).
QString MakeCertUpdate_Base64String(const QString& emailAddress, const QString& invitedEmail);
