#include "MainWindowFixture.h"
#include "MainWindowShow.h"
#include "SealpostFileDialogs.h"
#include "SealpostHelpFrm.h"
#include "SealpostIDDisplay.h"
#include "SealpostMailFormat.h"
#include "SealpostMailSettingsFrm.h"
#include "SealpostMainFrm.h"
#include "SealpostSendMyCertFrm.h"
#include "SealpostTestRequests.h"
#include "SealpostUnsentCacheFilesFrm.h"
#include "ZelAccessKeys.h"
#include "ZelCertPropertiesFrm.h"
#include "ZelCertificateDialog.h"
#include "ZelDialogKeyboard.h"
#include "ZelFileOpenSaveAsFrm.h"
#include "ZelLXCombos.h"
#include "ZelLXListView.h"
#include "ZelLXUtils.h"
#include "ZelLXVersion.h"
#include "ZelMessageDlg.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

class MainFormTest : public MainWindowTest {
protected:
    static QStringList Row(const TSealpostMainForm& form, int row) {
        QStringList texts;
        const QTreeWidgetItem* item = form.DigitalIDListView->topLevelItem(row);
        for (int column = 0; column < form.DigitalIDListView->columnCount(); ++column)
            texts << item->text(column);
        return texts;
    }
    static int Icon(const TSealpostMainForm& form, int row) {
        return form.DigitalIDListView->topLevelItem(row)->data(0, Qt::UserRole).toInt();
    }
    static bool Grey(const TSealpostMainForm& form, int row) {
        return form.DigitalIDListView->ItemLX(row)->FontColor.isValid();
    }
    static int SelectedRow(const TSealpostMainForm& form) {
        const auto selected = form.DigitalIDListView->selectedItems();
        return selected.isEmpty() ? -1 : form.DigitalIDListView->indexOfTopLevelItem(selected.first());
    }
    static QString Date(const TTestCertPtr& cert) { return ShortDateText(Capi(cert)->ValidToDate()); }
};

// Seven certificates go into the address book and six rows come out, because the one without an
// address is skipped. The others cover trusted, outranked, untrusted, expired, expired today and
// never trusted.
TEST_F(MainFormTest, AddressBookRowsIconsAndGreyRows) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date(), QTime(0, 0));
    const auto anna = AddContact("Anna", "anna@example.org", 400);
    // The two addresses differ only in letter case, yet this row is expected to be grey. Ranking
    // therefore treats them as one and the same address.
    const auto annaOld = AddContact("Anna", "Anna@Example.org", 100); // outranked by the later one
    const auto stranger = Other->User("Carl", "carl@example.org");    // issuer not trusted
    AddCertificateToStore(StoreAddressBook, Capi(stranger));
    TTestCertSpec noEmail;
    noEmail.CommonName = "No Mail";
    AddCertificateToStore(StoreAddressBook, Capi(MakeTestCert(noEmail, Pki->Intermediate.get())));
    // Always trusted, expired yesterday / earlier today.
    const auto dora = UserExpiringAt(*Pki, "dora@example.org", midnight.addSecs(-3600));
    // The moment lies halfway between midnight and now: in a run at 10:00 this certificate ended
    // at 05:00. It is still expected with the trusted icon, while the one that ended at 23:00
    // yesterday gets the expired icon, so the icon goes by the day.
    const auto eva = UserExpiringAt(*Pki, "eva@example.org", midnight.addSecs(midnight.secsTo(now) / 2));
    for (const auto& cert : {dora, eva}) {
        AddCertificateToStore(StoreAddressBook, Capi(cert));
        AddCertificateToStore(StoreTrustedPeople, Capi(cert));
    }
    // This contact has a trusted issuer, but its entry in the disallowed store outweighs that: the
    // row reads "No (Never)" and is grey.
    const auto never = AddContact("Frank", "frank@example.org");
    AddCertificateToStore(StoreDisallowed, Capi(never));

    auto form = ShowMainForm();
    EXPECT_EQ(form->windowTitle(), "Sealpost " + QStringLiteral(SEALPOST_VERSION).section(u'.', 0, 2));
    QStringList headers;
    for (int column = 0; column < form->DigitalIDListView->columnCount(); ++column)
        headers << form->DigitalIDListView->headerItem()->text(column);
    EXPECT_EQ(headers, QStringList({"Email Address", "Issued By", "Expiration", "Trusted", "Unsent Files",
                                    "Thumbprint"}));

    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 6); // the one without an address is left out
    const QString issuer = Capi(anna)->GetInfo(ZelCapi::InfoIssuerSimpleName);
    EXPECT_EQ(Row(*form, 0),
              QStringList({"anna@example.org", issuer, Date(anna), "Yes", "", anna->Thumbprint()}));
    EXPECT_EQ(Row(*form, 1).at(0), "Anna@Example.org");
    EXPECT_EQ(Row(*form, 2).at(3), "No");
    EXPECT_EQ(Row(*form, 3).at(3), "Yes (Always)");
    EXPECT_EQ(Row(*form, 5).at(3), "No (Never)");
    // Store order, icons and grey rows (not preferred: outranked, or not trusted at all).
    const struct {
        // Icon and colour are independent of each other. The outranked row has the trusted icon
        // but is grey, and the expired one with explicit trust is not grey.
        QString Email;
        int Icon;
        bool Grey;
    } expected[] = {
        {"anna@example.org", iiTrusted, false},  {"Anna@Example.org", iiTrusted, true},
        {"carl@example.org", iiUntrusted, true}, {"dora@example.org", iiExpired, false},
        {"eva@example.org", iiTrusted, false},   {"frank@example.org", iiUntrusted, true},
    };
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Row(*form, row).at(0), expected[row].Email);
        EXPECT_EQ(Icon(*form, row), expected[row].Icon);
        EXPECT_FALSE(form->DigitalIDListView->topLevelItem(row)->icon(0).isNull());
        EXPECT_EQ(Grey(*form, row), expected[row].Grey);
    }
    // Every column is wide enough for its texts.
    const QFontMetrics metrics(form->DigitalIDListView->font());
    for (int column = 1; column < 6; ++column)
        EXPECT_GE(form->DigitalIDListView->columnWidth(column),
                  metrics.horizontalAdvance(Row(*form, 0).at(column)));
}

