#pragma once

// The start-up check of the components a program cannot work without. A fixed table of known
// components holds the installed version of each (read once, on first use); a program names
// the ones it needs, and the first that is missing or too old is reported to the user, with an
// offer to run a repair program where one can help.
//
// On Linux two rows have a counterpart: the certificate service (the cryptographic library
// it runs on) and the mail hand-off (the desktop's mail hand-off program). The other rows name
// components of another platform that nothing here needs; they read as installed at their
// minimum version, so a program that names them is never stopped by them.

#include "ZelLXVersion.h"
#include "ZelResStrings.h"

#include <QString>

#include <functional>

// Rows of the table; a set of rows has bit n for row n.
enum TNeededCompID : int {
    ncIE = 0,
    ncMAPI = 1,
    ncCAPICOM = 2,
    ncMDAC = 3,
    ncJET = 4,
    ncDAO = 5,
    ncSQLDMO = 6,
    ncCRYSTAL11 = 7,
    ncSQLMERGE = 8,
    ncMSXML6 = 9,
};
constexpr int NeededCompCount = 10;
using TNeededComps = quint16;
constexpr TNeededComps NeededCompSet(TNeededCompID id) {
    return TNeededComps(1u << id);
}

struct TNeededComp {
    const ZelResString* Description = nullptr;
    QString Key;
    quint32 CurAppVer = 0;                     // major << 16 | minor of the installed version; 0 when missing
    TFullVer CurFullVer = 0;                   // the installed version; 0 when missing
    quint32 MinAppVer = 0;                     // major << 16 | minor of the oldest version that serves
    const ZelResString* InstallHelp = nullptr; // an extra sentence for the user, or null
    bool CanRepair = false;
};

// The table, probed on first use. Changing a row's CurFullVer takes effect after UpdateCurVers.
TNeededComp* NeededComps();
// Every row's CurAppVer from its CurFullVer.
void UpdateCurVers();

// The probes: the installed version of a row's component, 0 when it is missing. Never raise.
TFullVer CapiComVersion();
TFullVer MapiVersion();

// How the check talks to the user: a message with OK, the repair question (true for Yes) and
// the start of the repair program. The program's dialogs fill these in (ZelFxSysReqsDlg.h).
struct TZelSysReqsPrompts {
    std::function<void(const QString& message)> ShowMessage;
    std::function<bool(const QString& question)> AskRepair;
    std::function<void(const QString& repairPath)> OpenRepair;
};

// Checks the rows of `needed` in row order. The first row whose version is below its minimum
// is reported ("This program requires ..."), with the repair question when a repair program
// is given and the row can be repaired; then the check stops. False when a row failed (the
// caller ends the program).
bool NeededComponentsExist(TNeededComps needed, const QString& repairPath, const TZelSysReqsPrompts& prompts);
