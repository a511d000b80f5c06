#include "SealpostMailSettingsFrm.h"

#include "SealpostOptions.h"
#include "ZelCapiComUtils.h"
#include "ZelExceptions.h"
#include "ZelLXMapiUtils.h"
#include "ZelLXVclUtils.h"
#include "ZelMessageDlg.h"
#include "ZelModal.h"
#include "ZelResStrings.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

ZEL_RESOURCESTRING(SMailSettingsCaption, "Mail Settings");
ZEL_RESOURCESTRING(SComposeGroup, "Compose window");
ZEL_RESOURCESTRING(SMailProgramFound, "Mail program found:");
ZEL_RESOURCESTRING(SNoMailProgramFound, "(none found)");
ZEL_RESOURCESTRING(SFoundTakesNoAttachment,
                   "%s (%s), which cannot be handed attachments: you attach them yourself");
ZEL_RESOURCESTRING(SFoundProgram, "%s (%s)");
ZEL_RESOURCESTRING(SUseFound, "Use the mail program found");
ZEL_RESOURCESTRING(SUseCommand, "Use this command:");
ZEL_RESOURCESTRING(SBrowse, "Browse...");
ZEL_RESOURCESTRING(SCommandHelp,
                   "In the command, {to}, {subject}, {body}, {attachment}, {attachment-url} and {mailto} "
                   "stand for the message's parts.");
ZEL_RESOURCESTRING(SComposeCommandName, "Compose command");
ZEL_RESOURCESTRING(SSendmailDescription,
                   "The program that sends a message at once, read from its standard input; empty for the "
                   "default.");
ZEL_RESOURCESTRING(SSendNowGroup, "Sending at once");
ZEL_RESOURCESTRING(SSendmailCommand, "Sendmail command:");
ZEL_RESOURCESTRING(STestAddress, "Send a test message to:");
ZEL_RESOURCESTRING(SSendTest, "Send Test Message");
ZEL_RESOURCESTRING(SChooseMailProgram, "Choose Mail Program");
ZEL_RESOURCESTRING(STestSubject, "Sealpost test message");
ZEL_RESOURCESTRING(STestBody, "This message tests the mail settings of Sealpost.");
ZEL_RESOURCESTRING(STestSent, "The test message to %s was handed to the sendmail command.");
ZEL_RESOURCESTRING(STestNoAddress, "Enter the e-mail address to send the test message to.");

const QString DefaultSendmailCommand = TZelMailSettings().SendmailCommand;

QString MyEmailAddress() {
    try {
        if (const auto mine =
                GetDigitalIDByThumbprint(Options()->GetMyCertificateThumbprint(), StoreMy, true))
            return mine->EmailAddress;
    } catch (const Exception&) {
        // No usable Digital ID: the user types the address.
    }
    return {};
}

} // namespace

