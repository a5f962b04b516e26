/*
 * Tests the picture chooser's file-size and pixel limits, its refusal path, and the crop and save
 * steps of the upload windows. Test pictures are written on the fly: PNGs padded with trailing
 * zero bytes to reach a given file size, a tiny PNG whose header claims a huge size, and GIFs from
 * PictureBytes whose screen is larger than their frame. ScriptedChooser swaps the chooser's file
 * dialog and warning box for a fixed answer and a list, and restores the earlier hooks when it
 * goes out of scope. The tests write their files into temporary folders.
 */
#include "PictureChooser.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtEndian>

#include "AppSetting.h"
#include "CutImg.h"
#include "HeadImageFile.h"
#include "PictureBytes.h"
#include "SelectUploadPicWidget.h"
#include "SelectUploadPic_Custom.h"
#include "ShowPhotoDialog.h"

namespace {

quint32 Crc32(const QByteArray& bytes)
{
    // Bitwise CRC-32 as used for PNG chunk checksums: it starts at all ones, shifts right once per
    // bit and is inverted at the end.
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // constant is XORed in without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG of w x h in one colour, padded with zero bytes after its end to padTo bytes.
QString WritePng(const QString& path, int w, int h, qint64 padTo = 0, QColor colour = Qt::darkCyan)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, "png");
    QFile file(path);
    file.open(QIODevice::Append);
    // PNG readers stop at the end chunk, so the trailing zeros change the file size but not the
    // picture; a padTo of 0 adds nothing.
    if (padTo > file.size()) {
        file.write(QByteArray(static_cast<int>(padTo - file.size()), '\0'));
    }
    return path;
}

// A small PNG whose header claims width x height (with a valid checksum): decoding it would
// allocate the full picture.
QString WriteHugeHeaderPng(const QString& path, quint32 width, quint32 height)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "png");
    // Signature (8), IHDR length (4), then "IHDR" + 13 data bytes, then its CRC.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    qToBigEndian(Crc32(png.mid(12, 17)), png.data() + 29);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(png);
    return path;
}

QString WriteGif(const QString& path, const QSize& screen, const QSize& frame)
{
    PictureBytes::write(path, PictureBytes::gif(screen, QPoint(0, 0), frame));
    return path;
}

// Answers the file dialog with a fixed path and records the warnings, for the test's life.
struct ScriptedChooser
{
    explicit ScriptedChooser(QString answer)
    {
        PictureChooser::Hooks hooks;
        // Every open-file request returns answer, whatever the title, folder or filter.
        hooks.openFile = [answer](QWidget*, const QString&, const QString&, const QString&) { return answer; };
        // Each warning is stored as "title|text".
        hooks.warn = [this](const QString& title, const QString& text) { warnings << title + QLatin1Char('|') + text; };
        // The previous hooks are kept so that the destructor can restore them.
        m_previous = PictureChooser::SetHooks(hooks);
    }
    ~ScriptedChooser() { PictureChooser::SetHooks(m_previous); }
    QStringList warnings;

private:
    PictureChooser::Hooks m_previous;
};

} // namespace

TEST(PictureChooser, LimitsAreCheckedBeforeTheWholePictureIsRead)
{
    QTemporaryDir dir;
    struct
    {
        QString path;
        PictureChooser::Outcome outcome;
    } const cases[] = {
        { WritePng(dir.filePath(QStringLiteral("a.png")), 20, 20, 5242879), PictureChooser::Outcome::Loaded },
        { WritePng(dir.filePath(QStringLiteral("b.png")), 20, 20, 5242880), PictureChooser::Outcome::TooLarge },
        { WritePng(dir.filePath(QStringLiteral("c.png")), 4999, 2), PictureChooser::Outcome::Loaded },
        { WritePng(dir.filePath(QStringLiteral("d.png")), 5000, 10), PictureChooser::Outcome::TooLarge },
        { WriteHugeHeaderPng(dir.filePath(QStringLiteral("e.png")), 60000, 60000), PictureChooser::Outcome::TooLarge },
        { dir.filePath(QStringLiteral("missing.png")), PictureChooser::Outcome::Unreadable },
        // GIFs whose reported size is their first frame's, while the decoder fills the screen.
        { WriteGif(dir.filePath(QStringLiteral("f.gif")), QSize(32770, 50), QSize(767, 50)),
            PictureChooser::Outcome::TooLarge },
        { WriteGif(dir.filePath(QStringLiteral("g.gif")), QSize(65535, 4000), QSize(100, 100)),
            PictureChooser::Outcome::TooLarge },
        { WriteGif(dir.filePath(QStringLiteral("h.gif")), QSize(4999, 20), QSize(100, 20)),
            PictureChooser::Outcome::Loaded },
    };
    for (const auto& c : cases) {
        QPixmap picture;
        // Examples from the table: 5242879 bytes load and 5242880 (5 x 1024 x 1024) do not; a
        // width of 4999 loads and 5000 does not; the 60000 x 60000 header and the GIF screens
        // 32770 and 65535 wide are refused although their data is small.
        EXPECT_EQ(PictureChooser::ReadWithinLimits(c.path, &picture), c.outcome) << qPrintable(c.path);
        // The output pixmap is filled only when the outcome is Loaded.
        EXPECT_EQ(picture.isNull(), c.outcome != PictureChooser::Outcome::Loaded) << qPrintable(c.path);
    }
}

