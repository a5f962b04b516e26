#include "GhostscriptRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "GhostscriptRun_p.h"
#include "PageImage.h"

namespace backend {
namespace {

    // What is kept of Ghostscript's messages to name the cause of a failure: it writes its error
    // last, and a document can make it write warnings without end.
    constexpr int MESSAGES_TAIL_BYTES = 4096;
    // The most of Ghostscript's own words the user's short cause quotes.
    constexpr int MAX_CAUSE_CHARACTERS = 80;
    // What Ghostscript says of a file a page draws from that it could not open (an image kept in
    // a file of its own): it draws the page on without that part.
    constexpr char FAILED_TO_OPEN[] = "Failed to open file";
    // The most of a message line that is kept to quote; the rest of a longer one is only searched
    // for FAILED_TO_OPEN.
    constexpr int MAX_MESSAGE_LINE_BYTES = 1024;
    // The random bytes of a run's marker.
    constexpr int MARKER_BYTES = 16;

    // "%%" and MARKER_BYTES random bytes in hexadecimal, from the system's source of secrets.
    QByteArray newMarker()
    {
        QByteArray bytes(MARKER_BYTES, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), MARKER_BYTES / 4);
        return "%%" + bytes.toHex();
    }

} // namespace

GhostscriptRun::GhostscriptRun(std::vector<Page> pages, bool fixedSize, int dpi, bool color)
    : m_pages(std::move(pages))
    , m_fixedSize(fixedSize)
    , m_dpi(dpi)
    , m_color(color)
    , m_marker(newMarker())
{
}

GhostscriptRun::~GhostscriptRun()
{
    endProcess();
    closeDescriptor(&m_file);
}

int GhostscriptRun::first() const
{
    return std::min_element(m_pages.begin(), m_pages.end(), [](const Page& a, const Page& b) {
        return a.number < b.number;
    })->number;
}

int GhostscriptRun::last() const
{
    return std::max_element(m_pages.begin(), m_pages.end(), [](const Page& a, const Page& b) {
        return a.number < b.number;
    })->number;
}

QSizeF GhostscriptRun::largestSize() const
{
    QSizeF largest;
    qint64 bytes = -1;
    for (const Page& page : m_pages) {
        const qint64 image = pageImagePixelBytes(page.size, m_dpi, m_color);
        if (image > bytes) {
            bytes = image;
            largest = page.size;
        }
    }
    return largest;
}

std::vector<GhostscriptRun::Page> GhostscriptRun::undrawn() const
{
    return std::vector<Page>(m_pages.begin() + qint64(std::min(m_page, m_pages.size())), m_pages.end());
}