// The files are written before the window opens, because the counts are taken while the address
// book is being read. Three files for one contact and none for the other cover both forms of the
// column.
TEST_F(MainFormTest, UnsentFilesColumnAndCommandUseTheCacheModule) {
    AddContact("Anna", "anna@example.org");
    AddContact("Bo", "bo@example.org");
    for (const char* name : {"a.txt.sealpost", "b.txt.sealpost", "c.txt.sealpost"})
        WriteTestFile(Options()->GetCacheFolder("bo@example.org") + name, "x");
    QStringList shownFor;
    TZelTestModalScript script;
    script.Expect("TSealpostUnsentCacheFilesForm", [&](QDialog& dialog) {
        shownFor << static_cast<TSealpostUnsentCacheFilesForm&>(dialog).EmailAddress();
        return int(mrCancel);
    });
    auto form = ShowMainForm();
    // No waiting files are shown as an empty cell, not as a 0.
    EXPECT_EQ(Row(*form, 0).at(4), "");
    EXPECT_EQ(Row(*form, 1).at(4), "3");

    EXPECT_FALSE(form->ToolsUnsentCachedFilesAction->isEnabled());
    EXPECT_EQ(form->ToolsUnsentCachedFilesAction->text(), "&Unsent files");
    // Selecting a row puts its address and the three dots into the caption and lets the command be
    // used. Without a selection the caption stays short and the action is disabled.
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(1));
    EXPECT_EQ(form->ToolsUnsentCachedFilesAction->text(), "&Unsent files for bo@example.org...");
    form->ToolsUnsentCachedFilesAction->trigger();
    EXPECT_EQ(shownFor, QStringList{"bo@example.org"});
    EXPECT_TRUE(script.Done());
}

TEST_F(MainFormTest, ActionsCaptionsShortcutsAndStates) {
    auto form = ShowMainForm();
    const struct {
        QAction* Action;
        QString Caption;
        QKeySequence Shortcut;
        bool Enabled;
    } actions[] = {
        {form->FileOpenAction, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O), true},
        {form->FileOpenFromBase64TextAction, "Open from &base-64 text...", {}, true},
        {form->FileOpenLinkAction, "Open &link from mail text...", {}, true},
        {form->FileImportDigitalIDAction, "&Import Digital ID...", {}, true},
        {form->FileEncryptFileForRecipientAction, "&Encrypt file for recipient...",
         QKeySequence(Qt::CTRL | Qt::Key_E), true},
        {form->FileEncryptFileAndSendToRecipientAction, "Encrypt file and se&nd to recipient...",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), true},
        {form->FileCreateSignedFileAction, "Create &signed file...", {}, true},
        {form->FileTestSignedFileAction, "&Test signed file...", {}, true},
        {form->FileExit1, "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
        {form->EditDeleteAction, "&Delete", QKeySequence(Qt::CTRL | Qt::Key_Delete), false},
        {form->EditPropertiesAction, "&Properties...", QKeySequence(Qt::ALT | Qt::Key_Return), false},
        {form->EditSendAsSmimeAction, "&Send as standard S/MIME mail", {}, false},
        {form->ToolsYourDigitalIDOptions, "Your &Digital ID Options...", {}, true},
        {form->ToolsUnsentCachedFilesAction, "&Unsent files", {}, false},
        {form->ToolsMailSettingsAction, "&Mail Settings...", {}, true},
        {form->ToolsFindInDirectoryAction, "&Find in Directory...", {}, true},
        {form->HelpContentsAction, "Sealpost &Help", QKeySequence(Qt::Key_F1), true},
        {form->HelpAboutAction, "&About...", {}, true},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.Caption.toStdString());
        EXPECT_EQ(a.Action->text(), a.Caption);
        EXPECT_EQ(a.Action->shortcut(), a.Shortcut);
        EXPECT_EQ(a.Action->isEnabled(), a.Enabled);
    }
    // Screen readers name every control of the window.
    for (QWidget* control : std::initializer_list<QWidget*>{form->MyCertBox, form->SearchBox,
                                                            form->DigitalIDListView, form->StatusBar})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    EXPECT_EQ(form->DigitalIDListView->accessibleName(), "Address book");
    EXPECT_EQ(form->SearchBox->accessibleName(), "Search");
    QStringList menus;
    for (QAction* menu : form->MainMenu->actions())
        menus << menu->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&Tools", "&Help"}));

    // Delete and Properties follow the selection.
    AddContact("Anna", "anna@example.org");
    form->RefreshAddressBook();
    form->WaitForAddressBook();
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    EXPECT_TRUE(form->EditDeleteAction->isEnabled());
    EXPECT_TRUE(form->EditPropertiesAction->isEnabled());

    TZelTestModalScript script;
    script.ExpectMessage("Sealpost " + QStringLiteral(SEALPOST_VERSION).section(u'.', 0, 2), mrOk);
    form->HelpAboutAction->trigger();
}

// "Send as standard S/MIME mail" follows the selected correspondent, keeps its choice in the
// settings and shows it in the Trusted column; it is in the Edit menu and the list's popup
// menu, whose access keys stay unique.
TEST_F(MainFormTest, SendAsSmimeIsAPropertyOfTheSelectedCorrespondent) {
    AddContact("Anna", "anna@example.org");
    AddContact("Bo", "bo@example.org");
    auto form = ShowMainForm();
    QAction* smime = form->EditSendAsSmimeAction;
    EXPECT_TRUE(smime->isCheckable());
    for (QMenu* menu : {form->MainMenu->actions().at(1)->menu(), form->DigitalIDPopupMenu}) {
        EXPECT_TRUE(menu->actions().contains(smime));
        QSet<QChar> keys;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) {
                const QChar key = ZelDialogKeyboard::Key(action->text());
                EXPECT_FALSE(key.isNull() || keys.contains(key)) << action->text().toStdString();
                keys.insert(key);
            }
    }
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(1));
    ASSERT_TRUE(smime->isEnabled());
    EXPECT_FALSE(smime->isChecked());
    smime->trigger();
    form->WaitForAddressBook();
    EXPECT_EQ(GetMailFormat("BO@example.org"), TMailFormat::Smime);
    EXPECT_EQ(form->StatusBar->currentMessage(), "Files go to bo@example.org as standard S/MIME mail now");
    EXPECT_EQ(Row(*form, 1).at(3), "Yes; S/MIME");
    EXPECT_EQ(Row(*form, 0).at(3), "Yes");
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    EXPECT_FALSE(smime->isChecked());
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(1));
    EXPECT_TRUE(smime->isChecked());
    smime->trigger();
    form->WaitForAddressBook();
    EXPECT_EQ(GetMailFormat("bo@example.org"), TMailFormat::Sealpost);
    EXPECT_EQ(Row(*form, 1).at(3), "Yes");
}

