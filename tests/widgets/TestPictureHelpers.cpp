#include "PictureHelpers.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// Pictures with coloured bands, so a test can tell which part of the picture is shown.
class PictureHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Left quarter red, middle half green, right quarter blue (400 x 200 by default).
    QString Banded(const QString& name, int width, int height, const char* format = "PNG")
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::green);
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 4, height, Qt::red);
        painter.fillRect(width - width / 4, 0, width / 4, height, Qt::blue);
        painter.end();
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    static QImage Shown(const QLabel& label) { return label.pixmap(Qt::ReturnByValue).toImage(); }

    // True when the colour is near the expected one (smooth scaling blends edges, and
    // JPEG is lossy).
    static bool Near(QRgb pixel, QColor expected)
    {
        const QColor c(pixel);
        return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40
            && std::abs(c.blue() - expected.blue()) < 40;
    }

    QTemporaryDir m_dir;
};

struct ScaleCase
{
    const char* name;
    int pictureWidth;
    int pictureHeight;
    bool enlargeSmall;
    bool fitInside;
    bool crop;
    QSize expected;
};

const ScaleCase SCALE_CASES[] = {
    // Cover: d = min(4, 2) = 2 gives 200 x 100, cut to the centred 100 x 100.
    { "cover and crop", 400, 200, false, false, true, QSize(100, 100) },
    // Cover without the cut keeps the overhang.
    { "cover without crop", 400, 200, false, false, false, QSize(200, 100) },
    // Fit: d = max(4, 2) = 4 gives 100 x 50, nothing to cut.
    { "fit inside", 400, 200, false, true, true, QSize(100, 50) },
    { "small stays small", 50, 50, false, false, true, QSize(50, 50) },
    { "small enlarged", 50, 50, true, false, true, QSize(100, 100) },
    { "small and flat enlarged to fit", 50, 25, true, false, true, QSize(100, 50) },
    // Larger in one dimension only: cover takes d = min(0.5, 4), grows to 100 x 800 and
    // cuts rows only.
    { "tall narrow picture", 50, 400, false, false, true, QSize(100, 100) },
    { "tall narrow picture fitted", 50, 400, false, true, true, QSize(12, 100) },
};

