#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include <QElapsedTimer>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "HandMadePdf.h"
#include "PageRenderer.h"
#include "PrintDatagram.h"
#include "ScopedTinyDisk.h"

namespace {

// As many pages as the program takes images.
constexpr int ANY_PAGES = PrintDatagram::MaxImages;

struct TestPage
{
    QSizeF points; // width and height as drawn (before any rotation)
    QColor color;
};

// A PDF of pages each filled with one colour, through Qt's own PDF writer.
bool writeSolidPdf(const QString& path, const std::vector<TestPage>& pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(pages.front().points, QPageSize::Point), QPageLayout::Portrait, {}));
    QPainter painter(&writer);
    for (size_t index = 0; index < pages.size(); ++index) {
        if (index > 0) {
            writer.setPageLayout(
                QPageLayout(QPageSize(pages[index].points, QPageSize::Point), QPageLayout::Portrait, {}));
            writer.newPage();
        }
        painter.fillRect(QRectF(QPointF(-10, -10), pages[index].points + QSizeF(20, 20)), pages[index].color);
    }
    return painter.end();
}

// A PDF of pages with text, a picture and lines, each page different, for comparing renders.
bool writeBusyPdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) {
            writer.newPage();
        }
        QImage picture(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                picture.setPixel(x, y, qRgb(x * 4 + page, y * 5, (x * y + page * 13) & 0xff));
            }
        }
        painter.drawImage(QRectF(40, 300, 200, 150), picture);
        QFont font = painter.font();
        font.setPixelSize(10 + page % 7);
        painter.setFont(font);
        painter.drawText(QRectF(30, 30, 360, 250),
            Qt::TextWordWrap,
            QStringLiteral("Page %1: the quarterly figures of the print service, line after line. ")
                .arg(page)
                .repeated(6));
        painter.setPen(QPen(QColor(page * 20 % 256, 0, 120), 1.5 + page % 3));
        painter.drawEllipse(QPointF(300, 450), 40 + page, 30);
        painter.drawLine(QPointF(10, 580), QPointF(400, 500 - page * 3));
    }
    return painter.end();
}

// A one-page PDF for what Qt's writer does not make: a page turned by /Rotate, a page tree
// without pages, an encrypted file. The page is 200 x 100 points, turned a quarter.
QByteArray handMadePdf(const QByteArray& pageTree, const QByteArray& extraObject, const QByteArray& trailerExtra)
{
    using testpdf::RED_AND_BLUE;
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>", pageTree };
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 /Contents 4 0 R >>");
    objects.append(
        "<< /Length " + QByteArray::number(RED_AND_BLUE.size()) + " >>\nstream\n" + RED_AND_BLUE + "\nendstream");
    if (!extraObject.isEmpty()) {
        objects.append(extraObject);
    }
    return testpdf::pdfOfObjects(objects, trailerExtra);
}

