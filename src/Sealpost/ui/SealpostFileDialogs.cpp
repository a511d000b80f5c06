/*
 * Asks the user for a file or folder with Qt's file dialog, shown through the modal seam, and
 * returns the chosen path. PrepareFileDialog starts each dialog in the folder last used, and
 * ChosenFile shows it and remembers the folder of the chosen file. Opening a file calls Abort on a
 * cancel, while saving and choosing a folder return an empty string. Standard exceptions from the
 * registry are swallowed, so a lost setting doesn't stop a command.
 */
#include "SealpostFileDialogs.h"

#include "ZelExceptions.h"
#include "ZelLXRegistry.h"
#include "ZelModal.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString SealpostKey = QStringLiteral("\\Software\\Halvane\\Sealpost");
const QString LastFolderValue = QStringLiteral("LastFileFolder");

// Made anew for each access, so no key stays open while a dialog is up. Errors pass to the two
// callers, which catch them.
std::unique_ptr<TZelRegistryLX> SealpostRegistry() {
    auto registry = std::make_unique<TZelRegistryLX>(regAccessAll);
    registry->SetRootKey(HKEY_CURRENT_USER);
    registry->OpenKeyLX(SealpostKey, true);
    return registry;
}

QString ChosenFile(QFileDialog& dialog) {
    if (ZelShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString fileName = dialog.selectedFiles().constFirst();
    // Reached only after an accepted choice, so a cancelled dialog leaves the remembered folder
    // alone.
    RememberFileDialogFolder(fileName);
    return fileName;
}

} // namespace

QString FileDialogStartFolder() {
    QString last;
    try {
        last = SealpostRegistry()->ReadWideStringDef(LastFolderValue, QString());
    } catch (const std::exception&) {
        // Unreadable settings: start in the documents folder.
    }
    // The remembered folder may have been deleted or unmounted since, so it is tested before use;
    // then come the documents folder and finally the home folder.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void RememberFileDialogFolder(const QString& fileName) {
    try {
        // Stores the folder, not the file: "/data/in/a.txt" is remembered as "/data/in".
        SealpostRegistry()->WriteWideString(LastFolderValue, QFileInfo(fileName).absolutePath());
    } catch (const std::exception&) {
        // Not remembering the folder is no reason to fail the command.
    }
}

namespace {

// The settings both kinds of file dialog share: their name (for the modal seam), mode, the
// folder they start in, and the filter.
void PrepareFileDialog(QFileDialog& dialog, const QString& objectName, QFileDialog::AcceptMode acceptMode,
                       QFileDialog::FileMode fileMode, const QString& filter) {
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(acceptMode);
    dialog.setFileMode(fileMode);
    dialog.setDirectory(FileDialogStartFolder());
    // With no filter given, the dialog keeps Qt's own default.
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
}

} // namespace

QString AskForExistingFileName(QWidget* owner, const QString& objectName, const QString& caption,
                               const QString& filter) {
    QFileDialog dialog(owner, caption);
    PrepareFileDialog(dialog, objectName, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, filter);
    const QString fileName = ChosenFile(dialog);
    // An empty name means a cancel. It goes to Abort here, while the two functions below hand it
    // to their caller.
    if (fileName.isEmpty())
        Abort();
    return fileName;
}

QString AskForSaveFileName(QWidget* owner, const QString& objectName, const QString& caption,
                           const QString& filter, const QString& suggestedName,
                           const QString& defaultSuffix) {
    QFileDialog dialog(owner, caption);
    PrepareFileDialog(dialog, objectName, QFileDialog::AcceptSave, QFileDialog::AnyFile, filter);
    // Added when the user types a name without a suffix: "report" becomes "report.txt" with the
    // suffix "txt".
    if (!defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(defaultSuffix);
    if (!suggestedName.isEmpty())
        dialog.selectFile(QDir(FileDialogStartFolder()).filePath(suggestedName));
    return ChosenFile(dialog);
}

QString AskForFolder(QWidget* owner, const QString& objectName, const QString& caption,
                     const QString& startFolder) {
    QFileDialog dialog(owner, caption);
    PrepareFileDialog(dialog, objectName, QFileDialog::AcceptOpen, QFileDialog::Directory, QString());
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Comes after PrepareFileDialog, so an existing start folder wins over the remembered one.
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        dialog.setDirectory(startFolder);
    // Doesn't go through ChosenFile, which would remember the parent of the chosen folder: "/data"
    // for "/data/in".
    if (ZelShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
