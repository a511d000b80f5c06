#pragma once

// The question of a container too large for one mail: send it as numbered parts, one mail
// each, or upload it to the file share and mail a link; "Remember my choice" keeps the answer
// in the settings for the next large file.

#include "SealpostRequests.h"
#include "ZelTrxForm.h"

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

class TSealpostLargeFileWayForm : public TZelTrxForm {
    Q_OBJECT
public:
    explicit TSealpostLargeFileWayForm(QWidget* parent = nullptr);

    QLabel* MessageLbl = nullptr;
    QCheckBox* RememberBox = nullptr;
    QPushButton* PartsBtn = nullptr;
    QPushButton* ShareBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The question as the core words it, shown as plain text.
    void SetMessage(const QString& text);
    // The way of the button that closed the dialog; empty after Cancel.
    std::optional<TLargeFileWay> Way() const { return FWay; }

private:
    void MakeControls();
    void LayOut();
    void Connect();
    void Choose(TLargeFileWay way);

    std::optional<TLargeFileWay> FWay;
};

// Answers the LargeFileWay request with the dialog. Choosing the file share while no share is
// set up opens the Mail Settings dialog to set one; the answer is then the share if one was
// set, else none (as if cancelled).
void AnswerLargeFileWay(TLargeFileWayRequest& request, bool ownTaskBarButton);