// Six keys are tried on two focus widgets, which makes twelve passes. Each answer rejects or
// closes what the key opens, so one pass leaves nothing behind that could disturb the next.
TEST_F(MainFormTest, ShortcutsReachTheirActionsWhereverTheFocusIs) {
    AddContact("Anna", "anna@example.org");
    auto form = ShowMainForm();
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    const QString question = "Are you sure you want to delete the certificate for \"anna@example.org\"?";
    const struct {
        const char* Name;
        QAction* Action;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        // Queues the reply to whatever the action opens. It is called with a fresh script before
        // the key is sent, because the dialog runs modally within the key press.
        std::function<void(TZelTestModalScript&)> Answer;
    } cases[] = {
        {"Ctrl+O", form->FileOpenAction, Qt::Key_O, Qt::ControlModifier,
         [](auto& s) {
             s.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
         }},
        {"Ctrl+E", form->FileEncryptFileForRecipientAction, Qt::Key_E, Qt::ControlModifier,
         [](auto& s) {
             s.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
         }},
        {"Ctrl+Shift+E", form->FileEncryptFileAndSendToRecipientAction, Qt::Key_E,
         Qt::ControlModifier | Qt::ShiftModifier,
         [](auto& s) {
             s.Expect("QFileDialog", [](QDialog&) { return int(QDialog::Rejected); });
         }},
        {"Delete", form->EditDeleteAction, Qt::Key_Delete, Qt::NoModifier,
         [&](auto& s) {
             // Answering No keeps the only contact in the list. The later passes need its row
             // selected, and the count after the loop confirms that it has survived all of them.
             s.ExpectMessage(question, mrNo);
         }},
        {"Ctrl+Del", form->EditDeleteAction, Qt::Key_Delete, Qt::ControlModifier,
         [&](auto& s) {
             s.ExpectMessage(question, mrNo);
         }},
        {"F1", form->HelpContentsAction, Qt::Key_F1, Qt::NoModifier,
         [&](auto& s) {
             s.Expect("SealpostHelpForm", [](QDialog& d) {
                 const QString text = static_cast<TSealpostHelpForm&>(d).HelpText->toPlainText();
                 EXPECT_TRUE(text.contains("First steps")) << text.toStdString();
                 EXPECT_TRUE(text.contains("Get a Digital ID.")) << text.toStdString();
                 return ZelPressButton(d, "Close");
             });
         }},
    };
    // The list and the combo box both handle keys themselves, so they are the places where a
    // shortcut might be swallowed before it reaches its action.
    for (QWidget* focus :
         {static_cast<QWidget*>(form->DigitalIDListView), static_cast<QWidget*>(form->MyCertBox)})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " on " + focus->objectName().toStdString());
            QSignalSpy triggered(c.Action, &QAction::triggered);
            TZelTestModalScript script;
            c.Answer(script);
            QTest::keyClick(focus, c.Key, c.Modifiers);
            // Exactly one trigger is wanted. None would mean that the widget kept the key or that
            // two actions claimed it, and two would mean that it was handled twice.
            EXPECT_EQ(triggered.count(), 1);
            EXPECT_TRUE(script.Done());
        }
    EXPECT_EQ(form->DigitalIDListView->topLevelItemCount(), 1);

    // Ctrl+Q reaches Exit; closing the main form would end the application's event loops.
    QObject::disconnect(form->FileExit1, &QAction::triggered, form.get(), &QWidget::close);
    QSignalSpy exit(form->FileExit1, &QAction::triggered);
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(exit.count(), 1);
}

// Drags the local files (or URLs) onto the window; returns whether it would take them. A taken
// drop is carried out once the event loop runs again.
bool Drop(TSealpostMainForm& form, const QList<QUrl>& urls) {
    // Both events hold only a pointer to this object. sendEvent delivers them before it returns,
    // so a local object lives long enough.
    QMimeData data;
    data.setUrls(urls);
    const QPoint centre = form.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    // When the window refuses the drag on entry no drop follows, just as on a real desktop, so the
    // drop event is not sent.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    EXPECT_TRUE(drop.isAccepted());
    return true;
}

// Builds file URLs from local paths, which is the form in which a file manager hands over dragged
// files.
QList<QUrl> Files(const QStringList& fileNames) {
    QList<QUrl> urls;
    for (const QString& fileName : fileNames)
        urls << QUrl::fromLocalFile(fileName);
    return urls;
}

// Runs the event loop in steps of 10 ms, at most 200 times, so it gives up after about two
// seconds. It does not report a timeout; callers have to check the condition again afterwards.
void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i)
        QTest::qWait(10);
}

TEST_F(MainFormTest, DroppedFilesAreEncryptedOneByOneAndDroppedContainersOpened) {
    AddMine("Me", "me@example.org");
    AddContact("Bob", "bob@example.org");
    auto form = ShowMainForm();
    const QString dir = MakeTestDir(QStringLiteral("drop"));
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"})
        WriteTestFile(dir + name, name);
    auto proceed = [](TSealpostRequest& r) {
        r.As<TCreateOrOverwriteRequest>().Proceed = true;
    };

    // Folders and web addresses are refused, also among files.
    EXPECT_FALSE(Drop(*form, Files({dir})));
    EXPECT_FALSE(Drop(*form, {QUrl("https://example.org/a.txt")}));
    EXPECT_FALSE(Drop(*form, Files({dir + "/a.txt", dir + "/missing.txt"})));
    EXPECT_FALSE(Drop(*form, {}));

    {
        // Nobody selected: the recipient is asked once for all files; cancelling creates nothing.
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::Recipient);
        ASSERT_TRUE(Drop(*form, Files({dir + "/a.txt"})));
        WaitUntil([&] { return requests.Done(); });
        EXPECT_TRUE(requests.Done());
        EXPECT_FALSE(FileExists(dir + "/a.txt.sealpost"));
    }
    {
        TSealpostTestRequests requests;
        requests
            .Expect(TSealpostRequestKind::Recipient,
                    [](TSealpostRequest& r) { r.As<TRecipientRequest>().Address = "bob@example.org"; })
            .Expect(TSealpostRequestKind::CreateOrOverwrite, proceed)
            .Expect(TSealpostRequestKind::CreateOrOverwrite, proceed);
        ASSERT_TRUE(Drop(*form, Files({dir + "/a.txt", dir + "/b.txt"})));
        WaitUntil([&] { return requests.Done(); });
        EXPECT_TRUE(requests.Done());
        EXPECT_TRUE(FileExists(dir + "/a.txt.sealpost"));
        EXPECT_TRUE(FileExists(dir + "/b.txt.sealpost"));
        EXPECT_EQ(form->StatusBar->currentMessage(), "Created b.txt.sealpost");
        // Screen readers hear the message: it is the status line's accessible name.
        EXPECT_EQ(form->StatusBar->accessibleName(), "Created b.txt.sealpost");
    }
    {
        // The selected Digital ID is the recipient; a declined file does not stop the next one.
        form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
        TSealpostTestRequests requests;
        requests.Expect(TSealpostRequestKind::CreateOrOverwrite)
            .Expect(TSealpostRequestKind::CreateOrOverwrite, proceed);
        ASSERT_TRUE(Drop(*form, Files({dir + "/a.txt", dir + "/c.txt"})));
        WaitUntil([&] { return requests.Done(); });
        EXPECT_TRUE(requests.Done());
        EXPECT_TRUE(FileExists(dir + "/c.txt.sealpost"));
        EXPECT_EQ(form->StatusBar->currentMessage(), "Created c.txt.sealpost");
    }
    {
        // Containers are opened in turn, whatever the letter case of their extension.
        ASSERT_TRUE(QFile::rename(dir + "/b.txt.sealpost", dir + "/b.txt.SEALPOST"));
        QStringList opened;
        TSealpostTestRequests requests;
        requests.Allow(TSealpostRequestKind::AcceptSigner,
                       [](TSealpostRequest& r) { r.As<TAcceptSignerRequest>().Accepted = true; });
        requests.Allow(TSealpostRequestKind::OpenOrSave, [&](TSealpostRequest& r) {
            opened << QFileInfo(r.As<TOpenOrSaveRequest>().FileName).fileName();
        });
        ASSERT_TRUE(Drop(*form, Files({dir + "/a.txt.sealpost", dir + "/b.txt.SEALPOST"})));
        WaitUntil([&] { return opened.size() == 2; });
        EXPECT_EQ(opened, QStringList({"a.txt", "b.txt"}));
        EXPECT_EQ(form->StatusBar->currentMessage(), "Opened b.txt.SEALPOST");
    }
}

