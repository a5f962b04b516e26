/*
 * Tests a print worker that takes a zip job archive, finds its job folder, reads its settings and
 * page images, and hands the pages to one of two output paths, "dc" and "qt". The settings' core
 * mode picks which path runs first, and the other is the fallback. Archives come either from the
 * client-style packer (HostJob::Pack) or straight from libzip, so names, sizes and damage the
 * packer never makes can be tried. The output paths are swapped for fakes or lambdas through
 * InstallOn or SetOutputPaths, which record which path ran and what job it got. Most tests also
 * check the print-ok signal and that the archive and its extraction folder are gone afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <json/json.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include "HostJobSupport.h"
#include "ImageQPrinter.h"
#include "JsonReader.h"
#include "LogData.h"
#include "PageImageReader.h"
#include "PrintJobFiles.h"
#include "PrintJobFolder.h"
#include "PrintJobLimits.h"
#include "PrintedPages.h"
#include "PrinterServerWorker.h"
#include "PrivateCupsd.h"
#include "QueueJobWatch.h"
#include "WinApiPrinter.h"

namespace {

// A worker subclass that adds nothing, so each fixture owns a new worker built with the default
// constructor.
class FreshWorker final : public PrinterServerWorker
{
public:
    FreshWorker() = default;
};

// A zip archive with the given entries (a name ending in "/" is a folder), written with
// libzip so that names the program's own packing never makes can be tried.
bool writeZip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries)
{
    // Receives libzip's error code if the open fails; it is not read afterwards.
    int error = 0;
    // ZIP_TRUNCATE makes a reused path start as an empty archive. archiveWith writes every archive
    // to the same file, so without it a later call would add to an earlier call's entries.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        return false;
    }
    for (const auto& entry : entries) {
        // A name ending in "/" becomes a directory entry, and the data half of the pair is
        // ignored.
        if (entry.first.endsWith('/')) {
            zip_dir_add(archive, entry.first.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip reads the buffer at zip_close; the bytes live in entries until then.
        zip_source_t* source = zip_source_buffer(archive, entry.second.constData(), entry.second.size(), 0);
        // ZIP_FL_OVERWRITE makes a second entry of the same name replace the first instead of
        // making the add fail.
        zip_file_add(archive, entry.first.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    // libzip compresses and writes all entry data only here, so a problem with any buffered entry
    // shows up as a false return.
    return zip_close(archive) == 0;
}

// Builds the 8-byte signed little-endian count that comes before a DEVMODE record in the DevMode
// tests. For example, 220 becomes DC followed by seven zero bytes, and -1 becomes eight 0xFF
// bytes.
QByteArray countPrefix(qint64 count)
{
    QByteArray bytes(8, '\0');
    // qToLittleEndian writes the same byte order whatever the host's order is.
    qToLittleEndian<qint64>(count, bytes.data());
    return bytes;
}

class PrinterServerWorkerTest : public ::testing::Test
{
protected:
    // Every test starts with the fixture's fake output paths installed, so a job that reaches a
    // path is recorded in m_paths instead of printing.
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before anything is written if the temporary directory
        // could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // The trailing slash lets job names be appended directly, as in m_spool +
        // "job-0001/job-0001".
        m_spool = m_dir.path() + QStringLiteral("/spool/");
        m_paths.InstallOn(&m_worker);
    }

    // A job of the client's making with the given print core mode ("" leaves it out).
    QString packJob(const QString& name, int pages, const Json::Value& coreMode)
    {
        Json::Value request;
        request["uuid"] = "0123456789abcdef0123456789abcdef";
        request["printer_code"] = "HP_Colour_Inkjet";
        request["printer_name"] = "Bob Colour Inkjet";
        Json::Value config(Json::objectValue);
        // Only a null value leaves the key out. An empty string would still be written as the
        // mode.
        if (!coreMode.isNull()) {
            config["customer_print_core_mode"] = coreMode;
        }
        // Pack writes the archive under the spool and returns its path, or an empty string on
        // failure, which the tests assert against. DevMode(3) gives the record three copies.
        return HostJob::Pack(m_spool, name, pages, request, config, HostJob::DevMode(3));
    }

    QString archiveWith(const QList<QPair<QByteArray, QByteArray>>& entries)
    {
        // Every call uses the same path, so each crafted archive replaces the one before it.
        const QString path = m_dir.path() + QStringLiteral("/crafted.zip");
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. A failed write still lets the test go on with that path.
        EXPECT_TRUE(writeZip(path, entries));
        return path;
    }

    // Declared first, so it is constructed before the worker and destroyed after it.
    HostJob::ZipLibraryFromBuild m_zip;
    QTemporaryDir m_dir;
    QString m_spool;
    // Declared before m_worker, so the worker is destroyed before the fakes installed on it.
    FakeOutputPaths m_paths;
    FreshWorker m_worker;
};

} // namespace

// The pages are read from the archive where they are, nothing of them unpacked to disk; a zip
// library of before the reader unpacks the job first, and it prints the same.
TEST_F(PrinterServerWorkerTest, PrintsTheClientsArchiveAndDeletesItsFiles)
{
    const struct
    {
        const char* library;
        bool unpacks;
    } cases[] = {
        { "libZLibWrapLib.so", false },
        { "libZLibWrapOlderLib.so", true },
    };
    // Each case runs one job under one zip library build. `unpacks` says whether that build
    // extracts the job to disk before the pages are read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // Lives only for this iteration; isReady must hold before the job runs.
        const HostJob::ZipLibraryFromBuild library { QString::fromLatin1(c.library) };
        ASSERT_TRUE(library.isReady());
        // A fresh recorder for each case, so Calls() holds only this case's call. Installing it
        // replaces the fixture's recorder on the worker.
        FakeOutputPaths paths;
        paths.InstallOn(&m_worker);
        const QString archive = packJob(QStringLiteral("job-0001"), 3, Json::Value());
        ASSERT_FALSE(archive.isEmpty());
        QSignalSpy printOk(&m_worker, &PrinterServerWorker::signal_print_ok);
        // Counts core-mode warning lines in the log, or returns 0 when the log cannot be opened.
        // Comparing before and after isolates this job's line.
        const auto coreModeLines = [] {
            QFile log(LogFilePath("/test_log.kz"));
            return log.open(QIODevice::ReadOnly) ? log.readAll().count("[Warn]@printCoreMode#:") : 0;
        };
        const int coreModeBefore = coreModeLines();

        EXPECT_TRUE(m_worker.PrintPacketFile(archive));
        // Exactly one core-mode line per job, even though this job's settings leave the mode out.
        EXPECT_EQ(coreModeLines(), coreModeBefore + 1);

        const QList<FakeOutputPaths::Call> calls = paths.Calls();
        ASSERT_EQ(calls.size(), 1);
        const PrintJobPages& job = calls[0].job;
        // With no core mode the "qt" path is the one used.
        EXPECT_EQ(calls[0].path, QStringLiteral("qt"));
        // A reader working in place reports a location inside the archive (archive + "/job-0001").
        // An unpacking one reports the job folder inside the spool's job-0001 folder.
        EXPECT_EQ(QDir::cleanPath(PrintJobFiles::Of(job)->where()),
            QDir::cleanPath(
                c.unpacks ? m_spool + QStringLiteral("job-0001/job-0001") : archive + QStringLiteral("/job-0001")));
        EXPECT_EQ(job.pageCount, 3);
        EXPECT_EQ(calls[0].pagesPresent, 3);
        // Zero pages on disk shows that the newer library read every page from the archive without
        // extracting it.
        EXPECT_EQ(calls[0].pagesOnDisk, c.unpacks ? 3 : 0);
        EXPECT_EQ(job.printerCode, QStringLiteral("HP_Colour_Inkjet"));
        EXPECT_EQ(job.printerName, QStringLiteral("Bob Colour Inkjet"));
        EXPECT_EQ(job.documentName, HostJob::DocumentName()); // set.set is GBK
        EXPECT_TRUE(job.settingsText.contains(HostJob::DocumentName()));
        EXPECT_EQ(job.devMode.dmSize, platform::DEVMODEW_SIZE);
        EXPECT_EQ(job.devMode.dmCopies, 3);
        EXPECT_EQ(job.devMode.dmPaperSize, platform::DMPAPER_A4);
        // The value DevMode writes into the record's last field, so matching it shows the whole
        // record was read.
        EXPECT_EQ(job.devMode.dmPanningHeight, 0x01020304u);
        EXPECT_EQ(printOk.size(), 1);

        // Both the archive and any extraction folder are removed once the job ends, whichever
        // library read it.
        EXPECT_FALSE(QFileInfo::exists(archive));
        EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(archive)));
    }
}

// A page the archive holds but cannot give whole (its data damaged after the archive's checks
// passed) fails the job as unreadable on both output paths, and neither reaches a printer
// with the pages before it; a folder beside the archive under the extraction folder's name is
// not the reader's to touch.
TEST_F(PrinterServerWorkerTest, APageDamagedInTheArchiveFailsTheJobAsUnreadable)
{
    // Three 4000-byte pages of one repeated byte each. They deflate to small data, so the name
    // search below finds only headers.
    const QString archive = archiveWith({
        { "job-damaged/set/set.set", R"({"pageNum":3})" },
        { "job-damaged/img/1.bmp", QByteArray(4000, 'a') },
        { "job-damaged/img/2.bmp", QByteArray(4000, 'b') },
        { "job-damaged/img/3.bmp", QByteArray(4000, 'c') },
    });
    // libzip stores these deflated: the CRC of page 2 is changed in its local header and in the
    // central directory, so the archive's checks pass and only reading the page finds it.
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray name = "job-damaged/img/2.bmp";
    int changed = 0;
    // Visits every place the page's name occurs. Each one must sit right after a local or central
    // header, whose signature is checked at a fixed distance before the name.
    for (int at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at + 1)) {
        // The CRC lies 14 bytes into a local header (30 + name) and 16 into a central one (46 + name).
        const bool central = at >= 46 && bytes.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4);
        const bool local = at >= 30 && bytes.mid(at - 30, 4) == QByteArray("PK\x03\x04", 4);
        ASSERT_TRUE(central || local);
        // The byte changed is at - 30 for a central header (its offset 16) and at - 16 for a local
        // one (its offset 14). XOR with 0x5a changes the first CRC byte, while sizes and offsets
        // stay valid.
        bytes[at - (central ? 46 - 16 : 30 - 14)] = char(bytes[at - (central ? 46 - 16 : 30 - 14)] ^ 0x5a);
        ++changed;
    }
    // Two changes, one per header kind; any other count means the layout was not as expected.
    ASSERT_EQ(changed, 2);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // An unrelated file placed in a folder under the extraction folder's name, which the job must
    // leave as it is.
    const QString beside = PrinterServerWorker::ExtractionFolder(archive) + QStringLiteral("/kept.txt");
    ASSERT_TRUE(QDir().mkpath(PrinterServerWorker::ExtractionFolder(archive)));
    QFile kept(beside);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    // Output paths that read the pages as the real ones do.
    QStringList order;
    // Each built path records its name and then reads every page through PageImageReader. It
    // succeeds only if the reader did not fail, so page 2's bad CRC makes it return false.
    const auto reading = [&order](const QString& path) {
        return [&order, path](const PrintJobPages& job) {
            order << path;
            PageImageReader reader(PrintJobFiles::Of(job), job.pageCount);
            int page = 0;
            QImage image;
            while (reader.takeNext(&page, &image)) { }
            return !reader.failed();
        };
    };
    // The first argument is the "dc" path and the second the "qt" path, matching the order the
    // fakes record.
    m_worker.SetOutputPaths(reading(QStringLiteral("dc")), reading(QStringLiteral("qt")));
    PrinterServerWorker::Job job;
    job.archivePath = archive;
    const PrinterServerWorker::Result result = m_worker.RunJob(job);
    EXPECT_FALSE(result.printed);
    EXPECT_EQ(result.reason, PrinterServerWorker::REASON_UNREADABLE);
    // Only "qt" ran: an unreadable page does not fall back to "dc", because the same pages would
    // fail there too.
    EXPECT_EQ(order, QStringList { QStringLiteral("qt") });
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(QFileInfo::exists(beside));
}

TEST_F(PrinterServerWorkerTest, CoreModeChoosesTheFirstPathAndTheOtherIsTheFallback)
{
    // The expected orders show that "0", a missing mode and the non-numeric "abc" choose "qt",
    // while "1" and the integer 2 choose "dc". The second path runs only when the first returns
    // false.
    const struct
    {
        Json::Value mode;
        bool dcResult;
        bool qtResult;
        QStringList order;
        bool printed;
    } cases[] = {
        { Json::Value(), true, true, { "qt" }, true },
        { Json::Value("0"), true, true, { "qt" }, true },
        { Json::Value("abc"), true, true, { "qt" }, true },
        { Json::Value("1"), true, true, { "dc" }, true },
        { Json::Value(2), true, true, { "dc" }, true },
        { Json::Value("1"), false, true, { "dc", "qt" }, true },
        { Json::Value("0"), true, false, { "qt", "dc" }, true },
        { Json::Value("0"), false, false, { "qt", "dc" }, false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        FakeOutputPaths paths;
        // The results are given in (dc, qt) order.
        paths.SetResults(c.dcResult, c.qtResult);
        paths.InstallOn(&m_worker);
        QSignalSpy printOk(&m_worker, &PrinterServerWorker::signal_print_ok);
        // n++ gives each case its own job name, so no case reuses an earlier case's archive.
        const QString archive = packJob(QStringLiteral("job-mode-%1").arg(n++), 1, c.mode);
        ASSERT_FALSE(archive.isEmpty());

        EXPECT_EQ(m_worker.PrintPacketFile(archive), c.printed);
        QStringList order;
        for (const FakeOutputPaths::Call& call : paths.Calls()) {
            order << call.path;
        }
        EXPECT_EQ(order, c.order);
        // A job that reached the paths always asks for the sound, printed or not.
        EXPECT_EQ(printOk.size(), 1);
        // The archive is removed whether or not either path printed.
        EXPECT_FALSE(QFileInfo::exists(archive));
    }
}

// A path that fails after its queue accepted the document (its own end went wrong) leaves the
// job to that queue job: the other path does not print it a second time, and the job is watched
// in the accepted one. A queue job only created (and taken back) leaves the job to the other
// path. Each path first in turn.
TEST_F(PrinterServerWorkerTest, APathThatFailsAfterItsQueueAcceptedTheJobIsNotFollowedByTheOther)
{
    // Distinct queue job ids show which path's queue job the result and the watcher name.
    constexpr int FIRST_QUEUE_JOB = 41;
    constexpr int SECOND_QUEUE_JOB = 42;
    const struct
    {
        const char* coreMode;
        bool firstAccepted;
        QStringList order;
        int queueJob;
    } cases[] = {
        { "0", true, { "qt" }, FIRST_QUEUE_JOB },
        { "1", true, { "dc" }, FIRST_QUEUE_JOB },
        { "0", false, { "qt", "dc" }, SECOND_QUEUE_JOB },
        { "1", false, { "dc", "qt" }, SECOND_QUEUE_JOB },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        QStringList order;
        // The first call reports queue job 41 as created, and accepted only when firstAccepted
        // holds, then fails. Any later call creates and accepts 42 and succeeds.
        const auto path = [&](const QString& name) {
            return [&, name](const PrintJobPages& job) {
                order << name;
                if (order.size() == 1) {
                    platform::reportQueueJob(platform::QueueJobStep::Created, job.printerName, FIRST_QUEUE_JOB);
                    if (c.firstAccepted) {
                        platform::reportQueueJob(platform::QueueJobStep::Accepted, job.printerName, FIRST_QUEUE_JOB);
                    }
                    return false;
                }
                platform::reportQueueJob(platform::QueueJobStep::Created, job.printerName, SECOND_QUEUE_JOB);
                platform::reportQueueJob(platform::QueueJobStep::Accepted, job.printerName, SECOND_QUEUE_JOB);
                return true;
            };
        };
        m_worker.SetOutputPaths(path(QStringLiteral("dc")), path(QStringLiteral("qt")));
        QList<QPair<platform::QueueJobStep, int>> heard;
        PrinterServerWorker::Job job;
        job.archivePath = packJob(QStringLiteral("job-accepted-%1").arg(n++), 1, Json::Value(c.coreMode));
        ASSERT_FALSE(job.archivePath.isEmpty());
        job.printerName = QStringLiteral("Shared");
        job.reportPrinted = false;
        // Records every queue-job step reported while the job runs, in order.
        job.queueJobWatcher = [&heard](platform::QueueJobStep step, const QString&, int queueJob) {
            heard.append({ step, queueJob });
        };

        const PrinterServerWorker::Result result = m_worker.RunJob(job);
        // Printed even in the cases where the only path that ran returned false, because its queue
        // had already accepted the document.
        EXPECT_TRUE(result.printed);
        // Accepted first path: the result names 41 and the second path never runs. Created but not
        // accepted: the fallback runs and its 42 is the job's.
        EXPECT_EQ(result.queueJob, c.queueJob);
        EXPECT_EQ(order, c.order);
        // The job's entry heard of each queue job, the last one its own.
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last(), qMakePair(platform::QueueJobStep::Accepted, c.queueJob));
        EXPECT_FALSE(QFileInfo::exists(job.archivePath));
    }
}

TEST_F(PrinterServerWorkerTest, AnArchiveThatCannotBeUsedPrintsNothing)
{
    // The uuid "u" matches the one passed to PrintPacketFile, so each refusal below comes from the
    // archive's shape and not from a uuid mismatch.
    const QByteArray settings = R"({"uuid":"u","pageNum":1})";
    const struct
    {
        const char* what;
        QList<QPair<QByteArray, QByteArray>> entries;
    } cases[] = {
        { "only short folder names", { { "abc/", "" }, { "abc/set/set.set", settings } } },
        { "an entry leaving the folder", { { "job-1/set/set.set", settings }, { "../evil.txt", "x" } } },
        { "an absolute entry", { { "job-1/set/set.set", settings }, { "/tmp/evil.txt", "x" } } },
        { "no folder at all", { { "set.set", settings } } },
        { "no page image", { { "job-1/set/set.set", settings } } },
        { "an oversized set.set",
            { { "job-1/set/set.set", settings + QByteArray(MAX_JOB_SETTINGS_BYTES, ' ') }, { "job-1/img/1.bmp", "x" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = archiveWith(c.entries);
        QSignalSpy printOk(&m_worker, &PrinterServerWorker::signal_print_ok);
        // Each case must fail before any output path, with nothing left on disk.
        EXPECT_FALSE(m_worker.PrintPacketFile(archive, QStringLiteral("u")));
        EXPECT_TRUE(m_paths.Calls().isEmpty());
        EXPECT_EQ(printOk.size(), 0);
        // From the extraction folder (m_dir/crafted), "../evil.txt" would resolve to
        // m_dir/evil.txt, so its absence shows the entry was never written.
        EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/evil.txt")));
        EXPECT_FALSE(QFileInfo::exists(archive));
        EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(archive)));
    }

    // A damaged archive (cut short) and a missing one.
    const QString good = packJob(QStringLiteral("job-cut"), 2, Json::Value());
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Halving the file cuts off the end of the zip, where the central directory is.
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    EXPECT_FALSE(m_worker.PrintPacketFile(good));
    // A path with no file behind it is refused the same way.
    EXPECT_FALSE(m_worker.PrintPacketFile(m_dir.path() + QStringLiteral("/missing.zip")));
    EXPECT_TRUE(m_paths.Calls().isEmpty());
}

// A job of pages of zeros, each of pageBytes: the page is deflated once and the archive's
// other pages copy its packed data, so even a job of gigabytes is made in a moment.
bool writeZeroPagesZip(const QString& path, const QString& folder, int pages, qint64 pageBytes)
{
    // A one-page seed archive whose single entry is the source copied for every page.
    const QString seedPath = path + QStringLiteral(".seed");
    const QByteArray zeros(int(pageBytes), '\0');
    if (!writeZip(seedPath, { { "page.bmp", zeros } })) {
        return false;
    }
    int error = 0;
    zip_t* seed = zip_open(QFile::encodeName(seedPath).constData(), ZIP_RDONLY, &error);
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (seed == nullptr || archive == nullptr) {
        return false;
    }
    // pageNum matches the number of page entries added below.
    const QByteArray settings = QStringLiteral(R"({"uuid":"u","pageNum":%1})").arg(pages).toUtf8();
    zip_file_add(archive,
        (folder + QStringLiteral("/set/set.set")).toUtf8().constData(),
        zip_source_buffer(archive, settings.constData(), settings.size(), 0),
        ZIP_FL_ENC_UTF_8);
    for (int page = 1; page <= pages; ++page) {
        const QByteArray name = (folder + QStringLiteral("/img/%1.bmp").arg(page)).toUtf8();
        // Adds entry 0 of the seed whole (start 0, length 0) under each page's name.
        zip_file_add(archive, name.constData(), zip_source_zip(archive, seed, 0, 0, 0, 0), ZIP_FL_ENC_UTF_8);
    }
    // The page data is read from the seed only while the archive is closed, so the seed is
    // discarded after this and not before.
    const bool closed = zip_close(archive) == 0;
    zip_discard(seed);
    // The seed file is removed whatever the result.
    QFile::remove(seedPath);
    return closed;
}

TEST_F(PrinterServerWorkerTest, EveryJobWithinThePageBoundsUnpacksAndOneBeyondThemIsRefusedAtOnce)
{
    // 170 colour A4 pages at 150 dpi, as the virtual printer draws them: 1.1 GB unpacked.
    constexpr qint64 COLOUR_A4_PAGE_BYTES = 6525174;
    // 170 pages × 6525174 bytes is 1109279580 bytes unpacked, the 1.1 GB named above.
    const QString big = m_dir.path() + QStringLiteral("/big.zip");
    ASSERT_TRUE(writeZeroPagesZip(big, QStringLiteral("job-big"), 170, COLOUR_A4_PAGE_BYTES));
    EXPECT_TRUE(m_worker.PrintPacketFile(big, QStringLiteral("u")));
    ASSERT_EQ(m_paths.Calls().size(), 1);
    EXPECT_EQ(m_paths.Calls().at(0).job.pageCount, 170);
    EXPECT_EQ(m_paths.Calls().at(0).pagesPresent, 170);
    // The extraction folder is gone after even the largest job.
    EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(big)));

    // The most pages a job holds, packed as the client packs them: the job's folders, its
    // settings and its record come on top of the pages, and the archive still unpacks whole.
    const QString most = packJob(QStringLiteral("job-most"), MAX_JOB_PAGES, Json::Value());
    ASSERT_FALSE(most.isEmpty());
    EXPECT_TRUE(m_worker.PrintPacketFile(most, QStringLiteral("u")));
    // Calls accumulate in the fixture's recorder across the test, so this job is call 1.
    ASSERT_EQ(m_paths.Calls().size(), 2);
    EXPECT_EQ(m_paths.Calls().at(1).job.pageCount, MAX_JOB_PAGES);
    EXPECT_EQ(m_paths.Calls().at(1).pagesPresent, MAX_JOB_PAGES);
    EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(most)));

    // Forged archives: a page larger than the largest page file, and more entries than the
    // largest job holds, both refused with nothing unpacked.
    const QString largePage = m_dir.path() + QStringLiteral("/large-page.zip");
    // One byte over the page-image limit, in a single page.
    ASSERT_TRUE(writeZeroPagesZip(largePage, QStringLiteral("job-large"), 1, MAX_JOB_PAGE_IMAGE_BYTES + 1));
    const QString manyPages = m_dir.path() + QStringLiteral("/many-pages.zip");
    // MAX_JOB_ARCHIVE_ENTRIES page entries plus set.set gives one entry more than the limit, since
    // zip_file_add adds no directory entries.
    ASSERT_TRUE(writeZeroPagesZip(manyPages, QStringLiteral("job-many"), MAX_JOB_ARCHIVE_ENTRIES, 1));
    for (const QString& forged : { largePage, manyPages }) {
        SCOPED_TRACE(forged.toStdString());
        EXPECT_FALSE(m_worker.PrintPacketFile(forged, QStringLiteral("u")));
        EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(forged)));
    }
    // Still two calls: neither forged archive reached an output path.
    EXPECT_EQ(m_paths.Calls().size(), 2);
}

TEST_F(PrinterServerWorkerTest, FirstLongEnoughFolderInCaseInsensitiveOrderIsTheJob)
{
    // "ab" is too short to be a job folder. Of the rest, Alpha-job is first in either case order,
    // and it is the only one with a page image.
    const QString archive = archiveWith({
        { "ab/", "" },
        { "Zulu-job/set/set.set", R"({"pageNum":1,"printer_name":"zulu"})" },
        { "beta-job/set/set.set", R"({"pageNum":1,"printer_name":"beta"})" },
        { "Alpha-job/set/set.set", R"({"pageNum":1,"printer_name":"alpha"})" },
        { "Alpha-job/img/1.bmp", "x" },
    });
    EXPECT_TRUE(m_worker.PrintPacketFile(archive));
    ASSERT_EQ(m_paths.Calls().size(), 1);
    EXPECT_EQ(m_paths.Calls()[0].job.printerName, QStringLiteral("alpha"));
}

TEST_F(PrinterServerWorkerTest, TheHostsPrinterAndThePagesPresentWinOverTheSettings)
{
    const QString archive = archiveWith({
        { "job-shared/set/set.set", R"({"pageNum":5,"printer_name":"Other","printer_code":"Other_Code"})" },
        { "job-shared/img/1.bmp", "x" },
        { "job-shared/img/2.bmp", "x" },
    });
    // The printer name and code set on the Job are used in place of those in set.set.
    PrinterServerWorker::Job job;
    job.archivePath = archive;
    job.printerName = QStringLiteral("Shared");
    job.printerCode = QStringLiteral("Shared Driver");
    EXPECT_TRUE(m_worker.RunJob(job).printed);
    ASSERT_EQ(m_paths.Calls().size(), 1);
    const PrintJobPages pages = m_paths.Calls()[0].job;
    EXPECT_EQ(pages.printerName, QStringLiteral("Shared"));
    EXPECT_EQ(pages.printerCode, QStringLiteral("Shared Driver"));
    // The count is the two images present, not the settings' pageNum of 5.
    EXPECT_EQ(pages.pageCount, 2);
}

TEST_F(PrinterServerWorkerTest, AJobThatThrowsEndsFailedWithItsFilesDeleted)
{
    // Both paths throw, so the fallback cannot turn the job into a success.
    const auto outOfMemory = [](const PrintJobPages&) -> bool { throw std::bad_alloc(); };
    m_worker.SetOutputPaths(outOfMemory, outOfMemory);
    const QString archive = packJob(QStringLiteral("job-throws"), 1, Json::Value());
    ASSERT_FALSE(archive.isEmpty());

    PrinterServerWorker::Job job;
    job.archivePath = archive;
    // The promise is held through a shared_ptr that the callback copies, so it outlives this scope
    // for as long as the callback needs it.
    auto ended = std::make_shared<std::promise<PrinterServerWorker::Result>>();
    m_worker.StartPrintJob(job, [ended](const PrinterServerWorker::Job&, const PrinterServerWorker::Result& result) {
        ended->set_value(result);
    });
    auto future = ended->get_future();
    // Waiting has a 10-second bound, so a job that never ends fails the test instead of hanging
    // it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const PrinterServerWorker::Result result = future.get();
    EXPECT_FALSE(result.printed);
    // Even a thrown job ends with some reason given.
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_FALSE(QFileInfo::exists(PrinterServerWorker::ExtractionFolder(archive)));
}

TEST_F(PrinterServerWorkerTest, OnlyAJobTheQueueAcceptedIsPrinted)
{
    PrivateCupsd cupsd;
    // Without a private cupsd the test returns early and checks nothing.
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    // The queue prints to a file, so the pages that reached it can be counted.
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Shared"), options, &error)) << error.toStdString();
    // The real paths: WinApi as "dc" and ImageQPrinter as "qt".
    m_worker.SetOutputPaths(PrintWithWinApi, PrintWithImageQPrinter);

    // Each path in turn first; the second run finds the queue rejecting jobs, so both paths
    // must fail.
    const struct
    {
        const char* coreMode;
        bool rejecting;
    } cases[] = { { "0", false }, { "1", false }, { "0", true } };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // Rejection is set only once, before the last case, and is never undone.
        if (c.rejecting) {
            ASSERT_TRUE(HostJob::RejectJobs(cupsd.socketPath(), QStringLiteral("Shared"), &error)) << error.toStdString();
        }
        PrinterServerWorker::Job job;
        job.archivePath = packJob(QStringLiteral("job-cups-%1").arg(n++), 2, Json::Value(c.coreMode));
        ASSERT_FALSE(job.archivePath.isEmpty());
        job.printerName = QStringLiteral("Shared");
        // A printer code naming no driver, so the queue's own setup must be enough.
        job.printerCode = QStringLiteral("No_Such_Driver");
        const PrinterServerWorker::Result result = m_worker.RunJob(job);
        EXPECT_EQ(result.printed, !c.rejecting);
        EXPECT_EQ(result.reason, c.rejecting ? PrinterServerWorker::REASON_NOT_PRINTED : QString());
        if (!c.rejecting) {
            // The output file is read only after the queue is idle, when the job has finished
            // writing it.
            ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Shared")));
            EXPECT_EQ(readPrintedPostScript(cupsd.outputFile(QStringLiteral("Shared"))).count, 2);
        }
    }
}

TEST(PrinterServerWorkerDevMode, DataDataIsReadBoundedToTheRecord)
{
    // A record with four copies and the marker value in its last field.
    QByteArray record = platform::writeDevMode(HostJob::DevMode(4));
    const struct
    {
        const char* what;
        QByteArray bytes;
        quint16 dmSize;
        qint16 copies;
        quint32 lastField;
    } cases[] = {
        { "the client's record", countPrefix(220) + record, 220, 4, 0x01020304u },
        { "a count far beyond the record", countPrefix(100000) + record + QByteArray(5000, 'x'), 220, 4, 0x01020304u },
        { "a count beyond the bytes present", countPrefix(100000) + record.left(100), 220, 4, 0 },
        { "a shorter count", countPrefix(100) + record, 220, 4, 0 },
        { "a negative count", countPrefix(-1) + record, 0, 0, 0 },
        { "a short header", QByteArray(5, '\x10'), 0, 0, 0 },
        { "an empty file", QByteArray(), 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read through PrintJobFolder::DevModeOf without a worker.
        const platform::DEVMODEW read = PrintJobFolder::DevModeOf(c.bytes);
        EXPECT_EQ(read.dmSize, c.dmSize);
        EXPECT_EQ(read.dmCopies, c.copies);
        EXPECT_EQ(read.dmPanningHeight, c.lastField);
    }
}

TEST(PrinterServerWorkerPaths, ExtractionFolderDropsOnlyATrailingZip)
{
    // Only a trailing ".zip" is stripped, so ".zipper" in a folder name stays.
    EXPECT_EQ(PrinterServerWorker::ExtractionFolder(QStringLiteral("/home/bob.zipper/T/1.zip")),
        QStringLiteral("/home/bob.zipper/T/1"));
    // Only the last of two ".zip" suffixes is dropped.
    EXPECT_EQ(PrinterServerWorker::ExtractionFolder(QStringLiteral("/d/a.zip.zip")), QStringLiteral("/d/a.zip"));
    // A name without ".zip" gets "_files" appended.
    EXPECT_EQ(PrinterServerWorker::ExtractionFolder(QStringLiteral("/d/archive")), QStringLiteral("/d/archive_files"));
    // A download named only ".zip" never unpacks into the folder it lies in.
    EXPECT_EQ(PrinterServerWorker::ExtractionFolder(QStringLiteral("/d/.zip")), QStringLiteral("/d/.zip_files"));
}

TEST_F(PrinterServerWorkerTest, QueuedJobsPrintOneAtATimeInArrivalOrder)
{
    // Three one-page jobs, named in the order they will be started.
    QStringList archives;
    for (int i = 1; i <= 3; ++i) {
        archives << packJob(QStringLiteral("job-q%1").arg(i), 1, Json::Value());
        ASSERT_FALSE(archives.last().isEmpty());
    }
    // An atomic count; the promise is set when the third job ends.
    std::atomic<int> done { 0 };
    auto allDone = std::make_shared<std::promise<void>>();
    m_worker.SetJobObserverForTests([&done, allDone](const QString&, bool) {
        if (++done == 3) {
            allDone->set_value();
        }
    });

    // Hold keeps the first job inside its output path until Release.
    m_paths.Hold();
    for (const QString& archive : archives) {
        m_worker.StartPrintJob(archive);
    }
    // The first job must reach its path within 10 seconds.
    ASSERT_TRUE(m_paths.WaitForCalls(1, 10000));
    // While the first job is inside its path, the others wait in the queue.
    EXPECT_FALSE(m_paths.WaitForCalls(2, 500));
    m_paths.Release();
    ASSERT_TRUE(m_paths.WaitForCalls(3, 10000));
    ASSERT_EQ(allDone->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // MostAtOnce of 1 shows no two jobs were ever inside a path together.
    EXPECT_EQ(m_paths.MostAtOnce(), 1);
    const QList<FakeOutputPaths::Call> calls = m_paths.Calls();
    for (int i = 0; i < 3; ++i) {
        // The jobs reached the paths in the order they were started, job-q1 first.
        EXPECT_TRUE(calls[i].job.jobFolder.endsWith(QStringLiteral("job-q%1").arg(i + 1))) << calls[i].job.jobFolder.toStdString();
    }
}
