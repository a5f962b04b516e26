/*
 * Runs downloaded print-job archives one at a time on a single worker thread. The first
 * StartPrintJob starts that thread; each call appends to a deque guarded by m_queueLock and wakes
 * RunQueue through a condition variable. Each job goes RunJob → PrintArchive → OpenJobFiles →
 * PrintJobContents, with UnpackJobFiles taking over when the zip library reports ENOSYS.
 * PrintJobContents tries one output path and falls back to the other. RunJob then deletes what the
 * job owns and reports the result to the queue record, and RunQueue calls the job's done callback
 * and the test observer. The output paths and the observer share m_pathsLock and are copied out
 * under it, so they are called with no lock held.
 */
#include "PrinterServerWorker.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <json/json.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AppSetting.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ZipLibrary.h"

#include "PrintJobFiles.h"
#include "PrintJobFolder.h"
#include "PrintJobLimits.h"
#include "PrintQueueModelDriver.h"

namespace {

const QString ARCHIVE_SUFFIX = QStringLiteral(".zip");
const QString NO_SUFFIX_FOLDER = QStringLiteral("_files");

// Failure and fallback lines go through here; the level value is passed through unchanged.
void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

// Builds the tag each PrintArchive-stage log line starts with, e.g. step("opening,") gives
// "@PrinterServerWorker::PrintPacketFile#opening,".
QString step(const char* what)
{
    return QStringLiteral("@PrinterServerWorker::PrintPacketFile#") + QLatin1String(what);
}

// "customer_print_core_mode" of "printer_config": its text form as a base-10 number; absent,
// empty or not a number gives 0.
int printCoreMode(const Json::Value& settings)
{
    const Json::Value& config = JsonReader::Member(settings, "printer_config");
    bool ok = false;
    const int mode = JsonReader::ToText(JsonReader::Member(config, "customer_print_core_mode")).toInt(&ok, 10);
    return ok ? mode : 0;
}

// The extraction folder (when there is one) and everything in it, and the archive.
void removeJobFiles(const QString& archivePath, const QString& extractionFolder)
{
    // An empty folder argument means nothing was unpacked; the isDir check keeps a plain file of
    // that name from being touched.
    if (!extractionFolder.isEmpty() && QFileInfo(extractionFolder).isDir()) {
        QDir(extractionFolder).removeRecursively();
    }
    // The archive goes last and the result of removing it is ignored, so an archive already gone
    // is not an error.
    QFile::remove(archivePath);
}

} // namespace

const QString PrinterServerWorker::REASON_NOT_PRINTED = QStringLiteral("打印机拒绝了打印任务");
const QString PrinterServerWorker::REASON_UNREADABLE = QStringLiteral("打印文件无法读取");
const QString PrinterServerWorker::REASON_LARGER_THAN_DECLARED
    = QStringLiteral("打印文件大于发送端声明的大小，主机端已拒绝此任务");

// Exposes the free function from PrintJobLimits.h as a static member.
qint64 PrinterServerWorker::MegabytesUp(qint64 bytes)
{
    return ::MegabytesUp(bytes);
}

QString PrinterServerWorker::DiskFullReason(const QString& what, qint64 neededBytes)
{
    QString reason = QStringLiteral("主机端磁盘空间不足：") + what;
    // A negative count means the need is unknown and the bracket is left out; otherwise bytes are
    // rounded up, so 1,500,000 bytes shows as 2 MB.
    if (neededBytes >= 0) {
        reason += QStringLiteral("（需要 %1 MB）").arg(MegabytesUp(neededBytes));
    }
    return reason;
}

PrinterServerWorker::PrinterServerWorker() = default;

PrinterServerWorker::~PrinterServerWorker()
{
    // Only test instances end: the running job finishes, the queued ones are dropped.
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_stopping = true;
        m_queue.clear();
    }
    // Notifying after the lock is released lets the worker wake and see m_stopping; join then
    // waits for any job in progress.
    m_queueChanged.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PrinterServerWorker::SetOutputPaths(PrintOutputPath deviceContextPath, PrintOutputPath qtPath)
{
    // Takes the same lock the print methods copy under, so a job already printing keeps the path
    // it copied.
    std::lock_guard<std::mutex> lock(m_pathsLock);
    m_deviceContextPath = std::move(deviceContextPath);
    m_qtPath = std::move(qtPath);
}

void PrinterServerWorker::SetJobObserverForTests(JobObserver observer)
{
    std::lock_guard<std::mutex> lock(m_pathsLock);
    m_observer = std::move(observer);
}

