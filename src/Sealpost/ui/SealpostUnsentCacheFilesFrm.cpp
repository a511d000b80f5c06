/*
 * Lists the cached files waiting for one address and sends or deletes the ticked ones.
 * SetEmailAddress must come before FillList, which reads the files of the stored address. Each row
 * carries its file's full name, which CheckedFileNames collects for Apply and DeleteSelected; both
 * then fill the list again, and UpdateActions derives the buttons from the ticks. Clicks that send
 * or delete run inside Guarded, which shows an error, while direct callers of those methods
 * receive the exception.
 */
#include "SealpostUnsentCacheFilesFrm.h"

#include "SealpostActivityLog.h"
#include "SealpostCache.h"
#include "SealpostDelivery.h"
#include "ZelFormat.h"
#include "ZelLXListView.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelResStrings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

ZEL_RESOURCESTRING(SUnsentFilesFor, "Unsent files for: %s");
ZEL_RESOURCESTRING(SNoFilesToSend, "There are no files to send for: %s");
ZEL_RESOURCESTRING(SSelectAll, "Select &All");
ZEL_RESOURCESTRING(SSelectNone, "Select &None");
ZEL_RESOURCESTRING(SInvertSelection, "&Invert Selection");
ZEL_RESOURCESTRING(SDeleteSelected, "&Delete Selected");
ZEL_RESOURCESTRING(SConfirmDeleteSelected, "Are you sure you want to delete the selected items?");
ZEL_RESOURCESTRING(SNameColumn, "Name");
ZEL_RESOURCESTRING(SWhenSavedColumn, "When Saved");
ZEL_RESOURCESTRING(SSendImmediately, "Send &email immediately");
ZEL_RESOURCESTRING(SApplySendEmail, "A&pply (Send Email)");
ZEL_RESOURCESTRING(SOKSend, "&OK, Send");

ZEL_RESOURCESTRING(SFilesName, "Unsent files");
ZEL_RESOURCESTRING(SFilesDescription,
                   "The files waiting for this person, oldest first. Space ticks a file; the ticked "
                   "files are sent or deleted.");

// The full file name is stored under this role in column 0, because the visible name has lost its
// folder and its last extension.
constexpr int FileNameRole = Qt::UserRole;
enum { cmCheck, cmClear, cmToggle };

QPushButton* Button(QWidget* parent, const QString& text, const QString& name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // With auto-default off, a focused button does not take Enter over from OKBtn, the one button
    // made the default.
    button->setAutoDefault(false);
    return button;
}

// Runs a button's work; an error is shown and the dialog stays.
template <class F> void Guarded(F work) {
    // Nothing may escape from here: Qt does not support exceptions thrown out of a slot into its
    // event loop.
    try {
        work();
    } catch (...) {
        SafeShowException();
    }
}

} // namespace

QString WhenSavedText(const QDateTime& value) {
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value.date(), QLocale::ShortFormat);
    // The comparison includes milliseconds, so half a second past midnight still shows a time.
    if (value.time() != QTime(0, 0))
        text += u' ' + locale.toString(value.time(), LongTimeFormatWithoutZone(locale));
    return text;
}

