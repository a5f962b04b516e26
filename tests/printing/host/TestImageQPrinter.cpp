#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtNumeric>

#include "../data/SharedStore.h"
#include "BmpKinds.h"
#include "DevMode.h"
#include "HostJobSupport.h"
#include "ImagePdfWriter.h"
#include "ImagePsWriter.h"
#include "ImageQPrinter.h"
#include "LogData.h"
#include "PageImageReader.h"
#include "PictureBytes.h"
#include "PrintJobPages.h"
#include "PrintedPages.h"
#include "PrinterSetting_DataDriver.h"
#include "PrivateCupsd.h"

using platform::DEVMODEW;

namespace {

DEVMODEW jobRecord(qint16 paper = platform::DMPAPER_A4)
{
    DEVMODEW devMode;
    devMode.dmSize = platform::DEVMODEW_SIZE;
    devMode.dmPaperSize = paper;
    devMode.dmOrientation = platform::DMORIENT_PORTRAIT;
    devMode.dmCopies = 1;
    return devMode;
}

bool nearSize(const QSizeF& a, const QSizeF& b)
{
    return qAbs(a.width() - b.width()) <= 1.5 && qAbs(a.height() - b.height()) <= 1.5;
}

// The Qt path printing into a PDF file of a temporary folder, where its pages can be read
// without a print system.
class ImageQPrinterPdfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_printer.printer()->setOutputFileName(pdfPath());
        m_printer.printer()->setPageSize(QPageSize(QPageSize::A4));
    }

    QString jobFolder() const { return m_folder.filePath(QStringLiteral("job")); }
    QString pdfPath() const { return m_folder.filePath(QStringLiteral("out.pdf")); }

    QTemporaryDir m_folder;
    ImageQPrinter m_printer;
};

// The bytes of ASCII85 text up to its end marker "~>", white space skipped; false for anything
// else, a marker split by a line break included (a strict interpreter reads "~" alone as an
// error).
bool decodeAscii85(const QByteArray& text, QByteArray* bytes)
{
    bytes->clear();
    quint64 group = 0;
    int count = 0;
    const auto take = [&](int digits) {
        for (int i = 0; i < digits - 1; ++i) {
            bytes->append(static_cast<char>((group >> (24 - 8 * i)) & 0xff));
        }
    };
    for (int at = 0; at < text.size(); ++at) {
        const char c = text.at(at);
        if (c == '~') {
            if (text.mid(at, 2) != "~>" || count == 1) {
                return false;
            }
            if (count > 0) {
                const int digits = count;
                for (; count < 5; ++count) {
                    group = group * 85 + 84;
                }
                take(digits);
            }
            return true;
        }
        if (c == ' ' || c == '\n') {
            continue;
        }
        if (c == 'z' && count == 0) {
            bytes->append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') {
            return false;
        }
        group = group * 85 + quint64(c - '!');
        if (++count == 5) {
            if (group > 0xffffffffu) {
                return false;
            }
            take(5);
            group = 0;
            count = 0;
        }
    }
    return false;
}

// A JPEG of exactly size bytes: a small picture with bytes of no meaning after its end, which a
// decoder never reads.
QByteArray jpegOfSize(int size)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg = ImagePdfWriter::EncodeJpeg(picture);
    quint32 seed = 11;
    while (jpeg.size() < size) {
        seed = seed * 1103515245u + 12345u;
        jpeg.append(static_cast<char>(seed >> 16));
    }
    return jpeg;
}

// The ASCII85 data of each page of a document the writer made.
QList<QByteArray> pageData(const QByteArray& document)
{
    QList<QByteArray> pages;
    for (int at = document.indexOf(">> tavrinimage\n"); at >= 0; at = document.indexOf(">> tavrinimage\n", at)) {
        at += 15;
        pages << document.mid(at, document.indexOf("grestore\n", at) - at);
    }
    return pages;
}

} // namespace

