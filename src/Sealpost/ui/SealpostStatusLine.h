#pragma once

// The main window's status line, reached by the dialogs opened from it: what they did is
// reported there (a Digital ID shared, a trust changed), also when they are opened from
// another dialog.

#include <QString>

// Shows `text` in the main window's status line; nothing when the program has no main window
// that shows one (a container opened from the command line, automation, the command-line
// programs).
void SealpostReportStatus(const QString& text);
