/*
 * Tests backend::writeBmp by writing patterned images, checking each header field at its fixed
 * little-endian offset, checking row order and padding, and then loading the file back with QImage
 * to compare pixels. A second test checks that a failed write reports an error and leaves no file
 * behind. The 24-bit cases use Qt's BGR888 layout and the 8-bit cases Grayscale8, so the source
 * rows hold the same bytes as the file's rows before padding.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include "BmpWriter.h"

namespace {

quint32 u32(const QByteArray& bytes, int at)
{
    // Every BMP header field is little-endian; this reads one at byte offset at.
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// An image whose every pixel differs from its neighbours, in the writer's layout (B, G, R or grey).
QImage patterned(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.bytesPerLine(); ++x) {
            // The fill covers Qt's own row padding too. Values wrap at 256: x = 1, y = 0 gives 48.
            // Neighbours differ by 37 along a row and by 101 down a column, so no two neighbours
            // match.
            line[x] = uchar(x * 37 + y * 101 + 11);
        }
    }
    return image;
}

struct BmpCase
{
    int width;
    int height;
    int bits;
    int dpi;
    quint32 pixelsPerMetre; // as Ghostscript writes it for the dpi
};

} // namespace

TEST(BmpWriter, WritesHeadersAndPaddedRowsThatReadBackAsTheSamePixels)
{
    // Pixels per metre is dpi × 10000 / 254, rounded: 150 gives 5905.5 and so 5906, and 300 gives
    // 11811.
    const BmpCase cases[] = {
        { 5, 3, 24, 150, 5906 }, // 15 bytes a row, padded to 16
        { 4, 2, 24, 300, 11811 }, // 12 bytes a row, no padding
        { 7, 4, 8, 150, 5906 }, // 7 bytes a row, padded to 8
        { 1, 1, 8, 600, 23622 },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const BmpCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << "x" << test.bits);
        const bool grey = test.bits == 8;
        const QImage source = patterned(test.width, test.height, grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
        const QString path = folder.filePath(QStringLiteral("%1x%2x%3.bmp").arg(test.width).arg(test.height).arg(test.bits));
        QString error;
        ASSERT_TRUE(backend::writeBmp(path,
            { source.constBits(), source.width(), source.height(), source.bytesPerLine(), test.bits },
            test.dpi,
            &error))
            << error.toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Rows round up to a multiple of 4 bytes: 5 pixels × 3 bytes = 15, and (15 + 3) & ~3 = 16.
        const int rowBytes = (test.width * test.bits / 8 + 3) & ~3;
        // 14 bytes of file header plus 40 of info header make 54. The 8-bit files add 256 palette
        // entries of 4 bytes each.
        const int offset = 54 + (grey ? 1024 : 0);
        ASSERT_EQ(bytes.size(), offset + rowBytes * test.height);
        EXPECT_EQ(bytes.left(2), QByteArray("BM"));
        EXPECT_EQ(u32(bytes, 2), quint32(bytes.size()));
        EXPECT_EQ(u32(bytes, 10), quint32(offset));
        EXPECT_EQ(u32(bytes, 14), 40u);
        EXPECT_EQ(u32(bytes, 18), quint32(test.width));
        EXPECT_EQ(u32(bytes, 22), quint32(test.height)); // positive: bottom-up rows
        EXPECT_EQ(u16(bytes, 26), 1);
        EXPECT_EQ(u16(bytes, 28), test.bits);
        EXPECT_EQ(u32(bytes, 30), 0u); // no compression
        EXPECT_EQ(u32(bytes, 34), quint32(rowBytes * test.height));
        EXPECT_EQ(u32(bytes, 38), test.pixelsPerMetre);
        EXPECT_EQ(u32(bytes, 42), test.pixelsPerMetre);
        if (grey) {
            for (int level : { 0, 1, 128, 255 }) {
                // Each palette entry repeats the level in blue, green and red with a zero fourth
                // byte: level 128 is 0x00808080.
                EXPECT_EQ(u32(bytes, 54 + 4 * level), quint32(level * 0x010101)) << level;
            }
        }
        // The bottom row comes first; the padding is zero.
        EXPECT_EQ(bytes.mid(offset, test.width * test.bits / 8),
            QByteArray(reinterpret_cast<const char*>(source.constScanLine(test.height - 1)), test.width * test.bits / 8));
        // For rows that need no padding, both sides are empty and the check passes trivially.
        EXPECT_EQ(bytes.mid(offset + test.width * test.bits / 8, rowBytes - test.width * test.bits / 8),
            QByteArray(rowBytes - test.width * test.bits / 8, '\0'));

        QImage read;
        ASSERT_TRUE(read.load(path, "BMP"));
        ASSERT_EQ(read.size(), source.size());
        EXPECT_EQ(read.dotsPerMeterX(), int(test.pixelsPerMetre));
        // Both images are converted to RGB32, so grey and BGR sources are compared by colour
        // rather than by memory layout.
        EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), source.convertToFormat(QImage::Format_RGB32));
    }
    // Nothing but the finished files.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), int(std::size(cases)));
}

TEST(BmpWriter, LeavesNothingWhenTheFileCannotBeWritten)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QImage source = patterned(3, 3, QImage::Format_BGR888);
    const backend::PageImage image { source.constBits(), 3, 3, source.bytesPerLine(), 24 };
    QString error;

    // A folder that is not there.
    EXPECT_FALSE(backend::writeBmp(folder.filePath(QStringLiteral("gone/1.bmp")), image, 150, &error));
    // The error names the path that failed.
    EXPECT_TRUE(error.contains(QStringLiteral("gone/1.bmp"))) << error.toStdString();

    // The place of the finished file is taken by a folder: the rename fails, the part is removed.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("2.bmp")));
    ASSERT_TRUE(QFile(folder.filePath(QStringLiteral("2.bmp/inside"))).open(QIODevice::WriteOnly));
    error.clear();
    EXPECT_FALSE(backend::writeBmp(folder.filePath(QStringLiteral("2.bmp")), image, 150, &error));
    EXPECT_FALSE(error.isEmpty());
    // Only files are listed, so the 2.bmp folder does not count, but any partly written file left
    // behind would.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList());
}