// Convenience form with no done callback, no printer override and no declared size.
void PrinterServerWorker::StartPrintJob(const QString& archivePath, const QString& jobUuid)
{
    Job job;
    job.archivePath = archivePath;
    job.jobUuid = jobUuid;
    StartPrintJob(job);
}

void PrinterServerWorker::StartPrintJob(const Job& job, JobDone done)
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // joinable() marks that the worker was already started; the check and the start share
        // m_queueLock, so two first callers cannot both create a thread.
        bool started = m_thread.joinable();
        if (!started) {
            try {
                // std::thread reports a failed start by throwing; the job is then failed on this
                // thread rather than left queued with no worker to run it.
                m_thread = std::thread([this] { RunQueue(); });
                started = true;
            } catch (const std::exception& e) {
                warn(QStringLiteral("@PrinterServerWorker::StartPrintJob#no worker thread (%1), failed %2")
                         .arg(QString::fromLocal8Bit(e.what()), job.archivePath));
            }
        }
        if (started) {
            // notify_one suffices because the single worker is the only waiter.
            m_queue.push_back({ job, std::move(done) });
            m_queueChanged.notify_one();
            return;
        }
    }
    // Not printed, but never dropped in silence.
    QFile::remove(job.archivePath);
    // The failure is reported after the lock scope ends, so a done callback that queues another
    // job does not block on m_queueLock.
    ReportResult(job, false);
    if (done) {
        done(job, { false, REASON_UNREADABLE });
    }
}

void PrinterServerWorker::RunQueue()
{
    for (;;) {
        QueuedJob queued;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            // The predicate guards against spurious wakeups; stopping wins over a non-empty queue.
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            // The job is taken out under the lock and run without it, so StartPrintJob keeps
            // queueing while a job prints.
            queued = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // RunJob catches its own exceptions, so only the callbacks below still need guarding.
        const Result result = RunJob(queued.job);
        // A job's pages were encoded on threads of its own, each with a heap of its own; what they
        // freed (the pages' JPEGs among it) stays with those heaps unless given back.
        malloc_trim(0);
        // An exception escaping the thread function would end the program through std::terminate,
        // so throwing callbacks are logged and the loop goes on.
        try {
            if (queued.done) {
                queued.done(queued.job, result);
            }
            JobObserver observer;
            {
                std::lock_guard<std::mutex> lock(m_pathsLock);
                // Copied under the lock and called outside it, so the observer may call
                // SetJobObserverForTests without deadlocking.
                observer = m_observer;
            }
            if (observer) {
                observer(queued.job.archivePath, result.printed);
            }
        } catch (...) {
            warn(step("the end of the job threw,") + queued.job.archivePath);
        }
    }
}

PrinterServerWorker::Result PrinterServerWorker::RunJob(const Job& job)
{
    // Starts as unreadable, so an exception before PrintArchive assigns still reports that reason.
    Result result { false, REASON_UNREADABLE };
    // OpenJobFiles and UnpackJobFiles set these as they go, so the clean-up below knows what
    // exists even when the job threw midway.
    bool owned = false;
    bool unpacked = false;
    // A job that throws (std::bad_alloc for one) ends like any other failed job: its files
    // deleted and its result reported.
    int acceptedQueueJob = 0;
    try {
        // The watch is live for the whole print. Its callback records the id of the queue job that
        // accepted the document and forwards every step to the job's own watcher. PrintArchive
        // reads acceptedQueueJob through a pointer, so the fallback decision sees the current
        // value.
        const platform::ScopedQueueJobWatch watch(
            [&job, &acceptedQueueJob](platform::QueueJobStep step, const QString& printerName, int queueJob) {
                if (step == platform::QueueJobStep::Accepted) {
                    acceptedQueueJob = queueJob;
                }
                if (job.queueJobWatcher) {
                    job.queueJobWatcher(step, printerName, queueJob);
                }
            });
        result = PrintArchive(job, &owned, &unpacked, &acceptedQueueJob);
        // Only a printed job carries the accepted queue job id.
        result.queueJob = result.printed ? acceptedQueueJob : 0;
    } catch (const std::exception& e) {
        warn(
            step("job ended by an exception,") + job.archivePath + QLatin1Char(',') + QString::fromLocal8Bit(e.what()));
        result = { false, REASON_UNREADABLE };
    } catch (...) {
        warn(step("job ended by an exception,") + job.archivePath);
        result = { false, REASON_UNREADABLE };
    }
    // Clean-up runs in its own try, so a throw here still returns the result computed above.
    try {
        if (owned) {
            removeJobFiles(job.archivePath, unpacked ? ExtractionFolder(job.archivePath) : QString());
        }
        // With reportPrinted false, a printed job's record is left to the caller; a failed one is
        // reported here either way.
        if (!result.printed || job.reportPrinted) {
            ReportResult(job, result.printed);
        }
    } catch (...) {
        warn(step("the clean-up threw,") + job.archivePath);
    }
    return result;
}

