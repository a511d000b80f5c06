#pragma once

// What ties a translation module to a build of the program: the resource-string map
// "ZEL.DRC" and the build identifier "ZEL_TRX_GUID" (older modules: "ZEL.GUID"). Each
// function opens the file as a data-only module (a failure raises the system's error) and
// releases it again.

#include <QString>

class TZelResModule;

// Resource names of the translation data in a program file or module.
inline constexpr char16_t ZelTrxDrcName[] = u"ZEL.DRC";
inline constexpr char16_t ZelTrxGuidName[] = u"ZEL_TRX_GUID";
inline constexpr char16_t ZelTrxOldGuidName[] = u"ZEL.GUID";
// The identifier a program carries until the build stamps its own; it counts as none.
inline constexpr char16_t ZelTrxGuidPlaceholder[] = u"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";

// The build identifier of the file, or empty.
QString ExtractZelGuid(const QString& fileName);
QString ExtractZelGuid(const TZelResModule& module);
// The two files carry the same build identifier (compared exactly; two files without one are
// equal too).
bool TrxGuidVersionsAreEqual(const QString& fileA, const QString& fileB);
// The file carries the resource-string map and a build identifier.
bool ExeHasZelTrxMetadata(const QString& fileName);
bool ExeHasZelTrxMetadata(const TZelResModule& module);
// Raises an internal error naming the file when it lacks either.
void VerifyExeHasZelTrxMetadata(const QString& fileName);
void VerifyExeHasZelTrxMetadata(const TZelResModule& module, const QString& fileName);
