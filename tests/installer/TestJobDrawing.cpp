#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVector>
#include <qplatformdefs.h>

#include <libdeflate.h>

#include "HandMadePdf.h"
#include "JobDrawing.h"
#include "PageDeflater.h"
#include "PageRenderer.h"
#include "PrintJobPacking.h"
#include "VirtualPrinterJob.h"
#include "ZipEntryData.h"

namespace {

constexpr int PAGES = 40;
constexpr int DPI = 30;

// The bytes of the files in folder.
qint64 bytesIn(const QString& folder)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        bytes += file.size();
    }
    return bytes;
}

class JobDrawingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString pdf = m_dir.filePath(QStringLiteral("job.pdf"));
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(testpdf::pagesPdf(QVector<QByteArray>(PAGES, "/MediaBox [0 0 612 792]").toList())), 0);
        file.close();
        QString error;
        ASSERT_TRUE(m_renderer.open(
            pdf, PAGES, [] { return false; }, &error))
            << error.toStdString();
        ASSERT_EQ(m_renderer.pageCount(), PAGES);
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("pages")));
        m_look.dpi = DPI;
        m_look.color = true;
        for (int page = 1; page <= PAGES; ++page) {
            m_images += m_renderer.pageImageBytes(page, DPI, true);
        }
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("pages")) + QLatin1Char('/'); }

    backend::PageRenderer::Result draw(const backend::JobDrawing::Bounds& bounds)
    {
        backend::JobDrawing drawing(
            m_renderer, m_look, folder(), [] { return false; }, bounds, &m_refusal);
        const backend::PageRenderer::Result result = drawing.draw();
        m_refused = drawing.refused();
        return result;
    }

    QTemporaryDir m_dir;
    backend::PageRenderer m_renderer;
    backend::PageRenderer::Settings m_look;
    qint64 m_images = 0; // of every page
    virtualprinter::JobRefusal m_refusal;
    bool m_refused = false;
};

// The pages a job's samples drew hold their room already: before each later step the room asked
// is that of the pages still to draw, so a job whose pages fit the disk is drawn whole, and a
// disk that something else fills meanwhile refuses it with what it still needed.
TEST_F(JobDrawingTest, TheRoomBeforeEachStepIsThatOfThePagesStillToDraw)
{
    constexpr qint64 SPARE = backend::JobDrawing::ROOM_SPARE_BYTES;
    const qint64 page = m_renderer.pageImageBytes(1, DPI, true);
    backend::JobDrawing::Bounds bounds;
    // Far under what the pages could take stored, so that they are sampled, but over what they
    // take deflated, so that the job is neither refused nor counted.
    bounds.uploadLimit = m_images / 4;
    bounds.stepBytes = 10 * page;
    const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(PAGES);
    // A disk with room for the spare, every page image and a little more.
    const qint64 disk = SPARE + m_images + page / 2;
    int asked = 0;
    bounds.freeRoom = [&]() {
        ++asked;
        return disk - bytesIn(folder());
    };
    EXPECT_EQ(draw(bounds), backend::PageRenderer::Result::Rendered) << m_refusal.bytes << " bytes needed";
    EXPECT_FALSE(m_refused);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), PAGES);
    EXPECT_EQ(asked, 4); // once before all, then before each step after the first
    ASSERT_GT(samples.size(), size_t(4));

    // Another writer takes the room of ten pages once the first step is drawn.
    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    asked = 0;
    bounds.freeRoom = [&]() { return disk - bytesIn(folder()) - (++asked > 1 ? 10 * page : 0); };
    EXPECT_EQ(draw(bounds), backend::PageRenderer::Result::Failed);
    EXPECT_TRUE(m_refused);
    EXPECT_EQ(m_refusal.reason, virtualprinter::Refusal::NoRoom);
    // Every page but the samples and the first step's ten.
    const qint64 stillToDraw = (PAGES - qint64(samples.size()) - 10) * page;
    EXPECT_EQ(m_refusal.bytes, stillToDraw);
}

// What page 1 of the job takes in the archive, deflated as the drawing deflates it, in a folder
// of the same name as the job's (its name is in the entry's headers).
qint64 archiveBytesOfOnePage(backend::PageRenderer& renderer, const backend::PageRenderer::Settings& look,
    const QString& parent)
{
    const QString scratch = parent + QStringLiteral("/pages/");
    if (!QDir().mkpath(scratch)) {
        return -1;
    }
    backend::PageRenderer::Settings one = look;
    one.firstPage = one.lastPage = 1;
    QString error;
    if (renderer.render(scratch, one, [] { return false; }, &error) != backend::PageRenderer::Result::Rendered) {
        return -1;
    }
    backend::PageDeflater deflater(scratch);
    deflater.take(1);
    return deflater.archiveBytes({ 1 }).front();
}

