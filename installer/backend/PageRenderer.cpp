#include "PageRenderer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <QFile>
#include <QThread>

#include "BmpWriter.h"

namespace backend {
namespace {

constexpr int STOP_POLL_MS = 20;
constexpr poppler::argb WHITE = 0xffffffff;

std::unique_ptr<poppler::document> loadDocument(const QString& pdf)
{
    return std::unique_ptr<poppler::document>(poppler::document::load_from_file(QFile::encodeName(pdf).toStdString()));
}

QString pagePath(const QString& folder, int page)
{
    return folder + QStringLiteral("%1.bmp").arg(page);
}

// What the threads of one render share. Held by a shared pointer, so it outlives a render that
// gave its threads up.
struct RenderJob
{
    QString pdf;
    QString folder;
    PageRenderer::Settings settings;
    int pages = 0;

    std::atomic<int> nextPage { 0 };
    std::atomic<bool> stopping { false };
    // Threads hold it shared while they write a page; the render takes it for good when it gives
    // the threads up, so none of them writes after that.
    std::shared_mutex writing;

    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
    QString error; // the first failure
};

void fail(RenderJob& job, const QString& error)
{
    job.stopping = true;
    const std::lock_guard<std::mutex> guard(job.lock);
    if (job.error.isEmpty()) {
        job.error = error;
    }
}

void renderPagesInTurn(RenderJob& job)
{
    const std::unique_ptr<poppler::document> document = loadDocument(job.pdf);
    if (!document || document->is_locked()) {
        fail(job, QStringLiteral("cannot open %1 again").arg(job.pdf));
        return;
    }
    poppler::page_renderer renderer;
    renderer.set_image_format(job.settings.color ? poppler::image::format_bgr24 : poppler::image::format_gray8);
    renderer.set_paper_color(WHITE);
    // No antialiasing: its grey edges make a text page's image about twice as large once
    // deflated (2.8 MB against 5.8 MB for 20 pages of text), and every job's images travel
    // to the host and back through the print service.
    renderer.set_render_hints(0);
    const double dpi = job.settings.dpi;

    while (!job.stopping) {
        const int index = job.nextPage++;
        if (index >= job.pages) {
            return;
        }
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        poppler::image image;
        if (page) {
            image = renderer.render_page(page.get(), dpi, dpi);
        }
        if (!image.is_valid()) {
            fail(job, QStringLiteral("page %1 of %2 could not be rendered").arg(index + 1).arg(job.pdf));
            return;
        }
        const PageImage pixels { reinterpret_cast<const uchar*>(image.const_data()),
            image.width(),
            image.height(),
            image.bytes_per_row(),
            job.settings.color ? 24 : 8 };
        const std::shared_lock<std::shared_mutex> writing(job.writing);
        if (job.stopping) {
            return;
        }
        QString error;
        if (!writeBmp(pagePath(job.folder, index + 1), pixels, job.settings.dpi, &error)) {
            fail(job, error);
            return;
        }
    }
}

void runThread(const std::shared_ptr<RenderJob>& job)
{
    // Signals (a cancel) go to the thread that waits for the render, never into the library's
    // reads and writes here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Nothing thrown (say, running out of memory inside the PDF library) leaves the thread.
    try {
        renderPagesInTurn(*job);
    } catch (const std::exception& exception) {
        fail(*job, QStringLiteral("rendering failed: %1").arg(QString::fromLocal8Bit(exception.what())));
    } catch (...) {
        fail(*job, QStringLiteral("rendering failed"));
    }
    const std::lock_guard<std::mutex> guard(job->lock);
    --job->running;
    job->finished.notify_all();
}

void removePages(const QString& folder, int pages)
{
    for (int page = 1; page <= pages; ++page) {
        QFile::remove(pagePath(folder, page));
    }
}

} // namespace

int renderThreadCount(int cores, int pages, qint64 pageImageBytes)
{
    // The library draws each page into an image of its own and hands back a copy, so a thread
    // holds two page images at its peak.
    const qint64 byMemory = PAGE_MEMORY_BUDGET / std::max<qint64>(1, 2 * pageImageBytes);
    const qint64 threads = std::min<qint64>({ qint64(cores), qint64(pages), qint64(MAX_RENDER_THREADS), byMemory });
    return int(std::max<qint64>(1, threads));
}

bool PageRenderer::open(const QString& pdf, QString* error)
{
    m_pdf = pdf;
    m_pages = 0;
    m_largestPage = QSizeF();
    const std::unique_ptr<poppler::document> document = loadDocument(pdf);
    if (!document) {
        *error = QStringLiteral("%1 is not a readable PDF (missing or damaged)").arg(pdf);
        return false;
    }
    // A locked document answers nothing else, not even its page count.
    if (document->is_locked()) {
        *error = QStringLiteral("%1 is protected by a password").arg(pdf);
        return false;
    }
    const int pages = std::max(0, document->pages());
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) {
            *error = QStringLiteral("page %1 of %2 cannot be read").arg(index + 1).arg(pdf);
            return false;
        }
        const poppler::rectf box = page->page_rect();
        if (box.width() * box.height() > m_largestPage.width() * m_largestPage.height()) {
            m_largestPage = QSizeF(box.width(), box.height());
        }
    }
    m_pages = pages;
    return true;
}

