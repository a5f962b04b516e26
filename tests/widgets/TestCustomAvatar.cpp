/*
 * Checks the round avatar preview and the avatar editor's layout. First, MakeMaskedPicture renders
 * a solid red, non-square source into a square, and the result is sampled at its centre and
 * corners. Then a shown CustomAvatar is resized to fixed widths, and the picture label, crop
 * frame, scaled crop and 80-pixel preview are compared with fixed geometries.
 */
#include "CustomAvatar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "PreviewWidget.h"
#include "ShowPhotoDialog.h"

TEST(PreviewWidget, MaskedPictureShowsTheSourceOnlyInsideTheCircle)
{
    QPixmap source(100, 50);
    source.fill(Qt::red);
    // Two side lengths are tried, and the 100 x 50 source is not square, so each result must still
    // come out exactly side x side.
    for (int side : { 80, 46 }) {
        QPixmap out;
        PreviewWidget::MakeMaskedPicture(source, &out, QSize(side, side));
        const QImage image = out.toImage();
        ASSERT_EQ(image.size(), QSize(side, side));
        EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(Qt::red)) << side;
        // The corners lie outside the inscribed circle, so a zero alpha there shows the mask cut
        // them away.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << side;
        EXPECT_EQ(image.pixelColor(side - 1, side - 1).alpha(), 0) << side;
    }
}

TEST(CustomAvatar, StartsWithThePlaceholderUnderACentredRoundFrame)
{
    CustomAvatar avatar;
    avatar.show(); // a hidden widget gets its resize events only when shown
    avatar.resize(700, 600);
    auto* picture = avatar.findChild<QLabel*>(QStringLiteral("avatarPictureLabel"));
    EXPECT_EQ(picture->geometry(), QRect(10, 30, 300, 300));
    avatar.Overlay()->ResetCropFrame();
    // The frame is reset after the resize so that it is centred in the 300 x 300 picture; 290
    // leaves a 5-pixel border on each side.
    EXPECT_EQ(avatar.Overlay()->CropGeometry(), QRect(5, 5, 290, 290));
    EXPECT_EQ(avatar.ScaledCrop().size(), QSize(140, 140));
    EXPECT_FALSE(avatar.Preview()->Preview80().isNull());

    // A narrow widget keeps the picture's aspect in the space left of the previews.
    avatar.resize(440, 600);
    EXPECT_EQ(picture->geometry(), QRect(10, 30, 300, 300));
    avatar.resize(340, 600);
    // At 440 wide the space left of the previews still fits 300, but at 340 only 200 fits, so the
    // square shrinks.
    EXPECT_EQ(picture->geometry(), QRect(10, 30, 200, 200));
}
