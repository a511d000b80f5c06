#pragma once

// A received S/MIME message, opened: who sent it, its subject, who signed it and whether it was
// encrypted, its texts in a read-only view, and its attachments in a list, each to open with
// the desktop's program or to save under a name of the user's (as a file taken out of a
// container is). Everything from the message is shown as plain text.

#include "ZelTrxForm.h"

#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
struct TSmimeMessageRequest;

class TSealpostSmimeMessageForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostSmimeMessageForm(QWidget* parent = nullptr);

    QLabel* FromLbl = nullptr;
    QLineEdit* FromEdit = nullptr;
    QLabel* SubjectLbl = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QLabel* SignerLbl = nullptr;
    QLineEdit* SignerEdit = nullptr;
    QLabel* ProtectionLbl = nullptr;
    QLineEdit* ProtectionEdit = nullptr;
    QLabel* TextLbl = nullptr;
    QPlainTextEdit* TextMemo = nullptr;
    QLabel* AttachmentsLbl = nullptr;
    QListWidget* AttachmentList = nullptr;
    QPushButton* OpenBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    // Fills the dialog with what the message holds; the first attachment is selected.
    void SetMessage(const TSmimeMessageRequest& message);
    // The full name of the selected attachment; empty when none is.
    QString SelectedAttachment() const;
    // "Open" and "Save As..." for the selected attachment; the dialog stays open.
    void OpenSelected();
    void SaveSelected();

private:
    void MakeControls();
    void LayOut();
    void Connect();
    void UpdateButtons();

    QStringList FAttachments;
};

// Answers the SmimeMessage request with the dialog.
void DisplaySmimeMessageDialog(const TSmimeMessageRequest& request, bool ownTaskBarButton);
