/*
 * Prepares print jobs for host tests and stands in for parts of the host around them. Pack writes
 * incompressible pad files and solid-colour BMP pages into a spool folder, then hands them, with a
 * fixed DEVMODEW and document name, to PrintJobPacking. RejectJobs runs cupsreject against a test
 * CUPS socket. ZipLibraryFromBuild points the global g_appDir at a build's zip library for its
 * lifetime. FakeOutputPaths replaces a worker's two output paths with recorders that count the
 * pages each call sees, can be held open, and report the peak number of calls in progress.
 */
#include "HostJobSupport.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include <json/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QFile>
#include <QStandardPaths>

#include "PrintJobFiles.h"
#include "PrintJobFolder.h"
#include "PrintJobPacking.h"
#include "PrinterServerWorker.h"
#include "ProcessGlobals.h"
#include "ZipLibrary.h"

namespace HostJob {

QString DocumentName()
{
    // Non-ASCII characters, a space and an ampersand in one name.
    return QStringLiteral("季度报告 R&D.docx");
}

platform::DEVMODEW DevMode(qint16 copies)
{
    platform::DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("netprinter"));
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmCopies = copies;
    record.dmPaperSize = platform::DMPAPER_A4;
    // A nonzero value in the last field shows whether the record survives intact to its end.
    record.dmPanningHeight = 0x01020304; // the record's last field
    return record;
}

QString Pack(const QString& spoolRoot,
    const QString& name,
    int pages,
    Json::Value request,
    const Json::Value& printerConfig,
    const platform::DEVMODEW& devMode,
    qint64 padBytes)
{
    // spoolRoot is joined without a separator, so it must end with one.
    const QString folder = spoolRoot + name;
    // Every failure in Pack returns an empty path.
    if (!QDir().mkpath(folder)) {
        return QString();
    }
    // In files of at most 16 MiB ("pad.bin", "pad2.bin", ...): no file beyond the largest one
    // the host reads.
    constexpr qint64 PAD_FILE_BYTES = 16 * 1024 * 1024;
    // state carries across pad files, so each file continues the sequence instead of repeating it.
    // A padBytes of 40 MiB becomes pad.bin and pad2.bin of 16 MiB each and pad3.bin of 8 MiB.
    quint32 state = 2463534242u;
    for (int n = 1; padBytes > 0; ++n) {
        QFile pad(folder + (n == 1 ? QStringLiteral("/pad.bin") : QStringLiteral("/pad%1.bin").arg(n)));
        if (!pad.open(QIODevice::WriteOnly)) {
            return QString();
        }
        // A linear congruential sequence's high bytes: nothing a deflater can shorten.
        QByteArray bytes(int(std::min(padBytes, PAD_FILE_BYTES)), Qt::Uninitialized);
        for (char& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (pad.write(bytes) != bytes.size()) {
            return QString();
        }
        padBytes -= bytes.size();
    }
    for (int i = 1; i <= pages; ++i) {
        QImage page(24, 32, QImage::Format_RGB32);
        // Odd pages are red and even pages blue, so neighbouring pages always differ.
        page.fill(i % 2 == 0 ? Qt::blue : Qt::red);
        if (!page.save(folder + QStringLiteral("/%1.bmp").arg(i), "BMP")) {
            return QString();
        }
    }
    PrintJobPacking::Job job;
    job.folder = folder;
    job.spoolRoot = spoolRoot;
    job.pageCount = pages;
    job.devMode = devMode;
    job.documentName = DocumentName();
    job.printerEmail = QStringLiteral("bob@example.com");
    job.printerName = QStringLiteral("Bob Colour Inkjet");
    job.account = QStringLiteral("alice@example.com");
    // request was taken by value, so whatever Pack writes into it stays out of the caller's
    // object.
    const PrintJobPacking::Result result = PrintJobPacking::Pack(job, printerConfig, &request);
    // Forward slashes on every platform.
    return result.ok ? QDir::fromNativeSeparators(result.archivePath) : QString();
}

bool RejectJobs(const QString& socketPath, const QString& queue, QString* error)
{
    QProcess reject;
    // Looks for cupsreject on PATH, then in /usr/sbin; an empty result makes start fail, and the
    // wait below reports it.
    reject.start(QStandardPaths::findExecutable(QStringLiteral("cupsreject"), { QStringLiteral("/usr/sbin") }),
        { QStringLiteral("-h"), socketPath, queue });
    // Success needs a normal exit with code 0 within 30 seconds.
    const bool done
        = reject.waitForFinished(30000) && reject.exitStatus() == QProcess::NormalExit && reject.exitCode() == 0;
    // error must be non-null whenever this fails.
    if (!done) {
        *error = QString::fromLocal8Bit(reject.readAllStandardError()) + reject.errorString();
    }
    return done;
}

ZipLibraryFromBuild::ZipLibraryFromBuild()
    : m_savedAppDir(g_appDir)
{
    const QString bin = qEnvironmentVariable("TAVRIN_BUILD_BIN");
    // TAVRIN_BUILD_BIN, when set, replaces the test binary's own folder; a trailing slash is added
    // in both cases.
    g_appDir = (bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin) + QLatin1Char('/');
    // Called after g_appDir changes, so the reset sees the new folder.
    ResetZipLibraryForTests();
}

ZipLibraryFromBuild::ZipLibraryFromBuild(const QString& libraryFile)
    : m_savedAppDir(g_appDir)
    , m_folder(new QTemporaryDir())
{
    const QString bin = qEnvironmentVariable("TAVRIN_BUILD_BIN");
    const QString built
        = (bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin) + QLatin1Char('/') + libraryFile;
    // Copies the given library file into a temporary folder under the name libZLibWrapLib.so.
    // m_ready is false if the folder or the copy failed, but g_appDir moves to the folder
    // regardless.
    m_ready = m_folder->isValid() && QFile::copy(built, m_folder->path() + QStringLiteral("/libZLibWrapLib.so"));
    g_appDir = m_folder->path() + QLatin1Char('/');
    ResetZipLibraryForTests();
}

ZipLibraryFromBuild::~ZipLibraryFromBuild()
{
    // Puts the saved folder back and resets again, so later code works against the original
    // g_appDir.
    g_appDir = m_savedAppDir;
    ResetZipLibraryForTests();
}

} // namespace HostJob