// A grey row (a Digital ID nobody trusts) offers no one to encrypt for: dropping a file on it
// says so in the user's words, and nothing is asked or written.
TEST_F(MainFormTest, DroppingOnAGreyRowSaysThereIsNoDigitalIDToEncryptFor) {
    AddMine("Me", "me@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(Other->User("Carl", "carl@other.example")));
    auto form = ShowMainForm();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 1);
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    const QString dir = MakeTestDir(QStringLiteral("grey"));
    WriteTestFile(dir + "/a.txt", "a");
    TSealpostTestRequests requests; // no question may come
    TZelTestModalScript script;
    script.ExpectMessage("no Digital ID that you trust for carl@other.example", mrOk);
    ASSERT_TRUE(Drop(*form, Files({dir + "/a.txt"})));
    WaitUntil([&] { return script.Done(); });
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(FileExists(dir + "/a.txt.sealpost"));
}

TEST_F(MainFormTest, SearchFieldFiltersTheAddressBook) {
    AddContact("Anna", "anna@example.org");
    AddContact("Bob", "bob@example.org");
    const auto carl = Other->User("Carl", "carl@other.example");
    AddCertificateToStore(StoreAddressBook, Capi(carl));
    auto form = ShowMainForm();
    // The search hides rows and does not remove them. A plain row count would not change, so the
    // visible addresses are collected instead.
    auto shown = [&] {
        QStringList addresses;
        for (int row = 0; row < form->DigitalIDListView->topLevelItemCount(); ++row)
            if (!form->DigitalIDListView->topLevelItem(row)->isHidden())
                addresses << Row(*form, row).at(0);
        return addresses;
    };
    const QString issuer = Row(*form, 0).at(1);
    const struct {
        QString Text;
        QStringList Shown;
    } cases[] = {
        {"", {"anna@example.org", "bob@example.org", "carl@other.example"}},
        {"BO", {"bob@example.org"}},
        {"  example.org ", {"anna@example.org", "bob@example.org"}},
        {issuer, {"anna@example.org", "bob@example.org", "carl@other.example"}}, // both PKIs name it alike
        {carl->Thumbprint().left(10).toLower(), {"carl@other.example"}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        form->SearchBox->setText(c.Text);
        EXPECT_EQ(shown(), c.Shown);
    }

    // A selected row that the search hides is no longer what Delete acts on; Delete typed in
    // the field edits the field.
    form->SearchBox->clear();
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    ASSERT_TRUE(form->EditDeleteAction->isEnabled());
    form->SearchBox->setFocus();
    // The selected row is Anna's, and typing "bob" hides it. The selection must go with it, or
    // Delete would act on a contact that can no longer be seen.
    QTest::keyClicks(form->SearchBox, "bob");
    EXPECT_EQ(form->SelectedDigitalID(), nullptr);
    EXPECT_FALSE(form->EditDeleteAction->isEnabled());
    QSignalSpy deleted(form->EditDeleteAction, &QAction::triggered);
    // Home puts the cursor in front of the first letter, so Delete turns "bob" into "ob". The spy
    // has to stay at 0: in this field the key belongs to the text and not to the window's action.
    QTest::keyClick(form->SearchBox, Qt::Key_Home);
    QTest::keyClick(form->SearchBox, Qt::Key_Delete);
    EXPECT_EQ(form->SearchBox->text(), "ob");
    EXPECT_EQ(deleted.count(), 0);

    // The search holds across a refresh.
    form->RefreshAction->trigger();
    EXPECT_EQ(shown(), QStringList{"bob@example.org"});
}

// Down in the search field moves to the first row it shows; Escape in the field or the list
// empties the search again.
TEST_F(MainFormTest, SearchFieldKeys) {
    // Letters that no thumbprint holds, so that only the addresses match.
    AddContact("Lou", "lou@two.test");
    // Lou was added first and keeps row 0. Searching for "ki" hides that row, so the first visible
    // one is Kim's in row 1, which tells the first visible row apart from the first row of all.
    AddContact("Kim", "kim@one.test");
    AddContact("Kit", "kit@one.test");
    auto form = ShowMainForm();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->SearchBox->setFocus();
    QTest::keyClicks(form->SearchBox, "ki");
    QTest::keyClick(form->SearchBox, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), form->DigitalIDListView);
    ASSERT_NE(form->SelectedDigitalID(), nullptr);
    EXPECT_EQ(form->SelectedDigitalID()->EmailAddress, "kim@one.test");
    // From here on the list itself handles the Down key, which shows that the focus really has
    // moved and that the selection follows.
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Down);
    EXPECT_EQ(form->SelectedDigitalID()->EmailAddress, "kit@one.test");

    // Escape must clear the search and do no more: the window stays open and the selected row
    // remains selected while the hidden ones return.
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Escape);
    EXPECT_EQ(form->SearchBox->text(), "");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->DigitalIDListView->topLevelItem(0)->isHidden());
    EXPECT_EQ(form->SelectedDigitalID()->EmailAddress, "kit@one.test");

    form->SearchBox->setFocus();
    QTest::keyClicks(form->SearchBox, "zz");
    QTest::keyClick(form->SearchBox, Qt::Key_Down); // nothing shown: the list gets no row
    EXPECT_EQ(form->SelectedDigitalID(), nullptr);
    // Focus is set again so that the Escape below goes to the field, wherever the Down key may
    // have left the focus.
    form->SearchBox->setFocus();
    QTest::keyClick(form->SearchBox, Qt::Key_Escape);
    EXPECT_EQ(form->SearchBox->text(), "");
}

