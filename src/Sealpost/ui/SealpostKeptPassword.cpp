/*
 * Moves a settings password between a dialog field and keyring entries through the callbacks each
 * entry carries, so nothing here knows what an entry is for.
 */
#include "SealpostKeptPassword.h"

#include "ZelExceptions.h"
#include "ZelResStrings.h"

#include <QLineEdit>

namespace {

ZEL_RESOURCESTRING(SPasswordKept, "(kept in the keyring)");
ZEL_RESOURCESTRING(SPasswordNotKept,
                   "The password could not be kept: no keyring of the desktop answers. Sealpost keeps it "
                   "there only, never in its settings. Start the keyring, or empty the Password field to "
                   "store the other settings without it.");

} // namespace

bool TKeptPasswordEntry::HoldsPassword() const {
    TCapiSecret kept;
    return Used && Lookup(kept) == TZelSecretLookup::Found;
}

void ShowKeptPassword(QLineEdit& field, const TKeptPasswordEntry& entry) {
    // Not even the password's length is shown: the field says that there is one.
    field.setPlaceholderText(entry.HoldsPassword() ? SPasswordKept.Text() : QString());
}

bool KeepPassword(const QString& typed, const TKeptPasswordEntry& loaded, const TKeptPasswordEntry& now,
                  bool sameEntry) {
    // The old entry may go only if it was in use and the new settings no longer point to it.
    bool loadedMayGo = loaded.Used && (!sameEntry || !now.Used);
    if (!typed.isEmpty()) {
        if (!now.Store(TCapiSecret::FromText(typed)))
            throw EZelUserError(SPasswordNotKept.Text());
    } else if (loadedMayGo && now.Used) {
        // Nothing was typed but the entry changed: the password is copied, and the old entry stays
        // if the copy cannot be stored.
        TCapiSecret kept;
        if (loaded.Lookup(kept) == TZelSecretLookup::Found)
            loadedMayGo = now.Store(kept);
    }
    return loadedMayGo;
}
