#pragma once

// Choosing the translation module at start-up. The program follows the user's locale; the user
// may pick another language (the locale override, kept per program file in the registry). The
// program then loads its resource strings from the module named like the program with that
// language's extension, once per run, before any window exists. A module made for an earlier
// build is brought up to date first.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The registry key, in the user's hive and else in the machine's, whose string values name a
// program file by its full path and hold the language extension chosen for it (for example
// "DEU"), or OwnLanguageOverride for the program's own language. An empty or missing value
// means the language of the user's locale.
extern const QString ZelLocaleOverrideKey;

QString GetLocaleOverride(const QString& programFile);
// Sets the user's override for the program file; an empty extension removes it.
void SetLocaleOverride(const QString& programFile, const QString& ext);

// The three-letter language abbreviation of the user's locale (ZelThreadLocale: LANGUAGE, else
// LC_ALL, LC_MESSAGES or LANG), such as "DEU"; empty when the locale is "C" or not installed.
QString ThreadLocaleAbbreviation();

// The override that chooses the program's own language: the program's file name ("sealpost"),
// the program file being the module of its own texts.
QString OwnLanguageOverride(const QString& programFile);

// The program file with its extension replaced by "." and `ext` ("sealpost" -> "sealpost.DEU").
QString ChangeProgramExt(const QString& programFile, const QString& ext);

// The extensions of the modules that may translate the program, in the order they are tried: the
// override's, the locale's abbreviation, its first two letters and the abbreviation of the main
// locale of its language ("DEU" for "DEA"). None when the override chooses the program's own
// language.
QStringList TranslationExtensions(const QString& programFile);

// The module to translate the program with: the first module named like the program with one
// of TranslationExtensions that exists and opens as a module, looked for beside the program and
// then in the installation's data folder ("../share/sealpost" from the program's folder); else
// the program file.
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
