#include "ZelApplication.h"
#include "ZelLXFlashMsg.h"
#include "ZelLXForms.h"
#include "ZelLXVclUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Qt::CursorShape ShownCursor() {
    // Without an override Qt returns null, reported here as the arrow, so an arrow alone does not
    // show that the override is gone.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

} // namespace

TEST(FlashMessage, NoticeAroundABlockingLoopShowsItsTextThenRestoresCursorAndWindow) {
    TZelFormLX main;
    main.setGeometry(40, 60, 640, 480);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    const QString text = QStringLiteral("Encrypting the file for anna@example.org, please wait...");
    {
        std::unique_ptr<TFlashObject> notice = FlashMessage(text);
        auto* form = dynamic_cast<TZelFlashForm*>(notice.get());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->PreviousActiveWindow(), &main);
        EXPECT_EQ(FlashNoticeCount(), 1);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 50) { // the main thread blocks; nothing else runs
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(form->windowTitle(), text);
            EXPECT_EQ(ShownCursor(), Qt::WaitCursor);
        }
        // The text shows inside as well, for desktops that draw no caption bar; the notice lies
        // over the window that was active.
        auto* label = form->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(form->rect().contains(label->geometry()));
        EXPECT_GE(label->height(), QFontMetrics(label->font()).height());
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(text));
        EXPECT_LE((form->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);
        EXPECT_TRUE(main.frameGeometry().contains(form->frameGeometry()));
        EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
        EXPECT_EQ(QApplication::activeWindow(), form);
    }
    EXPECT_EQ(FlashNoticeCount(), 0);
    EXPECT_EQ(ShownCursor(), Qt::ArrowCursor);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_EQ(QApplication::activeWindow(), &main);
}

TEST(FlashMessage, NoticeOnlyGrows) {
    auto notice = FlashMessage(QStringLiteral("Short"));
    auto* form = dynamic_cast<TZelFlashForm*>(notice.get());
    EXPECT_EQ(form->width(), 216);
    const QString longText(400, QLatin1Char('W'));
    notice->SetText(longText);
    const int grown = form->width();
    EXPECT_GE(grown, QFontMetrics(form->font()).horizontalAdvance(longText));
    notice->SetText(QStringLiteral("Done"));
    EXPECT_EQ(form->width(), grown);
    EXPECT_EQ(notice->Text(), QStringLiteral("Done"));
}

TEST(FlashMessage, NestedNoticesRestoreCursorsInOrder) {
    // The depth is 1 here, 2 with the outer notice and 3 with the inner one, then goes back
    // through 2 and 1 to 0.
    BeginCursorEx(Qt::CrossCursor); // the cursor before the notices
    {
        auto outer = FlashMessage(QStringLiteral("Outer"));
        EXPECT_EQ(ShownCursor(), Qt::WaitCursor);
        {
            auto inner = FlashMessage(QStringLiteral("Inner"));
            EXPECT_EQ(ShownCursor(), Qt::WaitCursor);
            EXPECT_EQ(CursorStackDepth(), 3);
            EXPECT_EQ(FlashNoticeCount(), 2);
        }
        EXPECT_EQ(ShownCursor(), Qt::WaitCursor); // the outer notice's hourglass
        EXPECT_EQ(CursorStackDepth(), 2);
    }
    EXPECT_EQ(ShownCursor(), Qt::CrossCursor);
    EndCursorEx();
    EXPECT_EQ(ShownCursor(), Qt::ArrowCursor);
    EXPECT_EQ(CursorStackDepth(), 0);
}

TEST(CursorStack, EndWithoutBeginSetsTheDefaultCursor) {
    BeginWaitCursor();
    EndWaitCursor();
    // One end too many must leave the depth at 0, not below it.
    EndWaitCursor();
    EXPECT_EQ(ShownCursor(), Qt::ArrowCursor);
    EXPECT_EQ(CursorStackDepth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(SafeShowException, ShowsTheHandledExceptionButNotTheSilentAbortAndNeverRaises) {
    QStringList shown;
    Application().SetOnShowException([&](const std::exception& e) {
        // Recorded before the throw, so the text survives the handler's own failure, which
        // SafeShowException must swallow.
        shown << QString::fromUtf8(e.what());
        throw std::runtime_error("the dialog failed too");
    });
    SafeShowException(); // nothing being handled
    for (int item = 0; item < 3; ++item) {
        try {
            if (item == 1)
                throw EAbort();
            throw EZelGeneralError(QStringLiteral("Item %1 failed").arg(item));
        } catch (...) {
            // catch (...) gives the exception no name, so the call has to find the one being
            // handled by itself.
            EXPECT_NO_THROW(SafeShowException());
        }
    }
    const EZelUserError given(QStringLiteral("Given"));
    SafeShowException(&given);
    // The handler refers to the local `shown`, so it is removed before that list goes away.
    Application().SetOnShowException(nullptr);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Item 0 failed"), QStringLiteral("Item 2 failed"),
                                  QStringLiteral("Given")}));
}
