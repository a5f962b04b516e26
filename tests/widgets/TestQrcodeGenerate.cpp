/*
 * Checks QrcodeGenerate's encoding, size hints, painting and saving. Encoding is checked end to
 * end: a code is saved as a PNG and read back by running zbarimg through QProcess. When the tool
 * is missing or fails, DecodeWithZbar returns a bracketed error text, so the comparison fails with
 * a readable reason. SetText comes before ModuleCount, SaveImage or grab, because the module count
 * and the picture depend on the text.
 */
#include "QrcodeGenerate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The text zbarimg reads from the picture file, or an error text.
QString DecodeWithZbar(const QString& path)
{
    // findExecutable searches the PATH and returns an empty string when nothing is found.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        return QStringLiteral("<zbarimg not installed: scripts/install-deps>");
    }
    QProcess process;
    // -Sbinary prints the code's bytes as they are, without guessing a character set.
    process.start(zbarimg, { QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path });
    // A run that takes longer than 20 seconds or ends with a nonzero exit code is reported with
    // its error output.
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        return QStringLiteral("<zbarimg failed: %1>").arg(QString::fromLocal8Bit(process.readAllStandardError()));
    }
    // The output is read as UTF-8, so the Chinese sample compares equal to its QString.
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(QrcodeGenerate, SavedCodeDecodesToTheText)
{
    const QString texts[] = {
        QStringLiteral("https://print.example.com/p?id=42"),
        QStringLiteral("打印机 1002"),
    };
    QTemporaryDir dir;
    for (const QString& text : texts) {
        QrcodeGenerate code;
        code.SetText(text);
        // Both texts write to the same file name, so each save replaces the previous picture
        // before it is checked.
        const QString path = dir.filePath(QStringLiteral("code.png"));
        // A side of 10 × ModuleCount gives 10 pixels per module, for example 210 pixels for a
        // 21-module code.
        ASSERT_TRUE(code.SaveImage(path, 10 * code.ModuleCount()));
        EXPECT_EQ(QImage(path).size(), QSize(10 * code.ModuleCount(), 10 * code.ModuleCount()));
        EXPECT_EQ(DecodeWithZbar(path).toStdString(), text.toStdString());
    }
}

TEST(QrcodeGenerate, ATextWithANulCharacterIsEncodedWhole)
{
    // zbarimg prints a code's text only up to a NUL, so the codes are compared instead.
    QTemporaryDir dir;
    QImage images[2];
    // The explicit length of 12 (6 + NUL + 5) keeps the NUL and "after" in the QString.
    const QString texts[2] = { QStringLiteral("before"), QString::fromUtf8("before\0after", 12) };
    for (int i = 0; i < 2; ++i) {
        QrcodeGenerate code;
        code.SetText(texts[i]);
        const QString path = dir.filePath(QStringLiteral("code%1.png").arg(i));
        ASSERT_TRUE(code.SaveImage(path, 10 * code.ModuleCount()));
        images[i] = QImage(path);
    }
    // Different pictures show that the bytes after the NUL reached the code.
    EXPECT_NE(images[0], images[1]);
    // Decoding the second code yields only "before", because zbarimg stops at the NUL.
    EXPECT_EQ(DecodeWithZbar(QDir(dir.path()).filePath(QStringLiteral("code1.png"))).toStdString(), "before");
}

TEST(QrcodeGenerate, SizeHintsFollowTheModules)
{
    QrcodeGenerate code;
    // With no text set, the hint falls back to 50 × 50.
    EXPECT_EQ(code.sizeHint(), QSize(50, 50));
    code.SetText(QStringLiteral("hello"));
    ASSERT_EQ(code.ModuleCount(), 21);
    // 84 = 4 × 21, four pixels per module; the minimum hint is one pixel per module.
    EXPECT_EQ(code.sizeHint(), QSize(84, 84));
    EXPECT_EQ(code.minimumSizeHint(), QSize(21, 21));
    // A longer text needs a larger version.
    code.SetText(QString(100, QLatin1Char('x')));
    EXPECT_GT(code.ModuleCount(), 21);
    // Empty text clears the code: zero modules and the default hint again.
    code.SetText(QString());
    EXPECT_EQ(code.ModuleCount(), 0);
    EXPECT_EQ(code.sizeHint(), QSize(50, 50));
}

TEST(QrcodeGenerate, PaintsWhiteWithoutACodeAndFillsTheAreaWithOne)
{
    QrcodeGenerate code;
    // At 84 pixels, each module of the 21-module "hello" code is 4 pixels wide.
    code.resize(84, 84);
    const QImage blank = code.grab().toImage();
    for (const QPoint& p : { QPoint(0, 0), QPoint(42, 42), QPoint(83, 83) }) {
        EXPECT_EQ(blank.pixelColor(p), QColor(Qt::white));
    }
    code.SetText(QStringLiteral("hello"));
    const QImage drawn = code.grab().toImage();
    // No quiet zone: the finder pattern's dark corner module starts at the widget's corner.
    EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::black));
    EXPECT_EQ(drawn.pixelColor(82, 1), QColor(Qt::black));
}

TEST(QrcodeGenerate, SaveImageRefusesEmptyPathsSizesAndUnwritableFiles)
{
    QrcodeGenerate code;
    code.SetText(QStringLiteral("hello"));
    QTemporaryDir dir;
    // The null path, the zero size and the missing directory each fail. The same file with size
    // 100 succeeds, so each failure comes from its one bad argument.
    EXPECT_FALSE(code.SaveImage(QString(), 100));
    EXPECT_FALSE(code.SaveImage(dir.filePath(QStringLiteral("a.png")), 0));
    EXPECT_FALSE(code.SaveImage(dir.filePath(QStringLiteral("missing/a.png")), 100));
    EXPECT_TRUE(code.SaveImage(dir.filePath(QStringLiteral("a.png")), 100));
}