qint64 PageRenderer::largestPageImageBytes(int dpi, bool color) const
{
    // A pixel more each way than the page's exact size, for the rounding.
    const qint64 width = qint64(std::ceil(m_largestPage.width() * dpi / 72.0)) + 1;
    const qint64 height = qint64(std::ceil(m_largestPage.height() * dpi / 72.0)) + 1;
    return ((width * (color ? 3 : 1) + 3) & ~qint64(3)) * height;
}

PageRenderer::Result PageRenderer::render(
    const QString& folder, const Settings& settings, const std::function<bool()>& stop, QString* error)
{
    if (m_pages == 0) {
        return Result::Rendered;
    }
    const int threads = settings.threads > 0
        ? std::min(settings.threads, m_pages)
        : renderThreadCount(QThread::idealThreadCount(), m_pages, largestPageImageBytes(settings.dpi, settings.color));

    // The library sets up colour profiles it shares between all documents the first time it draws
    // a page, without a lock: with more than one thread, one pixel of the first page is drawn here,
    // before any thread starts (a lone thread needs no such start, which costs a page's reading).
    // This document also keeps the library's global settings alive until the threads are done.
    std::unique_ptr<poppler::document> document;
    if (threads > 1) {
        document = loadDocument(m_pdf);
        const std::unique_ptr<poppler::page> firstPage(
            document && !document->is_locked() ? document->create_page(0) : nullptr);
        if (!firstPage) {
            *error = QStringLiteral("cannot open %1 again").arg(m_pdf);
            return Result::Failed;
        }
        poppler::page_renderer().render_page(firstPage.get(), 72, 72, 0, 0, 1, 1);
    }

    const auto job = std::make_shared<RenderJob>();
    job->pdf = m_pdf;
    job->folder = folder;
    job->settings = settings;
    job->pages = m_pages;

    std::vector<std::thread> workers;
    {
        const std::lock_guard<std::mutex> guard(job->lock);
        for (int started = 0; started < threads; ++started) {
            workers.emplace_back(runThread, job);
            ++job->running;
        }
    }

    // The stop check runs here only, so it may read whatever the caller's thread owns.
    bool stopped = false;
    bool abandoned = false;
    std::chrono::steady_clock::time_point stopDeadline;
    {
        std::unique_lock<std::mutex> guard(job->lock);
        while (job->running > 0) {
            if (!stopped && stop()) {
                stopped = true;
                job->stopping = true;
                stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_WAIT_MS);
            }
            if (stopped && std::chrono::steady_clock::now() >= stopDeadline) {
                abandoned = true;
                break;
            }
            job->finished.wait_for(guard, std::chrono::milliseconds(STOP_POLL_MS));
        }
    }
    if (abandoned) {
        // Wait for the pages being written, then keep every thread from writing another, for good:
        // the threads still on a page go on with it but can only end blocked here.
        // The job itself is kept for the rest of the process, so the lock is never destroyed held.
        job->writing.lock();
        for (std::thread& worker : workers) {
            worker.detach();
        }
        static_cast<void>(new std::shared_ptr<RenderJob>(job));
        removePages(folder, m_pages);
        return Result::Abandoned;
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (stopped) {
        removePages(folder, m_pages);
        return Result::Stopped;
    }
    if (!job->error.isEmpty()) {
        *error = job->error;
        removePages(folder, m_pages);
        return Result::Failed;
    }
    return Result::Rendered;
}

} // namespace backend
