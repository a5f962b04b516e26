// Page images re-saved for the custom paper stored with a printer's settings.
#include <gtest/gtest.h>

#include <json/json.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include "../data/SharedStore.h"
#include "JsonReader.h"

#include "ImageHandler.h"
#include "PrinterSetting_DataDriver.h"

namespace {

const QString CODE = QStringLiteral("Office Laser");

struct PrinterPaperCase
{
    const char* name;
    const char* record; // the printer's stored settings; nullptr: none stored
    bool scaledSaved;
    QSize scaled; // of the SaveScaledForPrinter result; 0 x 0: none saved
    bool croppedSaved;
    QSize cropped; // of the SaveAspectCroppedForPrinter result
};

} // namespace

// A 420 x 594 page (left half red, right half blue) stands for an A4 page at 2 pixels a
// millimetre.
TEST(ImageHandler, PrinterPaperComesFromThePrinterSettings)
{
    ASSERT_NE(sharedStore(), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ImageHandler page;
    QImage drawn(420, 594, QImage::Format_RGB32);
    drawn.fill(Qt::blue);
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width() / 2; ++x) {
            drawn.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    ASSERT_TRUE(drawn.save(dir.filePath(QStringLiteral("page.bmp")), "BMP"));
    ASSERT_TRUE(page.load(dir.filePath(QStringLiteral("page.bmp"))));

    const PrinterPaperCase cases[] = {
        { "custom 100 x 50",
            R"([{"paper_size_state":"2","paper_size_w":"100","paper_size_h":"50"}])",
            true,
            QSize(200, 100),
            true,
            QSize(420, 210) },
        // Taller in proportion than the page: white paper below it, never a black band.
        { "custom 100 x 300",
            R"([{"paper_size_state":"2","paper_size_w":"100","paper_size_h":"300"}])",
            true,
            QSize(200, 600),
            true,
            QSize(420, 1260) },
        { "paper not custom",
            R"([{"paper_size_state":"1","paper_size_w":"100","paper_size_h":"50"}])",
            true,
            QSize(420, 594),
            true,
            QSize(420, 594) },
        { "nothing stored", nullptr, true, QSize(420, 594), true, QSize(420, 594) },
        { "no height",
            R"([{"paper_size_state":"2","paper_size_w":"100","paper_size_h":"0"}])",
            false,
            QSize(0, 0),
            false,
            QSize(0, 0) },
    };
    PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
    for (const PrinterPaperCase& c : cases) {
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("printer_setting")));
        if (c.record != nullptr) {
            Json::Value record;
            ASSERT_TRUE(JsonReader::Parse(c.record, &record));
            ASSERT_TRUE(settings->SavePrinterSettingJson(CODE, record));
        }
        const QString scaledPath = dir.filePath(QStringLiteral("scaled.bmp"));
        const QString croppedPath = dir.filePath(QStringLiteral("cropped.bmp"));
        QFile::remove(scaledPath);
        QFile::remove(croppedPath);

        EXPECT_EQ(page.SaveScaledForPrinter(scaledPath, CODE), c.scaledSaved) << c.name;
        EXPECT_EQ(page.SaveAspectCroppedForPrinter(croppedPath, CODE), c.croppedSaved) << c.name;
        const QImage scaled(scaledPath);
        const QImage cropped(croppedPath);
        EXPECT_EQ(scaled.size(), c.scaled) << c.name;
        EXPECT_EQ(cropped.size(), c.cropped) << c.name;
        if (!c.croppedSaved) {
            continue;
        }
        // Cropping keeps the pixels where they were; scaling shrinks the red half.
        EXPECT_EQ(QColor(cropped.pixel(10, 10)), QColor(Qt::red)) << c.name;
        EXPECT_EQ(QColor(cropped.pixel(300, 10)), QColor(Qt::blue)) << c.name;
        EXPECT_EQ(QColor(scaled.pixel(150, 10)), scaled.width() < 420 ? QColor(Qt::blue) : QColor(Qt::red)) << c.name;
        const QColor below = cropped.height() > 594 ? QColor(Qt::white) : QColor(Qt::blue);
        EXPECT_EQ(QColor(cropped.pixel(300, cropped.height() - 1)), below) << c.name;
        // A page scaled to 200 pixels wide is 283 rows tall; the paper below it is white.
        if (scaled.width() == 200 && scaled.height() > 283) {
            EXPECT_EQ(QColor(scaled.pixel(10, scaled.height() - 1)), QColor(Qt::white)) << c.name;
        }
    }
    ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("printer_setting")));
}
