#include "PageRenderer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-page.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include "DiskRoom.h"

namespace backend {
namespace {

    constexpr int STOP_POLL_MS = 20;
    // A page side counts as at most this many pixels in the image estimate: that many rows of
    // one pixel (4 bytes each) make 4 GiB, far past any page image allowed, and the largest
    // estimate, 2^30 x 2^30 pixels of 3 bytes, stays within qint64.
    constexpr qint64 MAX_SIDE_PIXELS = qint64(1) << 30;

    // The pixels of a page side at this resolution, one more for the rounding. The side comes
    // from the PDF as it is: huge, infinite or not a number, all taken as MAX_SIDE_PIXELS.
    qint64 sidePixels(double points, int dpi)
    {
        const double exact = std::ceil(std::abs(points) * std::max(dpi, 0) / 72.0) + 1;
        return exact < double(MAX_SIDE_PIXELS) ? qint64(exact) : MAX_SIDE_PIXELS;
    }

    // The bytes of a page image: rows of 3 or 1 bytes a pixel, each padded to 4 bytes.
    qint64 imageBytesOf(const QSizeF& points, int dpi, bool color)
    {
        const qint64 width = sidePixels(points.width(), dpi);
        const qint64 height = sidePixels(points.height(), dpi);
        return ((width * (color ? 3 : 1) + 3) & ~qint64(3)) * height;
    }

    std::unique_ptr<poppler::document> loadDocument(const std::string& path)
    {
        return std::unique_ptr<poppler::document>(poppler::document::load_from_file(path));
    }

    // Reads the PDF's page count and each page's size in this process, however long that takes;
    // path is pdf in the file system's encoding.
    bool readPageSizes(const QString& pdf,
        const std::string& path,
        int maxPages,
        std::vector<QSizeF>* sizes,
        QString* error,
        PageRenderer::Problem* problem,
        int* count)
    {
        *problem = PageRenderer::Problem::Unreadable;
        const std::unique_ptr<poppler::document> document = loadDocument(path);
        if (!document) {
            *error = QStringLiteral("%1 is not a readable PDF (missing or damaged)").arg(pdf);
            return false;
        }
        // A locked document answers nothing else, not even its page count.
        if (document->is_locked()) {
            *problem = PageRenderer::Problem::Locked;
            *error = QStringLiteral("%1 is protected by a password").arg(pdf);
            return false;
        }
        // The page count is the page tree's own claim, read without walking the tree.
        const int pages = std::max(0, document->pages());
        if (pages > maxPages) {
            *problem = PageRenderer::Problem::TooManyPages;
            *count = pages;
            *error = QStringLiteral("the document has %1 pages, more than the %2 allowed")
                         .arg(pages)
                         .arg(std::max(0, maxPages));
            return false;
        }
        sizes->reserve(size_t(pages));
        for (int index = 0; index < pages; ++index) {
            const std::unique_ptr<poppler::page> page(document->create_page(index));
            if (!page) {
                *error = QStringLiteral("page %1 of %2 cannot be read").arg(index + 1).arg(pdf);
                return false;
            }
            // Ghostscript draws the media box (the crop box may be smaller), turned by the page's
            // rotation.
            const poppler::rectf box = page->page_rect(poppler::media_box);
            const poppler::page::orientation_enum turn = page->orientation();
            const bool quarter = turn == poppler::page::landscape || turn == poppler::page::seascape;
            sizes->emplace_back(quarter ? box.height() : box.width(), quarter ? box.width() : box.height());
        }
        return true;
    }

    // What the reading child sends back: whether it read the document, then the page sizes, or
    // the reason it did not, its kind and the page count it concerns.
    QByteArray encodeAnswer(bool read,
        const std::vector<QSizeF>& sizes,
        const QString& reason,
        PageRenderer::Problem problem,
        int count)
    {
        QByteArray answer;
        QDataStream out(&answer, QIODevice::WriteOnly);
        out << read;
        if (read) {
            out << quint32(sizes.size());
            for (const QSizeF& size : sizes) {
                out << size.width() << size.height();
            }
        } else {
            out << reason << qint32(problem) << qint32(count);
        }
        return answer;
    }

