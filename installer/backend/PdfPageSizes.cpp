#include "PdfPageSizes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include <poppler-document.h>
#include <poppler-page.h>

#include <QDataStream>
#include <QFile>

#include "DocumentStart.h"

namespace backend {
namespace {

    constexpr int READ_POLL_MS = 20;
    // What a PDF starts with. The PDF library also reads a file whose header comes later (within
    // its first kilobyte), and what comes before it may be a program Ghostscript would run.
    constexpr char PDF_HEADER[] = "%PDF-";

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

    // What the log and the job's state message call a file's start.
    QString startName(virtualprinter::DocumentStart start)
    {
        switch (start) {
        case virtualprinter::DocumentStart::PostScript:
            return QStringLiteral("PostScript");
        case virtualprinter::DocumentStart::ByteOrderMark:
            return QStringLiteral("a byte-order mark");
        case virtualprinter::DocumentStart::Whitespace:
            return QStringLiteral("white space");
        case virtualprinter::DocumentStart::Pjl:
            return QStringLiteral("a PJL header");
        case virtualprinter::DocumentStart::Pdf:
        case virtualprinter::DocumentStart::Empty:
        case virtualprinter::DocumentStart::Other:
            break;
        }
        return QStringLiteral("something else");
    }

    // Whether the file starts as a PDF; when not, read and error say what it starts with. The
    // PDF library finds a header that comes later, but Ghostscript, given the file, would run
    // what comes before it. Such a file comes only past the scheduler's filters: printed raw.
    bool startsAsPdf(const QString& pdf, PdfPages* read, QString* error)
    {
        QFile file(pdf);
        const QByteArray start = file.open(QIODevice::ReadOnly) ? file.read(1024) : QByteArray();
        const virtualprinter::DocumentStart kind = virtualprinter::documentStart(start);
        if (kind == virtualprinter::DocumentStart::Pdf) {
            return true;
        }
        if (kind == virtualprinter::DocumentStart::Empty) {
            *error = QStringLiteral("%1 is not a readable PDF (missing or damaged)").arg(pdf);
            return false;
        }
        read->problem = PageRenderer::Problem::NotPdf;
        read->start = start.left(virtualprinter::MAX_SHOWN_START_BYTES);
        const int header = start.indexOf(PDF_HEADER);
        const QString before = header > 0 ? QStringLiteral(", %1 bytes before its PDF header").arg(header) : QString();
        *error = QStringLiteral("%1 is not a PDF from its first byte: it starts with %2 (\"%3\")%4; print it "
                                "without the raw option")
                     .arg(pdf, startName(kind), virtualprinter::startAsText(start), before);
        return false;
    }

    // Reads the page sizes in the child, after fork, and writes the answer to channel.
    [[noreturn]] void readInChild(const QString& pdf, const std::string& path, int maxPages, int channel)
    {
        std::vector<QSizeF> sizes;
        QString reason;
        PageRenderer::Problem problem = PageRenderer::Problem::None;
        int count = 0;
        const bool readable = readPageSizes(pdf, path, maxPages, &sizes, &reason, &problem, &count);
        ::_exit(writeAll(channel, encodeAnswer(readable, sizes, reason, problem, count)) ? 0 : 1);
    }

    // Reads the child's answer until its end; false when stop said so first.
    bool readAnswer(int channel, const std::function<bool()>& stop, QByteArray* answer)
    {
        for (;;) {
            if (stop()) {
                return false;
            }
            struct pollfd readable = {};
            readable.fd = channel;
            readable.events = POLLIN;
            const int ready = ::poll(&readable, 1, READ_POLL_MS);
            if (ready < 0 && errno != EINTR) {
                return true;
            }
            if (ready <= 0) {
                continue; // nothing yet, or a signal: ask stop again
            }
            char buffer[65536];
            const ssize_t got = ::read(channel, buffer, sizeof buffer);
            if (got > 0) {
                answer->append(buffer, int(got));
            } else if (got == 0 || errno != EINTR) {
                return true;
            }
        }
    }

    // Ends the child, at once when it was stopped, and returns how it ended.
    int endChild(pid_t child, bool stopped)
    {
        if (stopped) {
            ::kill(child, SIGKILL);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        return status;
    }

} // namespace

bool readPdfPageSizes(const QString& pdf,
    int maxPages,
    const std::function<bool()>& stop,
    PdfPages* read,
    QString* error)
{
    // Whatever stops the reading below, the document could not be read.
    read->sizes.clear();
    read->problem = PageRenderer::Problem::Unreadable;
    read->problemCount = 0;
    read->start.clear();
    if (!startsAsPdf(pdf, read, error)) {
        return false;
    }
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
        readInChild(pdf, path, maxPages, channel[1]);
    }
    ::close(channel[1]);
    QByteArray answer;
    const bool stopped = !readAnswer(channel[0], stop, &answer);
    ::close(channel[0]);
    const int status = endChild(child, stopped);
    if (stopped) {
        *error = QStringLiteral("reading %1 was stopped before it ended").arg(pdf);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = QStringLiteral("the PDF library failed on %1").arg(pdf);
        return false;
    }
    return decodeAnswer(answer, maxPages, &read->sizes, error, &read->problem, &read->problemCount);
}

} // namespace backend
