#pragma once

// The Language menu of the main window: the system's language (the default), the program's own
// language and every translation module beside the program. The choice applies from the next
// start of each program in the folder.

#include <QString>

class QMenu;
class QWidget;

// Adds the Language submenu to `tools`; its entries are listed afresh each time it opens.
void AddLanguageMenu(QMenu* tools, QWidget* owner);

// The user's choice for the programs beside `programFile`: an extension such as "DEU",
// OwnLanguageOverride(programFile) for the program's own language, or empty for the language of
// the system. Tells the user that it applies from the next start.
void ChooseSealpostLanguage(const QString& programFile, const QString& ext, const QString& name);