// Alt with a letter reaches one thing only: the menus, the field labels and the tab.
TEST_F(MainFormTest, AccessKeysOfTheWindowAreUnique) {
    auto form = ShowMainForm();
    QStringList captions;
    for (QAction* menu : form->MainMenu->actions())
        captions << menu->text();
    // Only a label with a buddy passes its access key on to a field, so other labels cannot clash
    // and are left out.
    for (QLabel* label : form->findChildren<QLabel*>())
        if (label->buddy())
            captions << label->text();
    captions << form->PageControl->tabText(0);
    // Maps each key to the caption that uses it, so a clash can be reported with both captions.
    QMap<QChar, QString> keys;
    for (const QString& caption : captions) {
        const QChar key = ZelDialogKeyboard::Key(caption);
        ASSERT_FALSE(key.isNull()) << caption.toStdString();
        EXPECT_FALSE(keys.contains(key)) << caption.toStdString() << " and " << keys.value(key).toStdString();
        keys.insert(key, caption);
    }
    // Four menus and one tab account for five of the keys, which leaves two field labels. A new
    // menu or a new label with a buddy changes this number.
    EXPECT_EQ(keys.size(), 7);
}

TEST_F(MainFormTest, FileDialogsStartInDocumentsThenInTheLastFolderUsed) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The folder is created first, because a file dialog cannot start in one that does not exist.
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString dir = MakeTestDir(QStringLiteral("chosen"));
    WriteTestFile(dir + "/x.txt", "x");
    auto form = ShowMainForm();
    QStringList startedIn;
    // Records where each dialog starts. It has to run before a file is selected, since selecting
    // one in another folder moves the dialog there.
    auto note = [&](QDialog& d) {
        startedIn << static_cast<QFileDialog&>(d).directory().absolutePath();
    };
    TZelTestModalScript script;
    script
        .Expect("QFileDialog",
                [&](QDialog& d) {
                    note(d);
                    static_cast<QFileDialog&>(d).selectFile(dir + "/x.txt");
                    return int(QDialog::Accepted);
                })
        .ExpectMessage("Do you want to create the file", mrNo)
        .Expect("QFileDialog", [&](QDialog& d) {
            note(d);
            return int(QDialog::Rejected);
        });
    form->FileCreateSignedFileAction->trigger();
    form->FileOpenAction->trigger();
    EXPECT_TRUE(script.Done());
    // Both sides go through absolutePath so that different spellings of the same folder do not
    // count as a difference.
    EXPECT_EQ(startedIn, QStringList({QDir(documents).absolutePath(), QDir(dir).absolutePath()}));
    EXPECT_NE(startedIn.first(), QDir::currentPath());

    // The next run starts there too: the folder is kept in the settings.
    form.reset();
    auto next = ShowMainForm();
    script.Expect("QFileDialog", [&](QDialog& d) {
        note(d);
        return int(QDialog::Rejected);
    });
    next->FileTestSignedFileAction->trigger();
    EXPECT_EQ(startedIn.last(), QDir(dir).absolutePath());
}

// Every other file dialog of the program starts in the remembered folder too, in the
// desktop's own chooser where there is one.
TEST_F(MainFormTest, EveryFileDialogStartsInTheRememberedFolder) {
    const QString dir = MakeTestDir(QStringLiteral("remembered"));
    // Takes a file name and remembers its folder. The test does not create that file, so only the
    // path matters.
    RememberFileDialogFolder(dir + "/earlier.txt");
    // The extracted file lies in a folder of its own. If the save dialog started there and not in
    // the remembered folder, the comparison would notice.
    const QString extracted = MakeTestDir(QStringLiteral("extracted")) + "/report.doc";
    WriteTestFile(extracted, "x");
    const struct {
        const char* Name;
        std::function<std::unique_ptr<QDialog>()> Make;
        // Press does whatever brings up the file chooser in this dialog. Some forms need an option
        // set first, because the button leads to the chooser only with that choice.
        std::function<void(QDialog&)> Press;
        QString Folder;
    } cases[] = {
        {"send my Digital ID as a file",
         [] { return std::make_unique<TSealpostSendMyCertForm>("bob@example.org", QString()); },
         [](QDialog& d) {
             auto& form = static_cast<TSealpostSendMyCertForm&>(d);
             form.SaveFileRadio->setChecked(true);
             form.NextBtn->click();
         },
         dir},
        {"save an extracted file", [&] { return std::make_unique<TZelFileOpenSaveAsForm>(extracted); },
         [](QDialog& d) { static_cast<TZelFileOpenSaveAsForm&>(d).SaveBtn->click(); }, dir},
        {"import a Digital ID", [] { return std::make_unique<TSealpostImportDigitalIDForm>(); },
         [](QDialog& d) { static_cast<TSealpostImportDigitalIDForm&>(d).BrowseBtn->click(); }, dir},
        {"choose a mail program", [] { return std::make_unique<TSealpostMailSettingsForm>(); },
         [](QDialog& d) {
             auto& form = static_cast<TSealpostMailSettingsForm&>(d);
             // Choosing a mail program is the exception among the cases: it looks for a program,
             // so it starts in /usr/bin and not in the remembered folder.
             form.UseCommandRadio->setChecked(true);
             form.BrowseBtn->click();
         },
         "/usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<QDialog> dialog = c.Make();
        QString startedIn;
        // Starts as true, so a chooser that never appears cannot pass the last expectation by
        // accident.
        bool ownDialog = true;
        TZelTestModalScript script;
        script.Expect(dialog->objectName(), [&](QDialog& d) {
            // The file chooser opens while the outer dialog's step is running. It has a script of
            // its own, which is checked before that step returns.
            TZelTestModalScript chooser;
            chooser.Expect("QFileDialog", [&](QDialog& f) {
                startedIn = static_cast<QFileDialog&>(f).directory().absolutePath();
                ownDialog = static_cast<QFileDialog&>(f).testOption(QFileDialog::DontUseNativeDialog);
                return int(QDialog::Rejected);
            });
            c.Press(d);
            EXPECT_TRUE(chooser.Done());
            return int(mrCancel);
        });
        ZelShowModal(*dialog);
        EXPECT_EQ(startedIn, QDir(c.Folder).absolutePath());
        EXPECT_FALSE(ownDialog);
    }
}

// Row i holds p followed by i, from p0 to p7. That makes it possible to tell from the address
// which row is selected after the list has been read again.
TEST_F(MainFormTest, SelectedRowIsKeptAndLoweredWhenTheListShrinks) {
    QList<TTestCertPtr> certs;
    for (int i = 0; i < 8; ++i)
        certs << AddContact(QStringLiteral("P%1").arg(i), QStringLiteral("p%1@example.org").arg(i));
    auto form = ShowMainForm();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 8);
    EXPECT_EQ(SelectedRow(*form), -1);

    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(1));
    QTest::keyClick(form->DigitalIDListView, Qt::Key_F5);
    form->WaitForAddressBook();
    EXPECT_EQ(SelectedRow(*form), 1);

    // Row 7 is selected and rows 3 to 7 are then removed. Three rows remain, so the selection
    // drops to the last of them, row 2, which is p2.
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(7));
    for (int i = 3; i < 8; ++i)
        RemoveCertificateFromStore(StoreAddressBook, certs[i]->Thumbprint());
    form->RefreshAction->trigger();
    form->WaitForAddressBook();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 3);
    EXPECT_EQ(SelectedRow(*form), 2);
    EXPECT_EQ(form->SelectedDigitalID()->EmailAddress, "p2@example.org");

    // An empty list has no row to fall back to. The selection becomes -1, no Digital ID is
    // returned and Delete is disabled again.
    for (int i = 0; i < 3; ++i)
        RemoveCertificateFromStore(StoreAddressBook, certs[i]->Thumbprint());
    form->RefreshAddressBook();
    form->WaitForAddressBook();
    EXPECT_EQ(SelectedRow(*form), -1);
    EXPECT_EQ(form->SelectedDigitalID(), nullptr);
    EXPECT_FALSE(form->EditDeleteAction->isEnabled());
}

