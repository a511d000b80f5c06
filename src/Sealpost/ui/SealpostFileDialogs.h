#pragma once

// The program's file dialogs: the desktop's own file chooser where the desktop has one (Qt's
// platform dialog, the portal's in a sandbox), else Qt's. Every dialog starts in the folder the
// user chose a file in last (remembered in the settings across runs), else in the documents
// folder, else in the home folder; never in the working folder, which means nothing to someone
// who started the program from a menu. The dialogs show through the modal seam.

#include <QString>

class QWidget;

// Where the next file dialog starts.
QString FileDialogStartFolder();
// Remembers the folder of a chosen file for the next file dialog.
void RememberFileDialogFolder(const QString& fileName);

// Asks for an existing file; filter is a name filter ("Sealpost File (*.sealpost)"), empty for
// all files. Cancelling ends the command silently (EAbort).
QString AskForExistingFileName(QWidget* owner, const QString& objectName, const QString& caption,
                               const QString& filter);
// Asks for a file to write, offering `suggestedName` in the start folder; a name typed without
// extension gets `defaultSuffix` (when not empty). The chooser asks before replacing a file.
// Returns an empty name when cancelled.
QString AskForSaveFileName(QWidget* owner, const QString& objectName, const QString& caption,
                           const QString& filter, const QString& suggestedName, const QString& defaultSuffix);
// Asks for an existing folder, starting in `startFolder` where it is one (else where the file
// dialogs start). Returns an empty name when cancelled.
QString AskForFolder(QWidget* owner, const QString& objectName, const QString& caption,
                     const QString& startFolder);