void GhostscriptRun::readOutput(QByteArray& buffer)
{
    const ssize_t got = ::read(m_output, buffer.data(), size_t(buffer.size()));
    if (got > 0) {
        take(buffer.constData(), got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeDescriptor(&m_output);
    }
}

bool GhostscriptRun::readMessages()
{
    char buffer[4096];
    const ssize_t got = ::read(m_messages, buffer, sizeof buffer);
    if (got > 0) {
        m_said.append(buffer, int(got));
        if (m_said.size() > MESSAGES_TAIL_BYTES) {
            m_said = m_said.right(MESSAGES_TAIL_BYTES);
        }
        takeMessages(buffer, got);
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A last line without its line end counts as well.
        if (!m_line.isEmpty() || m_lineOpenFailed) {
            takeMessageLine();
        }
        closeDescriptor(&m_messages);
    }
    return got < 0 && errno == EINTR;
}

// Each line is taken whole, however long: its start is kept to quote, and all of it is searched
// for FAILED_TO_OPEN, in no more room than the word takes.
void GhostscriptRun::takeMessages(const char* data, qint64 size)
{
    const int wordBytes = int(qstrlen(FAILED_TO_OPEN));
    while (size > 0 && m_state == State::Running) {
        const char* end = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
        const qint64 part = end != nullptr ? end - data : size;
        m_line.append(data, int(std::min<qint64>(part, std::max(0, MAX_MESSAGE_LINE_BYTES - int(m_line.size())))));
        m_lineEnd.append(data, int(part));
        m_lineOpenFailed = m_lineOpenFailed || m_lineEnd.contains(FAILED_TO_OPEN);
        m_lineEnd = m_lineEnd.right(wordBytes - 1);
        if (end == nullptr) {
            return;
        }
        takeMessageLine();
        data += part + 1;
        size -= part + 1;
    }
}

// The drawing program's lines name the page and say when it could not be drawn; Ghostscript's
// own lines say why (its last one before the drawing program's word, without its own name and
// version), or that a file the page draws from could not be opened, which fails the page too.
void GhostscriptRun::takeMessageLine()
{
    const QByteArray line = std::exchange(m_line, QByteArray());
    const bool openFailed = std::exchange(m_lineOpenFailed, false);
    m_lineEnd.clear();
    if (m_state != State::Running) {
        return;
    }
    if (line.startsWith(m_marker)) {
        const QByteArray word = line.mid(m_marker.size());
        if (word.startsWith(PAGE_WORD)) {
            m_drawing = word.mid(int(qstrlen(PAGE_WORD))).toInt();
            m_pageSaid.clear();
        } else if (word == UNDRAWN_WORD) {
            failPage(m_pageSaid);
        }
        return;
    }
    static const QRegularExpression noise(QStringLiteral("^(\\S+ )?Ghostscript [0-9.]+: |^[* ]+"));
    const QString text = QString::fromUtf8(line).simplified().remove(noise);
    if (!text.isEmpty()) {
        m_pageSaid = text.left(MAX_CAUSE_CHARACTERS);
    }
    // Before the first page, Ghostscript speaks of the document, not of a page drawn.
    if (openFailed && m_drawing > 0) {
        const int at = text.indexOf(QLatin1String(FAILED_TO_OPEN));
        failPage(at >= 0 ? text.mid(at).left(MAX_CAUSE_CHARACTERS) : QString::fromLatin1(FAILED_TO_OPEN));
    }
}

void GhostscriptRun::failPage(const QString& said)
{
    m_undrawablePage = m_drawing;
    fail(QStringLiteral("Ghostscript could not draw page %1 of pages %2 to %3; it wrote: %4")
             .arg(m_drawing)
             .arg(first())
             .arg(last())
             .arg(said.isEmpty() ? QStringLiteral("nothing of it") : said),
        said.isEmpty() ? QStringLiteral("Ghostscript could not draw page %1").arg(m_drawing)
                       : QStringLiteral("Ghostscript could not draw page %1: %2").arg(m_drawing).arg(said));
}

void GhostscriptRun::release()
{
    m_holdAfter = SIZE_MAX;
    const QByteArray held = std::exchange(m_held, QByteArray());
    take(held.constData(), held.size());
}

void GhostscriptRun::take(const char* data, qint64 size)
{
    const qint64 headerBytes = pageImageHeaderBytes(m_color);
    while (size > 0 && m_state == State::Running) {
        if (m_file < 0 && m_headers.isEmpty() && outputHeld()) {
            // At most what one read brought beyond the last page before the hold.
            m_held.append(data, int(size));
            return;
        }
        if (m_file < 0) {
            if (m_page >= m_pages.size()) {
                fail(QStringLiteral("Ghostscript wrote more than the page images of pages %1 to %2")
                         .arg(first())
                         .arg(last()),
                    QStringLiteral("Ghostscript wrote more than the page images take"));
                return;
            }
            const qint64 part = std::min(size, headerBytes - m_headers.size());
            m_headers.append(data, int(part));
            data += part;
            size -= part;
            if (m_headers.size() == headerBytes) {
                openPage();
            }
            continue;
        }
        const qint64 part = std::min(size, m_left);
        const ssize_t put = part > 0 ? ::write(m_file, data, size_t(part)) : 0;
        if (put != part) {
            const int error = put < 0 ? errno : ENOSPC;
            fail(QStringLiteral("cannot write page %1: %2").arg(m_pages[m_page].number).arg(systemErrorText(error)),
                QStringLiteral("cannot write the page images: ") + systemErrorText(error));
            return;
        }
        data += part;
        size -= part;
        m_left -= part;
        if (m_left == 0) {
            closeDescriptor(&m_file);
            m_headers.clear();
            if (m_pageWritten) {
                m_pageWritten(m_pages[m_page].number);
            }
            ++m_page;
        }
    }
}

// Checks the current page's headers and creates its file with them; the state is settled when
// the image is not of the page as measured or its file cannot be written.
void GhostscriptRun::openPage()
{
    const Page& page = m_pages[m_page];
    QString wrong;
    const qint64 whole = checkPageImageHeaders(m_headers, page.size, m_dpi, m_color, &wrong);
    if (whole < 0) {
        if (!m_fixedSize) {
            // What it said of the pages before this one is in the messages already (each page's
            // mark flushes them): a page it could not draw among them fails the run.
            while (m_messages >= 0 && m_state == State::Running && readMessages()) { }
            if (m_state == State::Running) {
                m_state = State::Differs;
                endProcess();
            }
            return;
        }
        fail(QStringLiteral("the image Ghostscript wrote of page %1 is no page image of its size: %2")
                 .arg(page.number)
                 .arg(wrong),
            QStringLiteral("page %1 was not drawn at its size").arg(page.number));
        return;
    }
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("%1.bmp").arg(page.number));
    m_file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_file < 0) {
        const int error = errno;
        fail(QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), systemErrorText(error)),
            QStringLiteral("cannot write the page images: ") + systemErrorText(error));
        return;
    }
    m_written.push_back(page.number);
    m_whole = whole;
    m_left = whole;
    // The headers go as the pixels do.
    const QByteArray headers = std::exchange(m_headers, QByteArray());
    take(headers.constData(), headers.size());
}