TEST_F(MainFormTest, DeleteAsksAndRemovesFromThreeStoresOnlyOnYes) {
    // The same certificate is put into the address book, the trusted store and the disallowed
    // store. Deleting has to clear all three, or a trust decision would outlive the contact and
    // apply again if it were added later.
    const auto anna = AddContact("Anna", "anna@example.org");
    AddCertificateToStore(StoreTrustedPeople, Capi(anna));
    AddCertificateToStore(StoreDisallowed, Capi(anna));
    auto form = ShowMainForm();
    // Counts how many of the three stores still hold the certificate. The pointer is declared
    // inside the loop, so a hit in one store cannot be counted again for the next.
    auto inStores = [&] {
        int n = 0;
        for (const QString& store : {StoreAddressBook, StoreTrustedPeople, StoreDisallowed}) {
            TCapiCertificatePtr found;
            FindCertificate(store, anna->Thumbprint(), found);
            n += found ? 1 : 0;
        }
        return n;
    };
    const QString question = "Are you sure you want to delete the certificate for \"anna@example.org\"?";
    // No and Cancel must both leave the stores and the list untouched. The selection is set anew
    // in each round, because Delete needs a selected row.
    for (int answer : {mrNo, mrCancel}) {
        form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
        TZelTestModalScript script;
        script.ExpectMessage(question, answer);
        form->EditDeleteAction->trigger();
        EXPECT_TRUE(script.Done());
        form->WaitForAddressBook();
        EXPECT_EQ(inStores(), 3);
        EXPECT_EQ(form->DigitalIDListView->topLevelItemCount(), 1);
    }
    TZelTestModalScript script;
    script.ExpectMessage(question, mrYes);
    // The last round uses the keyboard shortcut where the earlier ones triggered the action, so
    // both ways to the question are covered.
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(script.Done());
    form->WaitForAddressBook();
    EXPECT_EQ(inStores(), 0);
    EXPECT_EQ(form->DigitalIDListView->topLevelItemCount(), 0);
    EXPECT_EQ(form->StatusBar->currentMessage(), "Deleted the Digital ID of anna@example.org");
}

TEST_F(MainFormTest, PropertiesTrustChangeRefreshesTheList) {
    const auto stranger = Other->User("Carl", "carl@example.org");
    AddCertificateToStore(StoreAddressBook, Capi(stranger));
    auto form = ShowMainForm();
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(0));
    ASSERT_EQ(Row(*form, 0).at(3), "No");
    ASSERT_TRUE(Grey(*form, 0));

    TZelTestModalScript script;
    script.Expect("TZelCertPropertiesForm", [&](QDialog& dialog) {
        auto& props = static_cast<TZelCertPropertiesForm&>(dialog);
        EXPECT_EQ(props.windowTitle(), "Properties for: carl@example.org");
        EXPECT_EQ(props.EmailAddressText->text(), " carl@example.org");
        EXPECT_EQ(props.ThumbprintText->text(), " " + stranger->Thumbprint());
        EXPECT_EQ(props.ValidToText->text(), " " + Date(stranger));
        QStringList items;
        for (QRadioButton* item : props.TrustModeItems)
            items << ZelStripAccessKeys(item->text());
        EXPECT_EQ(items, QStringList({"Inherit from issuer", "Always trust", "Never trust"}));
        EXPECT_EQ(props.ChosenTrustMode(), int(tmInheritFromIssuer));
        props.TrustModeItems[tmAlwaysTrust]->setChecked(true);
        return ZelPressButton(dialog, "OK");
    });
    QTest::keyClick(form->DigitalIDListView, Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(script.Done());
    form->WaitForAddressBook();
    EXPECT_EQ(Row(*form, 0).at(3), "Yes (Always)");
    EXPECT_EQ(Icon(*form, 0), iiTrusted);
    EXPECT_FALSE(Grey(*form, 0));
    EXPECT_EQ(SelectedRow(*form), 0);
    EXPECT_TRUE(
        form->StatusBar->currentMessage().startsWith("The Digital ID of carl@example.org is now set to"))
        << form->StatusBar->currentMessage().toStdString();
    EXPECT_TRUE(form->StatusBar->currentMessage().contains("Always trust"))
        << form->StatusBar->currentMessage().toStdString();
}

// The properties say why a Digital ID is never used as a recipient.
TEST_F(MainFormTest, PropertiesTellWhyADigitalIDCannotBeARecipient) {
    TTestCertSpec spec;
    spec.CommonName = "Web Server";
    spec.SanEmail = "server@example.org";
    // The certificate has an address and a trusted issuer, so the server-only key usage is all
    // that makes it unfit as a recipient.
    spec.ExtendedKeyUsage = "serverAuth";
    const auto server = MakeTestCert(spec, Pki->Intermediate.get());
    AddCertificateToStore(StoreAddressBook, Capi(server));
    const auto anna = AddContact("Anna", "anna@example.org");
    for (const auto& [cert, reason] :
         {std::pair{server, QString("It is not meant for e-mail protection")}, std::pair{anna, QString()}}) {
        TCapiCertificatePtr found;
        FindCertificate(StoreAddressBook, cert->Thumbprint(), found);
        const TDigitalID id(StoreAddressBook, found);
        TZelTestModalScript script;
        script.Expect("TZelCertPropertiesForm", [&](QDialog& dialog) {
            auto& props = static_cast<TZelCertPropertiesForm&>(dialog);
            // isVisibleTo asks whether the label would show within this form. For the fit contact
            // the reason is empty and any text starts with an empty string, so there only this
            // visibility check decides.
            EXPECT_EQ(props.UnfitLbl->isVisibleTo(&props), !reason.isEmpty());
            EXPECT_TRUE(props.UnfitLbl->text().startsWith(reason));
            return ZelPressButton(dialog, "Cancel");
        });
        EXPECT_FALSE(DisplayCertificateProperties(id));
    }
}

