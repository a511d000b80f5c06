#pragma once

// The desktop's Secret Service (a keyring on the session bus), through libsecret. Secrets are
// found by a set of attributes under one schema name. Where no session bus or no Secret Service
// runs, look-ups find nothing and storing says so: its absence is never an error. A session bus
// is only used when one is running; none is started for us.

#include "ZelCapiKeys.h"

#include <QMap>
#include <QString>

enum class TZelSecretLookup {
    Found,
    NotFound,
    Unavailable, // no session bus, no Secret Service, or it failed
};

// Looks a secret up; `secret` is set only when it is found.
TZelSecretLookup ZelSecretLookup(const QString& schema, const QMap<QString, QString>& attributes,
                                 TCapiSecret& secret);
// Stores a secret in the default collection under a label the desktop shows; false when it
// could not be stored.
bool ZelSecretStore(const QString& schema, const QMap<QString, QString>& attributes, const QString& label,
                    const TCapiSecret& secret);
// Removes the secrets with these attributes; false when the Secret Service could not be asked.
bool ZelSecretClear(const QString& schema, const QMap<QString, QString>& attributes);

// Keeps this process's memory, and the secrets in it, out of core files: no core is written
// and the process is not dumpable. Called at the start of a program that holds secrets.
void ZelKeepSecretsOutOfCoreDumps();
