#include "SealpostIDDisplay.h"

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QSize>

#include <gtest/gtest.h>

// The program's windows carry its own icon in every size it ships, from the program's resources.
TEST(SealpostAppIcon, EveryShippedSizeFromTheProgramsResources) {
    const QIcon icon = SealpostAppIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}
