#include "PageRenderer.h"

#include <poll.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "DiskRoom.h"
#include "GhostscriptRun.h"
#include "PageImage.h"
#include "PdfPageSizes.h"
#include "PrintJobLimits.h"

namespace backend {
namespace {

    constexpr int STOP_POLL_MS = 20;
    // The most pages one Ghostscript draws: its drawing program names them all in one argument,
    // which the system takes up to 128 KiB long (about 40 bytes a page at fixed sizes).
    constexpr size_t MOST_PAGES_A_RUN = 1000;

    // The pages settings names, ascending: firstPage .. lastPage of the document's pages, or the
    // listed ones; false for a listed page the document does not have.
    bool
    pagesToRender(const PageRenderer::Settings& settings, int documentPages, std::vector<int>* pages, QString* error)
    {
        if (settings.pages.empty()) {
            const int lastPage = settings.lastPage > 0 ? std::min(settings.lastPage, documentPages) : documentPages;
            for (int page = std::max(1, settings.firstPage); page <= lastPage; ++page) {
                pages->push_back(page);
            }
            return true;
        }
        for (const int page : settings.pages) {
            if (page < 1 || page > documentPages) {
                *error = QStringLiteral("the document has no page %1").arg(page);
                return false;
            }
        }
        *pages = settings.pages;
        std::sort(pages->begin(), pages->end());
        pages->erase(std::unique(pages->begin(), pages->end()), pages->end());
        return true;
    }

    // The bytes read from a Ghostscript's output at a time.
    constexpr int OUTPUT_READ_BYTES = 1024 * 1024;

    using Runs = std::vector<std::unique_ptr<GhostscriptRun>>;

    // The pages with their measured sizes.
    std::vector<GhostscriptRun::Page> pagesOf(const std::vector<int>& numbers, const std::vector<QSizeF>& sizes)
    {
        std::vector<GhostscriptRun::Page> pages;
        for (const int number : numbers) {
            pages.push_back(GhostscriptRun::Page { number, sizes[size_t(number - 1)] });
        }
        return pages;
    }

    // The pages in order, in runs of at most perProcess pages each (and MOST_PAGES_A_RUN), every
    // page at its own size: a document of many page sizes costs no more processes than one of one
    // size. Drawn at fixed sizes (pages that Ghostscript read at another size than the one
    // measured), each page is drawn at its own measured size all the same. Each run writes its
    // pages as pageDrawn says; while leading pages are still to draw (hold), it holds its output
    // once it has written those at its head.
    void planRuns(const std::vector<GhostscriptRun::Page>& pages,
        size_t perProcess,
        bool fixedSizes,
        const PageRenderer::Settings& settings,
        const std::function<void(int page)>& pageDrawn,
        const std::vector<int>* hold,
        Runs* runs)
    {
        const size_t each = std::max<size_t>(1, std::min(perProcess, MOST_PAGES_A_RUN));
        for (size_t start = 0; start < pages.size(); start += each) {
            std::vector<GhostscriptRun::Page> range(
                pages.begin() + qint64(start), pages.begin() + qint64(std::min(pages.size(), start + each)));
            int head = 0;
            while (hold != nullptr && size_t(head) < range.size()
                && std::binary_search(hold->begin(), hold->end(), range[size_t(head)].number)) {
                ++head;
            }
            const bool held = hold != nullptr && size_t(head) < range.size();
            runs->push_back(
                std::make_unique<GhostscriptRun>(std::move(range), fixedSizes, settings.dpi, settings.color));
            runs->back()->onPageWritten(pageDrawn);
            if (held) {
                runs->back()->holdAfter(head);
            }
        }
    }

    // The pages (ascending) in runs of perProcess pages at most: the leading pages (ascending,
    // among them) first, dealt out to the runs in turn, each run then the next pages in order.
    std::vector<std::vector<int>>
    leadingFirst(const std::vector<int>& pages, const std::vector<int>& leading, size_t perProcess)
    {
        std::vector<std::vector<int>> runs((pages.size() + perProcess - 1) / perProcess);
        for (size_t index = 0; index < leading.size(); ++index) {
            runs[index % runs.size()].push_back(leading[index]);
        }
        std::vector<int> rest;
        std::set_difference(pages.begin(), pages.end(), leading.begin(), leading.end(), std::back_inserter(rest));
        auto next = rest.begin();
        for (std::vector<int>& run : runs) {
            const size_t more = std::min(perProcess - std::min(perProcess, run.size()), size_t(rest.end() - next));
            run.insert(run.end(), next, next + qint64(more));
            next += qint64(more);
        }
        runs.back().insert(runs.back().end(), next, rest.end());
        return runs;
    }

