/*
 * Asks whether a file should be opened or saved as a copy, and does what is chosen.
 * DisplayFileOpenSaveAsDialog() runs the form; its buttons go through OpenExtractedFile() and
 * SaveExtractedFileAs(), which other dialogs can call without the form. Both catch and show their
 * own failures and report success as a bool, and the form closes with mrOk only on true. After a
 * failure or a cancelled save dialog the user can therefore try the other button.
 */
#include "ZelFileOpenSaveAsFrm.h"

#include "SealpostFileDialogs.h"
#include "ZelApplication.h"
#include "ZelExceptions.h"
#include "ZelLXUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SOpenSaveCaption, "Opening File from Sealpost");
ZEL_RESOURCESTRING(SOpenSavePrompt, "You should only open files from a trustworthy source.\r\n\r\nFile:  %s");
ZEL_RESOURCESTRING(SOpenSaveQuestion, "Would you like to open the file or save it to your computer?");
ZEL_RESOURCESTRING(SOpenSaveOpen, "&Open");
ZEL_RESOURCESTRING(SOpenSaveSave, "&Save");
ZEL_RESOURCESTRING(SOpenSaveCancel, "Cancel");

} // namespace

TZelFileOpenSaveAsForm::TZelFileOpenSaveAsForm(const QString& fileName, QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent), FFileName(fileName) {
    setObjectName(QStringLiteral("ZelFileOpenSaveAsForm"));
    setWindowTitle(SOpenSaveCaption.Text());
    setFixedSize(440, 170);

    IconImage = new QLabel(this);
    IconImage->setObjectName(QStringLiteral("IconImage"));
    IconImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
    IconImage->setFixedSize(48, 48);
    // Only the name is shown, without its directory: "/tmp/a/report.pdf" appears as "report.pdf".
    PromptLbl = new QLabel(ZelLabelText(Format(SOpenSavePrompt, {QFileInfo(fileName).fileName()})), this);
    PromptLbl->setObjectName(QStringLiteral("PromptLbl"));
    PromptLbl->setWordWrap(true);
    // Keeps a file name that contains tags from being rendered as rich text.
    PromptLbl->setTextFormat(Qt::PlainText);
    QuestionLbl = new QLabel(SOpenSaveQuestion.Text(), this);
    QuestionLbl->setObjectName(QStringLiteral("QuestionLbl"));

    OpenBtn = new QPushButton(SOpenSaveOpen.Text(), this);
    OpenBtn->setObjectName(QStringLiteral("OpenBtn"));
    OpenBtn->setDefault(true);
    SaveBtn = new QPushButton(SOpenSaveSave.Text(), this);
    SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
    // With autoDefault off here and on CancelBtn, Enter stays with OpenBtn wherever the focus is.
    SaveBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(SOpenSaveCancel.Text(), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    // Only Cancel closes the dialog by itself. Open and Save have no modal result, since their
    // handlers must first see whether the action worked.
    SetButtonModalResult(CancelBtn, mrCancel);
    connect(OpenBtn, &QPushButton::clicked, this, &TZelFileOpenSaveAsForm::OpenFile);
    connect(SaveBtn, &QPushButton::clicked, this, &TZelFileOpenSaveAsForm::SaveFile);

    auto* text = new QVBoxLayout;
    text->addWidget(PromptLbl);
    text->addWidget(QuestionLbl);
    auto* top = new QHBoxLayout;
    top->addWidget(IconImage, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OpenBtn);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
}

// The result only says that ShellOpenFile() raised no exception; the exception is shown here, so
// callers need no message of their own.
bool OpenExtractedFile(const QString& fileName) {
    try {
        ShellOpenFile(fileName, QString(), QString(), SW_SHOWNORMAL);
    } catch (...) {
        SafeShowException();
        return false;
    }
    return true;
}

bool SaveExtractedFileAs(QWidget* owner, const QString& fileName) {
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    // The filter follows the last suffix only: "report.pdf" gives "*.pdf" and "data.tar.gz" gives
    // "*.gz". A name without a suffix passes an empty filter. The proposed name is the file's own,
    // without its directory.
    const QString target = AskForSaveFileName(owner, QStringLiteral("SaveDialog"), QString(),
                                              suffix.isEmpty() ? QString() : QStringLiteral("*.") + suffix,
                                              info.fileName(), QString());
    // No name means the user cancelled, which is not an error: false is returned without a
    // message.
    if (target.isEmpty())
        return false;
    try {
        ForceCopyFile(fileName, target);
    } catch (...) {
        SafeShowException();
        return false;
    }
    return true;
}

void TZelFileOpenSaveAsForm::OpenFile() {
    if (OpenExtractedFile(FFileName))
        done(mrOk);
}

void TZelFileOpenSaveAsForm::SaveFile() {
    if (SaveExtractedFileAs(this, FFileName))
        done(mrOk);
}

void DisplayFileOpenSaveAsDialog(const QString& fileName) {
    TZelFileOpenSaveAsForm form(fileName);
    // While the main window is not shown, the dialog gets its own task bar button so that the user
    // can find it again.
    form.SetTaskBarButton(!Application().MainFormShown());
    form.ShowModal();
}
