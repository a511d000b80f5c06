#pragma once

#include "ZelResModule.h"

#include <QHash>

#include <memory>

// The program's own resource module: the ".zelres" section of the running program file.
// Raises when the program file carries none.
std::shared_ptr<const TZelResModule> ProgramResModule();

// Installs the program's own resources as the resource instance; a program file without
// resources leaves the default texts in force. Called once at start-up.
void InstallProgramResources();

// The module the resource strings are loaded from, and installing another one (a translation
// module). Resource-string names are mapped to IDs by the program's own "ZEL.DRC" map.
std::shared_ptr<const TZelResModule> GetResourceModule();
void SetResourceModule(std::shared_ptr<const TZelResModule> module);

// The lines "<ID>=<name>" of a module's resource-string map.
QHash<QString, int> ParseResourceStringMap(const QString& drcText);