// The most memory this process, or the largest child it waited for, has held so far, in bytes.
// The processor time this process and its ended children used so far, in ms: what a piece of
// work costs, whatever else the machine runs meanwhile.
qint64 processorMs()
{
    const auto ms = [](const timeval& time) { return qint64(time.tv_sec) * 1000 + time.tv_usec / 1000; };
    struct rusage self
    {
    };
    struct rusage children
    {
    };
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

qint64 peakMemory()
{
    struct rusage self
    {
    };
    struct rusage children
    {
    };
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return qint64(std::max(self.ru_maxrss, children.ru_maxrss)) * 1024;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool never()
{
    return false;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class PageRendererTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString path(const QString& name) const { return m_folder.filePath(name); }

    // A new empty folder for page images, with the trailing "/" the renderer takes.
    QString pageFolder(const QString& name) const
    {
        QDir(m_folder.path()).mkdir(name);
        return path(name) + QLatin1Char('/');
    }

    // What a render with a stand-in Ghostscript came to.
    struct StandInRender
    {
        backend::PageRenderer::Result result = backend::PageRenderer::Result::Failed;
        QString error;
        QString folder; // the page folder, named after the case
    };

    // Opens pdf with renderer and renders it into a new page folder named after what, with the
    // script given standing in for Ghostscript: first on PATH while the renderer runs.
    void renderWithStandIn(const QByteArray& script,
        const QString& pdf,
        const char* what,
        const backend::PageRenderer::Settings& settings,
        backend::PageRenderer& renderer,
        StandInRender* run)
    {
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        const QString gs = bin.filePath(QStringLiteral("gs"));
        ASSERT_TRUE(writeFile(gs, script));
        ASSERT_TRUE(QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        run->folder = pageFolder(QString::fromLatin1(what).replace(QLatin1Char(' '), QLatin1Char('-')));
        const QByteArray systemPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + systemPath);
        const bool opened = renderer.open(pdf, ANY_PAGES, never, &run->error);
        if (opened) {
            run->result = renderer.render(run->folder, settings, never, &run->error);
        }
        qputenv("PATH", systemPath);
        ASSERT_TRUE(opened) << run->error.toStdString();
    }

    QTemporaryDir m_folder;
};

} // namespace

TEST_F(PageRendererTest, RendersEachPageInItsColourSizeAndTurn)
{
    const QString solid = path(QStringLiteral("solid.pdf"));
    ASSERT_TRUE(writeSolidPdf(solid,
        { { QSizeF(72, 144), QColor(255, 0, 0) },
            { QSizeF(144, 72), QColor(0, 255, 0) }, // landscape
            { QSizeF(72, 144), QColor(128, 128, 128) },
            { QSizeF(595.276, 841.89), QColor(0, 0, 255) } })); // A4
    const QString turned = path(QStringLiteral("turned.pdf"));
    ASSERT_TRUE(writeFile(turned, handMadePdf("<< /Type /Pages /Kids [3 0 R] /Count 1 >>", {}, {})));
    const QString scaled = path(QStringLiteral("scaled.pdf"));
    ASSERT_TRUE(writeFile(scaled, testpdf::pagesPdf({ "/MediaBox [0 0 100 100] /UserUnit 10" })));

    struct Expected
    {
        QSize size;
        QRgb color; // in the middle of the page
    };
    struct Case
    {
        const QString* pdf;
        int dpi;
        bool color;
        std::vector<Expected> pages;
        int processes = 0; // at most that many at a time; 0: as many as the machine and pages allow
    };
    const std::vector<Expected> solidInColour = { { QSize(75, 150), qRgb(255, 0, 0) },
        { QSize(150, 75), qRgb(0, 255, 0) },
        { QSize(75, 150), qRgb(128, 128, 128) },
        { QSize(620, 877), qRgb(0, 0, 255) } };
    const Case cases[] = {
        { &solid, 75, true, solidInColour },
        // Each size on a process of its own, side by side.
        { &solid, 75, true, solidInColour, 3 },
        // Grey levels as Ghostscript's colour management gives them.
        { &solid,
            150,
            false,
            { { QSize(150, 300), qRgb(130, 130, 130) },
                { QSize(300, 150), qRgb(220, 220, 220) },
                { QSize(150, 300), qRgb(128, 128, 128) },
                { QSize(1240, 1754), qRgb(70, 70, 70) } } },
        // Turned a quarter clockwise: the red left half is on top.
        { &turned, 72, true, { { QSize(100, 200), qRgb(255, 0, 0) } } },
        // Drawn at its media box as measured, the user unit (ten points a unit) left out.
        { &scaled, 72, true, { { QSize(100, 100), qRgb(255, 0, 0) } } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.pdf->toStdString() << " at " << test.dpi << " dpi");
        backend::PageRenderer renderer;
        QString error;
        ASSERT_TRUE(renderer.open(*test.pdf, ANY_PAGES, never, &error)) << error.toStdString();
        ASSERT_EQ(renderer.pageCount(), int(test.pages.size()));
        const QString folder = pageFolder(QStringLiteral("%1-%2-%3-%4")
                                              .arg(QFileInfo(*test.pdf).baseName())
                                              .arg(test.dpi)
                                              .arg(test.color)
                                              .arg(test.processes));
        backend::PageRenderer::Settings settings;
        settings.dpi = test.dpi;
        settings.color = test.color;
        settings.processes = test.processes;
        ASSERT_EQ(renderer.render(folder, settings, never, &error), backend::PageRenderer::Result::Rendered)
            << error.toStdString();
        EXPECT_EQ(filesIn(folder).size(), int(test.pages.size()));
        for (size_t index = 0; index < test.pages.size(); ++index) {
            const Expected& page = test.pages[index];
            SCOPED_TRACE(index + 1);
            const QString file = folder + QStringLiteral("%1.bmp").arg(index + 1);
            EXPECT_EQ(readFile(file).at(28), test.color ? 24 : 8); // bits per pixel
            QImage image;
            ASSERT_TRUE(image.load(file, "BMP"));
            EXPECT_EQ(image.size(), page.size);
            const QColor middle = image.pixelColor(image.width() / 2, image.height() / 4);
            EXPECT_NEAR(middle.red(), qRed(page.color), 2);
            EXPECT_NEAR(middle.green(), qGreen(page.color), 2);
            EXPECT_NEAR(middle.blue(), qBlue(page.color), 2);
        }
    }
}

TEST_F(PageRendererTest, PagesRenderedInRangesStepsOrAloneEqualThePagesRenderedInOneGo)
{
    const QString pdf = path(QStringLiteral("busy.pdf"));
    constexpr int PAGES = 11; // ranges of 3, 3, 3 and 2 pages
    ASSERT_TRUE(writeBusyPdf(pdf, PAGES));
    backend::PageRenderer renderer;
    QString error;
    ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
    ASSERT_EQ(renderer.pageCount(), PAGES);

    backend::PageRenderer::Settings settings;
    settings.dpi = 100;
    settings.processes = 1;
    const QString alone = pageFolder(QStringLiteral("alone"));
    ASSERT_EQ(renderer.render(alone, settings, never, &error), backend::PageRenderer::Result::Rendered);
    settings.processes = 4;
    const QString together = pageFolder(QStringLiteral("together"));
    ASSERT_EQ(renderer.render(together, settings, never, &error), backend::PageRenderer::Result::Rendered);

    // In steps of pages, and a sample of pages alone, as the backend draws them.
    const QString steps = pageFolder(QStringLiteral("steps"));
    for (const auto& step : { std::make_pair(1, 4), std::make_pair(5, 5), std::make_pair(6, 0) }) {
        settings.firstPage = step.first;
        settings.lastPage = step.second;
        ASSERT_EQ(renderer.render(steps, settings, never, &error), backend::PageRenderer::Result::Rendered)
            << error.toStdString();
    }
    settings.firstPage = 1;
    settings.lastPage = 0;
    settings.pages = { 1, 4, 8, 11 };
    const QString sample = pageFolder(QStringLiteral("sample"));
    ASSERT_EQ(renderer.render(sample, settings, never, &error), backend::PageRenderer::Result::Rendered);
    EXPECT_EQ(filesIn(sample),
        (QStringList {
            QStringLiteral("1.bmp"), QStringLiteral("11.bmp"), QStringLiteral("4.bmp"), QStringLiteral("8.bmp") }));
    settings.pages = { 12 };
    EXPECT_EQ(renderer.render(sample, settings, never, &error), backend::PageRenderer::Result::Failed);

    ASSERT_EQ(filesIn(together), filesIn(alone));
    ASSERT_EQ(filesIn(steps), filesIn(alone));
    ASSERT_EQ(filesIn(alone).size(), PAGES);
    for (int page = 1; page <= PAGES; ++page) {
        const QString name = QStringLiteral("%1.bmp").arg(page);
        const QByteArray single = readFile(alone + name);
        EXPECT_GT(single.size(), 54);
        EXPECT_TRUE(single == readFile(together + name)) << "page " << page << " differs";
        EXPECT_TRUE(single == readFile(steps + name)) << "page " << page << " differs in steps";
        if (QFileInfo::exists(sample + name)) {
            EXPECT_TRUE(single == readFile(sample + name)) << "sampled page " << page << " differs";
        }
    }
}

TEST_F(PageRendererTest, RefusesFilesItCannotRead)
{
    const QString busy = path(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(writeBusyPdf(busy, 2));
    const QByteArray whole = readFile(busy);
    const QByteArray id = "/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
    const QByteArray garbage = '<' + QByteArray(64, 'a') + '>';
    using Problem = backend::PageRenderer::Problem;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        Problem problem;
        const char* startsWith = ""; // for NotPdf, as the log tells it
    };
    const Case cases[] = {
        { "not a PDF", "%PDF-1.4\nthis is no PDF\n", Problem::Unreadable },
        { "cut short", whole.left(whole.size() / 8), Problem::Unreadable },
        { "empty file", QByteArray(), Problem::Unreadable },
        // Encrypted with a user password (the empty one does not open it).
        { "password",
            handMadePdf("<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Filter /Standard /V 1 /R 2 /O " + garbage + " /U " + garbage + " /P -4 >>",
                "/Encrypt 5 0 R " + id),
            Problem::Locked },
        // What comes printed raw: a whole PDF behind other bytes, or none at all, is no PDF from
        // its first byte, and the file says what it starts with.
        { "PostScript", "%!PS-Adobe-3.0\n/Helvetica findfont\nshowpage\n", Problem::NotPdf, "PostScript" },
        { "byte-order mark", "\xef\xbb\xbf" + whole, Problem::NotPdf, "a byte-order mark" },
        { "white space", "\r\n" + whole, Problem::NotPdf, "white space" },
        { "PJL", "\x1b%-12345X@PJL ENTER LANGUAGE = PDF\n" + whole, Problem::NotPdf, "a PJL header" },
        { "a picture", "\x89PNG\r\n\x1a\n" + QByteArray(64, '\0'), Problem::NotPdf, "something else" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString pdf = path(QString::fromLatin1(test.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(writeFile(pdf, test.bytes));
        backend::PageRenderer renderer;
        QString error;
        EXPECT_FALSE(renderer.open(pdf, ANY_PAGES, never, &error));
        EXPECT_TRUE(error.contains(pdf)) << error.toStdString();
        EXPECT_EQ(renderer.pageCount(), 0);
        // The kind the user is told, and for a file of another kind, its first bytes.
        EXPECT_EQ(renderer.problem(), test.problem);
        if (test.problem == Problem::NotPdf) {
            EXPECT_EQ(renderer.problemStart(), test.bytes.left(16));
            EXPECT_TRUE(error.contains(QStringLiteral("is not a PDF from its first byte: it starts with ")
                + QString::fromLatin1(test.startsWith)))
                << error.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral("print it without the raw option"))) << error.toStdString();
        } else {
            EXPECT_EQ(renderer.problemStart(), QByteArray());
        }
    }
    backend::PageRenderer renderer;
    QString error;
    EXPECT_FALSE(renderer.open(path(QStringLiteral("missing.pdf")), ANY_PAGES, never, &error));
    EXPECT_EQ(renderer.problem(), Problem::Unreadable);

    // A readable document without pages opens, with nothing to render.
    const QString empty = path(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(writeFile(empty, handMadePdf("<< /Type /Pages /Kids [] /Count 0 >>", {}, {})));
    ASSERT_TRUE(renderer.open(empty, ANY_PAGES, never, &error)) << error.toStdString();
    EXPECT_EQ(renderer.pageCount(), 0);
}

TEST_F(PageRendererTest, RefusesMorePagesThanAllowedBeforeReadingThem)
{
    // 2.3 KB whose page tree lists one node a hundred times on each of three levels.
    const QString million = path(QStringLiteral("million.pdf"));
    ASSERT_TRUE(writeFile(million, testpdf::sharedKidsPdf(3, 100)));
    const QString hundred = path(QStringLiteral("hundred.pdf"));
    ASSERT_TRUE(writeFile(hundred, testpdf::sharedKidsPdf(2, 10)));
    const QString three = path(QStringLiteral("three.pdf"));
    ASSERT_TRUE(writeBusyPdf(three, 3));
    struct Case
    {
        const QString* pdf;
        int maxPages;
        int pages; // 0: refused
    };
    const Case cases[] = {
        { &million, ANY_PAGES, 0 },
        { &hundred, 100, 100 },
        { &hundred, 99, 0 },
        { &three, 3, 3 },
        { &three, 2, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.pdf->toStdString() << ", at most " << test.maxPages);
        const qint64 peakBefore = peakMemory();
        const qint64 processorBefore = processorMs();
        backend::PageRenderer renderer;
        QString error;
        EXPECT_EQ(renderer.open(*test.pdf, test.maxPages, never, &error), test.pages > 0) << error.toStdString();
        EXPECT_EQ(renderer.pageCount(), test.pages);
        if (test.pages == 0) {
            EXPECT_TRUE(error.contains(QString::number(test.maxPages))) << error.toStdString();
            EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::TooManyPages);
            EXPECT_GT(renderer.problemCount(), test.maxPages);
        } else {
            EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::None);
        }
        // Reading a million pages took a minute of processor time and a gigabyte.
        EXPECT_LT(processorMs() - processorBefore, 30000);
        EXPECT_LT(peakMemory() - peakBefore, 256LL * 1024 * 1024);
    }
}

TEST_F(PageRendererTest, AReadingThatDoesNotEndIsStopped)
{
    // 1.5 KB whose one page comes after a hundred million empty page-tree nodes.
    const QString pdf = path(QStringLiteral("endless.pdf"));
    ASSERT_TRUE(writeFile(pdf, testpdf::emptyKidsPdf(4, 100)));
    QElapsedTimer timer;
    timer.start();
    const auto afterASecond = [&timer]() { return timer.elapsed() > 1000; };
    backend::PageRenderer renderer;
    QString error;
    EXPECT_FALSE(renderer.open(pdf, ANY_PAGES, afterASecond, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("stopped"))) << error.toStdString();
    EXPECT_EQ(renderer.pageCount(), 0);
    EXPECT_LT(timer.elapsed(), 10000);

    // Ten thousand nodes are soon walked: read to the end when nothing stops it.
    ASSERT_TRUE(writeFile(pdf, testpdf::emptyKidsPdf(2, 100)));
    ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
    EXPECT_EQ(renderer.pageCount(), 1);
}

TEST_F(PageRendererTest, RefusesAPageWhoseImageWouldPassTheCapBeforeRendering)
{
    const QByteArray digits40 = '1' + QByteArray(40, '0'); // 1e40
    const QByteArray digits400 = '1' + QByteArray(400, '0'); // past a double: infinite
    struct Case
    {
        const char* name;
        QByteArray box; // of the second page, after an A4 page
        bool refused;
    };
    const Case cases[] = {
        { "A0", "/MediaBox [0 0 2384 3370]", false },
        { "9999999 x 99999999999", "/MediaBox [0 0 9999999 99999999999]", true },
        { "1e40", "/MediaBox [0 0 " + digits40 + ' ' + digits40 + ']', true },
        { "infinite", "/MediaBox [0 0 " + digits400 + ' ' + digits400 + ']', true },
        { "not a number",
            "/MediaBox [-" + digits400 + " -" + digits400 + ' ' + digits400 + ' ' + digits400 + ']',
            true },
        { "one point wide, a mile long", "/MediaBox [0 0 1 99999999]", true },
        { "A4 crop box on a huge media box", "/MediaBox [0 0 99999 99999] /CropBox [0 0 595 842]", true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString pdf = path(QStringLiteral("%1.pdf").arg(QString::fromLatin1(test.name)));
        ASSERT_TRUE(writeFile(pdf, testpdf::pagesPdf({ "/MediaBox [0 0 595 842]", test.box })));
        backend::PageRenderer renderer;
        QString error;
        ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
        ASSERT_EQ(renderer.pageCount(), 2);
        const qint64 grey = renderer.largestPageImageBytes(150, false);
        const qint64 color = renderer.largestPageImageBytes(150, true);
        EXPECT_GT(grey, 0);
        EXPECT_GE(color, grey);
        EXPECT_EQ(color > backend::MAX_PAGE_IMAGE_BYTES, test.refused) << color;
        if (!test.refused) {
            continue;
        }
        const QString folder = pageFolder(QString::fromLatin1(test.name));
        backend::PageRenderer::Settings settings;
        settings.dpi = 150;
        // A render that started would stop at once: only a refusal fails.
        const auto stopAtOnce = []() { return true; };
        EXPECT_EQ(renderer.render(folder, settings, stopAtOnce, &error), backend::PageRenderer::Result::Failed);
        EXPECT_TRUE(error.startsWith(QStringLiteral("page 2 "))) << error.toStdString();
        EXPECT_EQ(filesIn(folder), QStringList());
    }
}

TEST_F(PageRendererTest, AStoppedRenderLeavesNoPageBehind)
{
    const QString pdf = path(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(writeBusyPdf(pdf, 80));
    backend::PageRenderer renderer;
    QString error;
    ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
    const QString folder = pageFolder(QStringLiteral("stopped"));
    backend::PageRenderer::Settings settings;
    settings.dpi = 150;
    settings.processes = 2;
    // Stops once the first pages are written, as a cancel arrives during the render.
    int seen = 0;
    const auto stop = [&]() {
        seen = std::max(seen, int(filesIn(folder).size()));
        return seen > 0;
    };
    EXPECT_EQ(renderer.render(folder, settings, stop, &error), backend::PageRenderer::Result::Stopped);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(filesIn(folder), QStringList());
}

// Leading pages are drawn before any other, however the processes share them: until every one
// is written no other page is, and then the render asks, once, whether the others follow. When
// not, it ends with the leading pages alone (none of the held pages written, though the
// processes drew ahead); when so, every page follows as in any render.
TEST_F(PageRendererTest, LeadingPagesAreWrittenBeforeAnyOtherAndMayEndTheRender)
{
    constexpr int PAGES = 30;
    const QString pdf = path(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(writeBusyPdf(pdf, PAGES));
    backend::PageRenderer renderer;
    QString error;
    ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
    const std::vector<int> leading { 1, 5, 12, 13, 22, 30 };
    struct Case
    {
        int processes;
        bool goOn;
    };
    for (const Case test : { Case { 1, false }, Case { 4, false }, Case { 3, true }, Case { 8, true } }) {
        SCOPED_TRACE(testing::Message() << test.processes << " processes, " << (test.goOn ? "go on" : "end"));
        const QString folder = pageFolder(QStringLiteral("leading-%1-%2").arg(test.processes).arg(test.goOn));
        backend::PageRenderer::Settings settings;
        settings.dpi = 30;
        settings.processes = test.processes;
        settings.leading = leading;
        std::vector<int> order;
        settings.pageDrawn = [&order](int page) { order.push_back(page); };
        int asked = 0;
        size_t writtenWhenAsked = 0;
        settings.leadingDrawn = [&]() {
            ++asked;
            writtenWhenAsked = order.size();
            return test.goOn;
        };
        const backend::PageRenderer::Result result = renderer.render(folder, settings, never, &error);
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(writtenWhenAsked, leading.size());
        std::vector<int> first(order.begin(), order.begin() + qint64(leading.size()));
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, leading);
        QStringList expected;
        for (int page = 1; page <= PAGES; ++page) {
            if (test.goOn || std::binary_search(leading.begin(), leading.end(), page)) {
                expected << QStringLiteral("%1.bmp").arg(page);
            }
        }
        expected.sort();
        QStringList files = filesIn(folder);
        files.sort();
        EXPECT_EQ(files, expected);
        EXPECT_EQ(result, test.goOn ? backend::PageRenderer::Result::Rendered : backend::PageRenderer::Result::Stopped)
            << error.toStdString();
        EXPECT_EQ(order.size(), size_t(expected.size()));
    }
}

// A render that fails names its cause: whether Ghostscript started, how it ended and what it
// said, in full for the log and in short for the user; never an exit code it did not have.
TEST_F(PageRendererTest, AFailedRenderNamesItsCause)
{
    const QString pdf = path(QStringLiteral("one.pdf"));
    ASSERT_TRUE(writeSolidPdf(pdf, { { QSizeF(72, 144), QColor(255, 0, 0) } }));
    struct Case
    {
        const char* what;
        QByteArray script; // the gs found on the PATH
        QStringList inError;
        QStringList notInError;
        QString cause;
    };
    const Case cases[] = {
        { "it fails with its own message",
            "#!/bin/sh\necho 'Error: /undefined in --run--' >&2\necho 'Unrecoverable error, exit code 1' >&2\nexit 1\n",
            { QStringLiteral("pages 1 to 1 (exit code 1)"),
                QStringLiteral("Error: /undefined in --run--"),
                QStringLiteral("Unrecoverable error, exit code 1") },
            {},
            QStringLiteral("Ghostscript exit code 1: Error: /undefined in --run--") },
        { "it cannot start",
            "#!/nonexistent/interpreter\n",
            { QStringLiteral("could not be started for pages 1 to 1: ") },
            { QStringLiteral("exit code") },
            QStringLiteral("Ghostscript could not be started: ") },
        { "it dies on a signal",
            "#!/bin/sh\nkill -KILL $$\n",
            { QStringLiteral("ended abnormally while it rendered pages 1 to 1") },
            { QStringLiteral("exit code") },
            QStringLiteral("Ghostscript ended abnormally") },
        // Its messages are read while it runs, and only their end is kept.
        { "it floods its messages",
            "#!/bin/sh\n(head -c 3000000 /dev/zero | tr -c w w; echo; echo 'Error: /ioerror in --showpage--') >&2\n"
            "exit 2\n",
            { QStringLiteral("(exit code 2)"), QStringLiteral("Error: /ioerror in --showpage--") },
            {},
            QStringLiteral("Ghostscript exit code 2: Error: /ioerror in --showpage--") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend::PageRenderer renderer;
        StandInRender run;
        ASSERT_NO_FATAL_FAILURE(
            renderWithStandIn(c.script, pdf, c.what, backend::PageRenderer::Settings(), renderer, &run));
        const QString& error = run.error;
        const QString& folder = run.folder;
        EXPECT_EQ(run.result, backend::PageRenderer::Result::Failed);
        EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::Failed);
        for (const QString& part : c.inError) {
            EXPECT_TRUE(error.contains(part)) << error.toStdString();
        }
        for (const QString& part : c.notInError) {
            EXPECT_FALSE(error.contains(part)) << error.toStdString();
        }
        EXPECT_LE(error.size(), 4096 + 200);
        EXPECT_TRUE(renderer.problemCause().startsWith(c.cause)) << renderer.problemCause().toStdString();
        // Nothing here says the document cannot be drawn: it may print another time.
        EXPECT_EQ(renderer.problemCount(), 0);
        EXPECT_EQ(filesIn(folder), QStringList());
    }
}

// The image as a BMP would hold it after the value was written at the byte offset, in size bytes,
// low byte first.
QByteArray withField(QByteArray image, int at, int size, quint32 value)
{
    for (int index = 0; index < size; ++index) {
        image[at + index] = char((value >> (8 * index)) & 0xff);
    }
    return image;
}

// Whatever Ghostscript says of itself, a page counts only as an image of the size it was
// measured at, whole and plain, with each side a pixel at least: an image of another size, an
// unusual header, one cut short or missing fails the render, and so does a process that writes
// more than its page images or a file of its own.
TEST_F(PageRendererTest, APageImageNotAsMeasuredFailsTheRenderAndNamesWhy)
{
    // 75 x 150 pixels at 75 dpi; the thin page 0.52 x 150.
    const QString pdf = path(QStringLiteral("one.pdf"));
    ASSERT_TRUE(writeSolidPdf(pdf, { { QSizeF(72, 144), QColor(255, 0, 0) } }));
    const QString thin = path(QStringLiteral("thin.pdf"));
    ASSERT_TRUE(writeFile(thin, testpdf::pagesPdf({ "/MediaBox [0 0 0.5 144]" })));
    QImage measured(75, 150, QImage::Format_RGB888);
    measured.fill(Qt::red);
    ASSERT_TRUE(measured.save(path(QStringLiteral("right.bmp")), "BMP"));
    const QByteArray right = readFile(path(QStringLiteral("right.bmp")));
    ASSERT_EQ(right.at(28), 24);
    // As many bytes, turned.
    const QByteArray turned = withField(withField(right, 18, 4, 150), 22, 4, 75);
    // No pixel wide: headers only.
    const QByteArray noWidth = withField(withField(right.left(54), 2, 4, 54), 18, 4, 0);

    // Each writes the image given as the first page, to its output or the file it is told to, and
    // ends well, unless said otherwise.
    const QByteArray writeImage
        = "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -sOutputFile=*) out=${a#-sOutputFile=};; esac; done\n"
          "if [ -f image.bmp ]; then if [ \"$out\" = - ]; then cat image.bmp; "
          "else cat image.bmp >\"$(printf \"$out\" 1)\"; fi; fi\n";
    struct Case
    {
        const char* what;
        QByteArray image; // none: no image
        QString inError; // empty: rendered
        QString cause;
        const QString* pdf = nullptr; // the one page of 72 x 144 points when none
        QByteArray andThen = {}; // what the stand-in does after it wrote the image
    };
    const QString notAtItsSize = QStringLiteral("page 1 was not drawn at its size");
    const Case cases[] = {
        { "a page image of the measured size", right, {}, {} },
        { "a page image turned",
            turned,
            QStringLiteral("150 x 75 pixels of 24 bits, not one of 75 x 150"),
            notAtItsSize },
        { "a page image cut short",
            right.left(54 + 228 * 100),
            QStringLiteral("holds 22854 bytes where its header promises 34254"),
            notAtItsSize },
        { "no page image",
            {},
            QStringLiteral("was not rendered"),
            QStringLiteral("Ghostscript drew no image of page 1") },
        { "a shorter information header", withField(right, 14, 4, 12), QStringLiteral("of 12 bytes"), notAtItsSize },
        { "two planes", withField(right, 26, 2, 2), QStringLiteral("2 planes"), notAtItsSize },
        { "a palette of colours used", withField(right, 46, 4, 16), QStringLiteral("16 colours"), notAtItsSize },
        { "a side of no pixel",
            noWidth,
            QStringLiteral("0 x 150 pixels of 24 bits, not one of 1 x 150"),
            notAtItsSize,
            &thin },
        { "more than its page images",
            right,
            QStringLiteral("more than the page images of pages 1 to 1"),
            QStringLiteral("Ghostscript wrote more than the page images take"),
            nullptr,
            "head -c 5000000 /dev/zero\n" },
        { "a file of its own",
            right,
            QStringLiteral("wrote to a file of its own while it rendered pages 1 to 1"),
            QStringLiteral("Ghostscript wrote a file beside the page images"),
            nullptr,
            "printf stray >\"${TMPDIR:-.}/stray\"; printf stray >stray\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend::PageRenderer::Settings settings;
        settings.dpi = 75;
        backend::PageRenderer renderer;
        StandInRender run;
        QTemporaryDir images;
        ASSERT_TRUE(images.isValid());
        const QString image = images.filePath(QStringLiteral("image.bmp"));
        ASSERT_TRUE(c.image.isEmpty() || writeFile(image, c.image));
        const QByteArray script
            = writeImage.trimmed().replace("image.bmp", QFile::encodeName(image)) + '\n' + c.andThen;
        ASSERT_NO_FATAL_FAILURE(renderWithStandIn(script, c.pdf ? *c.pdf : pdf, c.what, settings, renderer, &run));
        const QString& error = run.error;
        // Only the page images count: a file the stand-in made of its own stays.
        const QStringList pages = QDir(run.folder).entryList({ QStringLiteral("*.bmp") }, QDir::Files);
        if (c.inError.isEmpty()) {
            EXPECT_EQ(run.result, backend::PageRenderer::Result::Rendered) << error.toStdString();
            EXPECT_EQ(pages, QStringList { QStringLiteral("1.bmp") });
            EXPECT_EQ(readFile(run.folder + QStringLiteral("1.bmp")), c.image);
            continue;
        }
        EXPECT_EQ(run.result, backend::PageRenderer::Result::Failed);
        EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::Failed);
        EXPECT_TRUE(error.contains(c.inError)) << error.toStdString();
        EXPECT_EQ(renderer.problemCause(), c.cause);
        EXPECT_EQ(pages, QStringList());
    }
}

// A disk that fills while the pages are drawn fails the render with that cause, whether
// Ghostscript says so or not, and leaves no page behind.
TEST_F(PageRendererTest, ADiskThatFillsWhileThePagesAreDrawnFailsTheRenderWithThatCause)
{
    const QString pdf = path(QStringLiteral("letter.pdf"));
    ASSERT_TRUE(writeSolidPdf(pdf,
        { { QSizeF(612, 792), QColor(255, 0, 0) },
            { QSizeF(612, 792), QColor(0, 255, 0) },
            { QSizeF(612, 792), QColor(0, 0, 255) } }));
    backend::PageRenderer renderer;
    QString error;
    ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
    const QString folder = pageFolder(QStringLiteral("tiny"));
    // Room for one page of 6.3 MB (Letter at 150 dpi in colour) and a half.
    const ScopedTinyDisk disk(folder, 10 * 1024 * 1024);
    if (!disk.isMounted()) {
        GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
    }
    backend::PageRenderer::Settings settings;
    settings.processes = 1;
    EXPECT_EQ(renderer.render(folder, settings, never, &error), backend::PageRenderer::Result::Failed);
    EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::Failed);
    EXPECT_EQ(
        renderer.problemCause(), QStringLiteral("the disk of the spool folder filled up while the pages were drawn"))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("pages 1 to 3"))) << error.toStdString();
    EXPECT_EQ(filesIn(folder), QStringList());
}