// Bypasses the queue and runs on the calling thread with no printer override, so the archive's
// settings pick the printer.
bool PrinterServerWorker::PrintPacketFile(const QString& archivePath, const QString& jobUuid)
{
    Job job;
    job.archivePath = archivePath;
    job.jobUuid = jobUuid;
    return RunJob(job).printed;
}

PrinterServerWorker::Result
PrinterServerWorker::PrintArchive(const Job& job, bool* owned, bool* unpacked, const int* acceptedQueueJob)
{
    // Checked before owned is set, so a nonexistent path or a directory is neither deleted nor
    // unpacked.
    if (!QFileInfo(job.archivePath).isFile()) {
        warn(step("not file 000,") + job.archivePath);
        return { false, REASON_UNREADABLE };
    }
    Result failure;
    // failure is only read when files comes back null.
    const OpenedJob opened = OpenJobFiles(job, owned, unpacked, &failure);
    if (!opened.files) {
        return failure;
    }
    return PrintJobContents(job, opened, acceptedQueueJob);
}

PrinterServerWorker::OpenedJob
PrinterServerWorker::OpenJobFiles(const Job& job, bool* owned, bool* unpacked, Result* failure)
{
    const Result unreadable { false, REASON_UNREADABLE };
    const QString& archivePath = job.archivePath;

    // The library refuses the whole archive when it is damaged, declares more than a job of
    // pages the host reads can hold, or an entry would land outside the job. A job whose sender
    // declared its unpacked size unpacks to no more than that.
    const bool declared = job.unpackedBytes >= 0;
    ZipExtractLimits limits;
    limits.entries = MAX_JOB_ARCHIVE_ENTRIES;
    // One limit set serves both page images and settings, so each entry is bounded by the larger
    // of the two per-file caps.
    limits.fileBytes = std::max(MAX_JOB_PAGE_IMAGE_BYTES, MAX_JOB_SETTINGS_BYTES);
    // Example: a declared 10 MB under a larger host cap makes 10 MB the bound; -1, or a
    // declaration above the cap, leaves the host cap.
    limits.totalBytes = declared ? std::min(job.unpackedBytes, MAX_JOB_UNPACKED_BYTES) : MAX_JOB_UNPACKED_BYTES;
    const Result overDeclared { false, REASON_LARGER_THAN_DECLARED };
    // EFBIG is blamed on the sender only when its declaration, not the host cap, was the tighter
    // bound.
    const bool overDeclaredLimit = declared && job.unpackedBytes < MAX_JOB_UNPACKED_BYTES;
    const std::u16string archiveWide = QDir::toNativeSeparators(archivePath).toStdU16String();

    // The pages are read from the archive as they are printed, nothing of them written to disk;
    // a zip library without the reader unpacks the job into a folder first.
    OpenedJob opened;
    qDebug().noquote() << step("opening,") + archivePath;
    // errno is cleared first so a value left by earlier calls is not mistaken for this open's
    // failure.
    errno = 0;
    std::shared_ptr<const ZipArchiveReader> archive = OpenZipArchiveReader(archiveWide.c_str(), limits);
    const int openFailure = errno;
    *owned = true;
    // owned was set just above whatever the open's outcome, so a failed open still deletes the
    // archive.
    if (archive) {
        opened.files = PrintJobFiles::InArchive(archive, archivePath);
        if (!opened.files) {
            warn(step("no sub file 004,") + archivePath);
            *failure = unreadable;
            return opened;
        }
        // where() names the location the output paths carry as jobFolder and log.
        opened.jobFolder = opened.files->where();
        return opened;
    }
    // ENOSYS is the library's sign that it has no reader; any other errno is a refusal of this
    // archive.
    if (openFailure != ENOSYS) {
        warn(step("not file 002,") + archivePath + QStringLiteral(",errno %1").arg(openFailure));
        *failure = openFailure == EFBIG && overDeclaredLimit ? overDeclared : unreadable;
        return opened;
    }
    return UnpackJobFiles(job, limits, owned, unpacked, failure);
}

