/*
 * Runs downloaded print-job archives one at a time on a single worker thread. StartPrintJob
 * appends to a deque under m_queueLock and starts the thread on first use. RunQueue pops jobs in
 * arrival order, hands each to PrintPacketFile, then calls the test observer. PrintPacketFile
 * unpacks the archive next to itself, picks the job folder, reads the settings and the DEVMODEW
 * record, and tries the two output paths in an order set by the core mode. It then deletes the
 * files and reports the outcome to the queue record. The output paths and the observer are copied
 * under m_pathsLock before each call, so setting them from another thread does not race a running
 * job.
 */
#include "PrinterServerWorker.h"

#include <exception>
#include <utility>

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "AppSetting.h"
#include "CommonHelpers.h"
#include "JsonReader.h"
#include "LogData.h"
#include "SystemCommon.h"
#include "ZipLibrary.h"

#include "PrintQueueModelDriver.h"

namespace {

// ExtractionFolder strips this suffix with a case-sensitive match, so "job.ZIP" gets "_files"
// appended instead.
const QString ARCHIVE_SUFFIX = QStringLiteral(".zip");
const QString NO_SUFFIX_FOLDER = QStringLiteral("_files");
// The first unpacked subfolder, in case-insensitive name order, whose name has at least this many
// characters becomes the job folder; names such as "a" or "set" are skipped.
constexpr int JOB_FOLDER_MIN_NAME = 4;
// Width of the little-endian qint64 count that precedes the record in "mod/data.data".
constexpr qint64 DEVMODE_COUNT_SIZE = 8;

void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

QString step(const char* what)
{
    // Tags a log line with the PrintPacketFile step, e.g. step("not file 000,") + archivePath.
    return QStringLiteral("@PrinterServerWorker::PrintPacketFile#") + QLatin1String(what);
}

// "customer_print_core_mode" of "printer_config": its text form as a base-10 number; absent,
// empty or not a number gives 0.
int printCoreMode(const Json::Value& settings)
{
    const Json::Value& config = JsonReader::Member(settings, "printer_config");
    bool ok = false;
    // Example: "2" gives 2, and "" or "auto" gives 0; 0 selects the QPrinter-first order below.
    const int mode = JsonReader::ToText(JsonReader::Member(config, "customer_print_core_mode")).toInt(&ok, 10);
    return ok ? mode : 0;
}

// The extraction folder and everything in it, and the archive.
void removeJobFiles(const QString& archivePath, const QString& extractionFolder)
{
    // The folder is absent when the archive was refused, so only an existing directory is removed;
    // the archive is removed in every case.
    if (QFileInfo(extractionFolder).isDir()) {
        QDir(extractionFolder).removeRecursively();
    }
    QFile::remove(archivePath);
}

} // namespace

PrinterServerWorker::PrinterServerWorker() = default;

PrinterServerWorker::~PrinterServerWorker()
{
    // Only test instances end: the running job finishes, the queued ones are dropped.
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // The flag is set under the lock the worker waits with, so its wait predicate sees it.
        // RunQueue checks m_stopping before taking a job, so anything still queued is dropped
        // rather than printed.
        m_stopping = true;
        m_queue.clear();
    }
    // Wakes an idle worker; a worker inside PrintPacketFile finishes that job and returns at its
    // next wait.
    m_queueChanged.notify_all();
    // Not joinable when no job was ever queued, because the thread starts only with the first job.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PrinterServerWorker::SetOutputPaths(PrintOutputPath deviceContextPath, PrintOutputPath qtPath)
{
    std::lock_guard<std::mutex> lock(m_pathsLock);
    m_deviceContextPath = std::move(deviceContextPath);
    m_qtPath = std::move(qtPath);
}

void PrinterServerWorker::SetJobObserverForTests(JobObserver observer)
{
    std::lock_guard<std::mutex> lock(m_pathsLock);
    m_observer = std::move(observer);
}