TEST_F(ImageQPrinterPdfTest, EachPageTurnsToItsImageAndUnreadablePagesAreLeftOut)
{
    // Pages 1 and 4 are missing: no blank page stands for them, the first one included.
    ASSERT_TRUE(writePageImages(jobFolder(), { QSize(), QSize(80, 60), QSize(60, 80), QSize(), QSize(90, 90) }));
    ASSERT_TRUE(m_printer.ExeImagePrint(jobFolder(), 5, jobRecord()));

    const PrintedPages pages = readPdfPages(pdfPath());
    ASSERT_EQ(pages.count, 3) << pages.error.toStdString();
    const QSizeF portrait = pointsFromMillimetres(210, 297);
    const QSizeF landscape = portrait.transposed();
    EXPECT_TRUE(nearSize(pages.sizes.value(0), landscape)) << pages.sizes.value(0).width();
    EXPECT_TRUE(nearSize(pages.sizes.value(1), portrait)) << pages.sizes.value(1).width();
    EXPECT_TRUE(nearSize(pages.sizes.value(2), landscape)) << pages.sizes.value(2).width(); // square: landscape

    // The image keeps its proportions from the top-left corner: a 80 x 60 image on a landscape
    // A4 sheet fills its height and leaves a white band on the right.
    const QImage sheet = renderPdfPage(pdfPath(), 1);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_NE(sheet.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_NE(sheet.pixelColor(2, sheet.height() - 3), QColor(Qt::white));
    EXPECT_EQ(sheet.pixelColor(sheet.width() - 3, sheet.height() / 2), QColor(Qt::white));
}

namespace {

// The pixel sizes of the pictures a document holds, in page order, as its writer declares them.
QList<QSize> pictureSizes(const QString& document)
{
    QFile file(document);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    QList<QSize> sizes;
    for (int at = text.indexOf("/Width "); at >= 0; at = text.indexOf("/Width ", at + 1)) {
        const QList<QByteArray> words = text.mid(at, 40).split(' ');
        sizes << QSize(words.value(1).toInt(), words.value(3).toInt());
    }
    return sizes;
}

} // namespace

// A page image of any kind of BMP whose file ends before its last row is left out, in a PDF and
// in PostScript: the general decoder, which reads the kinds the one pass does not, printed the
// rows it found and whatever its memory held for the others. Each whole page is there, and only
// those: every picture has a size of its own.
TEST_F(ImageQPrinterPdfTest, APageCutShortIsLeftOut)
{
    ASSERT_TRUE(writePageImages(jobFolder(), { QSize(80, 60), QSize(60, 80), QSize(90, 90) }));
    const QString cut = jobFolder() + QStringLiteral("/img/2.bmp");
    ASSERT_TRUE(QFile::resize(cut, QFileInfo(cut).size() - 1));
    QList<QSize> whole { QSize(80, 60), QSize(90, 90) };
    const std::vector<BmpKinds::Kind> kinds = BmpKinds::all();
    for (size_t k = 0; k < kinds.size(); ++k) {
        const QSize size(20 + int(k), 12 + int(k));
        const QByteArray cutShort = BmpKinds::file(kinds[k], size.transposed());
        const int page = 4 + 2 * int(k);
        ASSERT_TRUE(
            PictureBytes::write(jobFolder() + QStringLiteral("/img/%1.bmp").arg(page), BmpKinds::file(kinds[k], size)));
        ASSERT_TRUE(PictureBytes::write(
            jobFolder() + QStringLiteral("/img/%1.bmp").arg(page + 1), cutShort.left(cutShort.size() - 4)));
        whole << size;
    }
    const int pages = 3 + 2 * int(kinds.size());
    for (const bool postScript : { false, true }) {
        SCOPED_TRACE(postScript ? "PostScript" : "PDF");
        m_printer.SetPostScriptOutput(postScript);
        ASSERT_TRUE(m_printer.ExeImagePrint(jobFolder(), pages, jobRecord()));
        const PrintedPages printed = postScript ? readPrintedPostScript(pdfPath()) : readPdfPages(pdfPath());
        EXPECT_EQ(printed.count, whole.size()) << printed.error.toStdString();
        EXPECT_EQ(pictureSizes(pdfPath()), whole);
    }
}

// PostScript carries the same pages; a landscape page lies turned a quarter to the left on an
// upright sheet, as the scheduler puts a PDF's landscape page on its paper.
TEST_F(ImageQPrinterPdfTest, PostScriptPagesLieOnUprightSheetsAsTheSchedulerPutsThem)
{
    ASSERT_TRUE(writePageImages(jobFolder(), { QSize(80, 60), QSize(), QSize(60, 80) }));
    m_printer.SetPostScriptOutput(true);
    ASSERT_TRUE(m_printer.ExeImagePrint(jobFolder(), 3, jobRecord()));

    // The paper is asked for once: on a duplex printer each request starts a new sheet.
    QFile document(pdfPath());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_EQ(document.readAll().count("setpagedevice"), 1);

    const PrintedPages pages = readPrintedPostScript(pdfPath());
    ASSERT_EQ(pages.count, 2) << pages.error.toStdString();
    for (const QSizeF& size : pages.sizes) {
        EXPECT_TRUE(nearSize(size, pointsFromMillimetres(210, 297))) << size.width() << " x " << size.height();
    }
    // The landscape page's white band on its right is now at the top of the sheet; the
    // portrait page's is at the bottom. The picture starts at the sheet's left edge.
    const QImage turned = renderPdfPage(pdfPath() + QStringLiteral(".pdf"), 1);
    const QImage upright = renderPdfPage(pdfPath() + QStringLiteral(".pdf"), 2);
    ASSERT_FALSE(turned.isNull());
    ASSERT_FALSE(upright.isNull());
    EXPECT_EQ(turned.pixelColor(turned.width() / 2, 1), QColor(Qt::white));
    EXPECT_NE(turned.pixelColor(turned.width() / 2, turned.height() - 3), QColor(Qt::white));
    EXPECT_NE(turned.pixelColor(2, turned.height() / 2), QColor(Qt::white));
    EXPECT_NE(upright.pixelColor(upright.width() / 2, 2), QColor(Qt::white));
    EXPECT_EQ(upright.pixelColor(upright.width() / 2, upright.height() - 2), QColor(Qt::white));
}

TEST(ImagePsWriter, Ascii85KeepsItsLinesShortAndNeverStartsOneWithAPercentSign)
{
    const QByteArray zeros(76 * 4, '\0');
    const struct
    {
        QByteArray bytes;
        QByteArray text;
    } cases[] = {
        { QByteArray(), "~>\n" },
        { QByteArray("Man is"), "9jqo^Bla~>\n" },
        { QByteArray(4, '\0'), "z~>\n" },
        // A full line of groups of zeros, then a group whose first digit is "%".
        { zeros + QByteArray::fromHex("0c7212c4"), QByteArray(76, 'z') + "\n %!!!!~>\n" },
        // The end marker keeps to one line: after 74 digits it fills the line, after 75 or 76
        // it starts the next.
        { QByteArray(74 * 4, '\0'), QByteArray(74, 'z') + "~>\n" },
        { QByteArray(75 * 4, '\0'), QByteArray(75, 'z') + "\n~>\n" },
        { QByteArray(76 * 4, '\0'), QByteArray(76, 'z') + "\n~>\n" },
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ImagePsWriter::Ascii85(test.bytes), test.text) << test.text.constData();
    }
}

