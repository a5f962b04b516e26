#include "GhostscriptRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include <QFile>

#include "GhostscriptRun_p.h"

extern char** environ;

// How a GhostscriptRun starts its process: the arguments, the drawing program and the child's
// set-up between fork and exec.
namespace backend {
namespace {

    // The output pipe's room: a page image passes in fewer reads.
    constexpr int OUTPUT_PIPE_BYTES = 1024 * 1024;
    // Where Ghostscript would make its temporary files: no file can be made below it.
    constexpr char NO_TEMPORARY_FOLDER[] = "TMPDIR=/dev/null";

    // A size in points as Ghostscript takes it.
    QString points(qreal size)
    {
        return QString::number(std::abs(size), 'f', 4);
    }

    // The bytes as a PostScript string: "(name)", with its delimiters, its escape character and
    // every byte that is not printable ASCII escaped.
    QByteArray postScriptString(const QByteArray& bytes)
    {
        QByteArray text = "(";
        for (const char byte : bytes) {
            const unsigned char value = static_cast<unsigned char>(byte);
            if (byte == '(' || byte == ')' || byte == '\\') {
                text += '\\';
                text += byte;
            } else if (value < 0x20 || value >= 0x7f) {
                text += '\\' + QByteArray::number(value, 8).rightJustified(3, '0');
            } else {
                text += byte;
            }
        }
        return text + ')';
    }

    // The environment without TMPDIR, then NO_TEMPORARY_FOLDER.
    std::vector<char*> environmentWithoutTemporaryFolder()
    {
        std::vector<char*> envp;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "TMPDIR=", 7) != 0) {
                envp.push_back(*variable);
            }
        }
        envp.push_back(const_cast<char*>(NO_TEMPORARY_FOLDER));
        envp.push_back(nullptr);
        return envp;
    }

    // Writes the error number to the descriptor and ends the child, after fork.
    [[noreturn]] void childFailed(int channel)
    {
        const int error = errno;
        ssize_t written = ::write(channel, &error, sizeof error);
        (void)written;
        ::_exit(127);
    }

    // The child's ends of its pipes: its output, its messages, and where it tells the parent
    // why it could not start Ghostscript (closed unwritten when it could).
    struct ChildEnds
    {
        int output;
        int messages;
        int started;
    };

    // Runs Ghostscript in the child, after fork: only calls that are safe there. A write to any
    // file ends it.
    [[noreturn]] void runChild(const ChildEnds& ends, const QByteArray& folder, char** argv, char** envp)
    {
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rlimit limit = {};
        struct sigaction fatal = {};
        fatal.sa_handler = SIG_DFL;
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(ends.output, STDOUT_FILENO) < 0
            || ::dup2(ends.messages, STDERR_FILENO) < 0 || ::chdir(folder.constData()) != 0
            || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            childFailed(ends.started);
        }
        limit.rlim_cur = 0;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::sigaction(SIGXFSZ, &fatal, nullptr) != 0) {
            childFailed(ends.started);
        }
        ::execve(argv[0], argv, envp);
        childFailed(ends.started);
    }

} // namespace

// Ghostscript reads the document as a PDF whatever its first bytes look like (a file it would
// take for PostScript by its content is read as a PDF all the same), with -dSAFER, and writes the
// pages to its output; what PostScript prints goes to its messages. A /UserUnit would scale the
// drawing many times past the measured box, so it is ignored (-dNoUserUnit). It keeps its band
// lists in memory. At fixed sizes (-dFIXEDMEDIA), the PDF's own page sizes are ignored: whatever
// size it reads a page at, what it draws beyond the measured box is left out.
QStringList GhostscriptRun::arguments(const QString& pdf) const
{
    QStringList arguments { QStringLiteral("-dSAFER"),
        QStringLiteral("-dBATCH"),
        QStringLiteral("-dNOPAUSE"),
        QStringLiteral("-dQUIET"),
        QStringLiteral("-dNoUserUnit"),
        QStringLiteral("-sBandListStorage=memory"),
        m_color ? QStringLiteral("-sDEVICE=bmp16m") : QStringLiteral("-sDEVICE=bmpgray"),
        QStringLiteral("-r%1").arg(m_dpi) };
    if (m_fixedSize) {
        const QSizeF size = m_pages.front().size;
        arguments << QStringLiteral("-dFIXEDMEDIA") << QStringLiteral("-dDEVICEWIDTHPOINTS=") + points(size.width())
                  << QStringLiteral("-dDEVICEHEIGHTPOINTS=") + points(size.height());
    }
    arguments << QStringLiteral("-sstdout=%stderr") << QStringLiteral("-sOutputFile=-")
              << QStringLiteral("--permit-file-read=") + pdf << QStringLiteral("-c")
              << QString::fromLatin1(drawingProgram(pdf));
    return arguments;
}

