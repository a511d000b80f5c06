/*
 * Compares the installed versions of known components with the versions they must have, and
 * reports the first needed one that falls short. BuildTable copies the fixed rows and then puts
 * probed versions into the certificate service and mail rows; UpdateTable derives the comparable
 * CurAppVer from CurFullVer. NeededComps does both once and hands out the same static table from
 * then on. NeededComponentsExist only reads that table and reaches the user through the prompts it
 * is given.
 */
#include "ZelFxSysReqs.h"

#include "ZelCapiVersion.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXUtils.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

ZEL_RESOURCESTRING(SCompIE, "Microsoft Internet Explorer 6.0 SP1");
ZEL_RESOURCESTRING(SCompMAPI, "Desktop mail hand-off (xdg-email of xdg-utils)");
ZEL_RESOURCESTRING(SCompCAPICOM, "OpenSSL 3.0 (the certificate service)");
ZEL_RESOURCESTRING(SCompMDAC, "Microsoft Data Access Components (MDAC) 2.8 SP1");
ZEL_RESOURCESTRING(SCompJET, "Microsoft Jet 4.0 SP8");
ZEL_RESOURCESTRING(SCompDAO, "Microsoft Data Access Objects (DAO) 3.6");
ZEL_RESOURCESTRING(SCompSQLDMO, "Microsoft SQL-DMO 2000 Objects");
ZEL_RESOURCESTRING(SCompCRYSTAL11, "Crystal Reports 11.5 RDC");
ZEL_RESOURCESTRING(SCompSQLMERGE, "Microsoft SQL Merge Control 9.0");
ZEL_RESOURCESTRING(SCompMSXML6, "Microsoft XML Parser 6.0");
ZEL_RESOURCESTRING(SMapiInstallHelp,
                   "The mail hand-off comes with the xdg-utils package of your distribution; installing "
                   "it should resolve this issue.");
ZEL_RESOURCESTRING(SRequires, "This program requires %s.");
ZEL_RESOURCESTRING(SRepairQuestion, "Would you like to repair the installation of %s now?");

// With the major number in the high 16 bits, versions compare as plain integers: 11.5 is 720901
// and 6.0 is 393216. The minor number must stay below 65536 or it would run into the major one.
constexpr quint32 AppVer(quint32 major, quint32 minor) {
    return major << 16 | minor;
}

struct TRowDef {
    const ZelResString* Description;
    const char* Key;
    quint32 MinAppVer;
    const ZelResString* InstallHelp;
    bool CanRepair;
};

// The order must follow TNeededCompID, because the table is indexed by those values and the bits
// of a needed set count the same way.
const TRowDef Rows[NeededCompCount] = {
    {&SCompIE, "IE", AppVer(6, 0), nullptr, true},
    {&SCompMAPI, "MAPI", AppVer(1, 0), &SMapiInstallHelp, false},
    {&SCompCAPICOM, "CAPICOM", 0, nullptr, true}, // the service's own minimum, below
    {&SCompMDAC, "MDAC", AppVer(2, 81), nullptr, true},
    {&SCompJET, "JET", AppVer(4, 0), nullptr, true},
    {&SCompDAO, "DAO", AppVer(3, 60), nullptr, true},
    {&SCompSQLDMO, "SQL-DMO", AppVer(2000, 10), nullptr, true},
    {&SCompCRYSTAL11, "CRYSTAL11", AppVer(11, 5), nullptr, true},
    {&SCompSQLMERGE, "SQL-MERGE", AppVer(2005, 90), nullptr, true},
    {&SCompMSXML6, "MSXML6", AppVer(6, 0), nullptr, true},
};

// A component of another platform: nothing here needs it, so it counts as installed at the
// version it must have.
TFullVer NoCounterpart(const TRowDef& row) {
    // Splits the minimum back into its parts, so 2.81 becomes 2.81.0.0. Its upper half then equals
    // MinAppVer, which the check accepts.
    return EncodeFullVer(quint16(row.MinAppVer >> 16), quint16(row.MinAppVer & 0xFFFF), 0, 0);
}