    // Waits at most STOP_POLL_MS for output of the running runs and reads what came.
    void readRunning(Runs& runs, QByteArray& buffer)
    {
        std::vector<struct pollfd> waits;
        std::vector<std::pair<GhostscriptRun*, bool>> owners; // the run, and whether it is its output
        for (const std::unique_ptr<GhostscriptRun>& run : runs) {
            if (run->state() != GhostscriptRun::State::Running) {
                continue;
            }
            for (const bool output : { true, false }) {
                if (output && run->outputHeld()) {
                    continue;
                }
                const int descriptor = output ? run->outputDescriptor() : run->messagesDescriptor();
                if (descriptor >= 0) {
                    waits.push_back(pollfd { descriptor, POLLIN, 0 });
                    owners.emplace_back(run.get(), output);
                }
            }
        }
        if (waits.empty() || ::poll(waits.data(), nfds_t(waits.size()), STOP_POLL_MS) <= 0) {
            return;
        }
        for (size_t index = 0; index < waits.size(); ++index) {
            GhostscriptRun* run = owners[index].first;
            if (waits[index].revents == 0 || run->state() != GhostscriptRun::State::Running) {
                continue;
            }
            if (owners[index].second) {
                run->readOutput(buffer);
            } else {
                run->readMessages();
            }
        }
    }

    // Ends every run and removes every page image they wrote.
    void discard(Runs& runs)
    {
        for (const std::unique_ptr<GhostscriptRun>& run : runs) {
            run->discard();
        }
    }

} // namespace

int renderProcessCount(int cores, int pages, qint64 pageImageBytes)
{
    const qint64 byPages = (qint64(pages) + PAGES_PER_PROCESS - 1) / PAGES_PER_PROCESS;
    const qint64 byMemory = PAGE_MEMORY_BUDGET / std::max<qint64>(1, pageImageBytes);
    const qint64 processes = std::min<qint64>({ qint64(cores), byPages, qint64(MAX_RENDER_PROCESSES), byMemory });
    return int(std::max<qint64>(1, processes));
}

bool PageRenderer::open(const QString& pdf, int maxPages, const std::function<bool()>& stop, QString* error)
{
    m_pdf = pdf;
    m_pages = 0;
    m_pageSizes.clear();
    PdfPages read;
    const bool opened = readPdfPageSizes(pdf, maxPages, stop, &read, error);
    m_problem = opened ? Problem::None : read.problem;
    m_problemCount = opened ? 0 : read.problemCount;
    m_problemStart = read.start;
    m_pageSizes = opened ? std::move(read.sizes) : std::vector<QSizeF>();
    m_pages = int(m_pageSizes.size());
    return opened;
}

qint64 PageRenderer::pageImageBytes(int page, int dpi, bool color) const
{
    return page >= 1 && page <= m_pages ? pageImagePixelBytes(m_pageSizes[size_t(page - 1)], dpi, color) : 0;
}

qint64 PageRenderer::largestPageImageBytes(int dpi, bool color) const
{
    qint64 largest = 0;
    for (const QSizeF& size : m_pageSizes) {
        largest = std::max(largest, pageImagePixelBytes(size, dpi, color));
    }
    return largest;
}

bool PageRenderer::pagesFitTheCap(const Settings& settings, QString* error)
{
    for (size_t index = 0; index < m_pageSizes.size(); ++index) {
        const QSizeF& size = m_pageSizes[index];
        if (pageImagePixelBytes(size, settings.dpi, settings.color) > MAX_PAGE_IMAGE_BYTES) {
            m_problem = Problem::PageTooLarge;
            m_problemCount = int(index + 1);
            *error = QStringLiteral("page %1 is %2 x %3 points: its image at %4 dpi would take more than %5 MB")
                         .arg(index + 1)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(settings.dpi)
                         .arg(MegabytesUp(MAX_PAGE_IMAGE_BYTES));
            return false;
        }
    }
    return true;
}

PageRenderer::Result PageRenderer::runRanges(const QString& folder,
    const Settings& settings,
    const std::vector<int>& pages,
    const std::function<bool()>& stop,
    QString* error)
{
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) {
        *error = QStringLiteral("Ghostscript (gs) is not installed");
        m_problemCause = *error;
        return Result::Failed;
    }
    const int processes = settings.processes > 0
        ? std::min(settings.processes, int(pages.size()))
        : renderProcessCount(
            QThread::idealThreadCount(), int(pages.size()), largestPageImageBytes(settings.dpi, settings.color));
    const size_t perProcess = (pages.size() + size_t(processes) - 1) / size_t(processes);
    // The leading pages not written yet: while there are, the runs hold what follows them.
    std::vector<int> asked = settings.leading;
    std::sort(asked.begin(), asked.end());
    std::vector<int> leading;
    std::set_intersection(asked.begin(), asked.end(), pages.begin(), pages.end(), std::back_inserter(leading));
    std::vector<int> toLead = leading;
    const std::function<void(int page)> pageDrawn = [&toLead, &settings](int page) {
        const auto at = std::lower_bound(toLead.begin(), toLead.end(), page);
        if (at != toLead.end() && *at == page) {
            toLead.erase(at);
        }
        if (settings.pageDrawn) {
            settings.pageDrawn(page);
        }
    };
    bool holding = !leading.empty();
    Runs runs;
    // Which runs draw leading pages: while some are still to draw, only those start.
    std::vector<bool> leads;
    for (const std::vector<int>& run : leadingFirst(pages, leading, perProcess)) {
        planRuns(
            pagesOf(run, m_pageSizes), run.size(), false, settings, pageDrawn, holding ? &leading : nullptr, &runs);
        leads.push_back(std::binary_search(leading.begin(), leading.end(), run.front()));
    }
    const QString pdf = QDir(folder).relativeFilePath(QFileInfo(m_pdf).absoluteFilePath());
    QByteArray buffer(OUTPUT_READ_BYTES, Qt::Uninitialized);

