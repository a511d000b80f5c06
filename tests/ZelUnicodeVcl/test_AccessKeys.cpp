#include "ZelAccessKeys.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <gtest/gtest.h>

// Keys written into captions stay where no earlier control holds them; the rest get the first
// free letter, at a word start where one is free. A translation that lost its keys, a caption
// that collides and a caption made at run time all end with keys of their own.
TEST(AccessKeys, KeptWhereFreeAndGivenWhereMissing) {
    QDialog dialog;
    const struct {
        QString Caption;
        QString Expected;
    } buttons[] = {
        {"&Open", "&Open"},
        {"&Options", "O&ptions"},            // 'o' is taken: the next letter
        {"Save && Close", "&Save && Close"}, // "&&" stays a plain "&"
        {"OK", "O&K"},
        {"&&", "&&"}, // nothing to give a key to
        {"Send by mail", "Send &by mail"},
    };
    QList<QPushButton*> made;
    for (const auto& b : buttons)
        made << new QPushButton(b.Caption, &dialog);
    auto* field = new QLineEdit(&dialog);
    auto* named = new QLabel("Name:", &dialog);
    named->setBuddy(field);
    auto* plain = new QLabel("&Plain text", &dialog); // no buddy: its "&" is shown as it stands
    auto* hidden = new QCheckBox("&Hidden", &dialog);
    hidden->hide();
    auto* group = new QGroupBox("Group", &dialog);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(new QWidget, "General");
    auto* page = new QWidget;
    auto* onPage = new QCheckBox("Never", page); // a page behind another still shows later
    tabs->addTab(page, "Network");

    ZelAssignAccessKeys(&dialog);
    for (int i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->text(), buttons[i].Expected) << i;
    EXPECT_EQ(named->text(), "&Name:");
    EXPECT_EQ(plain->text(), "&Plain text");
    EXPECT_EQ(hidden->text(), "&Hidden");
    EXPECT_EQ(group->title(), "&Group");
    EXPECT_EQ(tabs->tabText(0), "G&eneral"); // "g" went to the group
    EXPECT_EQ(onPage->text(), "Ne&ver");
    EXPECT_EQ(tabs->tabText(1), "Ne&twork");

    // A second pass changes nothing.
    ZelAssignAccessKeys(&dialog);
    EXPECT_EQ(made[1]->text(), "O&ptions");
    EXPECT_EQ(tabs->tabText(1), "Ne&twork");
}

// Two pages of a tab widget never show together: each may use the keys the other uses, but
// none that the tabs and the buttons below them use.
TEST(AccessKeys, PagesShareKeysButNotThoseOfWhatShowsAlways) {
    QDialog dialog;
    auto* tabs = new QTabWidget(&dialog);
    auto* first = new QWidget;
    auto* second = new QWidget;
    tabs->addTab(first, "&Mail");
    tabs->addTab(second, "&Directory");
    auto* ok = new QPushButton("OK", &dialog);
    auto* mailSend = new QCheckBox("&Send", first);
    auto* mailDrafts = new QCheckBox("Drafts", first);
    auto* directorySearch = new QCheckBox("&Search", second);
    auto* directoryMail = new QCheckBox("&Mail address", second);
    ZelAssignAccessKeys(&dialog);
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_EQ(mailSend->text(), "&Send");
    EXPECT_EQ(directorySearch->text(), "&Search"); // the same key as on the other page
    EXPECT_EQ(mailDrafts->text(), "D&rafts");      // 'd' is the tab's
    EXPECT_EQ(directoryMail->text(), "Mail &address");
}

TEST(AccessKeys, KeyAndStrippedCaption) {
    EXPECT_EQ(ZelAccessKey("&Open"), QChar('o'));
    EXPECT_EQ(ZelAccessKey("Save && &Close"), QChar('c'));
    EXPECT_TRUE(ZelAccessKey("Save && Close").isNull());
    EXPECT_TRUE(ZelAccessKey("Ends in &").isNull());
    EXPECT_EQ(ZelStripAccessKeys("Save && &Close"), "Save & Close");
}