// A picture larger than a piece of the file's writing reads as one whole ASCII85 text.
TEST(ImagePsWriter, ALargePictureIsWrittenInPiecesThatJoinAsOne)
{
    QImage noise(500, 500, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            noise.setPixel(x, y, seed >> 8);
        }
    }
    const QByteArray jpeg = ImagePdfWriter::EncodeJpeg(noise);
    ASSERT_GT(jpeg.size(), 3 * 48 * 1024);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("page.ps"));
    ImagePsWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.AddPage(QSizeF(595, 842), jpeg));
    ASSERT_TRUE(writer.Finish());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    const int start = document.indexOf(">> tavrinimage\n") + 15;
    ASSERT_GT(start, 15);
    EXPECT_EQ(document.mid(start, document.indexOf("~>\n", start) + 3 - start), ImagePsWriter::Ascii85(jpeg));
}

// Pictures that end just before, at and just after a piece of the file's writing (48 KiB), and
// ones whose last line of data ends at each column: each reads back whole, its data ended once
// by "~>" on a line of its own length, no line longer than 76 characters.
TEST(ImagePsWriter, EveryPictureEndsWithItsWholeEndMarkerAtPieceBoundariesAndLineEnds)
{
    constexpr int PIECE = 48 * 1024;
    QList<int> sizes { PIECE - 1, PIECE, PIECE + 1, 2 * PIECE - 1, 2 * PIECE, 2 * PIECE + 1 };
    // 77 groups of 4 bytes give 385 digits: the last line of data ends at every column.
    for (int size = PIECE - 77 * 4; size < PIECE - 1; ++size) {
        sizes << size;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("pages.ps"));
    ImagePsWriter writer;
    ASSERT_TRUE(writer.Open(path));
    QList<QByteArray> jpegs;
    for (const int size : sizes) {
        jpegs << jpegOfSize(size);
        ASSERT_EQ(jpegs.last().size(), size);
        ASSERT_TRUE(writer.AddPage(QSizeF(595, 842), jpegs.last()));
    }
    ASSERT_TRUE(writer.Finish());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> pages = pageData(file.readAll());
    ASSERT_EQ(pages.size(), sizes.size());
    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(sizes.at(i));
        const QByteArray& data = pages.at(i);
        EXPECT_TRUE(data.endsWith("~>\n"));
        EXPECT_EQ(data.count("~"), 1);
        for (const QByteArray& line : data.split('\n')) {
            EXPECT_LE(line.size(), 76);
        }
        QByteArray decoded;
        EXPECT_TRUE(decodeAscii85(data, &decoded));
        EXPECT_TRUE(decoded == jpegs.at(i));
    }
}