    // Reads encodeAnswer's bytes; false with the reason the child gave, or for bytes that are
    // not a whole answer of at most maxPages pages.
    bool decodeAnswer(const QByteArray& answer,
        int maxPages,
        std::vector<QSizeF>* sizes,
        QString* error,
        PageRenderer::Problem* problem,
        int* count)
    {
        QDataStream in(answer);
        bool read = false;
        in >> read;
        if (read) {
            quint32 count = 0;
            in >> count;
            if (in.status() == QDataStream::Ok && count <= quint32(std::max(0, maxPages))) {
                for (quint32 index = 0; index < count && in.status() == QDataStream::Ok; ++index) {
                    double width = 0;
                    double height = 0;
                    in >> width >> height;
                    sizes->emplace_back(width, height);
                }
                if (in.status() == QDataStream::Ok && in.atEnd()) {
                    return true;
                }
            }
        } else {
            qint32 kind = 0;
            qint32 pages = 0;
            in >> *error >> kind >> pages;
            if (in.status() == QDataStream::Ok && in.atEnd() && !error->isEmpty()) {
                const bool known = kind == qint32(PageRenderer::Problem::Locked)
                    || kind == qint32(PageRenderer::Problem::TooManyPages);
                *problem = known ? PageRenderer::Problem(kind) : PageRenderer::Problem::Unreadable;
                *count = std::max(0, pages);
                return false;
            }
        }
        sizes->clear();
        *error = QStringLiteral("the PDF library's answer was cut short");
        return false;
    }

    bool writeAll(int fd, const QByteArray& bytes)
    {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (put < 0 && errno != EINTR) {
                return false;
            }
            done += put > 0 ? put : 0;
        }
        return true;
    }

    // What Ghostscript writes for a page: a BMP of 24 (colour) or 8 (grey) bits a pixel, its
    // pixels after the file and information headers and, for grey, a palette of 256 colours.
    constexpr qint64 BMP_HEADERS_BYTES = 14 + 40;
    constexpr qint64 GREY_PALETTE_BYTES = 256 * 4;

    int bitsPerPixel(bool color)
    {
        return color ? 24 : 8;
    }

    qint64 pixelsOffset(bool color)
    {
        return BMP_HEADERS_BYTES + (color ? 0 : GREY_PALETTE_BYTES);
    }

    // The most bytes the file of a page image of this size takes: its headers and its image as
    // measured (which counts a pixel more each way than the drawing has).
    qint64 imageFileBytes(const QSizeF& points, int dpi, bool color)
    {
        return pixelsOffset(color) + imageBytesOf(points, dpi, color);
    }

    // A process each of whose files may take at most maxFileBytes: a write past that ends it
    // (SIGXFSZ), whatever the document makes it draw. The limit is set in the child between fork
    // and exec; a lower limit the backend itself runs under stays.
    class SizeLimitedProcess final : public QProcess
    {
        Q_DISABLE_COPY_MOVE(SizeLimitedProcess)

    public:
        explicit SizeLimitedProcess(qint64 maxFileBytes)
            : m_maxFileBytes(rlim_t(std::max<qint64>(0, maxFileBytes)))
        {
        }