TEST(PictureChooser, RefusedPictureWarnsKeepsThePreviousOneAndMovesTheDialogFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("big"));
    SelectUploadPic_Custom chooser;
    const QString first = WritePng(dir.filePath(QStringLiteral("first.png")), 200, 100);
    {
        ScriptedChooser answer(first);
        chooser.onClickNativePicBtn();
        EXPECT_TRUE(answer.warnings.isEmpty());
    }
    ASSERT_EQ(chooser.PicturePath(), first);

    const QString big = WritePng(dir.filePath(QStringLiteral("big/big.png")), 5000, 10);
    ScriptedChooser answer(big);
    chooser.onClickNativePicBtn();
    ASSERT_EQ(answer.warnings.size(), 1);
    EXPECT_EQ(answer.warnings.at(0), QStringLiteral("提醒|您选择的图片大于5M或像素过大超过5000，请重新选择"));
    // A refused picture leaves the earlier path and the 200 x 100 source in place.
    EXPECT_EQ(chooser.PicturePath(), first);
    EXPECT_EQ(chooser.SourcePicture().size(), QSize(200, 100));
    // The dialog's default folder still moves to the refused file's folder; QDir equality compares
    // the two paths.
    EXPECT_EQ(QDir(AppSetting::instance()->dialogDefaultPath()), QDir(dir.filePath(QStringLiteral("big"))));
}

TEST(SelectUploadPic_Custom, SaveCropUsesTheRealScaleOnEachAxis)
{
    QTemporaryDir dir;
    // A source smaller than the area is enlarged to show it (scale below 1), a larger one is
    // shrunk by a factor that is not a whole number.
    const QSize sources[] = { QSize(100, 50), QSize(764, 382) };
    for (const QSize& size : sources) {
        SelectUploadPic_Custom chooser;
        ASSERT_TRUE(chooser.LoadPicture(WritePng(dir.filePath(QStringLiteral("s.png")), size.width(), size.height())));
        const QSize shown = chooser.PictureLabel()->size();
        // The right half of the shown picture.
        chooser.Overlay()->CropFrame()->setGeometry(shown.width() / 2, 0, shown.width() / 2, shown.height());
        const QString out = dir.filePath(QStringLiteral("crop.png"));
        ASSERT_TRUE(chooser.SaveCropToFile(out)) << size.width();
        const QImage crop(out);
        // The result is half the source width and its full height, within one pixel for rounding;
        // for example 764 x 382 gives about 382 x 382.
        EXPECT_NEAR(crop.width(), size.width() / 2, 1) << size.width();
        EXPECT_NEAR(crop.height(), size.height(), 1) << size.width();
    }
}

TEST(SelectUploadPic_Custom, WithoutAPictureNothingIsCroppedOrPlaced)
{
    QTemporaryDir dir;
    SelectUploadPic_Custom chooser;
    EXPECT_EQ(chooser.CalcDisplayRect(), QRect());
    EXPECT_FALSE(chooser.SaveCropToFile(dir.filePath(QStringLiteral("crop.png"))));
    EXPECT_TRUE(chooser.ScaledCrop().isNull());
    EXPECT_FALSE(chooser.LoadPicture(dir.filePath(QStringLiteral("missing.png"))));
    // A picture that fits is placed at its own size at (10,30); 1000 x 500 is shrunk to 560 x 280,
    // keeping its 2:1 ratio.
    EXPECT_EQ(CalcPictureDisplayRect(QSize(400, 200), QSize(700, 600)), QRect(10, 30, 400, 200));
    EXPECT_EQ(CalcPictureDisplayRect(QSize(1000, 500), QSize(700, 600)), QRect(10, 30, 560, 280));
}

TEST(SelectUploadPicWidget, ConfirmSavesUniqueFilesOnlyWithACrop)
{
    QTemporaryDir dir;
    const QString headImages = AppSetting::instance()->dataDir() + QStringLiteral("HeadImage");
    // Emptying the head-image folder first means the final count of 2 counts only this test's
    // files.
    QDir(headImages).removeRecursively();

    SelectUploadPicWidget window;
    // Confirm with no picture fails and leaves an error text.
    EXPECT_FALSE(window.onClickConfirmBtn());
    EXPECT_FALSE(window.LastError().isEmpty());

    // Only this window's key loads a picture.
    const QString picture = WritePng(dir.filePath(QStringLiteral("p.png")), 300, 300);
    window.Slot_ReloadThisUI(QStringLiteral("TopBar/Avatar"), picture);
    EXPECT_TRUE(window.Body()->PicturePath().isEmpty());
    window.Slot_ReloadThisUI(QString::fromLatin1(SelectUploadPicWidget::KEY_NAME), picture);
    ASSERT_EQ(window.Body()->PicturePath(), picture);

    ASSERT_TRUE(window.onClickConfirmBtn()) << qPrintable(window.LastError());
    const QString first = window.SavedPath();
    ASSERT_TRUE(window.onClickConfirmBtn());
    // Two confirms of the same crop give two different paths, and both files stay on disk.
    EXPECT_NE(window.SavedPath(), first);
    // The saved picture is 140 x 140.
    EXPECT_EQ(QImage(first).size(), QSize(140, 140));
    EXPECT_EQ(QDir(headImages).entryList(QDir::Files).size(), 2);
}