// A page too large for any paper still gets its true bounding box, and a size that is no
// number gives no page.
TEST(ImagePsWriter, AbsurdPageSizesAreWrittenAsTheyAreOrRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("page.ps"));
    const QByteArray jpeg = jpegOfSize(0);
    ImagePsWriter writer;
    ASSERT_TRUE(writer.Open(path));
    EXPECT_FALSE(writer.AddPage(QSizeF(qInf(), 842), jpeg));
    EXPECT_FALSE(writer.AddPage(QSizeF(595, qQNaN()), jpeg));
    ASSERT_TRUE(writer.AddPage(QSizeF(3e9, 4e9), jpeg));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.PageCount(), 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("%%PageBoundingBox: 0 0 3000000000 4000000000\n"));
}

TEST_F(ImageQPrinterPdfTest, CustomPaperIsInMillimetresAndAnInvalidRecordIsIgnored)
{
    ASSERT_TRUE(m_printer.ApplyPrinterConfig(QStringLiteral(
        R"({"printer_code":"X","printer_config":{"is_customer_paper":1,"customer_paper_w":"100","customer_paper_h":"150"}})")));
    ASSERT_TRUE(writePageImages(jobFolder(), { QSize(80, 60), QSize(60, 80) }));
    DEVMODEW invalid = jobRecord();
    invalid.dmSize = 500;
    invalid.dmCopies = 7;
    ASSERT_TRUE(m_printer.ExeImagePrint(jobFolder(), 2, invalid));
    EXPECT_EQ(m_printer.printer()->copyCount(), 1);

    const PrintedPages pages = readPdfPages(pdfPath());
    ASSERT_EQ(pages.count, 2) << pages.error.toStdString();
    for (const QSizeF& size : pages.sizes) {
        EXPECT_TRUE(nearSize(size, pointsFromMillimetres(100, 150))) << size.width() << " x " << size.height();
    }
}

// The pages are encoded on several threads: each lands on its own page, in order, in colour,
// or grey when the record asks for monochrome.
TEST_F(ImageQPrinterPdfTest, PagesEncodedSideBySideKeepTheirOrderAndColour)
{
    constexpr int PAGES = 12;
    QDir().mkpath(jobFolder() + QStringLiteral("/img"));
    const auto colourOf = [](int page) { return QColor::fromHsv((page * 29) % 360, 255, 230); };
    for (int page = 1; page <= PAGES; ++page) {
        QImage image(120, 170, QImage::Format_RGB32);
        image.fill(colourOf(page));
        ASSERT_TRUE(image.save(jobFolder() + QStringLiteral("/img/%1.bmp").arg(page), "BMP"));
    }
    const struct
    {
        bool postScript;
        bool monochrome;
    } runs[] = { { false, false }, { false, true }, { true, false }, { true, true } };
    for (const auto& run : runs) {
        const bool monochrome = run.monochrome;
        SCOPED_TRACE(std::string(run.postScript ? "PostScript, " : "PDF, ") + (monochrome ? "monochrome" : "colour"));
        ImageQPrinter printer;
        printer.SetPostScriptOutput(run.postScript);
        printer.printer()->setOutputFileName(pdfPath());
        printer.printer()->setPageSize(QPageSize(QPageSize::A4));
        DEVMODEW devMode = jobRecord();
        devMode.dmColor = monochrome ? platform::DMCOLOR_MONOCHROME : platform::DMCOLOR_COLOR;
        ASSERT_TRUE(printer.ExeImagePrint(jobFolder(), PAGES, devMode));
        // gs turns the PostScript into a PDF beside it.
        const PrintedPages pages = run.postScript ? readPrintedPostScript(pdfPath()) : readPdfPages(pdfPath());
        const QString pdf = run.postScript ? pdfPath() + QStringLiteral(".pdf") : pdfPath();
        ASSERT_EQ(pages.count, PAGES) << pages.error.toStdString();
        for (int page = 1; page <= PAGES; ++page) {
            const QImage sheet = renderPdfPage(pdf, page);
            ASSERT_FALSE(sheet.isNull());
            const QColor seen = sheet.pixelColor(4, 4);
            const QColor wanted = colourOf(page);
            if (monochrome) {
                EXPECT_LE(qAbs(seen.red() - seen.green()) + qAbs(seen.green() - seen.blue()), 4) << page;
            } else {
                EXPECT_LE(qAbs(seen.red() - wanted.red()) + qAbs(seen.green() - wanted.green())
                        + qAbs(seen.blue() - wanted.blue()),
                    24)
                    << page << " " << seen.name().toStdString() << " " << wanted.name().toStdString();
            }
        }
    }
}