TEST_F(MainFormTest, PropertiesReturnFalseForTheModeInForceOrCancel) {
    const auto anna = AddContact("Anna", "anna@example.org");
    AddCertificateToStore(StoreTrustedPeople, Capi(anna));
    TCapiCertificatePtr cert;
    FindCertificate(StoreAddressBook, anna->Thumbprint(), cert);
    const TDigitalID id(StoreAddressBook, cert);

    TZelTestModalScript script;
    // The first step confirms the mode already in force, the second picks another one and cancels.
    // Both must return false, which tells the caller that there is nothing to refresh.
    script
        .Expect("TZelCertPropertiesForm",
                [](QDialog& dialog) {
                    auto& props = static_cast<TZelCertPropertiesForm&>(dialog);
                    EXPECT_EQ(props.ChosenTrustMode(), int(tmAlwaysTrust));
                    return ZelPressButton(dialog, "OK"); // the mode in force
                })
        .Expect("TZelCertPropertiesForm", [](QDialog& dialog) {
            static_cast<TZelCertPropertiesForm&>(dialog).TrustModeItems[tmNeverTrust]->setChecked(true);
            return ZelPressButton(dialog, "Cancel");
        });
    EXPECT_FALSE(DisplayCertificateProperties(id));
    EXPECT_FALSE(DisplayCertificateProperties(id));
    EXPECT_EQ(id.GetTrustMode(), tmAlwaysTrust);

    // Another mode: set, and reported.
    script.Expect("TZelCertPropertiesForm", [](QDialog& dialog) {
        static_cast<TZelCertPropertiesForm&>(dialog).TrustModeItems[tmNeverTrust]->setChecked(true);
        return ZelPressButton(dialog, "OK");
    });
    // The same id object now reports the new mode although it was created before the change, so
    // GetTrustMode does not keep the earlier answer.
    EXPECT_TRUE(DisplayCertificateProperties(id));
    EXPECT_EQ(id.GetTrustMode(), tmNeverTrust);
}

TEST_F(MainFormTest, PropertiesViewCertificate) {
    const auto anna = AddContact("Anna", "anna@example.org");
    TCapiCertificatePtr cert;
    FindCertificate(StoreAddressBook, anna->Thumbprint(), cert);
    const TDigitalID id(StoreAddressBook, cert);
    TZelTestModalScript script;
    script
        .Expect("TZelCertPropertiesForm",
                [&](QDialog& dialog) {
                    ZelPressButton(dialog, "View Certificate...");
                    // The certificate is removed from the store between two presses of the same
                    // button. The second press gives a message instead of the dialog, so the store
                    // is consulted each time, not a copy held since the form opened.
                    RemoveCertificateFromStore(StoreAddressBook, anna->Thumbprint());
                    ZelPressButton(dialog, "View Certificate...");
                    return ZelPressButton(dialog, "Cancel");
                })
        .Expect("TCapiCertificateDialog",
                [&](QDialog& dialog) {
                    auto& shown = static_cast<TCapiCertificateDialog&>(dialog);
                    EXPECT_TRUE(shown.FieldText("Email").contains("anna@example.org"));
                    return int(mrOk);
                })
        .ExpectMessage("There is no certificate to display.", mrOk);
    EXPECT_FALSE(DisplayCertificateProperties(id));
    EXPECT_TRUE(script.Done());
}

// Checks when the box is read: on activation of the main window, but not on refresh ticks while
// another window is in front. A list re-read under the user's hands could change at an awkward
// moment.
TEST_F(MainFormTest, MyDigitalIDBoxIsReadOnActivationAndStoresTheChoice) {
    const auto one = AddMine("One", "one@example.org");
    auto form = ShowMainForm();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_EQ(form->MyCertBox->count(), 1);
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), one->Thumbprint()); // the only one, stored
    // Let the activation's own refresh ticks pass before the store changes.
    QSignalSpy settled(form->RefreshTimer, &QTimer::timeout);
    ASSERT_TRUE(settled.wait(2000));

    // Another window, a new Digital ID meanwhile, back to the main window: the box is re-read.
    const auto two = AddMine("Two", "two@example.org");
    TZelFormLX other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Refresh ticks while the other window is active leave the box alone.
    QSignalSpy ticks(form->RefreshTimer, &QTimer::timeout);
    // Two ticks pass while the new Digital ID is already in the store. The box still has one
    // entry, so it was left alone and not merely late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 2000));
    EXPECT_EQ(form->MyCertBox->count(), 1);
    other.hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The box is filled shortly after the activation and not during it, hence a wait of up to a
    // second. The earlier choice stays current although there is now a second entry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->MyCertBox->count() == 2; }, 1000));
    EXPECT_EQ(form->MyCertBox->currentText(), one->Thumbprint());
    EXPECT_EQ(form->MyCertBox->ItemsLX()[1].DisplayValues().at(0), "two@example.org ");

    // Choosing an entry stores it.
    form->MyCertBox->setCurrentIndex(1);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex. The
    // test has to emit it, or the choice would not be stored.
    emit form->MyCertBox->activated(1);
    EXPECT_EQ(Options()->GetMyCertificateThumbprint(), two->Thumbprint());
}

TEST_F(MainFormTest, PlacementStartsTopLeftAndIsRestored) {
    {
        // The inner block destroys the first window, so its placement must have been saved by the
        // time the second one is made.
        TSealpostMainForm form;
        EXPECT_EQ(form.pos(), QPoint(0, 0));
        form.show();
        form.setGeometry(140, 120, 700, 380);
    }
    TSealpostMainForm again;
    again.show();
    EXPECT_EQ(again.geometry(), QRect(140, 120, 700, 380));

    // In automation mode the window lies outside the screen: 50 wide from -100, it ends at -50. It
    // takes no notice of the saved placement and creates no address book.
    TSealpostMainForm automation(true);
    EXPECT_EQ(automation.geometry(), QRect(-100, -100, 50, 50));
    EXPECT_EQ(automation.AddressBook(), nullptr);
}

} // namespace