// Every page of a job drawn whole has its archive entry's data beside it: the raw deflate stream
// of exactly the page's bytes, with their CRC-32 and sizes, tied to the page file.
void expectEntryDataOfEveryPage(const QString& folder, int pages)
{
    for (int page = 1; page <= pages; ++page) {
        QFile image(folder + QStringLiteral("%1.bmp").arg(page));
        QFile data(folder + QStringLiteral(".entries/%1.bmp").arg(page));
        ASSERT_TRUE(image.open(QIODevice::ReadOnly) && data.open(QIODevice::ReadOnly)) << "page " << page;
        const QByteArray content = image.readAll();
        const QByteArray entry = data.readAll();
        zipentrydata::Record record;
        ASSERT_GE(size_t(entry.size()), zipentrydata::RECORD_BYTES);
        ASSERT_TRUE(zipentrydata::decode(reinterpret_cast<const unsigned char*>(entry.constData()), &record));
        EXPECT_EQ(record.size, quint64(content.size()));
        EXPECT_EQ(record.deflatedSize, quint64(entry.size()) - zipentrydata::RECORD_BYTES);
        EXPECT_EQ(record.crc, libdeflate_crc32(0, content.constData(), size_t(content.size())));
        QT_STATBUF info;
        ASSERT_EQ(QT_STAT(QFile::encodeName(image.fileName()).constData(), &info), 0);
        EXPECT_EQ(record.inode, quint64(info.st_ino));
        QByteArray inflated(content.size(), '\0');
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        size_t out = 0;
        EXPECT_EQ(libdeflate_deflate_decompress(decompressor,
                      entry.constData() + zipentrydata::RECORD_BYTES,
                      size_t(record.deflatedSize),
                      inflated.data(),
                      size_t(inflated.size()),
                      &out),
            LIBDEFLATE_SUCCESS);
        libdeflate_free_decompressor(decompressor);
        EXPECT_TRUE(out == size_t(content.size()) && inflated == content) << "page " << page;
    }
}

