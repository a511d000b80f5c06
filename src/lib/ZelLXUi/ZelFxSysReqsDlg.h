#pragma once

// The dialogs of the start-up component check (ZelFxSysReqs.h).

#include "ZelFxSysReqs.h"
#include "ZelMessageDlg.h"

// A message dialog centred on the screen. The desktop has no elevation mark for buttons that
// start a program with more rights, so the buttons are the plain ones.
int WideMessageDlg_VistaShield(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                               int helpContext);

// The message box with OK, the repair question with Yes, No and Cancel, and the repair link
// followed: an executable file it names is started, anything else opened through the desktop
// shell.
TZelSysReqsPrompts SysReqsDialogPrompts();

// NeededComponentsExist with the program's dialogs.
bool NeededComponentsExist(TNeededComps needed, const QString& repairPath);