    protected:
        // In the child, after fork: only calls that are safe there.
        void setupChildProcess() override
        {
            rlimit limit = {};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
            if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > m_maxFileBytes) {
                limit.rlim_cur = m_maxFileBytes;
            }
            // Ended by the signal, so that a write past the limit cannot pass for a short page.
            struct sigaction fatal = {};
            fatal.sa_handler = SIG_DFL;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::sigaction(SIGXFSZ, &fatal, nullptr) != 0) {
                ::_exit(127);
            }
        }

    private:
        const rlim_t m_maxFileBytes;
    };

    // One process's pages, all of one size as measured, the size Ghostscript is told to draw
    // them at; written as r<first>-1.bmp .. and renamed to <page>.bmp once checked.
    struct Range
    {
        std::vector<int> pages; // ascending
        QSizeF size; // in points, as drawn
        std::unique_ptr<SizeLimitedProcess> process; // once started
        QByteArray output; // the end of what Ghostscript wrote, at most OUTPUT_TAIL_BYTES
        bool kept = false; // its process ended and its pages are checked and renamed

        int first() const { return pages.front(); }
        int last() const { return pages.back(); }
        int count() const { return int(pages.size()); }
        int page(int index) const { return pages[size_t(index - 1)]; }
    };

    // What is kept of a process's output to name the cause of a failure: Ghostscript writes its
    // error last, and a document can make it write warnings without end.
    constexpr int OUTPUT_TAIL_BYTES = 4096;
    // The most of Ghostscript's own words the user's short cause quotes.
    constexpr int MAX_CAUSE_CHARACTERS = 80;

    // Moves what the process wrote so far into the range's output, keeping only its end.
    void keepOutput(Range& range)
    {
        range.output += range.process->readAll();
        if (range.output.size() > OUTPUT_TAIL_BYTES) {
            range.output = range.output.right(OUTPUT_TAIL_BYTES);
        }
    }

    // Why the range's process failed, in full for the log (error) and in short for the user
    // (cause); false when it did not fail. A process that did not start has no exit code, one
    // that died on a signal none worth telling.
    bool renderFailed(Range& range, QString* error, QString* cause)
    {
        QProcess& process = *range.process;
        const QString pages = QStringLiteral("pages %1 to %2").arg(range.first()).arg(range.last());
        if (process.error() == QProcess::FailedToStart) {
            *error = QStringLiteral("Ghostscript could not be started for %1: %2").arg(pages, process.errorString());
            *cause = QStringLiteral("Ghostscript could not be started: ") + process.errorString();
            return true;
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            return false;
        }
        keepOutput(range);
        // Its last lines say what went wrong ("Error: /undefined in ...", "Unrecoverable error").
        QStringList lines;
        for (const QByteArray& line : range.output.split('\n')) {
            const QString text = QString::fromUtf8(line).simplified();
            if (!text.isEmpty()) {
                lines.append(text);
            }
        }
        const QString said = lines.isEmpty()
            ? QStringLiteral("it wrote nothing")
            : QStringLiteral("it wrote: ") + lines.mid(std::max(0, int(lines.size()) - 3)).join(QStringLiteral(" / "));
        if (process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGXFSZ) {
            *error = QStringLiteral("Ghostscript wrote a file larger than a page image of %1 takes and was ended; %2")
                         .arg(pages, said);
            *cause = QStringLiteral("Ghostscript wrote more than the page images take");
            return true;
        }
        if (process.exitStatus() == QProcess::CrashExit) {
            *error = QStringLiteral("Ghostscript ended abnormally while it rendered %1 (%2); %3")
                         .arg(pages, process.errorString(), said);
            *cause = QStringLiteral("Ghostscript ended abnormally");
        } else {
            *error = QStringLiteral("Ghostscript could not render %1 (exit code %2); %3")
                         .arg(pages)
                         .arg(process.exitCode())
                         .arg(said);
            *cause = QStringLiteral("Ghostscript exit code %1").arg(process.exitCode());
        }
        // Its own first error line, which names the trouble best.
        for (const QString& line : lines) {
            if (line.contains(QLatin1String("Error"), Qt::CaseInsensitive)) {
                *cause += QStringLiteral(": ") + line.left(MAX_CAUSE_CHARACTERS);
                break;
            }
        }
        return true;
    }

    // How a page image Ghostscript wrote compares with the size the page was measured at.
    enum class ImageCheck {
        Good, // a BMP of the measured size and depth, whole
        Short, // missing, or ended before its header or its last row
        Wrong, // of another size or depth, or more bytes than its header says
    };

    quint32 littleEndian32(const QByteArray& bytes, int at)
    {
        quint32 value = 0;
        for (int index = 3; index >= 0; --index) {
            value = (value << 8) | quint8(bytes[at + index]);
        }
        return value;
    }

    // Checks the BMP at path against a page of this many points at this resolution and colour:
    // each side within a pixel of the measured one (Ghostscript rounds), the depth, no
    // compression, and the bytes its header promises. Says what is wrong in wrong.
    ImageCheck checkPageImage(const QString& path, const QSizeF& points, int dpi, bool color, QString* wrong)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *wrong = QStringLiteral("it was not written");
            return ImageCheck::Short;
        }
        const QByteArray header = file.read(BMP_HEADERS_BYTES);
        const qint64 bytes = file.size();
        if (header.size() < BMP_HEADERS_BYTES) {
            *wrong = QStringLiteral("it holds %1 bytes, less than a BMP header").arg(bytes);
            return ImageCheck::Short;
        }
        const qint64 offset = littleEndian32(header, 10);
        const qint64 width = qint32(littleEndian32(header, 18));
        const qint64 height = qint32(littleEndian32(header, 22));
        const int bits = int(littleEndian32(header, 28) & 0xffff);
        const qint64 compression = littleEndian32(header, 30);
        const double measuredWidth = std::abs(points.width()) * dpi / 72.0;
        const double measuredHeight = std::abs(points.height()) * dpi / 72.0;
        if (!header.startsWith("BM") || offset != pixelsOffset(color) || compression != 0 || bits != bitsPerPixel(color)
            || std::abs(double(width) - measuredWidth) >= 1 || std::abs(double(height) - measuredHeight) >= 1) {
            *wrong = QStringLiteral("it is an image of %1 x %2 pixels of %3 bits, not one of %4 x %5 pixels of %6 "
                                    "bits as the page was measured")
                         .arg(width)
                         .arg(height)
                         .arg(bits)
                         .arg(std::round(measuredWidth))
                         .arg(std::round(measuredHeight))
                         .arg(bitsPerPixel(color));
            return ImageCheck::Wrong;
        }
        const qint64 whole = offset + ((width * bits / 8 + 3) & ~qint64(3)) * height;
        if (bytes != whole) {
            *wrong = QStringLiteral("it holds %1 bytes where its header promises %2").arg(bytes).arg(whole);
            return bytes < whole ? ImageCheck::Short : ImageCheck::Wrong;
        }
        return ImageCheck::Good;
    }

    QString rangePage(const QString& folder, int first, int index)
    {
        return folder + QStringLiteral("r%1-%2.bmp").arg(first).arg(index);
    }

    QString pagePath(const QString& folder, int page)
    {
        return folder + QStringLiteral("%1.bmp").arg(page);
    }

    // The range's pages as Ghostscript's page list: "1-4,7,9-12".
    QString pageList(const std::vector<int>& pages)
    {
        QStringList parts;
        for (size_t start = 0; start < pages.size();) {
            size_t end = start;
            while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1) {
                ++end;
            }
            parts << (end == start ? QString::number(pages[start])
                                   : QStringLiteral("%1-%2").arg(pages[start]).arg(pages[end]));
            start = end + 1;
        }
        return parts.join(QLatin1Char(','));
    }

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

    // The pages in ranges of at most an even share of the processes each, every range of pages
    // of one size: Ghostscript draws all pages of a process at the size it is given.
    std::vector<Range> planRanges(const std::vector<int>& pages, const std::vector<QSizeF>& sizes, int processes)
    {
        const size_t perProcess = (pages.size() + size_t(processes) - 1) / size_t(processes);
        // The pages of each size, in the order the sizes first come; a document's sizes are few.
        std::vector<Range> sizesPages;
        for (const int page : pages) {
            const QSizeF& size = sizes[size_t(page - 1)];
            const auto same = std::find_if(sizesPages.begin(), sizesPages.end(), [&size](const Range& range) {
                return range.size.width() == size.width() && range.size.height() == size.height();
            });
            if (same != sizesPages.end()) {
                same->pages.push_back(page);
            } else {
                Range range;
                range.size = size;
                range.pages.push_back(page);
                sizesPages.push_back(std::move(range));
            }
        }
        std::vector<Range> ranges;
        for (const Range& ofSize : sizesPages) {
            for (size_t start = 0; start < ofSize.pages.size(); start += perProcess) {
                Range range;
                range.size = ofSize.size;
                range.pages.assign(ofSize.pages.begin() + start,
                    ofSize.pages.begin() + std::min(ofSize.pages.size(), start + perProcess));
                ranges.push_back(std::move(range));
            }
        }
        return ranges;
    }

    // Starts Ghostscript for the range in the folder, each of its files limited to the bytes of
    // one of the range's page images. It runs inside the folder and is given names relative to
    // it: every local user can read a process's arguments, and the folder's name must stay the
    // user's own while the job runs. Its temporary files would go into the folder too, but it
    // keeps its band lists in memory, so that the page images are all it writes. It draws each
    // page at the size the PDF library measured: the page size is fixed (-dFIXEDMEDIA), so that
    // whatever size Ghostscript reads from the document, what it draws beyond the measured box is
    // left out. A /UserUnit would scale the drawing many times past that box, so it is ignored
    // (-dNoUserUnit).
    void startRange(Range& range,
        const QString& gs,
        const QString& pdf,
        const QString& folder,
        const QProcessEnvironment& environment,
        const PageRenderer::Settings& settings)
    {
        range.process = std::make_unique<SizeLimitedProcess>(imageFileBytes(range.size, settings.dpi, settings.color));
        range.process->setProcessEnvironment(environment);
        // Its messages name the cause of a failure; both channels are read, so nothing of the
        // machine's (such as a /dev/null that cannot be written) stands in its way.
        range.process->setProcessChannelMode(QProcess::MergedChannels);
        range.process->setWorkingDirectory(folder);
        range.process->start(gs,
            { QStringLiteral("-dSAFER"),
                QStringLiteral("-dBATCH"),
                QStringLiteral("-dNOPAUSE"),
                QStringLiteral("-dQUIET"),
                QStringLiteral("-dNoUserUnit"),
                QStringLiteral("-sBandListStorage=memory"),
                settings.color ? QStringLiteral("-sDEVICE=bmp16m") : QStringLiteral("-sDEVICE=bmpgray"),
                QStringLiteral("-r%1").arg(settings.dpi),
                QStringLiteral("-dFIXEDMEDIA"),
                QStringLiteral("-dDEVICEWIDTHPOINTS=") + QString::number(std::abs(range.size.width()), 'f', 4),
                QStringLiteral("-dDEVICEHEIGHTPOINTS=") + QString::number(std::abs(range.size.height()), 'f', 4),
                QStringLiteral("-sPageList=") + pageList(range.pages),
                QStringLiteral("-sOutputFile=r%1-%d.bmp").arg(range.first()),
                pdf });
    }

    // Once the range's process ended: whether it ended well and wrote each of its pages whole
    // at the size measured, each then renamed to its page's number. When not, error says why in
    // full and cause in short; a disk that filled up meanwhile is named as the cause.
    bool keepPages(Range& range,
        const QString& document,
        const QString& folder,
        const PageRenderer::Settings& settings,
        QString* error,
        QString* cause)
    {
        keepOutput(range);
        bool failed = renderFailed(range, error, cause);
        for (int index = 1; index <= range.count() && !failed; ++index) {
            const int page = range.page(index);
            const QString written = rangePage(folder, range.first(), index);
            QString wrong;
            const ImageCheck check = checkPageImage(written, range.size, settings.dpi, settings.color, &wrong);
            if (check == ImageCheck::Short && !QFileInfo::exists(written)) {
                *error = QStringLiteral("page %1 of %2 was not rendered").arg(page).arg(document);
                failed = true;
            } else if (check != ImageCheck::Good) {
                *error = QStringLiteral("the image Ghostscript wrote of page %1 is no page image of its size: %2")
                             .arg(page)
                             .arg(wrong);
                *cause = QStringLiteral("page %1 was not drawn at its size").arg(page);
                failed = true;
            } else if (!QFile::rename(written, pagePath(folder, page))) {
                *error = QStringLiteral("page %1 of %2 was not rendered").arg(page).arg(document);
                failed = true;
            }
        }
        if (!failed) {
            range.kept = true;
            return true;
        }
        const qint64 room = freeRoom(folder);
        if (room >= 0 && room < imageFileBytes(range.size, settings.dpi, settings.color)) {
            *error = QStringLiteral("the disk of the spool folder filled up while pages %1 to %2 were drawn (%3 bytes "
                                    "free): %4")
                         .arg(range.first())
                         .arg(range.last())
                         .arg(room)
                         .arg(*error);
            *cause = QStringLiteral("the disk of the spool folder filled up while the pages were drawn");
        }
        return false;
    }

    // Ends every process still running and removes every page image of the ranges written so far.
    void discard(std::vector<Range>& ranges, const QString& folder)
    {
        for (Range& range : ranges) {
            if (range.process && range.process->state() != QProcess::NotRunning) {
                range.process->kill();
                range.process->waitForFinished();
            }
        }
        for (const Range& range : ranges) {
            for (int index = 1; index <= range.count(); ++index) {
                QFile::remove(rangePage(folder, range.first(), index));
                QFile::remove(pagePath(folder, range.page(index)));
            }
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
    // Whatever stops the reading below, the document could not be read.
    m_problem = Problem::Unreadable;
    m_problemCount = 0;

    // The PDF library reads in a child process, ended once stop says so: a page tree of a few
    // objects can send it through a hundred million empty nodes in search of one page, and
    // nothing in the library interrupts that. A crash of the library ends only the child.
    const std::string path = QFile::encodeName(pdf).toStdString();
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(pdf, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(pdf, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child == 0) {
        ::close(channel[0]);
        std::vector<QSizeF> sizes;
        QString reason;
        Problem problem = Problem::None;
        int count = 0;
        const bool read = readPageSizes(pdf, path, maxPages, &sizes, &reason, &problem, &count);
        ::_exit(writeAll(channel[1], encodeAnswer(read, sizes, reason, problem, count)) ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray answer;
    bool stopped = false;
    for (;;) {
        if (stop()) {
            stopped = true;
            break;
        }
        struct pollfd readable = {};
        readable.fd = channel[0];
        readable.events = POLLIN;
        const int ready = ::poll(&readable, 1, STOP_POLL_MS);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue; // nothing yet, or a signal: ask stop again
        }
        char buffer[65536];
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, int(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(channel[0]);
    if (stopped) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (stopped) {
        *error = QStringLiteral("reading %1 was stopped before it ended").arg(pdf);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = QStringLiteral("the PDF library failed on %1").arg(pdf);
        return false;
    }
    std::vector<QSizeF> sizes;
    if (!decodeAnswer(answer, maxPages, &sizes, error, &m_problem, &m_problemCount)) {
        return false;
    }
    m_problem = Problem::None;
    m_pages = int(sizes.size());
    m_pageSizes = std::move(sizes);
    return true;
}

qint64 PageRenderer::pageImageBytes(int page, int dpi, bool color) const
{
    return page >= 1 && page <= m_pages ? imageBytesOf(m_pageSizes[size_t(page - 1)], dpi, color) : 0;
}

qint64 PageRenderer::largestPageImageBytes(int dpi, bool color) const
{
    qint64 largest = 0;
    for (const QSizeF& size : m_pageSizes) {
        largest = std::max(largest, imageBytesOf(size, dpi, color));
    }
    return largest;
}

bool PageRenderer::pagesFitTheCap(const Settings& settings, QString* error)
{
    for (size_t index = 0; index < m_pageSizes.size(); ++index) {
        const QSizeF& size = m_pageSizes[index];
        if (imageBytesOf(size, settings.dpi, settings.color) > MAX_PAGE_IMAGE_BYTES) {
            m_problem = Problem::PageTooLarge;
            m_problemCount = int(index + 1);
            *error = QStringLiteral("page %1 is %2 x %3 points: its image at %4 dpi would take more than %5 MB")
                         .arg(index + 1)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(settings.dpi)
                         .arg(MAX_PAGE_IMAGE_BYTES / (1024 * 1024));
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
    std::vector<Range> ranges = planRanges(pages, m_pageSizes, processes);
    // Ghostscript's temporary files go into the job's folder, which goes when the job does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder);
    const QString pdf = QDir(folder).relativeFilePath(QFileInfo(m_pdf).absoluteFilePath());

    // At most that many processes at a time, each range's pages checked as soon as its process
    // ends; the stop check runs at least every STOP_POLL_MS.
    size_t next = 0;
    for (;;) {
        int running = 0;
        for (const Range& range : ranges) {
            running += range.process && !range.kept ? 1 : 0;
        }
        for (; running < processes && next < ranges.size(); ++running, ++next) {
            startRange(ranges[next], gs, pdf, folder, environment, settings);
        }
        if (running == 0) {
            return Result::Rendered;
        }
        if (stop()) {
            discard(ranges, folder);
            return Result::Stopped;
        }
        const auto waiting = std::find_if(
            ranges.begin(), ranges.end(), [](const Range& range) { return range.process && !range.kept; });
        waiting->process->waitForFinished(STOP_POLL_MS);
        for (Range& range : ranges) {
            if (!range.process || range.kept) {
                continue;
            }
            // A process that fills its pipe waits until it is read.
            if (range.process->state() != QProcess::NotRunning) {
                range.process->waitForReadyRead(0);
            }
            keepOutput(range);
            if (range.process->state() == QProcess::NotRunning
                && !keepPages(range, m_pdf, folder, settings, error, &m_problemCause)) {
                discard(ranges, folder);
                return Result::Failed;
            }
        }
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