PrinterServerWorker::OpenedJob PrinterServerWorker::UnpackJobFiles(const Job& job,
    const ZipExtractLimits& limits,
    bool* owned,
    bool* unpacked,
    Result* failure)
{
    const Result unreadable { false, REASON_UNREADABLE };
    const QString& archivePath = job.archivePath;
    const bool declared = job.unpackedBytes >= 0;
    const Result overDeclared { false, REASON_LARGER_THAN_DECLARED };
    const bool overDeclaredLimit = declared && job.unpackedBytes < MAX_JOB_UNPACKED_BYTES;
    const std::u16string archiveWide = QDir::toNativeSeparators(archivePath).toStdU16String();

    OpenedJob opened;
    const QString extractionFolder = ExtractionFolder(archivePath);
    // Unpacking into a folder that is already there would mix its files into the job, and
    // the clean-up would delete them.
    if (QFileInfo::exists(extractionFolder)) {
        *owned = false;
        // The folder is not this job's, so owned is cleared and RunJob deletes neither it nor the
        // archive.
        warn(step("not file 002,already there,") + extractionFolder);
        *failure = unreadable;
        return opened;
    }
    *unpacked = true;
    // unpacked was set before extraction, so a partly written folder is still removed by the
    // clean-up.
    qDebug().noquote() << step("unpacking,") + archivePath;
    const std::u16string folderWide = QDir::toNativeSeparators(extractionFolder).toStdU16String();
    // The library also refuses an archive whose files would not fit on the disk, writing
    // nothing.
    errno = 0;
    // Non-zero means success; errno is saved at once, before logging can change it.
    const bool extracted = CallZipExtractWithin(archiveWide.c_str(), folderWide.c_str(), limits) != 0;
    const int extractFailure = errno;
    if (!extracted) {
        warn(step("not file 002,") + extractionFolder + QStringLiteral(",errno %1").arg(extractFailure));
        // A full disk gets its own reason, quoting the declared size when there is one and leaving
        // the amount out otherwise.
        if (extractFailure == ENOSPC) {
            *failure = { false, DiskFullReason(QStringLiteral("无法解压打印文件"), declared ? job.unpackedBytes : -1) };
        } else {
            *failure = extractFailure == EFBIG && overDeclaredLimit ? overDeclared : unreadable;
        }
        return opened;
    }
    // An extraction that reports success but leaves no folder is treated as unreadable.
    if (!QFileInfo(extractionFolder).isDir()) {
        warn(step("not file 002,") + extractionFolder);
        *failure = unreadable;
        return opened;
    }
    const QString jobFolder = PrintJobFolder::FindJobFolder(extractionFolder);
    // An empty answer means the extraction holds no usable job folder.
    if (jobFolder.isEmpty()) {
        warn(step("no sub file 004,") + extractionFolder);
        *failure = unreadable;
        return opened;
    }
    opened.jobFolder = jobFolder;
    opened.files = PrintJobFiles::InFolder(jobFolder);
    return opened;
}