void PrinterServerWorker::StartPrintJob(const QString& archivePath, const QString& jobUuid)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The thread is started lazily under m_queueLock, so two concurrent first calls start only
    // one. When creation throws, only this job is dropped, and a later call tries again.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { RunQueue(); });
        } catch (const std::exception& e) {
            warn(QStringLiteral("@PrinterServerWorker::StartPrintJob#no worker thread (%1), dropped %2")
                     .arg(QString::fromLocal8Bit(e.what()), archivePath));
            return;
        }
    }
    m_queue.push_back({ archivePath, jobUuid });
    m_queueChanged.notify_one();
}

void PrinterServerWorker::RunQueue()
{
    for (;;) {
        QueuedJob job;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            // The predicate covers spurious wake-ups and a notify that arrived before the wait
            // began.
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        bool printed = false;
        // An exception is caught so the thread goes on serving later jobs; printed stays false for
        // the observer.
        try {
            printed = PrintPacketFile(job.archivePath, job.jobUuid);
        } catch (...) {
            warn(step("job ended by an exception,") + job.archivePath);
        }
        JobObserver observer;
        {
            std::lock_guard<std::mutex> lock(m_pathsLock);
            // Copied under the lock and called outside it, so an observer that calls
            // SetJobObserverForTests does not deadlock.
            observer = m_observer;
        }
        if (observer) {
            observer(job.archivePath, printed);
        }
    }
}

bool PrinterServerWorker::PrintPacketFile(const QString& archivePath, const QString& jobUuid)
{
    // A missing archive is reported under the caller's jobUuid, the only uuid known before the
    // settings are read; nothing is deleted.
    if (!QFileInfo(archivePath).isFile()) {
        warn(step("not file 000,") + archivePath);
        ReportResult(jobUuid, false);
        return false;
    }

    const QString extractionFolder = ExtractionFolder(archivePath);
    // Unpacking into a folder that is already there would mix its files into the job, and the
    // clean-up would delete them.
    if (QFileInfo::exists(extractionFolder)) {
        warn(step("not file 002,already there,") + extractionFolder);
        ReportResult(jobUuid, false);
        return false;
    }
    // CallZipExtract is given UTF-16 paths with native separators.
    const std::u16string archiveWide = QDir::toNativeSeparators(archivePath).toStdU16String();
    const std::u16string folderWide = QDir::toNativeSeparators(extractionFolder).toStdU16String();
    // The library refuses the whole archive (writing nothing) when it is damaged or an entry
    // would land outside the folder.
    const bool extracted = CallZipExtract(archiveWide.c_str(), folderWide.c_str()) != 0;
    // The isDir check also catches an extraction that reported success but left no folder.
    if (!extracted || !QFileInfo(extractionFolder).isDir()) {
        warn(step("not file 002,") + extractionFolder);
        removeJobFiles(archivePath, extractionFolder);
        ReportResult(jobUuid, false);
        return false;
    }

    // Only real directories, not symlinks, sorted ignoring case, so the pick is repeatable: with
    // "ab" and "Job1", "ab" is too short and "Job1" is chosen.
    const QFileInfoList folders = QDir(extractionFolder)
                                      .entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                          QDir::Name | QDir::IgnoreCase);
    if (folders.isEmpty()) {
        warn(step("no sub file 003,") + extractionFolder);
        removeJobFiles(archivePath, extractionFolder);
        ReportResult(jobUuid, false);
        return false;
    }
    QString jobFolder;
    for (const QFileInfo& folder : folders) {
        if (folder.fileName().size() >= JOB_FOLDER_MIN_NAME) {
            jobFolder = folder.absoluteFilePath();
            break;
        }
    }
    if (jobFolder.isEmpty()) {
        warn(step("no sub file 004,") + extractionFolder);
        removeJobFiles(archivePath, extractionFolder);
        ReportResult(jobUuid, false);
        return false;
    }

    // The sender writes the settings in GBK. Unreadable settings leave every value empty; the
    // output paths then normally fail, and the job is reported failed.
    const QString settingsPath = jobFolder + QStringLiteral("/set/set.set");
    const QString settingsText = SystemCommon::ReadTextFile(settingsPath);
    Json::Value settings;
    if (!ParseJsonText(settingsText, settings)) {
        warn(step("Parse set file file 005,") + settingsPath);
    }

    PrintJobPages job;
    job.jobFolder = jobFolder;
    job.pageCount = JsonReader::Int(settings, "pageNum");
    job.printerCode = JsonReader::Text(settings, "printer_code");
    job.printerName = JsonReader::Text(settings, "printer_name");
    job.documentName = JsonReader::Text(settings, "fFilename");
    // A missing or short data.data gives a zeroed record, and the job still goes on.
    job.devMode = ReadJobDevMode(jobFolder + QStringLiteral("/mod/data.data"));
    job.settingsText = settingsText;
    const int coreMode = printCoreMode(settings);
    warn(QStringLiteral("@printCoreMode#:%1").arg(coreMode));

    bool printed = false;
    // A non-zero mode tries the device context first and falls back to QPrinter; 0 (also an absent
    // or unreadable mode) does the reverse. Both paths receive the same PrintJobPages.
    if (coreMode != 0) {
        printed = PrintWithDeviceContext(job);
        if (!printed) {
            warn(QStringLiteral("@printCoreMode#:%1,->qt-printer").arg(coreMode));
            printed = PrintWithQPrinter(job);
        }
    } else {
        printed = PrintWithQPrinter(job);
        if (!printed) {
            warn(QStringLiteral("@printCoreMode#:0,->winapi-printer"));
            printed = PrintWithDeviceContext(job);
        }
    }

    // The files go before the report, whatever the result.
    removeJobFiles(archivePath, extractionFolder);
    const QString settingsUuid = JsonReader::Text(settings, "uuid");
    // A uuid in set.set wins; jobUuid is used only when the settings name none.
    ReportResult(settingsUuid.isEmpty() ? jobUuid : settingsUuid, printed);
    // Reached by every job that got to the output paths; the early returns above do not emit.
    emit signal_print_ok();
    return printed;
}