TSealpostUnsentCacheFilesForm::TSealpostUnsentCacheFilesForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostUnsentCacheFilesForm"));
    auto* layout = new QVBoxLayout(this);
    InfoLabel = new QLabel(this);
    InfoLabel->setTextFormat(Qt::PlainText);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    layout->addWidget(InfoLabel);

    auto* selection = new QHBoxLayout;
    SelectAllBtn = Button(this, SSelectAll, QStringLiteral("SelectAllBtn"));
    SelectNoneBtn = Button(this, SSelectNone, QStringLiteral("SelectNoneBtn"));
    InvertSelectionBtn = Button(this, SInvertSelection, QStringLiteral("InvertSelectionBtn"));
    DeleteSelectedBtn = Button(this, SDeleteSelected, QStringLiteral("DeleteSelectedBtn"));
    for (QPushButton* b : {SelectAllBtn, SelectNoneBtn, InvertSelectionBtn})
        selection->addWidget(b);
    selection->addStretch(1);
    selection->addWidget(DeleteSelectedBtn);
    layout->addLayout(selection);

    FileListView = new TZelListViewLX(this);
    FileListView->setObjectName(QStringLiteral("FileListView"));
    FileListView->SetCheckboxes(true);
    FileListView->setRootIsDecorated(false);
    FileListView->setHeaderLabels({SNameColumn, SWhenSavedColumn});
    FileListView->setColumnWidth(0, 225);
    FileListView->setColumnWidth(1, 225);
    FileListView->setMinimumSize(480, 240);
    FileListView->setAccessibleName(SFilesName);
    FileListView->setAccessibleDescription(SFilesDescription);
    layout->addWidget(FileListView, 1);

    auto* bottom = new QHBoxLayout;
    CancelBtn = Button(this, MsgDlgButtonText(mbCancel), QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);
    SendImmediatelyBox = new QCheckBox(SSendImmediately, this);
    SendImmediatelyBox->setObjectName(QStringLiteral("SendImmediatelyBox"));
    ApplyBtn = Button(this, SApplySendEmail, QStringLiteral("ApplyBtn"));
    OKBtn = Button(this, SOKSend, QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    bottom->addWidget(CancelBtn);
    bottom->addWidget(SendImmediatelyBox);
    bottom->addStretch(1);
    bottom->addWidget(ApplyBtn);
    bottom->addWidget(OKBtn);
    layout->addLayout(bottom);

    connect(SelectAllBtn, &QPushButton::clicked, this, [this] { SelectAll(); });
    connect(SelectNoneBtn, &QPushButton::clicked, this, [this] { SelectNone(); });
    connect(InvertSelectionBtn, &QPushButton::clicked, this, [this] { InvertSelection(); });
    connect(DeleteSelectedBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { DeleteSelected(); }); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { Guarded([this] { Apply(); }); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { PerformOK(); }); });
    // Fires when the user ticks a single box. Code that changes many rows blocks this signal and
    // calls UpdateActions once itself.
    connect(FileListView, &QTreeWidget::itemChanged, this, [this] { UpdateActions(); });

    // Comes after all controls are in the layout, so that the size hint covers them, and before
    // the move, which needs the final size. On a 1920 by 1040 area starting at 0,0, a 500 by 340
    // form gets 959-249 and 519-169, so its corner lands at 710,350.
    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    UpdateActions();
}

void TSealpostUnsentCacheFilesForm::SetEmailAddress(const QString& emailAddress) {
    // Rows already in the list stay as they are; FillList has to be called to show the new
    // address's files.
    FEmailAddress = emailAddress;
    const QString text = Format(SUnsentFilesFor, {emailAddress});
    InfoLabel->setText(text);
    setWindowTitle(text);
}

void TSealpostUnsentCacheFilesForm::FillList() {
    const QStringList files = GetCachedFilesOldestFirst(FEmailAddress);
    {
        // Without the blocker, itemChanged could run UpdateActions while rows are being built, and
        // each run goes through all rows. The inner scope ends the blocking before the single
        // update below. Ticks from before are lost, since clear deletes the old rows.
        const QSignalBlocker blocker(FileListView);
        FileListView->clear();
        for (const QString& fileName : files) {
            const QFileInfo info(fileName);
            const QString name = info.fileName();
            // Only the last extension is cut: "plan.doc.abc" shows as "plan.doc". A name without a
            // dot stays whole, because lastIndexOf gives -1 and left returns the entire string for
            // a negative length.
            TZelListViewItemLX* item = FileListView->AddItem(
                {name.left(name.lastIndexOf(u'.')), WhenSavedText(info.lastModified())});
            item->setData(0, FileNameRole, fileName);
        }
    }
    UpdateActions();
}