// The pages are drawn one by one as Ghostscript's own page loop draws them (pdfshowpage), each
// named in the messages first (the marker and PAGE_WORD), so that what Ghostscript says of a page
// is known to be of that page; a page it cannot find is left out, which fails the run as a
// missing image. A page whose drawing stops on an error is still shown, as Ghostscript's loop
// shows it, and said so (the marker and UNDRAWN_WORD) instead of in Ghostscript's own words, which
// a document could write as well. At fixed sizes, each page's size is set before it is drawn:
// -dFIXEDMEDIA makes Ghostscript keep the page device's size whatever the PDF asks for, so it is
// lifted for that one request.
QByteArray GhostscriptRun::drawingProgram(const QString& pdf) const
{
    QByteArray pages;
    for (const Page& page : m_pages) {
        const QByteArray number = QByteArray::number(page.number);
        pages += m_fixedSize ? " [" + number + ' ' + points(page.size.width()).toLatin1() + ' '
                + points(page.size.height()).toLatin1() + ']'
                             : ' ' + number;
    }
    // Stack: the page number, or [number width height] at fixed sizes.
    const QByteArray setUp = m_fixedSize
        ? "aload pop userdict /FIXEDMEDIA false put << /PageSize [ 5 -2 roll ] /Policies << /PageSize 7 >> >> "
          "setpagedevice userdict /FIXEDMEDIA true put "
        : "";
    // The marker is hexadecimal digits after "%%": nothing in it needs escaping in a string.
    const QByteArray mark = "dup (\\n" + m_marker + PAGE_WORD + ") print =string cvs print (\\n) print flush ";
    const QByteArray draw
        = "pdfgetpage dup null ne { pdfshowpage_init pdfshowpage_setpage /Page# get PDFFile exch 1 sub "
          "{ .PDFDrawPage } stopped { pop pop (\\n"
        + m_marker + UNDRAWN_WORD + "\\n) print flush } if showpage grestore } { pop } ifelse";
    return postScriptString(QFile::encodeName(pdf)) + " (r) file runpdfbegin [" + pages + " ] { " + setUp + mark + draw
        + " } forall runpdfend";
}

void GhostscriptRun::start(const QString& gs, const QString& pdf, const QString& folder)
{
    m_folder = folder;
    m_state = State::Running;
    std::vector<QByteArray> words { QFile::encodeName(gs) };
    for (const QString& argument : arguments(pdf)) {
        words.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp = environmentWithoutTemporaryFolder();
    const QByteArray where = QFile::encodeName(folder);

    int output[2] = { -1, -1 };
    int messages[2] = { -1, -1 };
    int started[2] = { -1, -1 };
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(messages, O_CLOEXEC) != 0 || ::pipe2(started, O_CLOEXEC) != 0
        || (m_pid = ::fork()) < 0) {
        const int error = errno;
        for (int* descriptor : { &output[0], &output[1], &messages[0], &messages[1], &started[0], &started[1] }) {
            closeDescriptor(descriptor);
        }
        failToStart(error);
        return;
    }
    if (m_pid == 0) {
        runChild(ChildEnds { output[1], messages[1], started[1] }, where, argv.data(), envp.data());
    }
    ::close(output[1]);
    ::close(messages[1]);
    ::close(started[1]);
    takeChild(output[0], messages[0], started[0]);
}

void GhostscriptRun::takeChild(int output, int messages, int started)
{
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(started, &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(started);
    m_output = output;
    m_messages = messages;
    ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    ::fcntl(m_messages, F_SETFL, O_NONBLOCK);
    ::fcntl(m_output, F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
    if (got > 0) {
        endProcess();
        failToStart(error);
    }
}

void GhostscriptRun::failToStart(int error)
{
    fail(QStringLiteral("Ghostscript could not be started for pages %1 to %2: %3")
             .arg(first())
             .arg(last())
             .arg(systemErrorText(error)),
        QStringLiteral("Ghostscript could not be started: ") + systemErrorText(error));
}

} // namespace backend
