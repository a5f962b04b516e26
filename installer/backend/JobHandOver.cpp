#include "JobHandOver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <cups/backend.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "BackendLog.h"
#include "DiskRoom.h"
#include "JobDrawing.h"
#include "PageRenderer.h"
#include "PrintDatagram.h"
#include "SpoolFolder.h"

namespace backend {

volatile std::sig_atomic_t g_cancelled = 0;

namespace {

    constexpr int RENDER_TIMEOUT_MS = 10 * 60 * 1000;
    // Reading the page count and the sizes of at most MaxImages pages takes seconds; a page tree
    // built to send the PDF library through millions of empty nodes would take hours.
    constexpr int READ_TIMEOUT_MS = 60 * 1000;
    // How long a refusal waits for the program's answer: an older program never answers one.
    constexpr int REFUSAL_ACK_WAIT_MS = 3000;

    // Copies the job's PDF from the input into a file of the user's own.
    bool copyInput(int input, const QString& path)
    {
        const int output
            = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (output < 0) {
            message("ERROR", QStringLiteral("cannot create %1: %2").arg(path, systemError()));
            return false;
        }
        char buffer[65536];
        bool good = true;
        for (;;) {
            if (g_cancelled) {
                good = false;
                break;
            }
            const ssize_t got = ::read(input, buffer, sizeof buffer);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                good = false;
                break;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(output, buffer + done, size_t(got - done));
                if (put < 0 && errno != EINTR) {
                    good = false;
                    break;
                }
                done += put > 0 ? put : 0;
            }
            if (!good) {
                break;
            }
        }
        if (::close(output) != 0) {
            good = false;
        }
        if (!good) {
            message("ERROR", QStringLiteral("cannot copy the job into %1: %2").arg(path, systemError()));
        }
        return good;
    }

    // An error of the renderer as the scheduler shows it: the user's document by its title,
    // not the job's file of our own (its path, and as Ghostscript is given it, relative to the
    // folder), which is nothing the user knows.
    QString shownError(QString error, const QString& pdf, const QString& folder, const QString& document)
    {
        const QString name
            = document.isEmpty() ? QStringLiteral("the document") : QStringLiteral("\"%1\"").arg(document);
        error.replace(pdf, name);
        if (!folder.isEmpty()) {
            const QString relative = QDir(folder).relativeFilePath(QFileInfo(pdf).absoluteFilePath());
            if (!relative.isEmpty()) {
                error.replace(relative, name);
            }
        }
        return error;
    }

    // What the program's user is told of a refusal of the renderer's kind.
    virtualprinter::Refusal refusalOf(backend::PageRenderer::Problem problem)
    {
        switch (problem) {
        case backend::PageRenderer::Problem::TooManyPages:
            return virtualprinter::Refusal::TooManyPages;
        case backend::PageRenderer::Problem::Locked:
            return virtualprinter::Refusal::Locked;
        case backend::PageRenderer::Problem::Unreadable:
            return virtualprinter::Refusal::Unreadable;
        case backend::PageRenderer::Problem::NotPdf:
            return virtualprinter::Refusal::NotPdf;
        case backend::PageRenderer::Problem::PageTooLarge:
            return virtualprinter::Refusal::PageTooLarge;
        case backend::PageRenderer::Problem::None:
        case backend::PageRenderer::Problem::Failed:
            break;
        }
        return virtualprinter::Refusal::Failed;
    }

    // The pages of a render that ended with result: the document's page count when it rendered, else
    // 0 with the failure told.
    int renderResult(const backend::PageRenderer& renderer,
        backend::PageRenderer::Result result,
        const QString& error,
        virtualprinter::JobRefusal* refusal)
    {
        switch (result) {
        case backend::PageRenderer::Result::Rendered:
            return renderer.pageCount();
        case backend::PageRenderer::Result::Failed:
            message("ERROR", QStringLiteral("the job could not be rendered: ") + error);
            refusal->reason = refusalOf(renderer.problem());
            refusal->count = renderer.problemCount();
            refusal->cause = renderer.problemCause();
            return 0;
        case backend::PageRenderer::Result::Stopped:
            break;
        }
        if (g_cancelled) {
            message("INFO", QStringLiteral("the job was cancelled"));
        } else {
            message("ERROR", QStringLiteral("rendering the job took longer than %1 s").arg(RENDER_TIMEOUT_MS / 1000));
        }
        return 0;
    }

