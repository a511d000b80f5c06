#pragma once

// The program's first steps, before any window: a damaged settings file is set aside, the
// repair link of the installation is read, the required components are checked and the
// exception dialog learns where reports go.

#include <QString>

// The support mailbox reports are sent to: the setting "SupportEmailAddress" of the program's
// key, else the maker's address.
QString SealpostSupportEmailAddress();

// Moves a damaged settings file of the user aside and tells the user so in the exception
// dialog; the program then runs with default settings. A settings file that cannot be read
// at all is reported too. Never raises.
void SetAsideDamagedSettings();

// "UninstallLink" of the installation (the machine's settings), empty when missing; a machine
// settings file that cannot be read is reported and counts as missing.
QString ReadUninstallLink();

// The steps before the application starts: damaged settings, the component check (false: it
// failed and told the user; the program ends) and the support address.
bool SealpostStartUpChecks();
