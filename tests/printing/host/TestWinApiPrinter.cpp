/*
 * Tests WinApiPrinter in two ways: its printer choice and job-settings overlay as pure functions,
 * and its printing end to end through a private CUPS scheduler. ChoosePrinter gets lists of
 * PrinterInfo and ApplyJobDevMode gets DEVMODEW records, with results checked field by field.
 * printDoc is driven against PDF queues made per test, and each queue's output file is read back
 * as PostScript page sizes and as a rendered PDF page. The scheduler tests return early when
 * startOrSkip reports that no scheduler can run.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "DevMode.h"
#include "PrintDeviceContext.h"
#include "PrintJobPages.h"
#include "PrintedPages.h"
#include "PrinterCatalog.h"
#include "PrivateCupsd.h"
#include "WinApiPrinter.h"

using platform::DEVMODEW;
using platform::PrinterInfo;

namespace {

// The make and model given to every queue, so it serves as the queues' driver name.
const QString MODEL = QStringLiteral("Test Laser 9");
// MODEL with its spaces written as "_", which is the form a printer code takes; the "HP Laser 100"
// case below shows that a code with spaces matches nothing.
const QString CODE = QStringLiteral("Test_Laser_9");

// Only the name and driver are set; every other field keeps its default.
PrinterInfo printer(const char* name, const char* driver)
{
    PrinterInfo info;
    info.name = QString::fromUtf8(name);
    info.driverName = QString::fromUtf8(driver);
    return info;
}

// A job record with its size, paper, portrait orientation and one copy set; each test then changes
// the fields it checks.
DEVMODEW jobRecord(qint16 paper)
{
    DEVMODEW devMode;
    devMode.dmSize = platform::DEVMODEW_SIZE;
    devMode.dmPaperSize = paper;
    devMode.dmOrientation = platform::DMORIENT_PORTRAIT;
    devMode.dmCopies = 1;
    return devMode;
}

// Custom-paper settings naming CODE, with the width and height as text in millimetres; "100" and
// "150" come out as 1000 and 1500 tenths of a millimetre.
QString customPaperSettings(const char* width, const char* height)
{
    return QStringLiteral(R"({"printer_code":"%1","printer_config":{"is_customer_paper":1,
        "customer_paper_w":"%2","customer_paper_h":"%3"}})")
        .arg(CODE, QLatin1String(width), QLatin1String(height));
}

// Allows 1.5 in each dimension, in the same unit as pointsFromMillimetres, so rounding between
// millimetres and points does not fail a page.
bool nearSize(const QSizeF& a, const QSizeF& b)
{
    return qAbs(a.width() - b.width()) <= 1.5 && qAbs(a.height() - b.height()) <= 1.5;
}

} // namespace

// Each expected value is an index into printers, or -1 when no printer is chosen.
TEST(WinApiPrinter, ChoosesThePrinterByNameThenByDriver)
{
    const QList<PrinterInfo> printers = {
        printer("Office", "HP Laser 100"),
        printer("Shared", "HP Laser 100"),
        printer("Photo", "Photo Jet"),
    };
    const struct
    {
        const char* code;
        const char* name;
        int expected;
    } cases[] = {
        { "HP_Laser_100", "Shared", 1 }, // the name wins over the first printer of the driver
        { "Photo_Jet", "Shared", 1 }, // even when the driver differs
        { "HP_Laser_100", "Elsewhere", 0 }, // no such name: the first printer of the driver
        { "HP_Laser_100", "Elsewhere (副本 2)", 1 }, // a copy: the last printer of the driver
        { "HP Laser 100", "Elsewhere", -1 }, // codes write spaces as "_"
        { "", "Elsewhere", -1 },
        { "", "Photo", 2 },
        { "Unknown", "", -1 },
    };
    // Labels a failure with its code and name, since all cases share one assertion.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.name);
        EXPECT_EQ(WinApiPrinter::ChoosePrinter(printers, QString::fromUtf8(c.code), QString::fromUtf8(c.name)),
            c.expected);
    }
    // An empty code does not match a printer whose driver is empty.
    EXPECT_EQ(WinApiPrinter::ChoosePrinter({ printer("Blank", "") }, QString(), QStringLiteral("Other")), -1);
}

TEST(WinApiPrinter, JobSettingsOverlayThePrintersOwn)
{
    DEVMODEW own = platform::printerDevMode(printer("Shared", "HP Laser 100"));
    // A marker value: it must come through unchanged, showing that the printer's own field mask is
    // kept.
    own.dmFields = 0x1234;
    DEVMODEW job = jobRecord(platform::DMPAPER_A3);
    job.dmOrientation = platform::DMORIENT_LANDSCAPE;
    job.dmCopies = 30000;
    job.dmColor = platform::DMCOLOR_MONOCHROME;
    job.dmDuplex = platform::DMDUP_VERTICAL;
    job.dmPrintQuality = 600;
    job.dmPelsWidth = 100;
    platform::setDevModeName(job.dmDeviceName, QStringLiteral("Sender's printer"));

    DEVMODEW result = own;
    // Settings that are not JSON make the call return false, yet the job's paper, orientation,
    // copies, colour, duplex and quality are still copied.
    EXPECT_FALSE(WinApiPrinter::ApplyJobDevMode(&result, &job, QStringLiteral("not json")));
    EXPECT_EQ(result.dmPaperSize, platform::DMPAPER_A3);
    EXPECT_EQ(result.dmOrientation, platform::DMORIENT_LANDSCAPE);
    // The job asked for 30000 copies; the count is capped at 99.
    EXPECT_EQ(result.dmCopies, 99); // bounded
    EXPECT_EQ(result.dmColor, platform::DMCOLOR_MONOCHROME);
    EXPECT_EQ(result.dmDuplex, platform::DMDUP_VERTICAL);
    EXPECT_EQ(result.dmPrintQuality, 600);
    // The job's 100 is not copied; 200 is the value the printer's own record carries.
    EXPECT_EQ(result.dmPelsWidth, 200u);
    EXPECT_EQ(result.dmFields, 0x1234u); // the printer's own
    // The device name stays the chosen local printer's, not the one named in the sender's record.
    EXPECT_EQ(platform::devModeName(result.dmDeviceName), QStringLiteral("Shared"));

    // A custom paper in millimetres becomes tenths of a millimetre; a zero width is no custom
    // paper.
    result = own;
    EXPECT_TRUE(WinApiPrinter::ApplyJobDevMode(&result, &job, customPaperSettings("100", "150")));
    // A paper size of 0 leaves the sheet to the width and length fields.
    EXPECT_EQ(result.dmPaperSize, 0);
    EXPECT_EQ(result.dmPaperWidth, 1000);
    EXPECT_EQ(result.dmPaperLength, 1500);
    result = own;
    EXPECT_TRUE(WinApiPrinter::ApplyJobDevMode(&result, &job, customPaperSettings("0", "150")));
    EXPECT_EQ(result.dmPaperSize, platform::DMPAPER_A3);
    EXPECT_EQ(result.dmPaperWidth, 0);
    // Sizes beyond the field are clamped before they are multiplied: 214748365 mm would
    // overflow into a negative number of tenths.
    result = own;
    EXPECT_TRUE(WinApiPrinter::ApplyJobDevMode(&result, &job, customPaperSettings("214748365", "2147483647")));
    // Both values end at the 32760-tenth ceiling, including the height of 2147483647 mm.
    EXPECT_EQ(result.dmPaperWidth, 32760);
    EXPECT_EQ(result.dmPaperLength, 32760);
}

TEST(WinApiPrinter, PrintsTheJobOnTheChosenQueue)
{
    PrivateCupsd cupsd;
    // Without a scheduler the test returns and counts as passed.
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    // Printing to a file gives each queue an output file that the test reads back.
    options.printToFile = true;
    options.makeAndModel = MODEL;
    QString error;
    for (const QString& name : { QStringLiteral("LaserA"), QStringLiteral("LaserB") }) {
        ASSERT_TRUE(cupsd.addPdfQueue(name, options, &error)) << error.toStdString();
    }
    QTemporaryDir job;
    // Three page images, the middle one landscape, written as the job's pages.
    ASSERT_TRUE(writePageImages(job.path(), { QSize(60, 80), QSize(80, 60), QSize(60, 80) }));

    // By name: the second queue of the driver.
    WinApiPrinter printer;
    DEVMODEW devMode = jobRecord(platform::DMPAPER_A5);
    // 500 copies go to the scheduler as 99, as the job's "copies" attribute shows.
    devMode.dmCopies = 500;
    // The code fits both queues; the name "LaserB" picks the second one.
    ASSERT_TRUE(printer.printDoc(job.path(), 3, CODE, QStringLiteral("LaserB"), QStringLiteral("by name"), devMode, QString()));
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("LaserB")));
    // The first queue of the driver got no job.
    EXPECT_TRUE(cupsd.lastJobAttribute(QStringLiteral("LaserA"), "job-name").isEmpty());
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("LaserB"), "job-name"), QStringLiteral("by name"));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("LaserB"), "copies"), QStringLiteral("99"));
    PrintedPages pages = readPrintedPostScript(cupsd.outputFile(QStringLiteral("LaserB")));
    ASSERT_EQ(pages.count, 3) << pages.error.toStdString();
    for (const QSizeF& size : pages.sizes) {
        // A5 is 148 x 210 mm, so every page must come out at that size.
        EXPECT_TRUE(nearSize(size, pointsFromMillimetres(148, 210))) << size.width() << " x " << size.height();
    }
    // Every page image is stretched over the whole sheet.
    const QImage sheet = renderPdfPage(cupsd.outputFile(QStringLiteral("LaserB")) + QStringLiteral(".pdf"), 2);
    ASSERT_FALSE(sheet.isNull());
    // Pixels one step in from two opposite corners are not white, so the image reaches the sheet's
    // edges.
    for (const QPoint& corner : { QPoint(1, 1), QPoint(sheet.width() - 2, sheet.height() - 2) }) {
        EXPECT_NE(sheet.pixelColor(corner), QColor(Qt::white));
    }

    // By driver, for a name this computer does not have, with a custom paper.
    ASSERT_TRUE(printer.printDoc(job.path(),
        3,
        CODE,
        QStringLiteral("Their printer"),
        QStringLiteral("by driver"),
        jobRecord(platform::DMPAPER_A4),
        customPaperSettings("100", "150")));
    // No queue is named "Their printer", so the first queue of the driver, LaserA, is chosen.
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("LaserA")));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("LaserA"), "job-name"), QStringLiteral("by driver"));
    pages = readPrintedPostScript(cupsd.outputFile(QStringLiteral("LaserA")));
    ASSERT_EQ(pages.count, 3) << pages.error.toStdString();
    // The custom 100 x 150 mm paper overrides the A4 in the job record.
    EXPECT_TRUE(nearSize(pages.sizes.value(0), pointsFromMillimetres(100, 150)))
        << pages.sizes.value(0).width() << " x " << pages.sizes.value(0).height();
}

TEST(WinApiPrinter, FailsWithoutSendingWhatCannotBePrinted)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    options.makeAndModel = MODEL;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Laser"), options, &error)) << error.toStdString();
    QTemporaryDir job;
    // The empty size leaves the second page image unwritten.
    ASSERT_TRUE(writePageImages(job.path(), { QSize(60, 80), QSize(), QSize(60, 80) })); // page 2 missing
    const DEVMODEW devMode = jobRecord(platform::DMPAPER_A4);
    WinApiPrinter printer;

    // No such printer or driver.
    EXPECT_FALSE(printer.printDoc(job.path(), 1, QStringLiteral("Other_Model"), QStringLiteral("Other"), QString(), devMode, QString()));
    EXPECT_FALSE(printer.printDoc(job.path(), 1, QString(), QString(), QString(), devMode, QString()));
    // A page that cannot be read drops the whole document.
    EXPECT_FALSE(printer.printDoc(job.path(), 3, CODE, QStringLiteral("Laser"), QStringLiteral("gap"), devMode, QString()));
    EXPECT_TRUE(cupsd.lastJobAttribute(QStringLiteral("Laser"), "job-name").isEmpty());

    // A queue that refuses jobs.
    QProcess reject;
    // cupsreject, found on the path or in /usr/sbin, sets the queue to refuse jobs on the private
    // scheduler's socket.
    reject.start(QStandardPaths::findExecutable(QStringLiteral("cupsreject"), { QStringLiteral("/usr/sbin") }),
        { QStringLiteral("-h"), cupsd.socketPath(), QStringLiteral("Laser") });
    ASSERT_TRUE(reject.waitForFinished(30000));
    ASSERT_EQ(reject.exitCode(), 0) << reject.readAllStandardError().constData();
    EXPECT_FALSE(printer.printDoc(job.path(), 1, CODE, QStringLiteral("Laser"), QStringLiteral("refused"), devMode, QString()));

    // Without a scheduler.
    cupsd.stop();
    // Calls the free function with a PrintJobPages aggregate, and it fails once the scheduler is
    // stopped.
    EXPECT_FALSE(PrintWithWinApi(
        PrintJobPages { job.path(), 1, CODE, QStringLiteral("Laser"), QString(), devMode, QString(), nullptr }));
}
