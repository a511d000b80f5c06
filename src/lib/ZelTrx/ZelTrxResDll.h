#pragma once

// Choosing the translation module at start-up. The user picks a language extension (the
// locale override, kept per program file in the registry); the program then loads its
// resource strings from the module named like the program with that extension, once per run,
// before any window exists. A module made for an earlier build is brought up to date first.

#include <QList>
#include <QString>

#include <functional>

// The registry key, in the user's hive and else in the machine's, whose string values name a
// program file by its full path and hold the language extension chosen for it (for example
// "DEU"). An empty or missing value means the program's own language.
extern const QString ZelLocaleOverrideKey;

QString GetLocaleOverride(const QString& programFile);
// Sets the user's override for the program file; an empty extension removes it.
void SetLocaleOverride(const QString& programFile, const QString& ext);

// The three-letter language abbreviation of the thread locale (LC_ALL, else LC_MESSAGES, else
// LANG), such as "DEU"; empty when the locale is "C" or not installed.
QString ThreadLocaleAbbreviation();

// The program file with its extension replaced by "." and `ext` ("sealpost" -> "sealpost.DEU").
QString ChangeProgramExt(const QString& programFile, const QString& ext);

// The module to translate the program with: with an override, the first of the program
// named with the override's extension, with the locale's abbreviation and with its first two
// letters that exists and opens as a module, looked for beside the program and then in the
// installation's data folder ("../share/sealpost" from the program's folder); else (and without
// an override) the program file.
QString GetResourceDllName(const QString& programFile);
QString GetResourceDllName();

// Installs the module of GetResourceDllName as the resource instance (the program's own
// resources when it cannot be opened).
void LoadPreferredTranslation();

// Checks the installed module against the running build: a module of this build stays; one
// of another build is updated in place and installed again; one without a build identifier is
// dropped. `showMessage` tells the user why the program runs untranslated (a message box in
// the program, standard error on a terminal).
using TZelTrxShowMessage = std::function<void(const QString&)>;
void CheckResourceDllVersion(const TZelTrxShowMessage& showMessage);

// A message on standard error, for programs without windows.
void ZelTrxMessageToStderr(const QString& message);

// Start-up of a program without windows: LoadPreferredTranslation, then the check against the
// build, with its notices and messages on standard error.
void StartTranslationOnTerminal();

// A language the program can be shown in: its own (no extension, the program file itself) or
// a translation module beside it.
struct TZelTrxTranslation {
    QString Ext;
    QString Name;
    QString FileName;
};

// The program's own language first, then every module named like the program with the
// extension of a known language (beside the program, else in the installation's data folder),
// by name.
QList<TZelTrxTranslation> ListTranslations(const QString& programFile);
