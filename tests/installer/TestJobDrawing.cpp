#include <gtest/gtest.h>

#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVector>

#include "HandMadePdf.h"
#include "JobDrawing.h"
#include "PageRenderer.h"
#include "PrintJobPacking.h"
#include "VirtualPrinterJob.h"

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

// A counted job's steps are counted while the next one is drawn: one over the limit is refused
// with the pages it counted, a step after the one that passed the limit at most and before all
// is drawn; one that fits is drawn whole.
TEST_F(JobDrawingTest, ACountedJobIsRefusedOnceItsCountedStepsPassTheLimit)
{
    // What a page takes in the archive: all pages are alike.
    const QString scratch = m_dir.filePath(QStringLiteral("scratch")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(scratch));
    backend::PageRenderer::Settings one = m_look;
    one.firstPage = one.lastPage = 1;
    QString error;
    ASSERT_EQ(m_renderer.render(
                  scratch, one, [] { return false; }, &error),
        backend::PageRenderer::Result::Rendered);
    const qint64 page = PrintJobPacking::DeflatedPageBytes({ scratch + QStringLiteral("1.bmp") }).front();
    ASSERT_GT(page, 0);
    const int samples = int(PrintJobPacking::EstimateSamplePages(PAGES).size());

    backend::JobDrawing::Bounds bounds;
    bounds.stepBytes = 10 * m_renderer.pageImageBytes(1, DPI, true);
    // Samples that put the job over half the limit: counted, too few pages for a spread. The
    // samples and two steps pass the limit of 24 pages.
    bounds.uploadLimit = 24 * page + page / 2;
    EXPECT_EQ(draw(bounds), backend::PageRenderer::Result::Failed);
    EXPECT_TRUE(m_refused);
    EXPECT_EQ(m_refusal.reason, virtualprinter::Refusal::TooLargeForUpload);
    EXPECT_EQ(m_refusal.estimatedFrom, samples + 20);
    EXPECT_EQ(m_refusal.bytes, PAGES * page);
    EXPECT_EQ(m_refusal.limit, bounds.uploadLimit);
    EXPECT_LT(QDir(folder()).entryList(QDir::Files).size(), PAGES);

    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    m_refusal = virtualprinter::JobRefusal();
    bounds.uploadLimit = PAGES * page + page;
    EXPECT_EQ(draw(bounds), backend::PageRenderer::Result::Rendered);
    EXPECT_FALSE(m_refused);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), PAGES);
}

} // namespace
