#pragma once

// The Unsent files dialog: the cached files of one address, oldest first, with check boxes;
// the checked ones can be sent (each decrypted and encrypted again for the address) or
// deleted. After either, also after an error, the list is filled again from the folder.

#include "ZelTrxForm.h"

#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;
class TZelListViewLX;

// Shows the dialog for the address; with sendImmediately, sends all its cached files without
// showing it (errors and refusals then reach the caller). An address without cached files
// gets a notice instead of the dialog.
void ShowUnsentFilesFor(const QString& emailAddress, bool sendImmediately);

// The text of the "When Saved" column: the short date and the long time of the user's
// locale; the time is left out at exactly midnight.
QString WhenSavedText(const QDateTime& value);

class TSealpostUnsentCacheFilesForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostUnsentCacheFilesForm(QWidget* parent = nullptr);

    void SetEmailAddress(const QString& emailAddress);
    const QString& EmailAddress() const { return FEmailAddress; }
    void FillList();
    // The full names of the checked rows' files, top to bottom.
    QStringList CheckedFileNames() const;
    int CheckedCount() const;

    void SelectAll();
    void SelectNone();
    void InvertSelection();
    // Asks first; deletes the checked files. Raises the first error after filling the list.
    void DeleteSelected();
    // Sends the checked files. Raises the first error after filling the list.
    void Apply();
    // Apply, then close with OK.
    void PerformOK();
    // The enabled states and the OK caption for the current checks.
    void UpdateActions();

    QLabel* InfoLabel = nullptr;
    QPushButton* SelectAllBtn = nullptr;
    QPushButton* SelectNoneBtn = nullptr;
    QPushButton* InvertSelectionBtn = nullptr;
    QPushButton* DeleteSelectedBtn = nullptr;
    TZelListViewLX* FileListView = nullptr;
    QPushButton* CancelBtn = nullptr;
    QCheckBox* SendImmediatelyBox = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* OKBtn = nullptr;

private:
    void SetAllChecks(int mode);
    QString FEmailAddress;
};