    // Opens the PDF and checks its page count against the images the program takes; false, with
    // what the user is told in refusal, for a document that cannot be printed or has no pages.
    bool openDocument(backend::PageRenderer& renderer,
        const QString& pdf,
        const virtualprinter::JobSettings& settings,
        virtualprinter::JobRefusal* refusal)
    {
        QString error;
        // Every copy of a page is an image, and the program takes at most MaxImages.
        const int maxPages = PrintDatagram::MaxImages / std::max(1, settings.copies);
        const QDeadlineTimer readDeadline(READ_TIMEOUT_MS);
        const auto stopReading = [&readDeadline]() { return g_cancelled || readDeadline.hasExpired(); };
        if (!renderer.open(pdf, maxPages, stopReading, &error)) {
            message("ERROR",
                QStringLiteral("the job cannot be printed: ") + shownError(error, pdf, QString(), settings.document));
            refusal->reason = refusalOf(renderer.problem());
            refusal->count = renderer.problemCount();
            refusal->start = renderer.problemStart();
            return false;
        }
        if (renderer.pageCount() == 0) {
            message("ERROR", QStringLiteral("the job has no pages"));
            refusal->reason = virtualprinter::Refusal::NoPages;
            return false;
        }
        return true;
    }

    // Renders the PDF's pages as 1.bmp .. N.bmp into the folder; returns N, 0 on failure, with
    // what the user is told in refusal. The page count is checked against the images the program
    // takes before any page is read, and the page sizes against the image size allowed, the page
    // images against the free room of the folder's disk and, from a sample of pages, the archive
    // against the program's upload limit before all is rendered.
    int renderPages(const QString& pdf,
        const QString& folder,
        const virtualprinter::JobSettings& settings,
        virtualprinter::JobRefusal* refusal)
    {
        backend::PageRenderer renderer;
        if (!openDocument(renderer, pdf, settings, refusal)) {
            return 0;
        }
        const QDeadlineTimer deadline(RENDER_TIMEOUT_MS);
        backend::PageRenderer::Settings look;
        look.dpi = settings.dpi;
        look.color = settings.color;
        backend::JobDrawing::Bounds bounds;
        bounds.uploadLimit = virtualprinter::readUploadLimit(platform::spoolFolder());
        bounds.freeRoom = [folder]() { return backend::freeRoom(folder); };
        backend::JobDrawing drawing(
            renderer, look, folder, [deadline]() { return g_cancelled || deadline.hasExpired(); }, bounds, refusal);
        const backend::PageRenderer::Result result = drawing.draw();
        return drawing.refused()
            ? 0
            : renderResult(renderer, result, shownError(drawing.error(), pdf, folder, settings.document), refusal);
    }

    // Tells the user's program why the job is not printed, so that the user reads it in its window,
    // and clears the printer's state message, which would otherwise show the job's error until the
    // next job (the job keeps its own). The program answers as it answers a job; an older one does
    // not read a refusal, which then waits REFUSAL_ACK_WAIT_MS for nothing.
    void tellRefusal(virtualprinter::JobRefusal refusal,
        const virtualprinter::JobSettings& settings,
        const QVector<quint16>& ports,
        int ackWaitMs)
    {
        refusal.document = settings.document;
        const QByteArray datagram = virtualprinter::refusalDatagram(refusal, settings.senderToken);
        QString error;
        if (datagram.isEmpty()) {
            message("INFO", QStringLiteral("the refusal cannot be told to Tavrin"));
        } else if (virtualprinter::sendJobDatagram(datagram, ports, &error, std::min(ackWaitMs, REFUSAL_ACK_WAIT_MS))
            != virtualprinter::SendResult::Acknowledged) {
            message("INFO", QStringLiteral("Tavrin did not take the refusal %1").arg(error));
        }
        std::fputs("INFO: \n", stderr);
    }

    // Copies 2 .. C of page p are the images (c - 1) x N + p, hard links to the first copy's.
    bool linkCopies(const QString& folder, int pages, int copies)
    {
        for (int copy = 2; copy <= copies; ++copy) {
            for (int page = 1; page <= pages; ++page) {
                const QByteArray from = QFile::encodeName(folder + QStringLiteral("%1.bmp").arg(page));
                const QByteArray to
                    = QFile::encodeName(folder + QStringLiteral("%1.bmp").arg((copy - 1) * pages + page));
                if (::link(from.constData(), to.constData()) != 0) {
                    message("ERROR",
                        QStringLiteral("cannot link the image %1: %2").arg(QFile::decodeName(to), systemError()));
                    return false;
                }
            }
        }
        return true;
    }

    // A new job folder named for jobKey, held until the backend ends; empty when it cannot be made.
    QString newJobFolder(const QString& jobKey)
    {
        QString error;
        // Pages an earlier backend left when it was killed while it waited are no job's any more.
        const int abandoned = virtualprinter::removeAbandonedJobFolders(platform::spoolFolder());
        if (abandoned > 0) {
            message("INFO", QStringLiteral("removed %1 abandoned job folders").arg(abandoned));
        }
        const QString folder = virtualprinter::makeJobFolder(platform::spoolFolder(), &error, jobKey);
        if (folder.isEmpty()) {
            message("ERROR", error);
            return folder;
        }
        // Held until the backend ends, however it ends: a folder nobody holds is abandoned.
        if (virtualprinter::holdJobFolder(folder) < 0) {
            message("WARNING", QStringLiteral("cannot hold the job folder %1").arg(folder));
        }
        return folder;
    }

