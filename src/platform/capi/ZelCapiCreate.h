#pragma once

// Making a self-signed certificate for e-mail protection.

#include "ZelCapi.h"

#include <QString>

// A new RSA 3072 key and a certificate for it, signed with it under SHA-256: subject (and
// issuer) the common name and the e-mail address, valid for `days` days from now, an end entity
// for signatures and key encipherment in e-mail, the address its subjectAltName. The certificate
// carries its private key, not stored anywhere. Null when OpenSSL cannot make it.
TCapiCertificatePtr CapiCreateSelfSigned(const QString& commonName, const QString& emailAddress, int days);
