#pragma once

// What the fuzz targets share: a scratch profile made once per process (HOME, XDG_* and TMPDIR
// point into it, so no input ever reaches the real profile), the application object and the
// program's resources, and a fixed test Digital ID whose key is derived from a seed kept here,
// so that containers written for it once decrypt in every later run.

#include "SealpostRequests.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class TTestCert;

// Sets the process up on the first call; later calls do nothing.
void ZelFuzzInit();

// Empties the scratch profile but for the store "MY": the other stores, the settings and the
// cache of unsent files start anew.
void ZelFuzzResetProfile();

// The scratch profile's folder.
QString ZelFuzzScratch();
// A folder of that name inside the scratch profile, emptied.
QString ZelFuzzEmptyFolder(const QString& name);
// Writes the bytes to a file of that name in the scratch folder "input"; returns its full name.
QString ZelFuzzWriteInput(const QString& name, const QByteArray& bytes);

inline QByteArray ZelFuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The test Digital ID: an EC P-256 key derived from a fixed seed, in a self-signed certificate
// with a fixed serial number, name, e-mail address and validity (2020 to 2099). Made once.
const TTestCert& ZelFuzzTestId();
extern const char* const ZelFuzzTestIdEmail;
// Puts the test Digital ID (with its key) into the store "MY" of the scratch profile.
void ZelFuzzInstallTestId();

// Answers every question of the program as a user who goes on: the signer is accepted, the
// sender check ignored, files created, the privacy warning passed. Nothing is stored.
class TZelFuzzRequests : public ISealpostRequestHandler {
public:
    void Answer(TSealpostRequest& request) override;
};
