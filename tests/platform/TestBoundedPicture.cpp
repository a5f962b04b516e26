#include "BoundedPicture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include "PictureBytes.h"

namespace {

QByteArray encoded(const QSize& size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The BMP's rows read as stored top-down: its height negative.
QByteArray topDown(QByteArray bmp)
{
    char height[4];
    qToLittleEndian<qint32>(-qFromLittleEndian<qint32>(bmp.constData() + 22), height);
    return bmp.replace(22, 4, height, 4);
}

} // namespace

TEST(BoundedPicture, TheCanvasIsWhatTheDecoderFills)
{
    const QByteArray cutGif = PictureBytes::gif(QSize(40, 30), QPoint(0, 0), QSize(767, 50)).left(25);
    const struct
    {
        const char* what;
        QByteArray bytes;
        QSize canvas; // invalid: not read
        bool decodeToo; // cheap enough to decode and compare
    } cases[] = {
        { "GIF reported as 767 x 50", PictureBytes::gif(QSize(32770, 50), QPoint(0, 0), QSize(767, 50)),
            QSize(32770, 50), true },
        { "GIF reported as 100 x 100", PictureBytes::gif(QSize(65535, 4000), QPoint(0, 0), QSize(100, 100)),
            QSize(65535, 4000), false },
        { "GIF frame far out on an empty screen", PictureBytes::gif(QSize(0, 0), QPoint(65435, 3900), QSize(100, 100)),
            QSize(65535, 4000), false },
        { "GIF frame beyond a small screen", PictureBytes::gif(QSize(1, 1), QPoint(30, 0), QSize(767, 50)),
            QSize(797, 50), true },
        { "plain GIF", PictureBytes::gif(QSize(20, 10), QPoint(0, 0), QSize(20, 10)), QSize(20, 10), true },
        { "GIF cut inside its frame", cutGif, QSize(40, 30), false },
        { "PNG declaring 20000 x 20000", PictureBytes::pngHeader(QSize(20000, 20000)), QSize(20000, 20000), false },
        { "PNG", encoded(QSize(33, 17), "png"), QSize(33, 17), true },
        { "BMP", encoded(QSize(33, 17), "bmp"), QSize(33, 17), true },
        { "BMP stored top-down", topDown(encoded(QSize(33, 17), "bmp")), QSize(33, 17), true },
        { "JPEG", encoded(QSize(33, 17), "jpg"), QSize(33, 17), true },
        { "a format whose canvas is not checked", encoded(QSize(33, 17), "ppm"), QSize(), false },
        { "no picture", QByteArray("BM but not an image at all"), QSize(), false },
        { "nothing", QByteArray(), QSize(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(platform::pictureCanvas(&buffer), c.canvas);
        EXPECT_EQ(buffer.pos(), 0);
        if (c.decodeToo) {
            const QImage decoded = QImageReader(&buffer).read();
            ASSERT_FALSE(decoded.isNull());
            EXPECT_LE(decoded.width(), c.canvas.width());
            EXPECT_LE(decoded.height(), c.canvas.height());
        }
    }
}

TEST(BoundedPicture, OnlyAnAcceptedCanvasIsDecoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString jpeg = dir.filePath(QStringLiteral("a.bmp")); // the name does not decide
    const QString garbage = dir.filePath(QStringLiteral("b.png"));
    ASSERT_TRUE(PictureBytes::write(jpeg, encoded(QSize(33, 17), "jpg")));
    ASSERT_TRUE(PictureBytes::write(garbage, "not a picture"));
    // 35 bytes that say 100 x 100 to Qt and fill 65535 x 4000, named as another format.
    const QString gif = dir.filePath(QStringLiteral("c.jpg"));
    ASSERT_TRUE(PictureBytes::write(gif, PictureBytes::gif(QSize(65535, 4000), QPoint(0, 0), QSize(100, 100))));

    const struct
    {
        const char* what;
        QString path;
        QByteArray format;
        int largestSide;
        platform::PictureRead result;
        QSize canvasAsked; // invalid: never asked
    } cases[] = {
        { "accepted", jpeg, QByteArray(), 33, platform::PictureRead::Loaded, QSize(33, 17) },
        { "refused", jpeg, QByteArray(), 32, platform::PictureRead::TooLarge, QSize(33, 17) },
        { "its own format given", jpeg, "JPG", 33, platform::PictureRead::Loaded, QSize(33, 17) },
        { "another format given", jpeg, "PNG", 33, platform::PictureRead::Unreadable, QSize() },
        { "no picture", garbage, QByteArray(), 33, platform::PictureRead::Unreadable, QSize() },
        { "GIF bytes named JPG", gif, "JPG", 99, platform::PictureRead::TooLarge, QSize(65535, 4000) },
        { "GIF bytes named PNG", gif, "PNG", 99, platform::PictureRead::TooLarge, QSize(65535, 4000) },
        { "GIF bytes unnamed", gif, QByteArray(), 99, platform::PictureRead::TooLarge, QSize(65535, 4000) },
        { "missing", dir.filePath(QStringLiteral("c.png")), QByteArray(), 33, platform::PictureRead::Unreadable,
            QSize() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSize asked;
        QImage image;
        const platform::PictureRead result = platform::readBoundedPicture(
            c.path,
            [&](const QSize& canvas) {
                asked = canvas;
                return std::max(canvas.width(), canvas.height()) <= c.largestSide;
            },
            &image,
            c.format);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked, c.canvasAsked);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(),
            c.result == platform::PictureRead::Loaded ? QSize(33, 17) : QSize());
    }
}
