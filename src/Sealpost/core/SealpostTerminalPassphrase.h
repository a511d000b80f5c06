#pragma once

// How the command-line programs answer KeyPassphrase requests: from the first line of a
// passphrase file (--passphrase-file), or typed on the terminal without echo. A passphrase is
// never taken from the command line itself, where every user of the machine can read it.

#include "SealpostRequests.h"

#include <QString>

class TSealpostTerminalPassphrase {
public:
    // The passphrase file; empty: the terminal.
    QString PassphraseFile;

    // Answers the request; false when it cannot, with the reason in `refusal` (the request
    // then keeps its declining answer).
    bool Answer(TKeyPassphraseRequest& request, QString& refusal) const;
};

// The first line of a passphrase file (without its line break). Refuses (EZelUserError) a file
// that cannot be read, and one that the group or others may read.
TCapiSecret ReadPassphraseFile(const QString& fileName);
