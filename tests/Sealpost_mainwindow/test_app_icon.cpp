#include "SealpostIDDisplay.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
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

// The address book's three icons come from the program's resources in the sizes a list needs
// at scale factors 1 to 3, each a picture of its own.
TEST(SealpostIDIcon, ThreePicturesInEverySize) {
    QList<QImage> pictures;
    for (const int index : {iiUntrusted, iiExpired, iiTrusted}) {
        const QIcon icon = SealpostIDIcon(index);
        ASSERT_FALSE(icon.isNull()) << index;
        for (const int size : {16, 32, 48})
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << index << " " << size;
        const QImage picture = icon.pixmap(QSize(32, 32)).toImage();
        EXPECT_FALSE(pictures.contains(picture)) << index;
        pictures << picture;
    }
    EXPECT_TRUE(SealpostIDIcon(3).isNull());
}