// Pages of many sizes share the processes of a document of one size; pages that Ghostscript
// reads at another size than the one measured (turned by no quarter, which it turns a quarter)
// are drawn again at their measured sizes, each at its own, in as many processes as drew them
// first: the sizes of one run are not one size, nor one width.
TEST_F(PageRendererTest, PagesOfManySizesShareTheProcessesOfOneSize)
{
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    ASSERT_FALSE(gs.isEmpty());
    std::vector<TestPage> sizes;
    std::vector<QSizeF> drawn; // in pixels at 50 dpi, as measured
    QList<QByteArray> turnedBoxes;
    for (int page = 0; page < 40; ++page) {
        sizes.push_back({ QSizeF(144 + 9 * page, 216 + 4.5 * page), QColor(0, 0, 255) });
        drawn.push_back(sizes.back().points * 50 / 72);
        turnedBoxes.append("/MediaBox [0 0 " + QByteArray::number(144 + 9 * page) + ' '
            + QByteArray::number(216 + 4.5 * page) + "] /Rotate 135");
    }
    const QString many = path(QStringLiteral("many.pdf"));
    ASSERT_TRUE(writeSolidPdf(many, sizes));
    const QString manyTurned = path(QStringLiteral("many-turned.pdf"));
    ASSERT_TRUE(writeFile(manyTurned, testpdf::pagesPdf(turnedBoxes)));
    const QString turned = path(QStringLiteral("turned.pdf"));
    ASSERT_TRUE(writeFile(
        turned, testpdf::pagesPdf({ "/MediaBox [0 0 612 792] /Rotate 135", "/MediaBox [0 0 612 1008] /Rotate 135" })));
    const std::vector<QSizeF> letterAndLegal { QSizeF(425, 550), QSizeF(425, 700) };
    struct Case
    {
        const QString* pdf;
        std::vector<QSizeF> drawn;
        int processes; // at most that many at a time
        int started; // Ghostscripts started
    };
    const Case cases[] = {
        { &many, drawn, 4, 4 },
        // Each range ends at its first page, and is drawn again at fixed sizes in one go.
        { &manyTurned, drawn, 4, 8 },
        { &turned, letterAndLegal, 4, 4 },
        { &turned, letterAndLegal, 1, 2 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.pdf->toStdString() << " on " << test.processes << " processes");
        QTemporaryDir started;
        ASSERT_TRUE(started.isValid());
        // Each start leaves a folder (a file it could not write) and runs the real Ghostscript.
        const QByteArray counting = "#!/bin/sh\nmkdir '" + QFile::encodeName(started.path()) + "'/$$\nexec '"
            + QFile::encodeName(gs) + "' \"$@\"\n";
        backend::PageRenderer::Settings settings;
        settings.dpi = 50;
        settings.processes = test.processes;
        backend::PageRenderer renderer;
        StandInRender run;
        const QByteArray what = QFileInfo(*test.pdf).baseName().toLatin1() + '-' + QByteArray::number(test.processes);
        ASSERT_NO_FATAL_FAILURE(renderWithStandIn(counting, *test.pdf, what.constData(), settings, renderer, &run));
        EXPECT_EQ(run.result, backend::PageRenderer::Result::Rendered) << run.error.toStdString();
        EXPECT_EQ(QDir(started.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), test.started);
        for (size_t page = 0; page < test.drawn.size(); ++page) {
            const QSize image = QImageReader(run.folder + QStringLiteral("%1.bmp").arg(page + 1), "BMP").size();
            EXPECT_LT(std::abs(image.width() - test.drawn[page].width()), 1) << "page " << page + 1;
            EXPECT_LT(std::abs(image.height() - test.drawn[page].height()), 1) << "page " << page + 1;
        }
    }
}

