#include "JobDrawing.h"

#include <algorithm>
#include <memory>
#include <iterator>
#include <utility>

#include <QStringList>

#include "BackendLog.h"
#include "PageDeflater.h"
#include "PageImage.h"
#include "PrintJobLimits.h"
#include "PrintJobPacking.h"
#include "VirtualPrinterJob.h"

namespace backend {
namespace {

    // Refuses the job with two figures, bytes against limit, for the job's log and for the user.
    void refuseWithFigures(virtualprinter::JobRefusal* refusal,
        virtualprinter::Refusal reason,
        int pages,
        qint64 bytes,
        qint64 limit,
        const QString& why)
    {
        message("ERROR", why);
        refusal->reason = reason;
        refusal->count = pages;
        refusal->bytes = bytes;
        refusal->limit = limit;
    }

} // namespace

JobDrawing::JobDrawing(PageRenderer& renderer,
    const PageRenderer::Settings& look,
    const QString& folder,
    std::function<bool()> stop,
    Bounds bounds,
    virtualprinter::JobRefusal* refusal)
    : m_renderer(renderer)
    , m_pages(renderer.pageCount())
    , m_look(look)
    , m_folder(folder)
    , m_stop(std::move(stop))
    , m_bounds(std::move(bounds))
    , m_refusal(refusal)
    , m_estimate(m_pages, m_bounds.uploadLimit)
    , m_deflater(std::make_unique<PageDeflater>(m_folder))
{
}

JobDrawing::~JobDrawing() = default;

PageRenderer::Result JobDrawing::draw()
{
    PageRenderer::Result result = PageRenderer::Result::Rendered;
    // Pages too large to draw are refused by the render itself, before anything is started.
    if (m_renderer.largestPageImageBytes(m_look.dpi, m_look.color) <= MAX_PAGE_IMAGE_BYTES) {
        if (!roomFrom(1)) {
            return refuse();
        }
        result = drawSampledStep();
    }
    if (result == PageRenderer::Result::Rendered && !m_refused) {
        result = drawInSteps();
    }
    if (result == PageRenderer::Result::Rendered) {
        // Every page's entry data is whole before the job is handed over.
        m_deflater->finish();
    }
    return m_refused ? PageRenderer::Result::Failed : result;
}

PageRenderer::Result JobDrawing::refuse()
{
    m_refused = true;
    return PageRenderer::Result::Failed;
}

qint64 JobDrawing::imageBytes(int page) const
{
    return m_renderer.pageImageBytes(page, m_look.dpi, m_look.color);
}

bool JobDrawing::drawn(int page) const
{
    return std::binary_search(m_drawn.begin(), m_drawn.end(), page);
}

// Whether the images of the pages from first to the last not drawn yet, beside
// ROOM_SPARE_BYTES, fit the free room of the folder's disk (the pages drawn already hold their
// room); when not, the refusal says so with the figures.
bool JobDrawing::roomFrom(int first)
{
    qint64 needed = 0;
    for (int page = first; page <= m_pages; ++page) {
        needed += drawn(page) ? 0 : imageBytes(page);
    }
    const qint64 room = m_bounds.freeRoom ? m_bounds.freeRoom() : -1;
    if (room < 0 || needed + ROOM_SPARE_BYTES <= room) {
        return true;
    }
    refuseWithFigures(m_refusal,
        virtualprinter::Refusal::NoRoom,
        m_pages,
        needed,
        std::max<qint64>(0, room - ROOM_SPARE_BYTES),
        QStringLiteral("the page images need %1 MB, but the disk of the spool folder has %2 MB free (%3 MB of "
                       "it kept spare)")
            .arg(MegabytesUp(needed))
            .arg(room / MEGABYTE)
            .arg(ROOM_SPARE_BYTES / MEGABYTE));
    return false;
}

// Refuses the job for its archive, at the estimate's figure from the pages counted.
PageRenderer::Result JobDrawing::refuseForUpload()
{
    refuseWithFigures(m_refusal,
        virtualprinter::Refusal::TooLargeForUpload,
        m_pages,
        m_estimate.refusalBytes(),
        m_estimate.limit(),
        QStringLiteral("the job's archive is %1 at %2 MB from %3 of its %4 pages, over the print service's "
                       "limit of %5 MB")
            .arg(m_estimate.estimated() ? QStringLiteral("estimated") : QStringLiteral("counted"))
            .arg(MegabytesUp(m_estimate.refusalBytes()))
            .arg(m_estimate.countedPages())
            .arg(m_pages)
            .arg(m_estimate.limit() / MEGABYTE));
    m_refusal->estimatedFrom = m_estimate.countedPages();
    return refuse();
}

// Draws the pages (in order, none drawn yet) and keeps them among those drawn: a range when
// they follow each other, the shortest arguments, else their list. The leading pages among them
// are drawn first, and once they are, leadingDrawn says whether the others are drawn too.
PageRenderer::Result JobDrawing::drawPages(const std::vector<int>& pages,
    const std::vector<int>& leading,
    std::function<bool()> leadingDrawn)
{
    if (pages.empty()) {
        return PageRenderer::Result::Rendered;
    }
    PageRenderer::Settings look = m_look;
    look.firstPage = pages.front();
    look.lastPage = pages.back();
    look.pages = pages.back() - pages.front() + 1 == int(pages.size()) ? std::vector<int>() : pages;
    look.leading = leading;
    look.leadingDrawn = std::move(leadingDrawn);
    PageDeflater* deflater = m_deflater.get();
    look.pageDrawn = [deflater](int page) { deflater->take(page); };
    const PageRenderer::Result result = m_renderer.render(m_folder, look, m_stop, &m_error);
    std::vector<int> drawn;
    std::merge(m_drawn.begin(), m_drawn.end(), pages.begin(), pages.end(), std::back_inserter(drawn));
    m_drawn = std::move(drawn);
    return result;
}

// What each of the drawn pages takes in the archive, once deflated; nothing when one could not
// be read back or its entry data written.
std::vector<qint64> JobDrawing::deflated(const std::vector<int>& pages)
{
    std::vector<qint64> bytes = m_deflater->archiveBytes(pages);
    if (std::count_if(bytes.begin(), bytes.end(), [](qint64 page) { return page < 0; }) > 0) {
        message("ERROR", QStringLiteral("a drawn page cannot be read back"));
        bytes.clear();
    }
    return bytes;
}

// Hands what each of pages drawn takes in the archive (bytes) to the estimate (take); false when
// the job is refused: a page could not be read back, or the estimate says so.
bool JobDrawing::judge(const std::vector<qint64>& bytes, size_t pages, Take take)
{
    if (bytes.size() != pages) {
        refuse();
        return false;
    }
    (m_estimate.*take)(bytes);
    if (m_estimate.refused()) {
        refuseForUpload();
        return false;
    }
    return true;
}

// The first step of a job whose pages could pass the program's upload limit far even stored:
// its samples, drawn first, each process starting with its share of them, and judged as soon as
// they are, while the processes hold the pages that follow unwritten. Samples that leave no doubt
// refuse the job having written nothing else; otherwise the step goes on, the job counted from
// then on. A job that takes more than one step has a spread of its pages over the whole job in
// this step too, which tells its archive far better than the samples, and the first pages not
// drawn yet fill the rest of the step, the samples beside it (one round of processes for all).
// The spread is judged at the end of the step when the samples put the job over half the limit:
// the job is refused when it leaves no real doubt that it passes the limit. The pages not judged
// are counted with the next step, as any step.
PageRenderer::Result JobDrawing::drawSampledStep()
{
    qint64 stored = 0;
    for (int page = 1; page <= m_pages; ++page) {
        stored += PrintJobPacking::ArchiveBytesAtMost(imageBytes(page) + MOST_PAGE_IMAGE_HEADER_BYTES);
    }
    const std::vector<int> samples = m_estimate.samplePages(stored);
    if (samples.empty()) {
        return PageRenderer::Result::Rendered;
    }
    // The samples come on top of the step, as they came in a round of their own.
    qint64 room = m_bounds.stepBytes;
    const std::vector<int> spread
        = m_estimate.spreadPages([this](int page) { return imageBytes(page); }, room, samples);
    for (const int page : spread) {
        room -= imageBytes(page);
    }
    std::vector<int> chosen;
    std::merge(samples.begin(), samples.end(), spread.begin(), spread.end(), std::back_inserter(chosen));
    std::vector<int> more;
    for (int page = 1; page <= m_pages; ++page) {
        if (std::binary_search(chosen.begin(), chosen.end(), page)) {
            continue;
        }
        if (imageBytes(page) > room) {
            break;
        }
        room -= imageBytes(page);
        more.push_back(page);
    }
    std::vector<int> pages;
    std::merge(chosen.begin(), chosen.end(), more.begin(), more.end(), std::back_inserter(pages));
    const PageRenderer::Result result = drawPages(pages, samples, [this, &samples]() {
        return judge(deflated(samples), samples.size(), &JobEstimate::takeSamples);
    });
    if (m_refused || result != PageRenderer::Result::Rendered) {
        return result;
    }
    if (m_estimate.nearLimit() && !spread.empty()) {
        if (!judge(deflated(spread), spread.size(), &JobEstimate::takeSpread)) {
            return PageRenderer::Result::Failed;
        }
        m_uncounted = std::move(more);
    } else {
        std::merge(spread.begin(), spread.end(), more.begin(), more.end(), std::back_inserter(m_uncounted));
    }
    return result;
}

// The pages of the next step from first on: at most a step of images (at least one page),
// without those drawn already; *last is the last page the step reaches.
std::vector<int> JobDrawing::stepFrom(int first, int* last) const
{
    std::vector<int> step;
    qint64 bytes = 0;
    for (int page = first; page <= m_pages; ++page) {
        if (drawn(page)) {
            *last = page;
            continue;
        }
        const qint64 image = imageBytes(page);
        if (!step.empty() && bytes + image > m_bounds.stepBytes) {
            break;
        }
        bytes += image;
        step.push_back(page);
        *last = page;
    }
    return step;
}

// The pages not drawn yet, in steps, the room looked at again before each (what else writes to
// the disk meanwhile may have taken it). Each page is deflated as soon as it is drawn, beside
// the drawing; a step's pages are counted once the next step is drawn, so that counting holds the
// render up only for the last step's last pages: the job is refused at most a step after the one
// that passes the limit, and the last step is counted as any other.
PageRenderer::Result JobDrawing::drawInSteps()
{
    std::vector<int> counting = std::move(m_uncounted); // the step before, deflated meanwhile
    for (int first = 1; first <= m_pages;) {
        int last = first;
        std::vector<int> step = stepFrom(first, &last);
        if (!m_drawn.empty() && !roomFrom(first)) {
            return refuse();
        }
        const PageRenderer::Result result = drawPages(step);
        if (result != PageRenderer::Result::Rendered) {
            return result;
        }
        if (!counting.empty() && !judge(deflated(counting), counting.size(), &JobEstimate::count)) {
            return PageRenderer::Result::Failed;
        }
        counting = std::move(step);
        first = last + 1;
    }
    if (!counting.empty() && !judge(deflated(counting), counting.size(), &JobEstimate::count)) {
        return PageRenderer::Result::Failed;
    }
    return PageRenderer::Result::Rendered;
}

} // namespace backend
