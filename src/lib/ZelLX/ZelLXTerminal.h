#pragma once

// Text for a terminal. Qt Core only.

#include <QString>

// Text from a container or a certificate may hold control characters and escape sequences
// that would redraw the terminal (a forged "Signed by:" line). Such characters come back
// escaped ("\x1b", "\u202e"); line breaks and tabs stay.
QString TerminalSafe(const QString& text);

// One field of a tab-separated row: as TerminalSafe, and tabs and line breaks escaped too, so
// that a field never splits its row.
QString TerminalSafeField(const QString& text);