namespace {

// A field of this process's /proc/self/status in bytes (VmRSS, VmHWM); -1 when it is not there.
qint64 statusBytes(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

// Starts this process's peak resident size (VmHWM) again from its present size.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// The pages of a document go from their files into its JPEGs without being held decoded: while
// a long job of A4 pages at 150 dpi is written, the host's memory grows by the page file each
// reading thread encodes and less than two decoded pages (8.7 MB each) more, however many pages
// are read ahead.
TEST_F(ImageQPrinterPdfTest, WritingADocumentHoldsNoDecodedPage)
{
    constexpr int PAGES = 16;
    const QSize a4(1241, 1754);
    QDir().mkpath(jobFolder() + QStringLiteral("/img"));
    {
        QImage page(a4, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(page.scanLine(y));
            for (int x = 0; x < page.width(); ++x) {
                row[x] = qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
            }
        }
        ASSERT_TRUE(page.save(jobFolder() + QStringLiteral("/img/1.bmp"), "BMP"));
    }
    for (int page = 2; page <= PAGES; ++page) {
        ASSERT_TRUE(QFile::copy(
            jobFolder() + QStringLiteral("/img/1.bmp"), jobFolder() + QStringLiteral("/img/%1.bmp").arg(page)));
    }
    for (const bool postScript : { false, true }) {
        SCOPED_TRACE(postScript ? "PostScript" : "PDF");
        m_printer.SetPostScriptOutput(postScript);
        ASSERT_TRUE(resetPeakMemory());
        const qint64 before = statusBytes("VmRSS");
        ASSERT_GT(before, 0);
        ASSERT_TRUE(m_printer.ExeImagePrint(jobFolder(), PAGES, jobRecord()));
        const qint64 grown = statusBytes("VmHWM") - before;
        const qint64 pageFile = QFileInfo(jobFolder() + QStringLiteral("/img/1.bmp")).size();
        EXPECT_LT(grown, PageImageReader::defaultThreads() * pageFile + 2 * 8700LL * 1024)
            << grown / 1024 / 1024 << " MB";
    }
    const PrintedPages pages = readPrintedPostScript(pdfPath());
    EXPECT_EQ(pages.count, PAGES) << pages.error.toStdString();
}

// (Duplex reaches only printers that offer it; the PDF output offers none.)
TEST_F(ImageQPrinterPdfTest, RecordSetsCopiesColourOrientationAndTheSavedPaper)
{
    ASSERT_NE(sharedStore(), nullptr);
    const QString code = QStringLiteral("Qt path printer");
    PrinterSetting_DataDriver::instance()->SavePaperSource(QPrinter::A5, QPrinter::Manual, code);
    ASSERT_TRUE(m_printer.ApplyPrinterConfig(
        QStringLiteral(R"({"printer_code":"%1","printer_config":{"is_support_landscape":1}})").arg(code)));

    DEVMODEW devMode = jobRecord(platform::DMPAPER_A5);
    devMode.dmCopies = 1000;
    devMode.dmColor = platform::DMCOLOR_MONOCHROME;
    devMode.dmDuplex = platform::DMDUP_HORIZONTAL;
    devMode.dmOrientation = platform::DMORIENT_LANDSCAPE;
    const auto logged = [](const char* text) {
        QFile log(LogFilePath("/test_log.kz"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count(text) : 0;
    };
    const int paperBefore = logged("[Warn]_paper_source=");
    const int copiesBefore = logged("[Warn]Copies=99,");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m_printer.ApplyDevMode(devMode));
    const std::string console = testing::internal::GetCapturedStderr();
    // What the job is printed with: warnings of the running log, kept off the console.
    EXPECT_EQ(logged("[Warn]_paper_source="), paperBefore + 1);
    EXPECT_EQ(logged("[Warn]Copies=99,"), copiesBefore + 1);
    EXPECT_EQ(console.find("Copies="), std::string::npos) << console;
    QPrinter* printer = m_printer.printer();
    EXPECT_EQ(printer->copyCount(), 99);
    EXPECT_EQ(printer->colorMode(), QPrinter::GrayScale);
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(printer->pageLayout().pageSize().id(), QPageSize::A5);
    EXPECT_EQ(printer->paperSource(), QPrinter::Manual);

    // Without a saved source the printer keeps its paper.
    ImageQPrinter other;
    other.printer()->setOutputFileName(pdfPath());
    other.printer()->setPageSize(QPageSize(QPageSize::Letter));
    other.ApplyPrinterConfig(QStringLiteral(R"({"printer_code":"unsaved"})"));
    ASSERT_TRUE(other.ApplyDevMode(devMode));
    EXPECT_EQ(other.printer()->pageLayout().pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(other.printer()->pageLayout().orientation(), QPageLayout::Portrait); // landscape not allowed
}

TEST(ImageQPrinter, PrintsOnAQueueByItsName)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Photo"), options, &error)) << error.toStdString();
    QTemporaryDir job;
    ASSERT_TRUE(writePageImages(job.path(), { QSize(60, 80), QSize(60, 80), QSize(60, 80) }));

    DEVMODEW devMode = jobRecord();
    devMode.dmCopies = 2;
    devMode.dmColor = platform::DMCOLOR_MONOCHROME;
    PrintJobPages pages { job.path(),
        3,
        QStringLiteral("code"),
        QStringLiteral("Photo"),
        QStringLiteral("照片"),
        devMode,
        QString(),
        nullptr };
    ASSERT_TRUE(PrintWithImageQPrinter(pages));
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Photo")));
    const PrintedPages printed = readPrintedPostScript(cupsd.outputFile(QStringLiteral("Photo")));
    EXPECT_EQ(printed.count, 3) << printed.error.toStdString();
    // A PostScript printer is sent PostScript, which its queue prints as it stands.
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Photo"), "document-format-supplied"),
        QStringLiteral("application/postscript"));
    // The settings the PDF cannot hold travel as the job's options.
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Photo"), "job-name"), QStringLiteral("照片"));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Photo"), "copies"), QStringLiteral("2"));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Photo"), "print-color-mode"), QStringLiteral("monochrome"));

    // A printer whose driver takes PDF is sent a PDF.
    options.extraPpd = QByteArrayLiteral("*cupsFilter: \"application/vnd.cups-pdf 0 -\"\n");
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("PdfPhoto"), options, &error)) << error.toStdString();
    pages.printerName = QStringLiteral("PdfPhoto");
    ASSERT_TRUE(PrintWithImageQPrinter(pages));
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("PdfPhoto")));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("PdfPhoto"), "document-format-supplied"),
        QStringLiteral("application/pdf"));
    EXPECT_EQ(readPrintedPostScript(cupsd.outputFile(QStringLiteral("PdfPhoto"))).count, 3);

    for (const QString& name : { QStringLiteral("NoSuchQueue"), QString() }) {
        pages.printerName = name;
        EXPECT_FALSE(PrintWithImageQPrinter(pages)) << name.toStdString();
    }

    // A queue that rejects jobs: nothing printed is reported.
    ASSERT_TRUE(HostJob::RejectJobs(cupsd.socketPath(), QStringLiteral("Photo"), &error)) << error.toStdString();
    pages.printerName = QStringLiteral("Photo");
    pages.documentName = QStringLiteral("refused");
    EXPECT_FALSE(PrintWithImageQPrinter(pages));
    EXPECT_NE(cupsd.lastJobAttribute(QStringLiteral("Photo"), "job-name"), QStringLiteral("refused"));
}
