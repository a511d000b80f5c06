/*
 * Reads the build identifier from a module's resources and builds the metadata checks on it. The
 * overloads taking a file name load the file and hand the module to the overload that does the
 * work, so the rules live in one place and a load failure passes through to the caller.
 */
#include "ZelTrxMetadata.h"

#include "ZelExceptions.h"
#include "ZelResModule.h"

namespace {

QString GuidText(const TZelResModule& module, const QString& name) {
    const QString text = module.RcText(name).trimmed();
    // The placeholder becomes empty text, so ExtractZelGuid goes on to the older resource name,
    // and a file with no other identifier fails the metadata check.
    return text == QStringView(ZelTrxGuidPlaceholder) ? QString() : text;
}

} // namespace

QString ExtractZelGuid(const TZelResModule& module) {
    const QString guid = GuidText(module, QString::fromUtf16(ZelTrxGuidName));
    return guid.isEmpty() ? GuidText(module, QString::fromUtf16(ZelTrxOldGuidName)) : guid;
}

QString ExtractZelGuid(const QString& fileName) {
    return ExtractZelGuid(*TZelResModule::LoadDataFile(fileName));
}

bool TrxGuidVersionsAreEqual(const QString& fileA, const QString& fileB) {
    return ExtractZelGuid(fileA) == ExtractZelGuid(fileB);
}

bool ExeHasZelTrxMetadata(const TZelResModule& module) {
    return module.Find(quint16(RT_RCDATA), QString::fromUtf16(ZelTrxDrcName)) != nullptr &&
           !ExtractZelGuid(module).isEmpty();
}

bool ExeHasZelTrxMetadata(const QString& fileName) {
    return ExeHasZelTrxMetadata(*TZelResModule::LoadDataFile(fileName));
}

void VerifyExeHasZelTrxMetadata(const TZelResModule& module, const QString& fileName) {
    if (!ExeHasZelTrxMetadata(module))
        throw EZelInternalError(
            QStringLiteral("Internal Error: %1 or %2 resource not created.  (%3)")
                .arg(QString::fromUtf16(ZelTrxDrcName), QString::fromUtf16(ZelTrxGuidName), fileName));
}

void VerifyExeHasZelTrxMetadata(const QString& fileName) {
    VerifyExeHasZelTrxMetadata(*TZelResModule::LoadDataFile(fileName), fileName);
}
