#include "PageRenderer.h"

#include <fcntl.h>
#include <poll.h>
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
            // Ghostscript draws the media box (the crop box may be smaller).
            const poppler::rectf box = page->page_rect(poppler::media_box);
            sizes->emplace_back(box.width(), box.height());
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

    // One process's pages, first to last or the listed ones, written as r<first>-1.bmp .. until
    // all processes are done.
    struct Range
    {
        int first = 0;
        int last = 0;
        std::vector<int> pages; // when not empty: these pages, first the first of them
        std::unique_ptr<QProcess> process;
        QByteArray output; // the end of what Ghostscript wrote, at most OUTPUT_TAIL_BYTES

        int count() const { return pages.empty() ? last - first + 1 : int(pages.size()); }
        int page(int index) const { return pages.empty() ? first + index - 1 : pages[size_t(index - 1)]; }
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
        const QString pages = QStringLiteral("pages %1 to %2").arg(range.first).arg(range.last);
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

    QString rangePage(const QString& folder, int first, int index)
    {
        return folder + QStringLiteral("r%1-%2.bmp").arg(first).arg(index);
    }

    QString pagePath(const QString& folder, int page)
    {
        return folder + QStringLiteral("%1.bmp").arg(page);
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
                QFile::remove(rangePage(folder, range.first, index));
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

PageRenderer::Result
PageRenderer::render(const QString& folder, const Settings& settings, const std::function<bool()>& stop, QString* error)
{
    if (m_pages == 0) {
        return Result::Rendered;
    }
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
            return Result::Failed;
        }
    }
    // Any other failure of the render is the renderer's.
    m_problem = Problem::Failed;
    m_problemCause.clear();
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) {
        *error = QStringLiteral("Ghostscript (gs) is not installed");
        m_problemCause = *error;
        return Result::Failed;
    }
    const int firstPage = std::max(1, settings.firstPage);
    const int lastPage = settings.lastPage > 0 ? std::min(settings.lastPage, m_pages) : m_pages;
    const int pages = settings.pages.empty() ? lastPage - firstPage + 1 : int(settings.pages.size());
    if (pages <= 0) {
        m_problem = Problem::None;
        return Result::Rendered;
    }
    for (const int page : settings.pages) {
        if (page < 1 || page > m_pages) {
            *error = QStringLiteral("the document has no page %1").arg(page);
            return Result::Failed;
        }
    }
    const int processes = settings.processes > 0
        ? std::min(settings.processes, pages)
        : renderProcessCount(QThread::idealThreadCount(), pages, largestPageImageBytes(settings.dpi, settings.color));

    // Ghostscript's temporary files go into the job's folder, which goes when the job does. It
    // runs inside that folder and is given names relative to it: every local user can read a
    // process's arguments, and the folder's name must stay the user's own while the job runs.
    // It draws each page at its media box as the PDF library measured it: a /UserUnit would
    // scale the page many times past that size, and past the image check above, so it is
    // ignored (-dNoUserUnit).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder);
    const QString pdf = QDir(folder).relativeFilePath(QFileInfo(m_pdf).absoluteFilePath());
    std::vector<Range> ranges;
    const int perProcess = (pages + processes - 1) / processes;
    for (int start = 0; start < pages; start += perProcess) {
        Range range;
        if (settings.pages.empty()) {
            range.first = firstPage + start;
            range.last = std::min(lastPage, range.first + perProcess - 1);
        } else {
            range.pages.assign(
                settings.pages.begin() + start, settings.pages.begin() + std::min(pages, start + perProcess));
            range.first = range.pages.front();
            range.last = range.pages.back();
        }
        QStringList pageArguments;
        if (range.pages.empty()) {
            pageArguments << QStringLiteral("-dFirstPage=%1").arg(range.first)
                          << QStringLiteral("-dLastPage=%1").arg(range.last);
        } else {
            QStringList list;
            for (const int page : range.pages) {
                list << QString::number(page);
            }
            pageArguments << QStringLiteral("-sPageList=") + list.join(QLatin1Char(','));
        }
        range.process = std::make_unique<QProcess>();
        range.process->setProcessEnvironment(environment);
        // Its messages name the cause of a failure; both channels are read, so nothing of the
        // machine's (such as a /dev/null that cannot be written) stands in its way.
        range.process->setProcessChannelMode(QProcess::MergedChannels);
        range.process->setWorkingDirectory(folder);
        range.process->start(gs,
            QStringList { QStringLiteral("-dSAFER"),
                QStringLiteral("-dBATCH"),
                QStringLiteral("-dNOPAUSE"),
                QStringLiteral("-dQUIET"),
                QStringLiteral("-dNoUserUnit"),
                settings.color ? QStringLiteral("-sDEVICE=bmp16m") : QStringLiteral("-sDEVICE=bmpgray"),
                QStringLiteral("-r%1").arg(settings.dpi) }
                + pageArguments + QStringList { QStringLiteral("-sOutputFile=r%1-%d.bmp").arg(range.first), pdf });
        ranges.push_back(std::move(range));
    }

    // Waits for each process in turn, so the render ends as soon as the last one does; the stop
    // check runs at least every STOP_POLL_MS.
    for (Range& range : ranges) {
        while (range.process->state() != QProcess::NotRunning) {
            if (stop()) {
                discard(ranges, folder);
                return Result::Stopped;
            }
            range.process->waitForFinished(STOP_POLL_MS);
            // A process that fills its pipe waits until it is read.
            for (Range& other : ranges) {
                if (other.process->state() == QProcess::Running) {
                    other.process->waitForReadyRead(0);
                }
                keepOutput(other);
            }
        }
    }
    for (Range& range : ranges) {
        if (renderFailed(range, error, &m_problemCause)) {
            discard(ranges, folder);
            return Result::Failed;
        }
    }
    for (const Range& range : ranges) {
        for (int index = 1; index <= range.count(); ++index) {
            const int page = range.page(index);
            if (!QFile::rename(rangePage(folder, range.first, index), pagePath(folder, page))) {
                *error = QStringLiteral("page %1 of %2 was not rendered").arg(page).arg(m_pdf);
                discard(ranges, folder);
                return Result::Failed;
            }
        }
    }
    m_problem = Problem::None;
    return Result::Rendered;
}

} // namespace backend