void PrinterServerWorker::ReportResult(const QString& uuid, bool printed)
{
    // A job without any uuid has no queue record to update.
    if (!uuid.isEmpty()) {
        PrintQueueModelDriver::instance()->ReportJobResult(uuid, printed);
    }
}

bool PrinterServerWorker::PrintWithQPrinter(const PrintJobPages& job)
{
    PrintOutputPath path;
    {
        std::lock_guard<std::mutex> lock(m_pathsLock);
        // The path is copied under the lock and run outside it, so a long print does not block
        // SetOutputPaths, and a path replaced meanwhile does not affect this call.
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
    // No jobUuid is passed, so only an archive whose settings hold a uuid updates a queue record.
    PrintPacketFile(AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QStringLiteral("TestPrintPactetFilePath")));
}

QString PrinterServerWorker::ExtractionFolder(const QString& archivePath)
{
    // Example: "/t/abc.zip" gives "/t/abc", and "/t/abc" gives "/t/abc_files".
    if (archivePath.endsWith(ARCHIVE_SUFFIX)) {
        return archivePath.left(archivePath.size() - ARCHIVE_SUFFIX.size());
    }
    return archivePath + NO_SUFFIX_FOLDER;
}

platform::DEVMODEW PrinterServerWorker::ReadJobDevMode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return platform::DEVMODEW();
    }
    char header[DEVMODE_COUNT_SIZE];
    if (file.read(header, DEVMODE_COUNT_SIZE) != DEVMODE_COUNT_SIZE) {
        return platform::DEVMODEW();
    }
    // The count comes from the sender: it bounds nothing but itself.
    const qint64 count = qFromLittleEndian<qint64>(header);
    // A count with the high bit set reads as negative and, like 0, gives a zeroed record. Example:
    // a count of 500 reads at most DEVMODEW_SIZE bytes, and a count of 100 reads 100.
    if (count <= 0) {
        return platform::DEVMODEW();
    }
    return platform::readDevMode(file.read(qMin<qint64>(count, platform::DEVMODEW_SIZE)));
}
