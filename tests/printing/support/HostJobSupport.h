#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <json/value.h>

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "DevMode.h"
#include "PrintJobPages.h"

class PrinterServerWorker;

// Shared by the printer-host tests.
namespace HostJob {

// The document name of the packed jobs: CJK text, so a wrong decoding of "set/set.set" shows.
QString DocumentName();

// A job archive as the client makes it: pages 1..pages (small BMP images) in a job folder
// named name below spoolRoot, packed by PrintJobPacking::Pack with request (its "uuid",
// "printer_code", "printer_name" ...) and printerConfig. Returns the archive path; empty when
// packing failed. padBytes: that many bytes that do not deflate, in one more file of the job
// folder, for an archive of about that size.
QString Pack(const QString& spoolRoot,
    const QString& name,
    int pages,
    Json::Value request,
    const Json::Value& printerConfig,
    const platform::DEVMODEW& devMode,
    qint64 padBytes = 0);

// A DEVMODEW with the full public size, copies and A4 paper.
platform::DEVMODEW DevMode(qint16 copies);

// Makes the queue of the test's scheduler (its socket path) reject new jobs, as cupsreject
// does; false with the tool's message in *error when that failed.
bool RejectJobs(const QString& socketPath, const QString& queue, QString* error);

// Points the zip library at the build's bin folder for the object's life; with a library's file
// name, at a private folder holding that library of the build under the zip library's name
// (libZLibWrapOlderLib.so: the library before its reader).
class ZipLibraryFromBuild
{
public:
    ZipLibraryFromBuild();
    explicit ZipLibraryFromBuild(const QString& libraryFile);
    ~ZipLibraryFromBuild();
    ZipLibraryFromBuild(const ZipLibraryFromBuild&) = delete;
    ZipLibraryFromBuild& operator=(const ZipLibraryFromBuild&) = delete;

    // False when the named library could not be put in place.
    bool isReady() const { return m_ready; }

private:
    QString m_savedAppDir;
    std::unique_ptr<QTemporaryDir> m_folder;
    bool m_ready = true;
};

} // namespace HostJob

// Output paths that record what they are handed (and what the job's files hold at that
// moment) and answer with a preset result. Thread-safe: the executor calls them on its worker.
class FakeOutputPaths
{
public:
    struct Call
    {
        QString path; // "dc" or "qt"
        PrintJobPages job;
        int pagesPresent = 0; // of img/1.bmp .. img/<pageCount>.bmp, wherever the job's files are
        int pagesOnDisk = 0; // of those, the ones unpacked into files
    };

    // The results the two paths give.
    void SetResults(bool deviceContext, bool qt);
    // Installs both paths on the executor.
    void InstallOn(PrinterServerWorker* worker);
    // While held, a call waits inside the path until Release.
    void Hold();
    void Release();

    QList<Call> Calls() const;
    // The most calls that were inside a path at the same time.
    int MostAtOnce() const;
    // Waits (at most timeoutMs) until count calls have started.
    bool WaitForCalls(int count, int timeoutMs) const;

private:
    bool Run(const QString& path, const PrintJobPages& job);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    QList<Call> m_calls;
    bool m_deviceContextResult = true;
    bool m_qtResult = true;
    bool m_held = false;
    int m_inside = 0;
    int m_mostAtOnce = 0;
};