QStringList TSealpostUnsentCacheFilesForm::CheckedFileNames() const {
    QStringList names;
    // Goes by the rows as they stand, so files added to the folder since the last FillList are not
    // included.
    for (int row = 0; row < FileListView->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = FileListView->topLevelItem(row);
        if (item->checkState(0) == Qt::Checked)
            names << item->data(0, FileNameRole).toString();
    }
    return names;
}

int TSealpostUnsentCacheFilesForm::CheckedCount() const {
    return int(CheckedFileNames().size());
}

void TSealpostUnsentCacheFilesForm::SetAllChecks(int mode) {
    {
        const QSignalBlocker blocker(FileListView);
        for (int row = 0; row < FileListView->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = FileListView->topLevelItem(row);
            // cmClear matches neither condition and so unticks everything. With cmToggle, rows
            // that are ticked, unticked, ticked become unticked, ticked, unticked.
            const bool checked = mode == cmCheck || (mode == cmToggle && item->checkState(0) != Qt::Checked);
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    UpdateActions();
}

void TSealpostUnsentCacheFilesForm::SelectAll() {
    SetAllChecks(cmCheck);
}

void TSealpostUnsentCacheFilesForm::SelectNone() {
    SetAllChecks(cmClear);
}

void TSealpostUnsentCacheFilesForm::InvertSelection() {
    SetAllChecks(cmToggle);
}

void TSealpostUnsentCacheFilesForm::DeleteSelected() {
    if (!ZelConfirm(SConfirmDeleteSelected))
        return;
    // Some files may already be gone when an error comes, so the list is read again before the
    // same exception is passed on; otherwise it could offer files that no longer exist.
    try {
        DeleteCachedFiles(FEmailAddress, CheckedFileNames());
    } catch (...) {
        FillList();
        throw;
    }
    FillList();
}

void TSealpostUnsentCacheFilesForm::Apply() {
    const QStringList files = CheckedFileNames();
    // Having nothing ticked is not an error, which lets PerformOK serve as a plain close in that
    // case.
    if (files.isEmpty())
        return;
    try {
        // The check box is read at this moment, so its state when the button is pressed counts for
        // all the ticked files.
        SendCachedFiles(FEmailAddress, files, SendImmediatelyBox->isChecked());
    } catch (...) {
        FillList();
        throw;
    }
    FillList();
}

void TSealpostUnsentCacheFilesForm::PerformOK() {
    // If sending throws, done is not reached: the dialog stays open with the list filled again, so
    // the user can retry.
    Apply();
    done(mrOk);
}

void TSealpostUnsentCacheFilesForm::UpdateActions() {
    const int rows = FileListView->topLevelItemCount();
    const int checked = CheckedCount();
    // With five rows and two ticked, every button here is enabled; with all five ticked, only
    // Select All goes off; with no rows, all of them do. OKBtn is never disabled, since it also
    // closes the dialog, and its caption promises sending only when something is ticked.
    SelectAllBtn->setEnabled(rows > 0 && checked < rows);
    SelectNoneBtn->setEnabled(checked > 0);
    InvertSelectionBtn->setEnabled(rows > 0);
    DeleteSelectedBtn->setEnabled(checked > 0);
    ApplyBtn->setEnabled(checked > 0);
    OKBtn->setText(checked > 0 ? SOKSend.Text() : MsgDlgButtonText(mbOK));
}

void ShowUnsentFilesFor(const QString& emailAddress, bool sendImmediately) {
    // This path never creates the form, so no ticks are involved and an exception goes straight to
    // the caller.
    if (sendImmediately) {
        OfferUnsentFiles(emailAddress, true);
        return;
    }
    TSealpostUnsentCacheFilesForm form;
    form.SetEmailAddress(emailAddress);
    form.FillList();
    // The rows are counted only after FillList. In the dialog, SendImmediatelyBox starts unticked
    // and the choice is left to the user.
    if (form.FileListView->topLevelItemCount() > 0) {
        form.ShowModal();
    } else {
        ZelShowMessage(Format(SNoFilesToSend, {emailAddress}));
    }
}