void GhostscriptRun::finish()
{
    int status = 0;
    const pid_t pid = std::exchange(m_pid, -1);
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (m_state != State::Running || processFailed(status)) {
        return;
    }
    if (m_page >= m_pages.size()) {
        m_state = State::Drawn;
        return;
    }
    const int page = m_pages[m_page].number;
    if (m_file >= 0) {
        fail(QStringLiteral("the image Ghostscript wrote of page %1 is no page image of its size: it holds %2 bytes "
                            "where its header promises %3")
                 .arg(page)
                 .arg(m_whole - m_left)
                 .arg(m_whole),
            QStringLiteral("page %1 was not drawn at its size").arg(page));
    } else if (!m_headers.isEmpty()) {
        fail(QStringLiteral("the image Ghostscript wrote of page %1 holds %2 bytes, less than its headers")
                 .arg(page)
                 .arg(m_headers.size()),
            QStringLiteral("page %1 was not drawn at its size").arg(page));
    } else {
        fail(QStringLiteral("page %1 was not rendered: Ghostscript ended before it").arg(page),
            QStringLiteral("Ghostscript drew no image of page %1").arg(page));
    }
}

bool GhostscriptRun::processFailed(int status)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return false;
    }
    const QString pages = QStringLiteral("pages %1 to %2").arg(first()).arg(last());
    // Its last lines say what went wrong ("Error: /undefined in ...", "Unrecoverable error").
    QStringList lines;
    for (const QByteArray& line : m_said.split('\n')) {
        const QString text = QString::fromUtf8(line).simplified();
        if (!text.isEmpty() && !line.startsWith(m_marker)) {
            lines.append(text);
        }
    }
    const QString said = lines.isEmpty()
        ? QStringLiteral("it wrote nothing")
        : QStringLiteral("it wrote: ") + lines.mid(std::max(0, int(lines.size()) - 3)).join(QStringLiteral(" / "));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        fail(QStringLiteral("Ghostscript wrote to a file of its own while it rendered %1 and was ended; %2")
                 .arg(pages, said),
            QStringLiteral("Ghostscript wrote a file beside the page images"));
        return true;
    }
    if (WIFSIGNALED(status)) {
        fail(QStringLiteral("Ghostscript ended abnormally while it rendered %1 (signal %2); %3")
                 .arg(pages)
                 .arg(WTERMSIG(status))
                 .arg(said),
            QStringLiteral("Ghostscript ended abnormally"));
        return true;
    }
    QString cause = QStringLiteral("Ghostscript exit code %1").arg(WEXITSTATUS(status));
    // Its own first error line, which names the trouble best.
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("Error"), Qt::CaseInsensitive)) {
            cause += QStringLiteral(": ") + line.left(MAX_CAUSE_CHARACTERS);
            break;
        }
    }
    fail(QStringLiteral("Ghostscript could not render %1 (exit code %2); %3")
             .arg(pages)
             .arg(WEXITSTATUS(status))
             .arg(said),
        cause);
    return true;
}

void GhostscriptRun::fail(const QString& error, const QString& cause)
{
    m_state = State::Failed;
    m_error = error;
    m_cause = cause;
    endProcess();
}

void GhostscriptRun::discard()
{
    endProcess();
    closeDescriptor(&m_file);
    for (const int page : m_written) {
        QFile::remove(m_folder + QStringLiteral("%1.bmp").arg(page));
    }
    m_written.clear();
}

void GhostscriptRun::end()
{
    endProcess();
    if (m_file >= 0) {
        closeDescriptor(&m_file);
        QFile::remove(m_folder + QStringLiteral("%1.bmp").arg(m_written.back()));
        m_written.pop_back();
    }
}

void GhostscriptRun::closeDescriptor(int* descriptor)
{
    if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
    }
}

// Ends the process, if it runs, and its outputs: nothing more of it is read.
void GhostscriptRun::endProcess()
{
    m_held.clear();
    closeDescriptor(&m_output);
    closeDescriptor(&m_messages);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }
}

} // namespace backend
