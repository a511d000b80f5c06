// The message box's size and texts, as the modal seam hands it over.

#include "ZelMessageDlg.h"
#include "ZelModalTestScript.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

// What a caption bar needs for the caption: its text in a bold font and the frame's buttons.
int CaptionNeeds(const QWidget& box) {
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(box.windowTitle()) +
           3 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
}

QLabel* MessageLabel(QDialog& box) {
    return box.findChild<QLabel*>(QStringLiteral("Message"));
}

} // namespace

TEST(MessageDlg, IsWideEnoughForItsCaption) {
    const struct {
        QString Caption;
        QString Text;
    } cases[] = {
        {QStringLiteral("Confirm"), QStringLiteral("OK?")},
        {QStringLiteral("Sealpost"), QStringLiteral("Done.")},
        {QStringLiteral("A rather long caption of a message box with a short text"), QStringLiteral("Yes.")},
    };
    for (const auto& c : cases) {
        TZelTestModalScript script;
        script.Expect(QStringLiteral("ZelMessageDlg"), [&](QDialog& box) {
            EXPECT_GE(box.width(), CaptionNeeds(box)) << c.Caption.toStdString();
            EXPECT_GE(box.width(), box.sizeHint().width()) << c.Caption.toStdString();
            return mrOk;
        });
        ZelMessageDlgCaption(c.Caption, c.Text, mtInformation, mbOK);
        EXPECT_TRUE(script.Done());
    }
}

// Messages end their lines with CR LF; the label shows one break for each, and a long path
// wraps within the box instead of widening it.
TEST(MessageDlg, LabelShowsLineEndsOnceAndWrapsLongPaths) {
    const QString path = QStringLiteral("/home/someone/Documents/Projects/2024/A folder with a long "
                                        "name/another-folder-with-a-long-name/report.bin.sealpost");
    const QString message = QStringLiteral("Do you want to create the file:\r\n  ") + path;
    TZelTestModalScript script;
    script.Expect(QStringLiteral("ZelMessageDlg"), [&](QDialog& box) {
        QLabel* label = MessageLabel(box);
        EXPECT_FALSE(label->text().contains(u'\r'));
        EXPECT_EQ(label->text(), QStringLiteral("Do you want to create the file:\n  ") + path);
        EXPECT_EQ(ZelDialogText(box), message); // the text itself is kept
        EXPECT_LE(label->width(), 480);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        const int lineHeight = QFontMetrics(label->font()).lineSpacing();
        EXPECT_GE(label->height(), 3 * lineHeight - 2) << "the path is not wrapped";
        return mrYes;
    });
    ZelConfirm(message);
    EXPECT_TRUE(script.Done());
}

// Dialogs open centred over the window they belong to, and inside the screen even where that
// window is not.
TEST(MessageDlg, OpensCentredOverItsParentInsideTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* Where;
        QRect Parent;
        bool Centred;
    } cases[] = {
        {"in the middle", QRect(screen.center() - QPoint(400, 300), QSize(800, 600)), true},
        {"in the top left corner", QRect(screen.topLeft(), QSize(700, 500)), true},
        {"mostly off the screen", QRect(screen.bottomRight() - QPoint(100, 50), QSize(700, 500)), false},
    };
    for (const auto& c : cases) {
        QWidget parent;
        parent.setGeometry(c.Parent);
        parent.show();
        QCoreApplication::processEvents();
        TZelMessageForm box(QStringLiteral("The file was saved."), mtInformation, mbOK, &parent);
        TZelTestModalScript script;
        script.Expect(QStringLiteral("ZelMessageDlg"), [&](QDialog& d) {
            const QRect placed = d.frameGeometry();
            EXPECT_TRUE(screen.contains(placed)) << c.Where;
            if (c.Centred) {
                EXPECT_LE((placed.center() - parent.frameGeometry().center()).manhattanLength(), 2)
                    << c.Where;
            }
            return mrOk;
        });
        box.exec();
        EXPECT_TRUE(script.Done());
    }
}
