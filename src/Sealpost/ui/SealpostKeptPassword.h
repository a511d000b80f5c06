#pragma once

// A password of the settings dialogs that lives in the desktop's keyring only, in an entry the
// other settings name (a file share's address and user, a directory's server and login). The
// dialog never shows it back: its field says that one is kept. On OK the typed password is
// kept first (nothing is stored when no keyring takes it); without one typed, a kept password
// follows its entry when the settings that name it change; the old entry goes once the new
// settings are stored.

#include "ZelCapiKeys.h"
#include "ZelSecretService.h"

#include <QString>

#include <functional>

class QLineEdit;

struct TKeptPasswordEntry {
    // The settings need a password in this entry (a share is set; a login is chosen).
    bool Used = false;
    std::function<TZelSecretLookup(TCapiSecret& password)> Lookup;
    std::function<bool(const TCapiSecret& password)> Store;
    std::function<bool()> Clear;

    bool HoldsPassword() const;
};

// "(kept in the keyring)" in the empty field when the entry holds a password.
void ShowKeptPassword(QLineEdit& field, const TKeptPasswordEntry& entry);

// Keeps the typed password in `now`, or moves the kept one from `loaded` to `now` when the
// entry changed (sameEntry false). Raises EZelUserError when the typed password cannot be kept.
// Returns whether `loaded` is to be cleared once the settings are stored.
bool KeepPassword(const QString& typed, const TKeptPasswordEntry& loaded, const TKeptPasswordEntry& now,
                  bool sameEntry);