PrinterServerWorker::Result
PrinterServerWorker::PrintJobContents(const Job& job, const OpenedJob& opened, const int* acceptedQueueJob)
{
    const Result unreadable { false, REASON_UNREADABLE };
    const std::shared_ptr<const PrintJobFiles>& files = opened.files;
    PrintJobFolder::Contents contents;
    QString error;
    // Read fills contents and error; any refusal ends the job before either output path is tried.
    if (!PrintJobFolder::Read(*files, &contents, &error)) {
        warn(step("job folder refused 005,") + error);
        return unreadable;
    }

    PrintJobPages pages;
    pages.jobFolder = opened.jobFolder;
    pages.files = files;
    pages.pageCount = contents.pageCount;
    // The host prints on the printer it shares, whatever the sender's settings name.
    const bool shared = !job.printerName.isEmpty();
    pages.printerCode = shared ? job.printerCode : JsonReader::Text(contents.settings, "printer_code");
    pages.printerName = shared ? job.printerName : JsonReader::Text(contents.settings, "printer_name");
    pages.documentName = JsonReader::Text(contents.settings, "fFilename");
    pages.devMode = contents.devMode;
    pages.settingsText = contents.settingsText;
    const int coreMode = printCoreMode(contents.settings);
    LogData::instance()->WriteLog(QStringLiteral("@printCoreMode#:%1").arg(coreMode), 2);

    // A page the archive holds but cannot give whole fails the job as sent: the other path would
    // meet the same page. A path that failed once its queue had accepted the document leaves the
    // job to that queue job: the other path would print it a second time.
    const auto tookIt = [&](const char* path) {
        // No accepted queue job yet means the failed path left nothing on a queue, so the fallback
        // may try.
        if (*acceptedQueueJob <= 0) {
            return false;
        }
        warn(QStringLiteral("@printCoreMode#:%1,%2 failed after queue job %3 had the job,not printed again")
                 .arg(coreMode)
                 .arg(QLatin1String(path))
                 .arg(*acceptedQueueJob));
        // Counts as printed: the queue job already holds the document.
        return true;
    };
    bool printed = false;
    // A non-zero mode prefers the device-context path; 0, which includes absent or unparseable
    // settings, prefers QPrinter.
    if (coreMode != 0) {
        printed = PrintWithDeviceContext(pages) || tookIt("winapi-printer");
        // damaged() means a page could not be read whole, so the fallback is skipped.
        if (!printed && !files->damaged()) {
            warn(QStringLiteral("@printCoreMode#:%1,->qt-printer").arg(coreMode));
            printed = PrintWithQPrinter(pages) || tookIt("qt-printer");
        }
    } else {
        printed = PrintWithQPrinter(pages) || tookIt("qt-printer");
        if (!printed && !files->damaged()) {
            warn(QStringLiteral("@printCoreMode#:0,->winapi-printer"));
            printed = PrintWithDeviceContext(pages) || tookIt("winapi-printer");
        }
    }
    // Emitted for every job that got this far, printed or not.
    emit signal_print_ok();
    // A damaged archive is reported as unreadable rather than as refused by the printer.
    if (!printed && files->damaged()) {
        warn(step("a page could not be read whole,") + files->where());
        return unreadable;
    }
    return { printed, printed ? QString() : REASON_NOT_PRINTED };
}

void PrinterServerWorker::ReportResult(const Job& job, bool printed)
{
    // A job without any uuid has no queue record to update.
    if (job.jobUuid.isEmpty()) {
        return;
    }
    // With a login account the record is written for that account; otherwise the driver's plain
    // call is used.
    if (job.loginAccount.isEmpty()) {
        PrintQueueModelDriver::instance()->ReportJobResult(job.jobUuid, printed);
    } else {
        PrintQueueModelDriver::instance()->ReportJobResultOf(job.loginAccount, job.jobUuid, printed);
    }
}

bool PrinterServerWorker::PrintWithQPrinter(const PrintJobPages& job)
{
    PrintOutputPath path;
    {
        std::lock_guard<std::mutex> lock(m_pathsLock);
        // Copied out under the lock and called without it, so a long print does not hold
        // m_pathsLock against SetOutputPaths.
        path = m_qtPath;
    }
    if (!path) {
        warn(QStringLiteral("@PrinterServerWorker::PrintWithQPrinter#no Qt print path,") + job.jobFolder);
        return false;
    }
    return path(job);
}

bool PrinterServerWorker::PrintWithDeviceContext(const PrintJobPages& job)
{
    PrintOutputPath path;
    {
        std::lock_guard<std::mutex> lock(m_pathsLock);
        // The same copy-then-call pattern as PrintWithQPrinter.
        path = m_deviceContextPath;
    }
    if (!path) {
        warn(QStringLiteral("@PrinterServerWorker::PrintWithDeviceContext#no device-context print path,")
            + job.jobFolder);
        return false;
    }
    return path(job);
}

void PrinterServerWorker::TestPrintPacket()
{
    // Reads the path from the app's cached settings and runs the job on the calling thread; the
    // result is discarded.
    PrintPacketFile(
        AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QStringLiteral("TestPrintPactetFilePath")));
}

QString PrinterServerWorker::ExtractionFolder(const QString& archivePath)
{
    // Example: "C:/jobs/a.zip" gives "C:/jobs/a"; "C:/jobs/.zip" has an empty complete base name
    // and falls through.
    if (archivePath.endsWith(ARCHIVE_SUFFIX) && !QFileInfo(archivePath).completeBaseName().isEmpty()) {
        return archivePath.left(archivePath.size() - ARCHIVE_SUFFIX.size());
    }
    // Example: "C:/jobs/a.dat" gives "C:/jobs/a.dat_files", and "C:/jobs/.zip" gives
    // "C:/jobs/.zip_files".
    return archivePath + NO_SUFFIX_FOLDER;
}
