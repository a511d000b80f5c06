#pragma once

// Checking who signed a container: the sender check (a Digital ID that is not valid or that
// the user marked "Never trust" must be explicitly ignored) and the signer warning (the user
// accepts content signed with a Digital ID, and may trust it always). Both ask through the
// request handler.

#include "SealpostRequests.h"

// Returns when the sender's Digital ID is "Always trust", has no issue, or the user chose to
// ignore its issues; otherwise aborts silently. A signature made with a weak digest is an
// issue whatever the trust in the Digital ID.
void VerifySendersCert(const TCapiCertificatePtr& certificate, bool weakDigest = false);

// Returns when the user accepts content signed by the signer; aborts silently otherwise.
// AlwaysShow asks even about a Digital ID marked "Always trust". Before asking, the sender
// check runs, and valid authority certificates from the sender's chain go into "CA" so that
// later checks succeed.
void ShowSignerWarning(const QString& prompt, const TSealpostSigner* signer, const QString& note,
                       bool alwaysShow);

// Whether a thumbprint is in a store of the current user.
bool ThumbprintInStore(const QString& storeName, const QString& thumbprint);

// Why a Digital ID is not valid, as a clause that follows "not valid:" (empty for None).
QString InvalidityText(const TCapiInvalidity& why);
// Why the Digital ID is not valid now; empty when it is valid.
QString CertInvalidityText(const TCapiCertificatePtr& certificate);
