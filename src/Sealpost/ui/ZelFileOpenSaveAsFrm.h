#pragma once

// The open-or-save dialog for a file taken out of a container: open it with the program the
// desktop associates with it, save a copy of it, or leave it.

#include "ZelTrxForm.h"

class QLabel;
class QPushButton;

class TZelFileOpenSaveAsForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TZelFileOpenSaveAsForm(const QString& fileName, QWidget* parent = nullptr);

    QLabel* IconImage;
    QLabel* PromptLbl;
    QLabel* QuestionLbl;
    QPushButton* OpenBtn;
    QPushButton* SaveBtn;
    QPushButton* CancelBtn;

    // "&Open": opens the file and closes the dialog.
    void OpenFile();
    // "&Save": asks for a name; a confirmed name gets a copy and closes the dialog, a
    // cancelled save dialog leaves this one open.
    void SaveFile();

private:
    QString FFileName;
};

void DisplayFileOpenSaveAsDialog(const QString& fileName);

// What the dialog's buttons do, for every dialog that offers a file taken out of a message:
// open it with the desktop's program, or save a copy under a name asked for (`owner` owns the
// save dialog). Each shows its own failure and returns whether it was done.
bool OpenExtractedFile(const QString& fileName);
bool SaveExtractedFileAs(QWidget* owner, const QString& fileName);