// Every page is counted at the exact bytes it takes in the archive, a step once the next one is
// drawn and the last step at the end: a job over the limit is refused with the pages it counted,
// a step after the one that passed the limit at most, also when only its last step passes it; one
// that fits is drawn whole, each page's entry data beside it.
TEST_F(JobDrawingTest, EveryStepIsCountedAtItsExactBytesTheLastOneToo)
{
    const qint64 page = archiveBytesOfOnePage(m_renderer, m_look, m_dir.filePath(QStringLiteral("scratch")));
    ASSERT_GT(page, 0);
    const int samples = int(PrintJobPacking::EstimateSamplePages(PAGES).size());
    // The pages are alike but for their names, two bytes more in the headers a digit.
    qint64 whole = 0;
    for (int number = 1; number <= PAGES; ++number) {
        whole += page + 2 * (QString::number(number).size() - 1);
    }
    backend::JobDrawing::Bounds bounds;
    bounds.stepBytes = 10 * m_renderer.pageImageBytes(1, DPI, true);

    struct Case
    {
        const char* name;
        qint64 limit;
        int countedWhenRefused; // 0: drawn whole
    };
    // Samples that put the job over half the limit, too few pages for a spread: the samples, then
    // steps of ten pages and a last one of two. Samples at more than 1.5 times the limit (pages
    // alike leave no doubt) refuse the job alone.
    const Case cases[] = {
        { "the samples leave no doubt", 20 * page, samples },
        { "the samples and two steps pass the limit", 27 * page + page / 2, samples + 20 },
        { "only the last step passes the limit", whole - page / 2, PAGES },
        { "the job fits", whole, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        m_refusal = virtualprinter::JobRefusal();
        bounds.uploadLimit = c.limit;
        const backend::PageRenderer::Result result = draw(bounds);
        if (c.countedWhenRefused == 0) {
            EXPECT_EQ(result, backend::PageRenderer::Result::Rendered);
            EXPECT_FALSE(m_refused);
            EXPECT_EQ(QDir(folder()).entryList({ QStringLiteral("*.bmp") }, QDir::Files).size(), PAGES);
            expectEntryDataOfEveryPage(folder(), PAGES);
            continue;
        }
        EXPECT_EQ(result, backend::PageRenderer::Result::Failed);
        EXPECT_TRUE(m_refused);
        EXPECT_EQ(m_refusal.reason, virtualprinter::Refusal::TooLargeForUpload);
        EXPECT_EQ(m_refusal.estimatedFrom, c.countedWhenRefused);
        // The pages not counted at the counted ones' average, all of them once counted.
        EXPECT_NEAR(double(m_refusal.bytes), double(whole), c.countedWhenRefused == PAGES ? 0.0 : 2.0 * PAGES);
        EXPECT_EQ(m_refusal.limit, bounds.uploadLimit);
    }
}

// A PDF of Letter pages each showing a picture of noise, which deflates hardly at all, drawn over
// the share of its page that heavy gives (1 the whole page, 0 a thin strip): the pages of a photo
// album, or of text with photographs among it.
QByteArray noisePdf(const std::vector<double>& heavy)
{
    // At DPI the picture is drawn pixel for pixel: Letter is 255 x 330 pixels at 30 dpi.
    constexpr int WIDTH = 612 * DPI / 72;
    constexpr int HEIGHT = 792 * DPI / 72;
    QByteArray noise(WIDTH * HEIGHT * 3, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    QList<QByteArray> objects { "<< /Type /Catalog /Pages 2 0 R >>",
        QByteArray(),
        "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(WIDTH) + " /Height "
            + QByteArray::number(HEIGHT) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length "
            + QByteArray::number(noise.size()) + " >>\nstream\n" + noise + "\nendstream" };
    QByteArray kids;
    for (const double share : heavy) {
        const QByteArray content
            = "q 612 0 0 " + QByteArray::number(std::max(4, int(792 * share))) + " 0 0 cm /Im Do Q";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 3 0 R >> >> "
                       "/Contents "
            + QByteArray::number(objects.size()) + " 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(int(heavy.size())) + " >>";
    return testpdf::pdfOfObjects(objects, {});
}

// The .bmp files of the folder, by page number.
std::vector<int> pagesIn(const QString& folder)
{
    std::vector<int> pages;
    for (const QString& name : QDir(folder).entryList({ QStringLiteral("*.bmp") }, QDir::Files)) {
        pages.push_back(name.chopped(4).toInt());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Jobs of noise pages, heavy where the case says, against a limit at a share of what their pages
// take in the archive: a photo album four times over is refused by its samples having written
// them alone (the processes hold the pages they draw after them); a job just under the limit whose
// heavy pages lie at its front or its back is drawn whole, never refused by its samples.
TEST(JobDrawing, AnAlbumFarOverIsRefusedHavingWrittenItsSamplesAloneAJobUnderTheLimitNever)
{
    constexpr int PAGES = 40;
    struct Case
    {
        const char* name;
        std::function<double(int page)> heavy;
        double limitShare; // of the archive
        bool refused;
    };
    const Case cases[] = {
        { "a photo album four times over", [](int) { return 1.0; }, 0.25, true },
        { "the first quarter photographs, under the limit",
            [](int page) { return page <= PAGES / 4 ? 1.0 : 0.4; },
            1.01,
            false },
        { "the last quarter photographs, under the limit",
            [](int page) { return page > PAGES * 3 / 4 ? 1.0 : 0.4; },
            1.01,
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::vector<double> heavy;
        for (int page = 1; page <= PAGES; ++page) {
            heavy.push_back(c.heavy(page));
        }
        const QString pdf = dir.filePath(QStringLiteral("job.pdf"));
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(noisePdf(heavy)) > 0);
        file.close();
        backend::PageRenderer renderer;
        QString error;
        ASSERT_TRUE(renderer.open(
            pdf, PAGES, [] { return false; }, &error))
            << error.toStdString();
        backend::PageRenderer::Settings look;
        look.dpi = DPI;
        look.color = true;

        // What the job takes in the archive, drawn whole without a limit.
        const QString whole = dir.filePath(QStringLiteral("whole")) + QLatin1Char('/');
        const QString folder = dir.filePath(QStringLiteral("pages")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(whole) && QDir().mkpath(folder));
        virtualprinter::JobRefusal refusal;
        backend::JobDrawing::Bounds bounds;
        {
            backend::JobDrawing drawing(
                renderer, look, whole, [] { return false; }, bounds, &refusal);
            ASSERT_EQ(drawing.draw(), backend::PageRenderer::Result::Rendered);
        }
        qint64 archive = 0;
        {
            backend::PageDeflater deflater(whole);
            std::vector<int> every;
            for (int page = 1; page <= PAGES; ++page) {
                deflater.take(page);
                every.push_back(page);
            }
            for (const qint64 bytes : deflater.archiveBytes(every)) {
                archive += bytes;
            }
        }

        bounds.uploadLimit = qint64(double(archive) * c.limitShare);
        backend::JobDrawing drawing(
            renderer, look, folder, [] { return false; }, bounds, &refusal);
        const backend::PageRenderer::Result result = drawing.draw();
        EXPECT_EQ(drawing.refused(), c.refused);
        if (c.refused) {
            EXPECT_EQ(result, backend::PageRenderer::Result::Failed);
            EXPECT_EQ(refusal.reason, virtualprinter::Refusal::TooLargeForUpload);
            EXPECT_EQ(refusal.estimatedFrom, PrintJobPacking::ESTIMATE_SAMPLE_PAGES);
            EXPECT_EQ(pagesIn(folder), PrintJobPacking::EstimateSamplePages(PAGES));
        } else {
            EXPECT_EQ(result, backend::PageRenderer::Result::Rendered) << drawing.error().toStdString();
            EXPECT_EQ(int(pagesIn(folder).size()), PAGES);
        }
    }
}

} // namespace