class LoadPictureToLabelTable : public PictureHelpersTest, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P(LoadPictureToLabelTable, ScalesAndCutsByTheDivisorRule)
{
    const ScaleCase& c = GetParam();
    const QString path = Banded(QStringLiteral("picture.png"), c.pictureWidth, c.pictureHeight);
    QLabel label;
    ASSERT_TRUE(LoadPictureToLabel(&label, 100, 100, path, true, c.enlargeSmall, c.fitInside, c.crop)) << c.name;
    EXPECT_EQ(Shown(label).size(), c.expected) << c.name;
    EXPECT_EQ(label.minimumSize(), c.expected) << c.name;
    EXPECT_EQ(label.maximumSize(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadPictureToLabelTable, ::testing::ValuesIn(SCALE_CASES));

TEST_F(PictureHelpersTest, CropKeepsTheCentre)
{
    const QString path = Banded(QStringLiteral("wide.png"), 400, 200);
    QLabel label;
    ASSERT_TRUE(LoadPictureToLabel(&label, 100, 100, path, false, false, false, true));
    const QImage shown = Shown(label);
    ASSERT_EQ(shown.size(), QSize(100, 100));
    // The scaled picture is 200 wide: red 0-49, green 50-149, blue 150-199; the cut starts
    // at x = 50, so only green is left.
    for (int x : { 2, 50, 97 }) {
        EXPECT_TRUE(Near(shown.pixel(x, 50), Qt::green)) << "x " << x;
    }
    // Without fixSize the label keeps its own size limits.
    EXPECT_EQ(label.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(PictureHelpersTest, FitInsideShowsTheWholePicture)
{
    const QString path = Banded(QStringLiteral("wide.png"), 400, 200);
    QLabel label;
    ASSERT_TRUE(LoadPictureToLabel(&label, 100, 100, path, false, false, true, true));
    const QImage shown = Shown(label);
    ASSERT_EQ(shown.size(), QSize(100, 50));
    EXPECT_TRUE(Near(shown.pixel(2, 25), Qt::red));
    EXPECT_TRUE(Near(shown.pixel(97, 25), Qt::blue));
}

TEST_F(PictureHelpersTest, MisleadingExtensionsStillShow)
{
    const QString pngNamedJpg = Banded(QStringLiteral("really_png.jpg"), 40, 20, "PNG");
    const QString jpgNamedPng = Banded(QStringLiteral("really_jpg.png"), 40, 20, "JPG");
    const QString pngNamedGif = Banded(QStringLiteral("really_png.gif"), 40, 20, "PNG");
    for (const QString& path : { pngNamedJpg, jpgNamedPng, pngNamedGif }) {
        QLabel label;
        EXPECT_TRUE(LoadPictureToLabel(&label, 100, 100, path, true, false, false, false)) << path.toStdString();
        EXPECT_EQ(Shown(label).size(), QSize(40, 20)) << path.toStdString();
    }
}

TEST_F(PictureHelpersTest, FailuresLeaveTheLabelAlone)
{
    QFile notAPicture(m_dir.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    notAPicture.write("just some text, not a picture");
    notAPicture.close();

    QLabel label;
    label.setText(QStringLiteral("before"));
    EXPECT_FALSE(LoadPictureToLabel(&label, 10, 10, QString(), true, true, true, true));
    EXPECT_FALSE(LoadPictureToLabel(nullptr, 10, 10, Banded(QStringLiteral("ok.png"), 4, 4), true, true, true, true));
    EXPECT_FALSE(
        LoadPictureToLabel(&label, 10, 10, m_dir.filePath(QStringLiteral("missing.png")), true, true, true, true));
    EXPECT_FALSE(LoadPictureToLabel(&label, 10, 10, notAPicture.fileName(), true, true, true, true));
    EXPECT_FALSE(LoadSquarePictureToLabel(&label, 10, 10, notAPicture.fileName()));
    EXPECT_EQ(label.text(), QStringLiteral("before"));
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(PictureHelpersTest, SquareIsCutFromTheCentre)
{
    // 400 x 100: the centred 100 x 100 square lies in the green middle band.
    const QString path = Banded(QStringLiteral("strip.png"), 400, 100);
    QLabel label;
    ASSERT_TRUE(LoadSquarePictureToLabel(&label, 50, 50, path));
    const QImage shown = Shown(label);
    ASSERT_EQ(shown.size(), QSize(50, 50));
    EXPECT_TRUE(Near(shown.pixel(1, 25), Qt::green));
    EXPECT_TRUE(Near(shown.pixel(48, 25), Qt::green));
    // A non-square target keeps the square's aspect ratio.
    ASSERT_TRUE(LoadSquarePictureToLabel(&label, 60, 30, path));
    EXPECT_EQ(Shown(label).size(), QSize(30, 30));
}

TEST(DesaturatePixmap, KeepsHueLightnessAndAlpha)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    image.setPixelColor(1, 0, QColor::fromHsl(200, 200, 100, 128));
    QPixmap pixmap = QPixmap::fromImage(image);
    ASSERT_TRUE(DesaturatePixmap(pixmap));

    const QImage result = pixmap.toImage();
    const QColor red = result.pixelColor(0, 0);
    EXPECT_NEAR(red.hslSaturation(), 10, 3);
    EXPECT_NEAR(red.lightness(), 127, 2);
    EXPECT_EQ(red.alpha(), 255);
    const QColor blue = result.pixelColor(1, 0);
    EXPECT_NEAR(blue.hslSaturation(), 10, 6);
    EXPECT_NEAR(blue.lightness(), 100, 3);
    EXPECT_NEAR(blue.alpha(), 128, 1);

    QPixmap empty;
    EXPECT_TRUE(DesaturatePixmap(empty));
    EXPECT_TRUE(empty.isNull());
}

} // namespace
