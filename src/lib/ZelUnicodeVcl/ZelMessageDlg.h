#pragma once

// Message dialogs: a text, an icon for its kind and a row of buttons, each closing the dialog
// with its modal result. They are shown through the modal seam (ZelModal.h); a script finds
// them by the object name "ZelMessageDlg" and reads their text with ZelDialogText.

#include "ZelModal.h"

#include <QDialog>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = unsigned;

constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// Shared button texts ("OK", "Cancel"), translated like every resource string.
QString MsgDlgButtonText(TMsgDlgBtn button);

// A text as a label shows it: messages are written with CR LF line ends, which a label would
// show as two breaks; here every line end is one LF. Long paths need no breaks of their own:
// a label wraps them after "/".
QString ZelLabelText(const QString& text);

// The width a window needs so that the window system's caption bar shows all of `caption`
// beside its icon and buttons.
int ZelCaptionWidth(const QWidget& window, const QString& caption);

// The dialog itself. The caption is the kind's title ("Warning", "Error", "Information",
// "Confirm"), or the application's title for mtCustom, unless one is given. The dialog is at
// least as wide as its caption needs and opens centred over its parent. The default
// button is OK, else Yes, else the first; Escape and the close box choose Cancel, else No,
// else the only button there is.
class TZelMessageForm : public QDialog {
    Q_OBJECT
public:
    TZelMessageForm(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons,
                    QWidget* parent = nullptr, const QString& caption = QString());

    // Makes the button of that modal result the default one (No where a Yes would be rash).
    void SetDefaultResult(int modalResult);

    const QString& Message() const { return FMessage; }
    TMsgDlgType DlgType() const { return FType; }
    QList<QAbstractButton*> Buttons() const { return FButtons; }

    // Goes through the modal seam.
    int exec() override;
    void reject() override;

private:
    // The icon, the message and the buttons (the default one focused); then their rows.
    void MakeControls(TMsgDlgButtons buttons);
    void LayOut();

    QString FMessage;
    TMsgDlgType FType;
    QLabel* FIconLbl = nullptr;
    QLabel* FMessageLbl = nullptr;
    QList<QAbstractButton*> FButtons;
    int FEscapeResult = mrNone;
};

// Shows a message dialog through the seam and returns the modal result of the button pressed
// (mrCancel, mrNo or the only button's result when it was closed otherwise).
int ZelMessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
// The same with a caption of the caller's choice.
int ZelMessageDlgCaption(const QString& caption, const QString& message, TMsgDlgType type,
                         TMsgDlgButtons buttons);
// An information message with OK.
void ZelShowMessage(const QString& message);
// The confirmation box: Yes, No and Cancel; true only for Yes.
bool ZelConfirm(const QString& message);
// The confirmation box; anything but Yes ends the command with the silent abort.
void ZelConfirmOrAbort(const QString& message);