TFullVer VersionFromText(const QString& text) {
    static const QRegularExpression numbers(QStringLiteral("(\\d+)\\.(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(text);
    if (!match.hasMatch())
        return 0;
    const auto part = [&match](int i) {
        // Capped before narrowing; otherwise 65536 would wrap to 0 in a quint16.
        return quint16(qMin(match.captured(i).toUInt(), 65535u));
    };
    return EncodeFullVer(part(1), part(2), part(3), part(4));
}

TNeededComp* BuildTable() {
    static TNeededComp table[NeededCompCount];
    for (int i = 0; i < NeededCompCount; ++i) {
        const TRowDef& row = Rows[i];
        table[i].Description = row.Description;
        table[i].Key = QString::fromLatin1(row.Key);
        table[i].MinAppVer = row.MinAppVer;
        table[i].InstallHelp = row.InstallHelp;
        table[i].CanRepair = row.CanRepair;
        // Each row starts out as installed at its minimum; the rows with a real probe are
        // overwritten after the loop.
        table[i].CurFullVer = NoCounterpart(row);
    }
    const TZelCapiServiceVersion minimum = ZelCapiMinimumServiceVersion();
    // Replaces the 0 of the fixed row, which would let even a missing service pass.
    table[ncCAPICOM].MinAppVer = AppVer(quint32(minimum.Major), quint32(minimum.Minor));
    table[ncCAPICOM].CurFullVer = CapiComVersion();
    table[ncMAPI].CurFullVer = MapiVersion();
    return table;
}

} // namespace

TFullVer CapiComVersion() {
    const TZelCapiServiceVersion version = ZelCapiServiceVersion();
    return EncodeFullVer(quint16(version.Major), quint16(version.Minor), quint16(version.Patch), 0);
}

TFullVer MapiVersion() {
    try {
        const QString program = QStandardPaths::findExecutable(GetMailSettings().XdgEmailProgram);
        if (program.isEmpty())
            return 0;
        QProcess process;
        process.start(program, {QStringLiteral("--version")});
        // False on a timeout and also when the program could not be started. Either way the work
        // goes on with whatever output there is, so a probe can hold the caller for about six
        // seconds at worst.
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(1000);
        }
        const TFullVer version = VersionFromText(QString::fromUtf8(process.readAllStandardOutput()));
        // A hand-off program that does not tell its version is there all the same.
        return version ? version : EncodeFullVer(1, 0, 0, 0);
    } catch (...) {
        // An exception counts as a missing component, so the table can still be built.
        return 0;
    }
}

namespace {

void UpdateTable(TNeededComp* table) {
    for (int i = 0; i < NeededCompCount; ++i)
        table[i].CurAppVer = quint32(quint64(table[i].CurFullVer) >> 32);
}

} // namespace

TNeededComp* NeededComps() {
    // The first call runs the probes and may wait for the mail program; later calls return the
    // same pointer, which nobody frees.
    static TNeededComp* table = [] {
        TNeededComp* built = BuildTable();
        UpdateTable(built);
        return built;
    }();
    return table;
}

// Does not probe again: it only carries changed CurFullVer values over into CurAppVer.
void UpdateCurVers() {
    UpdateTable(NeededComps());
}

bool NeededComponentsExist(TNeededComps needed, const QString& repairPath,
                           const TZelSysReqsPrompts& prompts) {
    const TNeededComp* table = NeededComps();
    for (int i = 0; i < NeededCompCount; ++i) {
        if (!(needed & (1u << i)))
            continue;
        const TNeededComp& row = table[i];
        // Equal is enough. A mail program that hides its version counts as 1.0, exactly its
        // minimum, while a missing one has 0 and fails.
        if (row.CurAppVer >= row.MinAppVer)
            continue;
        QString message = Format(SRequires, {row.Description->Text()});
        if (row.InstallHelp)
            message += QStringLiteral("\r\n\r\n") + row.InstallHelp->Text();
        if (repairPath.isEmpty() || !row.CanRepair) {
            prompts.ShowMessage(message);
            return false;
        }
        message += QStringLiteral("\r\n\r\n") + Format(SRepairQuestion, {ExtractFileRoot(GetExeFileName())});
        if (prompts.AskRepair(message))
            prompts.OpenRepair(repairPath);
        // False even when the repair was started, since the table still holds the versions read
        // earlier.
        return false;
    }
    return true;
}