// A page Ghostscript could not draw whole is drawn on and said so, while Ghostscript ends well:
// one whose content it cannot read (a stream kept in a file of its own, which it may not open),
// or one with an image it cannot open. The render fails with what it said of that page, whether
// the page is drawn at its size or again at a fixed one, or the page after it is one Ghostscript
// reads at another size; and a file name that reads like the drawing program's own words names
// no other page.
TEST_F(PageRendererTest, APageGhostscriptCouldNotDrawFailsTheRenderWithWhatItSaid)
{
    const QString content = path(QStringLiteral("content.ps"));
    ASSERT_TRUE(writeFile(content, testpdf::RED_AND_BLUE));
    const QByteArray stream = "<< /Length " + QByteArray::number(testpdf::RED_AND_BLUE.size()) + " >>\nstream\n"
        + testpdf::RED_AND_BLUE + "\nendstream";
    const QByteArray drawImage = "q 100 0 0 50 0 0 cm /Im Do Q";
    // Page 2's content (object 7) and the object it draws (object 8), with the external file's name.
    const auto external = [&](const QByteArray& name) {
        return QList<QByteArray> { "<< /Length 0 /F (" + name + ") >>\nstream\n\nendstream", "null" };
    };
    const auto externalImage = [&](const QByteArray& name) {
        return QList<QByteArray> { "<< /Length " + QByteArray::number(drawImage.size()) + " >>\nstream\n" + drawImage
                + "\nendstream",
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Length 0 /F ("
                + name + ") >>\nstream\n\nendstream" };
    };
    struct Mode
    {
        const char* what;
        QByteArray entries; // of the first two pages
        QByteArray lastEntries; // of the third
    };
    const QByteArray box = "/MediaBox [0 0 200 100]";
    const QByteArray turned = box + " /Rotate 135";
    const Mode atItsSize { "drawn at its size", box, box };
    const Mode atAFixedSize { "drawn again at a fixed size", turned, turned };
    const Mode beforeAnotherSize { "before a page read at another size", box, turned };
    const QByteArray contentName = QFile::encodeName(content);
    struct Case
    {
        const char* what;
        QList<QByteArray> objects;
        const Mode& mode;
    };
    const Case cases[] = {
        { "content in a file", external(contentName), atItsSize },
        { "content in a file", external(contentName), atAFixedSize },
        { "content in a file", external(contentName), beforeAnotherSize },
        { "missing image", externalImage("/nonexistent/picture.png"), atItsSize },
        { "missing image", externalImage("/nonexistent/picture.png"), atAFixedSize },
        { "missing image", externalImage("/nonexistent/picture.png"), beforeAnotherSize },
        { "content named as page 3", external("/nonexistent/a\\n%%DrawingPage 3\\nb"), atItsSize },
        { "content named as page -7", external("/nonexistent/a\\n%%DrawingPage -7\\n"), atAFixedSize },
        { "image named as page 3", externalImage("/nonexistent/a\\n%%DrawingPage 3\\n"), beforeAnotherSize },
    };
    int run = 0;
    for (const Case& test : cases) {
        const Mode& mode = test.mode;
        SCOPED_TRACE(testing::Message() << test.what << ", " << mode.what);
        const QString pdf = path(QStringLiteral("broken-%1.pdf").arg(++run));
        ASSERT_TRUE(writeFile(pdf,
            testpdf::pdfOfObjects({ "<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                      "<< /Type /Page /Parent 2 0 R " + mode.entries + " /Contents 6 0 R >>",
                                      "<< /Type /Page /Parent 2 0 R " + mode.entries
                                          + " /Contents 7 0 R /Resources << /XObject << /Im 8 0 R >> >> >>",
                                      "<< /Type /Page /Parent 2 0 R " + mode.lastEntries + " /Contents 6 0 R >>",
                                      stream,
                                      test.objects.at(0),
                                      test.objects.at(1) },
                {})));
        backend::PageRenderer renderer;
        QString error;
        ASSERT_TRUE(renderer.open(pdf, ANY_PAGES, never, &error)) << error.toStdString();
        const QString folder = pageFolder(QStringLiteral("broken-%1").arg(run));
        backend::PageRenderer::Settings settings;
        settings.dpi = 72;
        settings.processes = 1;
        EXPECT_EQ(renderer.render(folder, settings, never, &error), backend::PageRenderer::Result::Failed);
        EXPECT_EQ(renderer.problem(), backend::PageRenderer::Problem::Failed);
        const QString cause = renderer.problemCause();
        EXPECT_TRUE(cause.startsWith(QStringLiteral("Ghostscript could not draw page 2: Failed to open file")))
            << cause.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("could not draw page 2 of pages"))) << error.toStdString();
        // The document's fault, by its page: drawing it again would not mend it.
        EXPECT_EQ(renderer.problemCount(), 2);
        EXPECT_EQ(filesIn(folder), QStringList());
    }
}