    // At most that many processes at a time, each run settled as soon as its outputs end; the
    // stop check runs at least every STOP_POLL_MS. While leading pages are still to draw, only
    // runs that draw some start, and one that holds its output does not count, so that a run
    // with leading pages always starts.
    std::vector<bool> started;
    std::vector<bool> settled;
    for (;;) {
        started.resize(runs.size(), false);
        settled.resize(runs.size(), false);
        leads.resize(runs.size(), false);
        int running = 0;
        for (size_t index = 0; index < runs.size(); ++index) {
            const GhostscriptRun& run = *runs[index];
            running += run.state() == GhostscriptRun::State::Running && !(holding && run.outputHeld()) ? 1 : 0;
        }
        for (size_t index = 0; index < runs.size() && running < processes; ++index) {
            if (!started[index] && (!holding || leads[index])) {
                runs[index]->start(gs, pdf, folder);
                started[index] = true;
                ++running;
            }
        }
        if (stop()) {
            discard(runs);
            return Result::Stopped;
        }
        readRunning(runs, buffer);
        bool busy = std::find(started.begin(), started.end(), false) != started.end();
        for (size_t index = 0; index < runs.size(); ++index) {
            GhostscriptRun& run = *runs[index];
            if (!started[index]) {
                continue;
            }
            if (run.state() == GhostscriptRun::State::Running && run.outputsEnded()) {
                run.finish();
            }
            busy = busy || run.state() == GhostscriptRun::State::Running;
            if (settled[index] || run.state() == GhostscriptRun::State::Running) {
                continue;
            }
            settled[index] = true;
            if (run.state() == GhostscriptRun::State::Failed) {
                failRun(run, folder, settings, error);
                discard(runs);
                return Result::Failed;
            }
            if (run.state() == GhostscriptRun::State::Differs) {
                const std::vector<GhostscriptRun::Page> undrawn = run.undrawn();
                const size_t before = runs.size();
                planRuns(undrawn, perProcess, true, settings, pageDrawn, holding ? &leading : nullptr, &runs);
                // Its leading pages not drawn yet are at its head, so in its first new run.
                leads.resize(runs.size(), false);
                leads[before] = std::binary_search(leading.begin(), leading.end(), undrawn.front().number);
                busy = true;
            }
        }
        if (holding && toLead.empty()) {
            holding = false;
            if (settings.leadingDrawn && !settings.leadingDrawn()) {
                for (const std::unique_ptr<GhostscriptRun>& run : runs) {
                    run->end();
                }
                return Result::Stopped;
            }
            for (const std::unique_ptr<GhostscriptRun>& run : runs) {
                run->release();
            }
            busy = true;
        }
        if (!busy) {
            return Result::Rendered;
        }
    }
}

void PageRenderer::failRun(const GhostscriptRun& run, const QString& folder, const Settings& settings, QString* error)
{
    *error = run.error();
    m_problemCause = run.cause();
    m_problemCount = run.undrawablePage();
    const qint64 room = freeRoom(folder);
    if (room >= 0 && room < pageImageFileBytes(run.largestSize(), settings.dpi, settings.color)) {
        *error = QStringLiteral("the disk of the spool folder filled up while pages %1 to %2 were drawn (%3 bytes "
                                "free): %4")
                     .arg(run.first())
                     .arg(run.last())
                     .arg(room)
                     .arg(*error);
        m_problemCause = QStringLiteral("the disk of the spool folder filled up while the pages were drawn");
        m_problemCount = 0;
    }
}

PageRenderer::Result
PageRenderer::render(const QString& folder, const Settings& settings, const std::function<bool()>& stop, QString* error)
{
    if (m_pages == 0) {
        return Result::Rendered;
    }
    if (!pagesFitTheCap(settings, error)) {
        return Result::Failed;
    }
    // Any other failure of the render is the renderer's.
    m_problem = Problem::Failed;
    m_problemCause.clear();
    m_problemCount = 0;
    std::vector<int> pages;
    if (!pagesToRender(settings, m_pages, &pages, error)) {
        return Result::Failed;
    }
    const Result result = pages.empty() ? Result::Rendered : runRanges(folder, settings, pages, stop, error);
    if (result == Result::Rendered) {
        m_problem = Problem::None;
    }
    return result;
}

} // namespace backend
