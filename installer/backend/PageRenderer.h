#pragma once

#include <functional>

#include <QSizeF>
#include <QString>
#include <QtGlobal>

// Renders every page of a PDF as 1.bmp .. N.bmp (BmpWriter.h) on several threads, in the
// backend's own process. Each thread loads its own copy of the document and takes the next page
// from a shared counter, so no object of the PDF library is shared between threads; each holds
// one page image at a time.
namespace backend {

// What the page images of all threads together may take in memory.
inline constexpr qint64 PAGE_MEMORY_BUDGET = 256 * 1024 * 1024;
// More threads than this do not pay (the disk and the memory bus are shared).
inline constexpr int MAX_RENDER_THREADS = 8;
// How long a stopped render waits for the page each thread is on before it gives the threads up.
inline constexpr int STOP_WAIT_MS = 5000;

// The number of threads for pages of at most pageImageBytes each: at most one per core, one per
// page and MAX_RENDER_THREADS, and few enough that their images fit PAGE_MEMORY_BUDGET; at least one.
int renderThreadCount(int cores, int pages, qint64 pageImageBytes);

class PageRenderer final
{
public:
    enum class Result
    {
        Rendered, // every page is in the folder
        Stopped, // the stop check said so; no page image is left in the folder
        Failed, // a page could not be rendered or written (the reason is in error); none is left
        // Stopped, but a thread did not finish its page within STOP_WAIT_MS. Its thread still runs
        // and can write no more; no page image is left. The caller must end the process without
        // returning from main, so nothing the thread uses is destroyed under it.
        Abandoned,
    };

    struct Settings
    {
        int dpi = 150;
        bool color = true; // 24-bit colour, else 8-bit grey
        int threads = 0; // 0: renderThreadCount() for this machine and document
    };

    PageRenderer() = default;
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Reads the PDF's page count and page sizes. False with the reason for a file that is not a
    // readable PDF (missing, damaged) or needs a password.
    bool open(const QString& pdf, QString* error);

    // The pages of the opened PDF; may be 0.
    int pageCount() const { return m_pages; }

    // The most bytes one page image of the opened PDF takes at this resolution and colour.
    qint64 largestPageImageBytes(int dpi, bool color) const;

    // Renders every page of the opened PDF into folder (with a trailing "/") as <page>.bmp,
    // from 1, on white paper, without antialiasing, each page turned by its own rotation. stop is
    // called on the calling thread only, every few milliseconds; once it returns true the threads
    // end after the page they are on and the render returns Stopped.
    Result render(const QString& folder, const Settings& settings, const std::function<bool()>& stop, QString* error);

private:
    QString m_pdf;
    int m_pages = 0;
    QSizeF m_largestPage; // in points, the page of the largest area
};

} // namespace backend