TSealpostMailSettingsForm::TSealpostMailSettingsForm(QWidget* parent)
    : TZelTrxForm(staticMetaObject, parent) {
    setObjectName(QStringLiteral("SealpostMailSettingsForm"));
    setWindowTitle(SMailSettingsCaption);
    auto* layout = new QVBoxLayout(this);

    auto* compose = new QGroupBox(SComposeGroup, this);
    auto* grid = new QGridLayout(compose);
    auto* foundLabel = new QLabel(SMailProgramFound, compose);
    grid->addWidget(foundLabel, 0, 0);
    FoundEdit = new QLineEdit(compose);
    foundLabel->setBuddy(FoundEdit);
    FoundEdit->setObjectName(QStringLiteral("FoundEdit"));
    FoundEdit->setReadOnly(true);
    grid->addWidget(FoundEdit, 0, 1, 1, 2);
    UseFoundRadio = new QRadioButton(SUseFound, compose);
    UseFoundRadio->setObjectName(QStringLiteral("UseFoundRadio"));
    grid->addWidget(UseFoundRadio, 1, 0, 1, 3);
    UseCommandRadio = new QRadioButton(SUseCommand, compose);
    UseCommandRadio->setObjectName(QStringLiteral("UseCommandRadio"));
    grid->addWidget(UseCommandRadio, 2, 0);
    ComposeCommandEdit = new QLineEdit(compose);
    ComposeCommandEdit->setObjectName(QStringLiteral("ComposeCommandEdit"));
    ComposeCommandEdit->setMinimumWidth(360);
    ComposeCommandEdit->setAccessibleName(SComposeCommandName);
    ComposeCommandEdit->setAccessibleDescription(SCommandHelp);
    grid->addWidget(ComposeCommandEdit, 2, 1);
    BrowseBtn = new QPushButton(SBrowse, compose);
    BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
    BrowseBtn->setAutoDefault(false);
    grid->addWidget(BrowseBtn, 2, 2);
    auto* help = new QLabel(SCommandHelp, compose);
    help->setWordWrap(true);
    help->setTextFormat(Qt::PlainText);
    grid->addWidget(help, 3, 1, 1, 2);
    layout->addWidget(compose);

    auto* now = new QGroupBox(SSendNowGroup, this);
    auto* nowGrid = new QGridLayout(now);
    auto* sendmailLabel = new QLabel(SSendmailCommand, now);
    nowGrid->addWidget(sendmailLabel, 0, 0);
    SendmailCommandEdit = new QLineEdit(now);
    sendmailLabel->setBuddy(SendmailCommandEdit);
    SendmailCommandEdit->setAccessibleDescription(SSendmailDescription);
    SendmailCommandEdit->setObjectName(QStringLiteral("SendmailCommandEdit"));
    SendmailCommandEdit->setPlaceholderText(DefaultSendmailCommand);
    nowGrid->addWidget(SendmailCommandEdit, 0, 1, 1, 2);
    auto* testLabel = new QLabel(STestAddress, now);
    nowGrid->addWidget(testLabel, 1, 0);
    TestAddressEdit = new QLineEdit(now);
    testLabel->setBuddy(TestAddressEdit);
    TestAddressEdit->setObjectName(QStringLiteral("TestAddressEdit"));
    nowGrid->addWidget(TestAddressEdit, 1, 1);
    SendTestBtn = new QPushButton(SSendTest, now);
    SendTestBtn->setObjectName(QStringLiteral("SendTestBtn"));
    SendTestBtn->setAutoDefault(false);
    nowGrid->addWidget(SendTestBtn, 1, 2);
    layout->addWidget(now);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    OKBtn = new QPushButton(MsgDlgButtonText(mbOK), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(MsgDlgButtonText(mbCancel), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetButtonModalResult(CancelBtn, mrCancel);
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    layout->addLayout(row);

    // What the desktop offers, whatever the user chose.
    TZelMailSettings detected = GetMailSettings();
    detected.ComposeCommand.clear();
    const TZelComposeProgram found = ZelFindComposeProgram(detected);
    FoundEdit->setText(found.Name.isEmpty()
                           ? SNoMailProgramFound.Text()
                           : Format(found.TakesAttachment ? SFoundProgram : SFoundTakesNoAttachment,
                                    {found.Name, found.Program}));
    const TZelMailSettings settings = GetMailSettings();
    ComposeCommandEdit->setText(settings.ComposeCommand);
    (settings.ComposeCommand.trimmed().isEmpty() ? UseFoundRadio : UseCommandRadio)->setChecked(true);
    SendmailCommandEdit->setText(
        settings.SendmailCommand == DefaultSendmailCommand ? QString() : settings.SendmailCommand);
    TestAddressEdit->setText(MyEmailAddress());

    connect(UseFoundRadio, &QRadioButton::toggled, this, &TSealpostMailSettingsForm::UpdateControls);
    connect(BrowseBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::ChooseProgram);
    connect(SendTestBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::SendTestMessage);
    connect(OKBtn, &QPushButton::clicked, this, &TSealpostMailSettingsForm::Save);
    UpdateControls();

    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSealpostMailSettingsForm::UpdateControls() {
    const bool command = UseCommandRadio->isChecked();
    ComposeCommandEdit->setEnabled(command);
    BrowseBtn->setEnabled(command);
}

void TSealpostMailSettingsForm::ChooseProgram() {
    QFileDialog dialog(this, SChooseMailProgram);
    dialog.setObjectName(QStringLiteral("ChooseMailProgramDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(QStringLiteral("/usr/bin"));
    if (ZelShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Most mail programs take a mailto: URL with the message in it.
    ComposeCommandEdit->setText(QStringLiteral("\"%1\" {mailto}").arg(dialog.selectedFiles().constFirst()));
}

void TSealpostMailSettingsForm::SendTestMessage() {
    const QString address = TestAddressEdit->text().trimmed();
    try {
        if (address.isEmpty())
            throw EZelUserError(STestNoAddress.Text());
        TZelMailSettings settings = GetMailSettings();
        const QString sendmail = SendmailCommandEdit->text().trimmed();
        settings.SendmailCommand = sendmail.isEmpty() ? DefaultSendmailCommand : sendmail;
        SendMailMAPI(STestSubject, STestBody, QString(), MyEmailAddress(), MyEmailAddress(), address, address,
                     true, settings);
    } catch (...) {
        SafeShowException();
        return;
    }
    ZelShowMessage(Format(STestSent, {address}));
}

void TSealpostMailSettingsForm::Save() {
    try {
        SetMailSettings(UseCommandRadio->isChecked() ? ComposeCommandEdit->text().trimmed() : QString(),
                        SendmailCommandEdit->text().trimmed());
    } catch (...) {
        SafeShowException();
        return;
    }
    done(mrOk);
}

void ShowMailSettings() {
    TSealpostMailSettingsForm form;
    form.ShowModal();
}