    // Sends the job's datagram to the program and ends as its answer says: the folder is removed
    // unless the program took the job.
    int sendJob(const QByteArray& datagram, const QString& folder, const QVector<quint16>& ports, int ackWaitMs)
    {
        QString error;
        switch (virtualprinter::sendJobDatagram(datagram, ports, &error, ackWaitMs)) {
        case virtualprinter::SendResult::Failed:
            message("ERROR", error);
            QDir(folder).removeRecursively();
            return CUPS_BACKEND_CANCEL;
        case virtualprinter::SendResult::NoProgram:
            // The program ended while the pages were rendered.
            QDir(folder).removeRecursively();
            holdUntilProgramRuns(ports, ::geteuid());
            return CUPS_BACKEND_HOLD;
        case virtualprinter::SendResult::Unacknowledged:
            // Nobody took the job: it waits in CUPS until the program releases it, with new pages.
            QDir(folder).removeRecursively();
            holdForProgram(QString::fromUtf8(
                "未接收此任务：登录 Tavrin 后此任务会自动打印 (Tavrin did not take the job within %1 s; "
                "it prints once you are signed in to Tavrin)")
                               .arg(qMax(ackWaitMs / 1000, 1)));
            return CUPS_BACKEND_HOLD;
        case virtualprinter::SendResult::WaitsForDefaultPrinter:
            // Read but not sent: held until the user has chosen a default printer, which the
            // program waits for before it releases the job.
            QDir(folder).removeRecursively();
            message("WARNING", virtualprinter::HELD_FOR_PRINTER_MESSAGE);
            return CUPS_BACKEND_HOLD;
        case virtualprinter::SendResult::PrinterGone:
            QDir(folder).removeRecursively();
            message("ERROR", virtualprinter::PRINTER_GONE_MESSAGE);
            return CUPS_BACKEND_CANCEL;
        case virtualprinter::SendResult::Acknowledged:
            break;
        }
        return CUPS_BACKEND_OK;
    }

} // namespace

// A warning, unlike an INFO line, stays with the held job as its state message; the program
// knows the jobs it may release by that message's start (HELD_MESSAGE_START).
void holdForProgram(const QString& text)
{
    message("WARNING", QString::fromLatin1(virtualprinter::HELD_MESSAGE_START) + text);
}

// Held because none of the user's sockets holds the ports: where another user's socket holds
// one (another user's copy of the program, say), that is why, whether the user's program runs
// or not; otherwise the program is not running.
void holdUntilProgramRuns(const QVector<quint16>& ports, uid_t uid)
{
    if (!virtualprinter::portsTakenByOthers(ports, uid).isEmpty()) {
        holdForProgram(QString::fromUtf8("的端口被其他程序占用：Tavrin 取得端口并登录后此任务会自动打印 "
                                         "(the ports are taken by another program: the job prints once Tavrin has "
                                         "them and you are signed in)"));
        return;
    }
    holdForProgram(QString::fromUtf8("未运行：启动并登录 Tavrin 后此任务会自动打印 "
                                     "(Tavrin is not running: start Tavrin and sign in, and the job prints)"));
}

int printJob(int input,
    const QString& jobKey,
    const virtualprinter::JobSettings& settings,
    const QVector<quint16>& ports,
    int ackWaitMs)
{
    const QString folder = newJobFolder(jobKey);
    if (folder.isEmpty()) {
        return CUPS_BACKEND_CANCEL;
    }
    const QString pdf = folder + QStringLiteral("job.pdf");
    int pages = 0;
    virtualprinter::JobRefusal refusal;
    if (copyInput(input, pdf)) {
        pages = renderPages(pdf, folder, settings, &refusal);
    }
    QFile::remove(pdf);

    const int images = pages * settings.copies;
    QByteArray datagram;
    if (pages > 0 && linkCopies(folder, pages, settings.copies)) {
        datagram = virtualprinter::fittingJobDatagram(settings, folder, images);
        if (datagram.isEmpty()) {
            message("ERROR", QStringLiteral("the job folder's path is too long for the datagram"));
        }
    }
    if (datagram.isEmpty() || g_cancelled) {
        QDir(folder).removeRecursively();
        if (!g_cancelled) {
            tellRefusal(refusal, settings, ports, ackWaitMs);
        }
        return CUPS_BACKEND_CANCEL;
    }
    const int status = sendJob(datagram, folder, ports, ackWaitMs);
    if (status == CUPS_BACKEND_OK) {
        message("INFO", QStringLiteral("%1 pages sent to Tavrin").arg(pages));
    }
    return status;
}

} // namespace backend