namespace {

// Many trusted Digital IDs in "AddressBook", added in one change; person0 ... person<count-1>.
void AddManyContacts(const TTestPki& pki, int count) {
    // One key serves all certificates. Making a new key for each of many hundreds would take far
    // longer than the part under test.
    const auto key = MakeTestKey(TTestKeyType::Ec256);
    QList<TCapiCertificatePtr> certs;
    for (int i = 0; i < count; ++i) {
        TTestCertSpec spec;
        spec.CommonName = QStringLiteral("Person %1").arg(i);
        spec.SanEmail = QStringLiteral("person%1@example.org").arg(i);
        spec.SharedKey = key;
        certs << Capi(MakeTestCert(spec, pki.Intermediate.get()));
    }
    TCapiStore store;
    store.Open(ZelCapi::StoreLocationCurrentUser, StoreAddressBook, ZelCapi::StoreOpenReadWrite);
    // All certificates go in with a single call, so the store is changed once and not once for
    // each contact.
    store.Add(certs);
}

} // namespace

// A large address book is read in the background and its rows come a slice at a time: the
// window handles events all the while, the rows already there can be chosen, the search field
// filters rows that come later, and the selection comes back once its row is there.
TEST_F(MainFormTest, ALargeAddressBookFillsInSlicesWhileTheWindowResponds) {
    // The number has to be large enough for the list to be filled in several slices. With a
    // handful of rows no tick could see it part-filled.
    constexpr int Count = 1500;
    AddManyContacts(*Pki, Count);
    const auto cacheFolders = [] {
        return QDir(Options()->GetCacheFolder(QString())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // Taken before the window opens, since its first reading already counts unsent files and might
    // create folders.
    const QStringList foldersBefore = cacheFolders();
    auto form = ShowMainForm();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), Count);
    // The filter and the selection are both set before the refresh. Row 1450 matches "person14",
    // so it stays visible and its selection has to return once its slice has arrived.
    form->SearchBox->setText("person14");
    form->DigitalIDListView->setCurrentItem(form->DigitalIDListView->topLevelItem(1450));

    int ticks = 0;
    QList<int> rowsAtTicks;
    QTimer ticker;
    // An interval of 0 fires each time the event loop has nothing else to do. Each tick notes the
    // number of rows, which gives a record of how the list grew.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        rowsAtTicks << form->DigitalIDListView->topLevelItemCount();
    });
    ticker.start();
    form->RefreshAction->trigger();
    // The window has to be busy as soon as the action returns, before the event loop has run
    // again.
    EXPECT_TRUE(form->AddressBookBusy());
    const auto busy = form->findChild<QLabel*>("BusyLabel");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->text(), "Building Address Book for Sealpost");
    EXPECT_TRUE(busy->isVisible());
    // The rows shown before stay until the new reading is there.
    EXPECT_EQ(form->DigitalIDListView->topLevelItemCount(), Count);
    // Waiting keeps handling events, which is why the ticker can run meanwhile. If it blocked the
    // thread, no tick would be counted.
    form->WaitForAddressBook();
    ticker.stop();

    EXPECT_FALSE(form->AddressBookBusy());
    EXPECT_FALSE(busy->isVisible());
    EXPECT_GT(ticks, 0);
    // Events ran between slices: some ticks saw the list part-filled.
    EXPECT_TRUE(std::any_of(rowsAtTicks.begin(), rowsAtTicks.end(),
                            [](int rows) { return rows > 0 && rows < Count; }))
        << "rows at each tick: " << rowsAtTicks.size();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), Count);
    EXPECT_EQ(SelectedRow(*form), 1450);
    EXPECT_EQ(form->SelectedDigitalID()->EmailAddress, "person1450@example.org");
    QStringList shown;
    for (int row = 0; row < Count; ++row)
        if (!form->DigitalIDListView->topLevelItem(row)->isHidden())
            shown << Row(*form, row).at(0);
    EXPECT_EQ(shown.size(), 111); // person14, person140..149, person1400..1499
    EXPECT_TRUE(shown.contains("person1499@example.org"));
    // Counting the unsent files of every row made no cache folder for any address.
    EXPECT_EQ(cacheFolders(), foldersBefore);
}

// A refresh asked for while a reading runs reads again, so a change made meanwhile is shown;
// a window closed while a reading runs waits for it and goes without a trace.
TEST_F(MainFormTest, RefreshDuringAReadingReadsAgainAndClosingWaitsForIt) {
    AddManyContacts(*Pki, 300);
    auto form = ShowMainForm();
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 300);
    // The spy is created after the first reading has finished, so it counts only what the
    // following refreshes report.
    QSignalSpy refreshed(form.get(), &TSealpostMainForm::AddressBookRefreshed);
    form->RefreshAddressBook();
    AddContact("Late", "late@example.org");
    form->RefreshAddressBook();
    form->WaitForAddressBook();
    // Two refreshes were asked for but only one is reported. The second request replaces the
    // outcome of the first reading, so listeners do not see a list that is already out of date.
    EXPECT_EQ(refreshed.count(), 1);
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 301);
    EXPECT_EQ(Row(*form, 300).at(0), "late@example.org");

    form->RefreshAddressBook();
    // Makes sure that a reading is really under way; otherwise destroying the window on the next
    // line would not test the wait.
    EXPECT_TRUE(form->AddressBookBusy());
    form.reset();
}

// Where the cache of unsent files cannot be made, the address book still shows, with nothing
// waiting in its rows.
TEST_F(MainFormTest, TheAddressBookShowsWhenTheCacheCannotBeMade) {
    AddContact("Anna", "anna@example.org");
    // The folder name ends with a separator, which is cut off so that a plain file can take its
    // place.
    const QString cache = Options()->GetCacheFolder(QString()).chopped(1);
    ASSERT_TRUE(QDir(cache).removeRecursively());
    // A file with the folder's name keeps the folder from being made, whatever rights the user
    // running the tests has.
    WriteTestFile(cache, "a file where the cache folder belongs");
    // The window is built by hand here and not by ShowMainForm, so that the wait has a limit. If
    // the failed cache kept the reading from ending, the test fails after ten seconds instead of
    // hanging.
    auto form = std::make_unique<TSealpostMainForm>();
    Application().SetMainForm(form.get());
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->AddressBookBusy(); }, 10000));
    ASSERT_EQ(form->DigitalIDListView->topLevelItemCount(), 1);
    EXPECT_EQ(Row(*form, 0).at(0), "anna@example.org");
    EXPECT_EQ(Row(*form, 0).at(4), "");
    // Removes the blocking file so that the cache folder can be made again afterwards.
    QFile::remove(cache);
}
