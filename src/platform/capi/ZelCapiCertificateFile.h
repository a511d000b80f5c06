#pragma once

// Certificate files in PEM or DER: certificates, PKCS#7 bundles of them (as .p7b and .p7c files
// hold) and a private key that came with them.

#include "ZelCapi.h"

#include <QByteArray>
#include <QList>

#include <functional>

// The certificates of a file and whether a private key came with them: the certificate the key
// belongs to comes first and carries it.
struct TCapiCertificateFileContents {
    QList<TCapiCertificatePtr> Certificates;
    bool HasKey = false;
};
enum class TCapiCertificateFileResult { Read, NotCertificate, WrongPassword, KeyWithoutCertificate };
// Reads a PEM or DER file; `password` is called only for an encrypted private key, and what it
// raises passes through.
TCapiCertificateFileResult CapiReadCertificateFile(const QByteArray& bytes,
                                                   const std::function<QByteArray()>& password,
                                                   TCapiCertificateFileContents& contents);