void FakeOutputPaths::SetResults(bool deviceContext, bool qt)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceContextResult = deviceContext;
    m_qtResult = qt;
}

void FakeOutputPaths::InstallOn(PrinterServerWorker* worker)
{
    // Both lambdas capture this, so the object must outlive the worker's use of them; they differ
    // only in the path name they record.
    worker->SetOutputPaths([this](const PrintJobPages& job) { return Run(QStringLiteral("dc"), job); },
        [this](const PrintJobPages& job) { return Run(QStringLiteral("qt"), job); });
}

namespace {

// Longer than any test holds a path on purpose.
constexpr int HOLD_LIMIT_MS = 30000;

} // namespace

void FakeOutputPaths::Hold()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Calls that reach the wait in Run while this is set stay there until Release or the hold
    // limit.
    m_held = true;
}

void FakeOutputPaths::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held = false;
    }
    // Notifies after unlocking; this wakes held Run calls and any WaitForCalls.
    m_changed.notify_all();
}

QList<FakeOutputPaths::Call> FakeOutputPaths::Calls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

int FakeOutputPaths::MostAtOnce() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mostAtOnce;
}

bool FakeOutputPaths::WaitForCalls(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Returns whether count calls were recorded before the timeout; Run notifies on each new call.
    return m_changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this, count] { return m_calls.size() >= count; });
}

bool FakeOutputPaths::Run(const QString& path, const PrintJobPages& job)
{
    Call call;
    call.path = path;
    call.job = job;
    const std::shared_ptr<const PrintJobFiles> files = PrintJobFiles::Of(job);
    // Pages are counted before locking, so lookups do not block other calls. pagesPresent counts
    // pages PrintJobFiles reports a size for; pagesOnDisk counts those whose path is an existing
    // regular file.
    for (int i = 1; i <= job.pageCount; ++i) {
        const QString name = PrintJobFolder::PageName(i);
        if (files->size(name) >= 0) {
            ++call.pagesPresent;
        }
        if (!files->pathOf(name).isEmpty() && QFileInfo(files->pathOf(name)).isFile()) {
            ++call.pagesOnDisk;
        }
    }
    std::unique_lock<std::mutex> lock(m_lock);
    m_calls.append(call);
    // m_inside counts calls between recording and returning, held ones included; two calls held at
    // once make MostAtOnce 2.
    ++m_inside;
    m_mostAtOnce = qMax(m_mostAtOnce, m_inside);
    m_changed.notify_all();
    // A test that failed before its Release still ends: the call goes on after a while.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(HOLD_LIMIT_MS), [this] { return !m_held; })) {
        // A timeout only records a test failure; the call still returns.
        ADD_FAILURE() << "a held output path was not released within " << HOLD_LIMIT_MS << " ms";
    }
    --m_inside;
    // The result is read after the wait, so SetResults called while a call is held decides what
    // that call returns.
    return path == QLatin1String("dc") ? m_deviceContextResult : m_qtResult;
}
