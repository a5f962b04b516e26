#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

// Renders every page of a PDF as 1.bmp .. N.bmp with Ghostscript, in ranges of pages on several
// processes side by side. The PDF library reads the document first (page count, page sizes, a
// damaged or locked file), so nothing is started for a job that cannot print, and every limit
// the backend keeps is reckoned from its page sizes. Ghostscript reads the file only as that PDF
// (a file that does not start as one is refused), writes no file itself and hands each page
// image over its output, where it is checked against the page's measured size before a byte of
// it is written: what a render writes is the measured page images and nothing else. A page
// Ghostscript reads at another size than the one measured (the two read damaged or unusual
// documents apart) is drawn again at the measured size, with the pages after it in its range,
// by one process whatever their sizes. A page Ghostscript could not draw whole (it says so and
// goes on) fails the render with what it said of the page: it is never printed blank.
//
// Ghostscript is used for the drawing because its page images keep the size the peers move:
// it draws without antialiasing and scales pictures up by repeating pixels, which deflates
// well, where the PDF library's interpolated pictures come out about two thirds larger once
// packed.
namespace backend {

class GhostscriptRun;

// What the page buffers of all processes together may take in memory.
inline constexpr qint64 PAGE_MEMORY_BUDGET = 256 * 1024 * 1024;
// More processes than this do not pay (each costs about 0.1 s of start-up, and the disk and
// the memory bus are shared); nor does a process for fewer pages than PAGES_PER_PROCESS.
inline constexpr int MAX_RENDER_PROCESSES = 8;
inline constexpr int PAGES_PER_PROCESS = 5;
// The most one page image may take: a larger page would not fit the memory budget even drawn
// by one process alone, so it is refused. 256 MB hold a 24-bit page of 1.5 m square at
// 150 dpi (A0 takes 105 MB).
inline constexpr qint64 MAX_PAGE_IMAGE_BYTES = PAGE_MEMORY_BUDGET;

// The number of processes for pages whose images take at most pageImageBytes each: at most one
// per core, one per PAGES_PER_PROCESS pages and MAX_RENDER_PROCESSES, and few enough that their
// page buffers fit PAGE_MEMORY_BUDGET; at least one.
int renderProcessCount(int cores, int pages, qint64 pageImageBytes);
class PageRenderer final
{
public:
    enum class Result {
        Rendered, // every page is in the folder
        Stopped, // the stop check said so
        Failed, // a page could not be rendered, or one is larger than MAX_PAGE_IMAGE_BYTES
                // at this resolution (the reason is in error)
    };

    // Why open or render failed, in kinds the user can be told.
    enum class Problem {
        None,
        Unreadable, // not a readable PDF (missing, damaged, not read within the time allowed)
        NotPdf, // not a PDF from its first byte: problemStart() is what it starts with
        Locked, // protected by a password
        TooManyPages, // more pages than allowed: problemCount() is the document's page count
        PageTooLarge, // a page's image would pass MAX_PAGE_IMAGE_BYTES: problemCount() is the page
        Failed, // the render itself failed (Ghostscript missing or failing); problemCount() is the
                // page Ghostscript could not draw when the document is at fault, else 0
    };

    struct Settings
    {
        int dpi = 150;
        bool color = true; // 24-bit colour, else 8-bit grey
        int processes = 0; // 0: renderProcessCount() for this machine and document
        // The pages to render: firstPage .. lastPage (0: the last page), or, when pages is not
        // empty, only those (each at most once, in order).
        int firstPage = 1;
        int lastPage = 0;
        std::vector<int> pages;
        // Called with each page's number as soon as its image is written whole, on the render's
        // thread; a page may still be taken back if the render then fails.
        std::function<void(int page)> pageDrawn;
        // Pages drawn before the others (of those to render): each process starts with its
        // share of them, and no other page is written until every one of them is. Then
        // leadingDrawn is called, on the render's thread; when it returns false the processes are
        // ended and the render returns Stopped, the leading pages kept and no other written.
        std::vector<int> leading;
        std::function<bool()> leadingDrawn;
    };

    PageRenderer() = default;
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Reads the PDF's page count and page sizes. False with the reason for a file that is not a
    // readable PDF (missing, damaged, not starting as a PDF), needs a password or has more than maxPages pages; the
    // count is checked before any page is read, because a small file can claim millions of
    // pages (a page tree whose nodes share their kids) and each page read costs memory. The
    // reading runs in a child process; stop is called every few milliseconds while it runs,
    // and once it returns true the child is ended and open fails.
    bool open(const QString& pdf, int maxPages, const std::function<bool()>& stop, QString* error);

    // The pages of the opened PDF; may be 0.
    int pageCount() const { return m_pages; }
    // The kind of the last failure of open or render, and the number it concerns; None after a
    // successful open.
    Problem problem() const { return m_problem; }
    int problemCount() const { return m_problemCount; }
    // For Failed: its cause in short, for the user (Ghostscript's exit code and its own error
    // line, say); may be empty.
    QString problemCause() const { return m_problemCause; }
    // For NotPdf: the file's first bytes, at most virtualprinter::MAX_SHOWN_START_BYTES.
    QByteArray problemStart() const { return m_problemStart; }

    // The most bytes one page image of the opened PDF takes at this resolution and colour.
    // Never negative and never overflowing: a side of more than 2^30 pixels, or one that is
    // not a number, counts as 2^30 pixels, which alone is far past MAX_PAGE_IMAGE_BYTES.
    qint64 largestPageImageBytes(int dpi, bool color) const;
    // The bytes of the image of page (from 1) at this resolution and colour, measured the same
    // way; 0 for a page the document does not have.
    qint64 pageImageBytes(int page, int dpi, bool color) const;

    // Renders the pages of the opened PDF that settings names (every page by default) into
    // folder (with a trailing "/") as <page>.bmp, each page turned by its own rotation and drawn
    // at the size open measured. A document with a page whose image would take more than
    // MAX_PAGE_IMAGE_BYTES fails before anything is started. A page image that is missing, cut
    // short, or not of its measured width, height and depth even at a fixed size fails the
    // render, and so do a page Ghostscript could not draw whole and a process that writes more
    // than its page images or any file of its own; when the folder's disk filled up meanwhile,
    // the cause says so. stop is called every few milliseconds while the processes
    // run; once it returns true they are ended and the render returns Stopped. Whatever ends it
    // but Rendered leaves none of the pages it was to render, but the leading pages of a render
    // that leadingDrawn ended.
    Result render(const QString& folder, const Settings& settings, const std::function<bool()>& stop, QString* error);

private:
    // False, with the problem set, when a page's image would pass MAX_PAGE_IMAGE_BYTES.
    bool pagesFitTheCap(const Settings& settings, QString* error);
    // Draws the pages with Ghostscript, in ranges of an even share of the processes each.
    Result runRanges(const QString& folder,
        const Settings& settings,
        const std::vector<int>& pages,
        const std::function<bool()>& stop,
        QString* error);
    // Sets error and the problem's cause from a run that failed; a disk that filled up meanwhile
    // is named as the cause.
    void failRun(const GhostscriptRun& run, const QString& folder, const Settings& settings, QString* error);

    QString m_pdf;
    int m_pages = 0;
    Problem m_problem = Problem::None;
    int m_problemCount = 0;
    QString m_problemCause;
    QByteArray m_problemStart;
    // In points, as the page is drawn (its media box, turned by its rotation); maybe huge or not
    // a number.
    std::vector<QSizeF> m_pageSizes;
};

} // namespace backend