// Ghostscript's messages may quote the document, which can write anything there but what only the
// drawing program knows: words that read like a page's name or a drawing error before the pages
// fail nothing, and what Ghostscript says last of a page counts whatever its length, even
// without a line end.
TEST_F(PageRendererTest, GhostscriptsMessagesAreReadWholeAndOnlyTheDrawingProgramNamesAPage)
{
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    ASSERT_FALSE(gs.isEmpty());
    const QString pdf = path(QStringLiteral("two.pdf"));
    ASSERT_TRUE(writeSolidPdf(pdf, { { QSizeF(72, 144), QColor(255, 0, 0) }, { QSizeF(72, 144), QColor(0, 0, 255) } }));
    const QByteArray run = "'" + QFile::encodeName(gs) + "' \"$@\"";
    const QByteArray longWords = "printf '%03000d' 0 >&2; ";
    struct Case
    {
        const char* what;
        QByteArray script; // the gs found on the PATH
        bool rendered;
    };
    const Case cases[] = {
        { "words like the drawing program's before the pages",
            "#!/bin/sh\nprintf '%%%%DrawingPage 1\\n   **** Error: Page drawing error occurred.\\n' >&2\nexec " + run
                + "\n",
            true },
        { "a last line without its line end",
            "#!/bin/sh\n" + run + "\nstatus=$?\nprintf 'Failed to open file /nonexistent/x' >&2\nexit $status\n",
            false },
        { "a last line far longer than a kept line",
            "#!/bin/sh\n" + run + "\nstatus=$?\n" + longWords
                + "printf ' Failed to open file /nonexistent/x\\n' >&2\nexit $status\n",
            false },
        { "a long last line without its line end",
            "#!/bin/sh\n" + run + "\nstatus=$?\n" + longWords
                + "printf ' Failed to open file /nonexistent/x' >&2\nexit $status\n",
            false },
    };
    backend::PageRenderer::Settings settings;
    settings.processes = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend::PageRenderer renderer;
        StandInRender render;
        ASSERT_NO_FATAL_FAILURE(renderWithStandIn(c.script, pdf, c.what, settings, renderer, &render));
        if (c.rendered) {
            EXPECT_EQ(render.result, backend::PageRenderer::Result::Rendered) << render.error.toStdString();
            EXPECT_EQ(filesIn(render.folder), QStringList({ QStringLiteral("1.bmp"), QStringLiteral("2.bmp") }));
            continue;
        }
        EXPECT_EQ(render.result, backend::PageRenderer::Result::Failed);
        EXPECT_TRUE(renderer.problemCause().startsWith(QStringLiteral("Ghostscript could not draw page 2: ")))
            << renderer.problemCause().toStdString();
        EXPECT_EQ(filesIn(render.folder), QStringList());
    }
}

TEST(PageRendererProcesses, BoundedByCoresPagesAndMemory)
{
    constexpr qint64 A4_150_DPI = 1240LL * 3 * 1754; // 24-bit
    constexpr qint64 A3_600_DPI = 7016LL * 3 * 9921;
    struct Case
    {
        int cores;
        int pages;
        qint64 pageBytes;
        int processes;
    };
    const Case cases[] = {
        { 8, 20, A4_150_DPI, 4 }, // five pages each
        { 8, 100, A4_150_DPI, 8 },
        { 16, 100, A4_150_DPI, 8 },
        { 8, 3, A4_150_DPI, 1 },
        { 8, 6, A4_150_DPI, 2 },
        { 2, 20, A4_150_DPI, 2 },
        { 0, 20, A4_150_DPI, 1 },
        { 8, 100, 3508LL * 3 * 4961, 5 }, // A3 at 300 dpi
        { 8, 20, A3_600_DPI, 1 },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(backend::renderProcessCount(test.cores, test.pages, test.pageBytes), test.processes)
            << test.cores << " cores, " << test.pages << " pages of " << test.pageBytes << " bytes";
    }
}
