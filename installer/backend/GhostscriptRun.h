#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace backend {

// One Ghostscript process that draws a list of pages of a PDF to its output, one BMP after
// another. Each image is read as it comes and checked against the size its page was measured at
// before a byte of it is written, then written as <page>.bmp into the folder: what the render
// writes is the measured page images and nothing else. Ghostscript itself writes no file: it
// reads the document only as a PDF, has no folder for temporary files, and a write to any file
// ends it (SIGXFSZ), which fails the run with that cause.
//
// The drawing program names each page in Ghostscript's messages before it draws it, and says
// when the page could not be drawn, each time on a line of its own that starts with a marker
// made anew for each run: the document's own words, which Ghostscript may quote (a file name),
// cannot know it, so what Ghostscript says is known by page whatever the document holds. A page
// Ghostscript could not draw whole fails the run with what it said of that page, even though it
// goes on and ends well: one whose drawing stopped on an error (a content stream it could not
// read, say), or one with a part it could not open (an image kept in a file of its own).
//
// Drawn at their own sizes, the pages are drawn as Ghostscript reads them; a page it reads at
// another size than the one measured ends the run as Differs, its pages from that one on left
// to a run with fixed sizes. Drawn at fixed sizes, each page is drawn at its own measured size
// (the page device is set up again before each page, so one process draws pages of any number
// of sizes), what Ghostscript draws beyond the measured box is left out, and an image of another
// size fails the run.
class GhostscriptRun final
{
public:
    struct Page
    {
        int number = 0;
        QSizeF size; // in points, as drawn
    };

    enum class State {
        NotStarted,
        Running,
        Drawn, // every page is written
        Differs, // Ghostscript read a page at another size: undrawn() are left
        Failed, // error() and cause() say why
    };

    // Pages in the order they are drawn; when fixedSize, each is drawn at its own size.
    GhostscriptRun(std::vector<Page> pages, bool fixedSize, int dpi, bool color);
    ~GhostscriptRun();
    GhostscriptRun(const GhostscriptRun&) = delete;
    GhostscriptRun& operator=(const GhostscriptRun&) = delete;

    // Starts gs on pdf (a name relative to folder, its working folder: every local user can read
    // a process's arguments, and the folder's name must stay the user's own). Failed when it
    // cannot be started.
    void start(const QString& gs, const QString& pdf, const QString& folder);

    // Called with each page's number once its image is written whole and closed, on the thread
    // that reads the output.
    void onPageWritten(std::function<void(int page)> written) { m_pageWritten = std::move(written); }

    // Writes the first pages of its list only, then holds the rest of its output back unwritten
    // (its process waits once the pipe is full) until release().
    void holdAfter(int pages) { m_holdAfter = size_t(std::max(0, pages)); }
    // Whether it wrote the pages before its hold: its output is not to be read until release().
    bool outputHeld() const { return m_page >= m_holdAfter; }
    // Lifts the hold: what it held back is written, and its output is read on.
    void release();

    State state() const { return m_state; }
    // Whether its output and messages both ended: then finish() says how it went.
    bool outputsEnded() const { return m_output < 0 && m_messages < 0; }
    // The descriptors to wait on while it runs; -1 once ended.
    int outputDescriptor() const { return m_output; }
    int messagesDescriptor() const { return m_messages; }

    // Reads what it wrote so far on either; buffer is scratch room.
    void readOutput(QByteArray& buffer);
    // readMessages is true when it read something (more may have come).
    bool readMessages();
    // Once its outputs ended: waits for the process and settles the state.
    void finish();
    // Ends the process if it still runs and removes the pages it wrote.
    void discard();
    // Ends the process if it still runs and removes only a page it had not written whole.
    void end();

    // The lowest and the highest of its pages.
    int first() const;
    int last() const;
    int count() const { return int(m_pages.size()); }
    QSizeF largestSize() const;
    // For Differs: the pages not drawn, from the one Ghostscript read at another size.
    std::vector<Page> undrawn() const;
    // For Failed: why in full for the log, and in short for the user (may be empty).
    const QString& error() const { return m_error; }
    const QString& cause() const { return m_cause; }
    // For Failed: the page Ghostscript said it could not draw, a fault of the document that
    // drawing again cannot mend; 0 when the run failed otherwise.
    int undrawablePage() const { return m_undrawablePage; }

private:
    QStringList arguments(const QString& pdf) const;
    // The PostScript that draws the pages of pdf one by one, each named in the messages first.
    QByteArray drawingProgram(const QString& pdf) const;
    // Takes the ends of the pipes the started child left to the parent; Failed when the child
    // said it could not run Ghostscript.
    void takeChild(int output, int messages, int started);
    void failToStart(int error);
    // Takes bytes of Ghostscript's messages, line by line.
    void takeMessages(const char* data, qint64 size);
    // Takes the message line read so far as a whole line: a page's name, the drawing program's
    // word that the page could not be drawn, or what Ghostscript says of the page.
    void takeMessageLine();
    // Fails the run for the page being drawn, with what Ghostscript said of it.
    void failPage(const QString& said);
    // Takes bytes of the output: the current page's headers, then its pixels.
    void take(const char* data, qint64 size);
    void openPage();
    void fail(const QString& error, const QString& cause);
    // Why the process failed, from how it ended and its last messages; false when it did not.
    bool processFailed(int status);
    void closeDescriptor(int* descriptor);
    void endProcess();

    const std::vector<Page> m_pages;
    const bool m_fixedSize;
    const int m_dpi;
    const bool m_color;
    State m_state = State::NotStarted;
    QString m_folder;
    pid_t m_pid = -1;
    int m_output = -1;
    int m_messages = -1;
    QByteArray m_marker; // what starts the drawing program's own lines, made anew for each run
    QByteArray m_said; // the end of Ghostscript's messages
    QByteArray m_line; // the message line being read, its start only when long
    QByteArray m_lineEnd; // the last bytes of the line being read, where a word may begin
    bool m_lineOpenFailed = false; // the line being read says a file could not be opened
    int m_drawing = 0; // the page Ghostscript said it draws
    QString m_pageSaid; // the last thing it said while drawing it
    size_t m_page = 0; // the page being read
    QByteArray m_headers; // of the page being read, until whole
    int m_file = -1; // of the page being read, once its headers are checked
    qint64 m_whole = 0; // the bytes of the page being read, once its headers are checked
    qint64 m_left = 0; // of those, the bytes still to come
    std::vector<int> m_written; // pages whose files were created
    size_t m_holdAfter = SIZE_MAX; // the pages written before the output is held
    QByteArray m_held; // output read but held back, from the start of a page on
    std::function<void(int page)> m_pageWritten;
    QString m_error;
    int m_undrawablePage = 0;
    QString m_cause;
};

} // namespace backend
