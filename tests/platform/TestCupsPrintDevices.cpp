#include <gtest/gtest.h>

#include <cups/cups.h>

#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "CupsPrintDevices.h"
#include "DevMode.h"
#include "PrintedPages.h"
#include "PrivateCupsd.h"
#include "QueueJobWatch.h"

using platform::CupsPrintDevices;
using platform::DEVMODEW;

// While set, the CUPS library's answer to the next job's creation is lost: the queue makes the job,
// and the caller hears success without its id, as CUPS reports an answer it could not read.
bool g_loseNextCreationAnswer = false;

// The CUPS library's call, as this test program's: every call passes on to the library.
extern "C" ipp_status_t cupsCreateDestJob(http_t* http,
    cups_dest_t* dest,
    cups_dinfo_t* info,
    int* jobId,
    const char* title,
    int optionCount,
    cups_option_t* options)
{
    using Call = ipp_status_t (*)(http_t*, cups_dest_t*, cups_dinfo_t*, int*, const char*, int, cups_option_t*);
    static const Call library = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "cupsCreateDestJob"));
    const ipp_status_t status = library(http, dest, info, jobId, title, optionCount, options);
    if (!g_loseNextCreationAnswer) {
        return status;
    }
    g_loseNextCreationAnswer = false;
    *jobId = 0;
    return IPP_STATUS_OK;
}

namespace {

bool nearSize(const QSizeF& a, const QSizeF& b)
{
    return qAbs(a.width() - b.width()) <= 1.5 && qAbs(a.height() - b.height()) <= 1.5;
}

DEVMODEW record(qint16 paper, qint16 orientation = platform::DMORIENT_PORTRAIT)
{
    DEVMODEW devMode;
    devMode.dmSize = platform::DEVMODEW_SIZE;
    devMode.dmPaperSize = paper;
    devMode.dmOrientation = orientation;
    return devMode;
}

QImage pageImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image;
}

// Draws pages onto a context the Windows way, each page's image over the left half of the
// page; false at the first call that fails.
bool drawDocument(platform::PrintDeviceContext* dc, int pages)
{
    if (!dc->startDoc(QStringLiteral("test document"))) {
        return false;
    }
    const QSize page = dc->pageSizePixels();
    for (int i = 0; i < pages; ++i) {
        if (!dc->startPage() || !dc->stretchImage(QRect(0, 0, page.width() / 2, page.height()), pageImage(60, 80))
            || !dc->endPage()) {
            return false;
        }
    }
    return dc->endDoc();
}

bool isWhite(const QImage& image, double x, double y)
{
    return image.pixelColor(static_cast<int>(image.width() * x), static_cast<int>(image.height() * y)) == Qt::white;
}

} // namespace

TEST(CupsPrintDevices, PageLayoutFollowsTheRecord)
{
    const QPageSize letter(QPageSize::Letter);
    DEVMODEW custom = record(0);
    custom.dmPaperWidth = 1000; // tenths of a millimetre
    custom.dmPaperLength = 1500;
    DEVMODEW numberWins = record(platform::DMPAPER_A5);
    numberWins.dmPaperWidth = 1000;
    numberWins.dmPaperLength = 1500;
    DEVMODEW halfCustom = record(0);
    halfCustom.dmPaperWidth = 1000;

    const struct
    {
        const char* name;
        DEVMODEW devMode;
        QSizeF millimetres; // portrait size of the paper
        QPageLayout::Orientation orientation;
    } cases[] = {
        { "A4 portrait", record(platform::DMPAPER_A4), QSizeF(210, 297), QPageLayout::Portrait },
        { "A3 landscape", record(platform::DMPAPER_A3, platform::DMORIENT_LANDSCAPE), QSizeF(297, 420), QPageLayout::Landscape },
        { "A4 small is A4", record(platform::DMPAPER_A4SMALL), QSizeF(210, 297), QPageLayout::Portrait },
        { "custom size in tenths of a millimetre", custom, QSizeF(100, 150), QPageLayout::Portrait },
        { "a paper number wins over the size", numberWins, QSizeF(148, 210), QPageLayout::Portrait },
        { "no paper: the queue's", record(0), QSizeF(215.9, 279.4), QPageLayout::Portrait },
        { "unknown number: the queue's", record(999), QSizeF(215.9, 279.4), QPageLayout::Portrait },
        { "one side only: the queue's", halfCustom, QSizeF(215.9, 279.4), QPageLayout::Portrait },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPageLayout layout = CupsPrintDevices::pageLayoutFor(c.devMode, letter);
        const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
        EXPECT_NEAR(size.width(), c.millimetres.width(), 0.5);
        EXPECT_NEAR(size.height(), c.millimetres.height(), 0.5);
        EXPECT_EQ(layout.orientation(), c.orientation);
        EXPECT_EQ(layout.margins(), QMarginsF(0, 0, 0, 0));
    }
}

TEST(CupsPrintDevices, JobOptionsAskOnlyForWhatTheQueueAccepts)
{
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF());
    const auto acceptAll = [](const char*, const char*) { return true; };
    const auto noDuplex = [](const char* option, const char*) { return qstrcmp(option, "sides") != 0; };

    DEVMODEW plain = record(platform::DMPAPER_A4);
    DEVMODEW rich = plain;
    rich.dmCopies = 3;
    rich.dmCollate = platform::DMCOLLATE_TRUE;
    rich.dmColor = platform::DMCOLOR_MONOCHROME;
    rich.dmDuplex = platform::DMDUP_VERTICAL;
    DEVMODEW shortEdge = plain;
    shortEdge.dmCopies = 2;
    shortEdge.dmColor = platform::DMCOLOR_COLOR;
    shortEdge.dmDuplex = platform::DMDUP_HORIZONTAL;

    using Options = QList<QPair<QByteArray, QByteArray>>;
    const struct
    {
        const char* name;
        DEVMODEW devMode;
        CupsPrintDevices::OptionCheck check;
        Options expected;
    } cases[] = {
        { "nothing asked: the paper only", plain, acceptAll, { { "media", "iso_a4_210x297mm" } } },
        { "everything accepted",
            rich,
            acceptAll,
            { { "media", "iso_a4_210x297mm" },
                { "copies", "3" },
                { "multiple-document-handling", "separate-documents-collated-copies" },
                { "print-color-mode", "monochrome" },
                { "sides", "two-sided-long-edge" } } },
        { "no duplex on the queue",
            shortEdge,
            noDuplex,
            { { "media", "iso_a4_210x297mm" },
                { "copies", "2" },
                { "multiple-document-handling", "separate-documents-uncollated-copies" },
                { "print-color-mode", "color" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CupsPrintDevices::jobOptionsFor(c.devMode, a4, c.check), c.expected);
    }

    // Any other paper goes by the PWG name of its size.
    const QPageLayout custom(QPageSize(QSizeF(100, 150), QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF());
    const Options options = CupsPrintDevices::jobOptionsFor(plain, custom, acceptAll);
    ASSERT_FALSE(options.isEmpty());
    EXPECT_EQ(options.first().first, QByteArray("media"));
    EXPECT_TRUE(options.first().second.endsWith("_100x150mm")) << options.first().second.constData();
}

TEST(CupsPrintDevices, PrintsADocumentOnAQueue)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();

    CupsPrintDevices devices;
    EXPECT_EQ(devices.createDC(QStringLiteral("NoSuchQueue"), record(platform::DMPAPER_A4), &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    // Calls out of order fail and send nothing.
    auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A5, platform::DMORIENT_LANDSCAPE), &error);
    ASSERT_NE(dc, nullptr) << error.toStdString();
    EXPECT_FALSE(dc->startPage());
    EXPECT_TRUE(dc->startDoc(QStringLiteral("empty")));
    EXPECT_FALSE(dc->stretchImage(QRect(0, 0, 10, 10), pageImage(5, 5)));
    EXPECT_FALSE(dc->endDoc()); // no page
    EXPECT_FALSE(QFileInfo::exists(cupsd.outputFile(QStringLiteral("Paper"))));

    // 1200 pixels per inch over the whole landscape A5 sheet.
    EXPECT_NEAR(dc->pageSizePixels().width(), 210 / 25.4 * 1200, 20);
    EXPECT_NEAR(dc->pageSizePixels().height(), 148 / 25.4 * 1200, 20);
    ASSERT_TRUE(drawDocument(dc.get(), 3)) << dc->errorString().toStdString();
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    const PrintedPages pages = readPrintedPostScript(cupsd.outputFile(QStringLiteral("Paper")));
    ASSERT_EQ(pages.count, 3) << pages.error.toStdString();
    // The landscape pages lie turned on portrait A5 sheets, as a printer feeds them: the
    // drawn left half of each page is now the top or the bottom half of the sheet.
    for (const QSizeF& size : pages.sizes) {
        EXPECT_TRUE(nearSize(size, pointsFromMillimetres(148, 210))) << size.width() << " x " << size.height();
    }
    const QImage sheet = renderPdfPage(cupsd.outputFile(QStringLiteral("Paper")) + QStringLiteral(".pdf"), 2);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_NE(isWhite(sheet, 0.5, 0.25), isWhite(sheet, 0.5, 0.75));
    EXPECT_EQ(isWhite(sheet, 0.25, 0.25), isWhite(sheet, 0.75, 0.25));

    // Copies, colour and paper travel as job options; the printer makes the copies.
    DEVMODEW copies = record(platform::DMPAPER_A4);
    copies.dmCopies = 2;
    copies.dmColor = platform::DMCOLOR_MONOCHROME;
    dc = devices.createDC(QStringLiteral("Paper"), copies, &error);
    ASSERT_NE(dc, nullptr) << error.toStdString();
    ASSERT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Paper"), "copies"), QStringLiteral("2"));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Paper"), "print-color-mode"), QStringLiteral("monochrome"));
    EXPECT_EQ(cupsd.lastJobAttribute(QStringLiteral("Paper"), "media"), QStringLiteral("iso_a4_210x297mm"));
}

// The queue makes the job but its answer is lost, or the scheduler stops answering as soon as it
// made the job, for longer than the hand-over of the document waits, and then goes on. The job
// it made is either taken back (the call failed, and a second try prints the document) or, where
// its document came through after all, counts as accepted (no second try): the document prints
// once, and no job is left waiting in the queue for a document that never comes.
TEST(CupsPrintDevices, AJobTheQueueMadeWithoutConfirmingItIsTakenBackOrIsTheOneThatPrints)
{
    // Each call's own wait; a stopped scheduler goes on 3 s after the wait of the hand-over is
    // over, within the wait of what follows it.
    constexpr int CALL_WAIT_MS = 10000;
    for (const bool answerLost : { true, false }) {
        SCOPED_TRACE(answerLost ? "the creation's answer lost" : "the scheduler stopped at the document");
        PrivateCupsd cupsd;
        if (!cupsd.startOrSkip()) {
            return;
        }
        PrivateCupsd::QueueOptions options;
        options.printToFile = true;
        QString error;
        ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();
        CupsPrintDevices devices(CALL_WAIT_MS);
        const pid_t scheduler = pid_t(cupsd.pid());

        std::thread resume;
        QList<QPair<platform::QueueJobStep, int>> heard;
        bool firstTry = false;
        {
            const platform::ScopedQueueJobWatch watch([&](platform::QueueJobStep step, const QString&, int jobId) {
                heard.append({ step, jobId });
                if (!answerLost && step == platform::QueueJobStep::Created && !resume.joinable()) {
                    ASSERT_EQ(::kill(scheduler, SIGSTOP), 0);
                    resume = std::thread([scheduler] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(CALL_WAIT_MS + 3000));
                        ::kill(scheduler, SIGCONT);
                    });
                }
            });
            auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A4), &error);
            ASSERT_NE(dc, nullptr) << error.toStdString();
            g_loseNextCreationAnswer = answerLost;
            firstTry = drawDocument(dc.get(), 1);
            g_loseNextCreationAnswer = false;
        }
        if (resume.joinable()) {
            resume.join();
        }
        // A job made without its document never counts as accepted.
        ASSERT_FALSE(answerLost && firstTry);
        if (firstTry) {
            ASSERT_FALSE(heard.isEmpty());
            EXPECT_EQ(heard.last(), qMakePair(platform::QueueJobStep::Accepted, heard.first().second));
        } else {
            for (const auto& step : qAsConst(heard)) {
                EXPECT_EQ(step.first, platform::QueueJobStep::Created) << "a job not accepted is not told accepted";
            }
            auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A4), &error);
            ASSERT_NE(dc, nullptr) << error.toStdString();
            ASSERT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
        }
        EXPECT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper"), 30000)) << "a job was left waiting";
        const QMap<int, QString> states = cupsd.jobStates(QStringLiteral("Paper"));
        EXPECT_EQ(states.values().count(QStringLiteral("completed")), 1);
        for (auto job = states.cbegin(); job != states.cend(); ++job) {
            EXPECT_TRUE(QStringList({ QStringLiteral("completed"), QStringLiteral("canceled") }).contains(job.value()))
                << job.key() << ' ' << qPrintable(job.value());
        }
    }
}

TEST(CupsPrintDevices, AWatchHearsEachJobAndTheQueueTellsWhereItStands)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();
    CupsPrintDevices devices;

    // The watch hears the job's id as the queue creates it, and again once it has the document.
    QList<QPair<platform::QueueJobStep, int>> heard;
    platform::QueueJobRef followed;
    {
        const platform::ScopedQueueJobWatch watch(
            [&](platform::QueueJobStep step, const QString& printerName, int jobId) {
                EXPECT_EQ(printerName, QStringLiteral("Paper"));
                heard.append({ step, jobId });
                if (step == platform::QueueJobStep::Created) {
                    followed = devices.followQueueJob(jobId);
                }
            });
        auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A4), &error);
        ASSERT_NE(dc, nullptr) << error.toStdString();
        ASSERT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
    }
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0].first, platform::QueueJobStep::Created);
    EXPECT_EQ(heard[1].first, platform::QueueJobStep::Accepted);
    const int printed = heard[0].second;
    EXPECT_GT(printed, 0);
    EXPECT_EQ(heard[1].second, printed);
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    EXPECT_EQ(devices.queueJobStatus(followed).state, platform::QueueJobState::Completed);
    // An id alone does not prove whose job completed under it: a scheduler started afresh gives
    // ids out again.
    EXPECT_EQ(devices.queueJobStatus({ printed }).state, platform::QueueJobState::Gone);
    devices.unfollowQueueJob(followed);

    // A job created without its document waits, held, until it is cancelled.
    const int waiting = cupsCreateJob(CUPS_HTTP_DEFAULT, "Paper", "no document", 0, nullptr);
    ASSERT_GT(waiting, 0) << cupsLastErrorString();
    EXPECT_EQ(devices.queueJobStatus({ waiting }).state, platform::QueueJobState::Held);
    EXPECT_TRUE(devices.cancelQueueJob(waiting, &error)) << error.toStdString();
    EXPECT_EQ(devices.queueJobStatus({ waiting }).state, platform::QueueJobState::Canceled);

    // A job on a stopped queue waits, and the queue says why.
    QProcess disable;
    disable.start(QStringLiteral("cupsdisable"),
        { QStringLiteral("-h"),
            cupsd.socketPath(),
            QStringLiteral("-r"),
            QStringLiteral("Out of toner"),
            QStringLiteral("Paper") });
    ASSERT_TRUE(disable.waitForFinished(30000));
    ASSERT_EQ(disable.exitCode(), 0) << disable.readAllStandardError().toStdString();
    auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A4), &error);
    ASSERT_NE(dc, nullptr) << error.toStdString();
    ASSERT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
    const int stopped = cupsd.lastJobAttribute(QStringLiteral("Paper"), "job-id").toInt();
    const platform::QueueJobStatus paused = devices.queueJobStatus({ stopped });
    EXPECT_EQ(paused.state, platform::QueueJobState::Pending);
    EXPECT_TRUE(
        paused.reasons.contains(QStringLiteral("printer-stopped")) || paused.reasons.contains(QStringLiteral("paused")))
        << paused.reasons.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(paused.message, QStringLiteral("Out of toner"));
    EXPECT_TRUE(devices.cancelQueueJob(stopped, &error)) << error.toStdString();

    // A job the print system no longer lists is gone, which is not the same as no answer.
    EXPECT_EQ(devices.queueJobStatus({ waiting + 100 }).state, platform::QueueJobState::Gone);
    EXPECT_FALSE(devices.cancelQueueJob(waiting + 100, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(CupsPrintDevices, AJobWithoutHistoryEndsAsTheSchedulerHeardItAndAnotherUuidIsNotOurs)
{
    PrivateCupsd cupsd;
    cupsd.setKeepJobHistory(false);
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();
    CupsPrintDevices devices;

    // Followed as the queue creates it, as the host does: printed, it leaves no history, and
    // the scheduler's word says it completed.
    platform::QueueJobRef printed;
    {
        const platform::ScopedQueueJobWatch watch([&](platform::QueueJobStep step, const QString&, int jobId) {
            if (step == platform::QueueJobStep::Created) {
                printed = devices.followQueueJob(jobId);
            }
        });
        auto dc = devices.createDC(QStringLiteral("Paper"), record(platform::DMPAPER_A4), &error);
        ASSERT_NE(dc, nullptr) << error.toStdString();
        ASSERT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
    }
    EXPECT_TRUE(printed.uuid.startsWith(QStringLiteral("urn:uuid:"))) << printed.uuid.toStdString();
    EXPECT_GT(printed.subscription, 0);
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    EXPECT_EQ(devices.queueJobStatus(printed).state, platform::QueueJobState::Completed);

    // A job cancelled before it printed ends cancelled, not gone; without the subscription, or
    // once it was dropped, its end is not known.
    const int waiting = cupsCreateJob(CUPS_HTTP_DEFAULT, "Paper", "no document", 0, nullptr);
    ASSERT_GT(waiting, 0) << cupsLastErrorString();
    const platform::QueueJobRef held = devices.followQueueJob(waiting);
    EXPECT_NE(held.uuid, printed.uuid);
    EXPECT_EQ(devices.queueJobStatus(held).state, platform::QueueJobState::Held);
    EXPECT_TRUE(devices.cancelQueueJob(waiting, &error)) << error.toStdString();
    EXPECT_EQ(devices.queueJobStatus(held).state, platform::QueueJobState::Canceled);
    EXPECT_EQ(devices.queueJobStatus({ waiting }).state, platform::QueueJobState::Gone);
    devices.unfollowQueueJob(held);
    EXPECT_EQ(devices.queueJobStatus(held).state, platform::QueueJobState::Gone);
    devices.unfollowQueueJob(printed);

    // The id of another job (a scheduler started afresh gives ids out again) is not ours:
    // whatever that job does, ours is gone.
    const int other = cupsCreateJob(CUPS_HTTP_DEFAULT, "Paper", "someone else's", 0, nullptr);
    ASSERT_GT(other, 0) << cupsLastErrorString();
    platform::QueueJobRef reused = devices.followQueueJob(other);
    EXPECT_EQ(devices.queueJobStatus(reused).state, platform::QueueJobState::Held);
    reused.uuid = printed.uuid;
    EXPECT_EQ(devices.queueJobStatus(reused).state, platform::QueueJobState::Gone);
    EXPECT_TRUE(devices.cancelQueueJob(other, &error)) << error.toStdString();
    devices.unfollowQueueJob(reused);
}

namespace {

// Takes a subscription of the scheduler for another local user; its id, 0 once the scheduler
// refuses.
int subscribeAs(const char* user)
{
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-completed");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    ipp_attribute_t* id = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
    const int made = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && id != nullptr ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    return made;
}

// Ends that many jobs of others on the queue (made and cancelled, no document); false at the
// first the scheduler refused.
bool endOthersJobs(const char* queue, int count)
{
    for (int i = 0; i < count; ++i) {
        const int other = cupsCreateJob(CUPS_HTTP_DEFAULT, queue, "someone else's", 0, nullptr);
        if (other <= 0 || cupsCancelJob2(CUPS_HTTP_DEFAULT, queue, other, 0) != IPP_STATUS_OK) {
            return false;
        }
    }
    return true;
}

// Prints one page on the queue, its job followed as it is created; the reference.
platform::QueueJobRef printFollowed(CupsPrintDevices* devices, const QString& queue)
{
    platform::QueueJobRef followed;
    const platform::ScopedQueueJobWatch watch([&](platform::QueueJobStep step, const QString&, int jobId) {
        if (step == platform::QueueJobStep::Created) {
            followed = devices->followQueueJob(jobId);
        }
    });
    QString error;
    auto dc = devices->createDC(queue, record(platform::DMPAPER_A4), &error);
    EXPECT_NE(dc, nullptr) << error.toStdString();
    if (dc != nullptr) {
        EXPECT_TRUE(drawDocument(dc.get(), 1)) << dc->errorString().toStdString();
    }
    return followed;
}

} // namespace

// The scheduler allows 100 subscriptions on the whole machine and keeps 100 events in each:
// another user who holds them all, and the ends of 150 other jobs after ours (nobody looking
// meanwhile), leave a printed job completed, as its history says.
TEST(CupsPrintDevices, APrintedJobStaysCompletedWhateverOthersDoWithTheScheduler)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();
    CupsPrintDevices devices;

    int taken = 0;
    while (taken < 1000 && subscribeAs("mallory") > 0) {
        ++taken;
    }
    EXPECT_EQ(taken, 100);
    const platform::QueueJobRef printed = printFollowed(&devices, QStringLiteral("Paper"));
    EXPECT_EQ(printed.subscription, 0);
    EXPECT_FALSE(printed.uuid.isEmpty());
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    ASSERT_TRUE(endOthersJobs("Paper", 150));
    EXPECT_EQ(devices.queueJobStatus(printed).state, platform::QueueJobState::Completed);
}

// Without history, a job's end is known only from the subscription's events; once they no
// longer hold it (the ends of 100 other jobs came after it), the job is gone, whatever the
// others' ends were.
TEST(CupsPrintDevices, AJobWithoutHistoryWhoseEndTheSubscriptionNoLongerHoldsIsGone)
{
    PrivateCupsd cupsd;
    cupsd.setKeepJobHistory(false);
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Paper"), options, &error)) << error.toStdString();
    CupsPrintDevices devices;

    const int waiting = cupsCreateJob(CUPS_HTTP_DEFAULT, "Paper", "no document", 0, nullptr);
    ASSERT_GT(waiting, 0) << cupsLastErrorString();
    const platform::QueueJobRef ours = devices.followQueueJob(waiting);
    ASSERT_GT(ours.subscription, 0);
    EXPECT_TRUE(devices.cancelQueueJob(waiting, &error)) << error.toStdString();
    EXPECT_EQ(devices.queueJobStatus(ours).state, platform::QueueJobState::Canceled);

    // The newest event the subscription holds is another job's completion.
    ASSERT_TRUE(endOthersJobs("Paper", 100));
    const platform::QueueJobRef other = printFollowed(&devices, QStringLiteral("Paper"));
    ASSERT_TRUE(cupsd.waitUntilIdle(QStringLiteral("Paper")));
    EXPECT_EQ(devices.queueJobStatus(other).state, platform::QueueJobState::Completed);
    EXPECT_EQ(devices.queueJobStatus(ours).state, platform::QueueJobState::Gone);
    devices.unfollowQueueJob(other);
    devices.unfollowQueueJob(ours);
}

// A queue is sent PostScript only where its driver file says the printer speaks it: no filter
// at all (a PostScript printer), or a filter that takes PostScript; level 2 at least.
TEST(CupsPrintDevices, AQueueTakesPostScriptWhereItsDriverSpeaksIt)
{
    const struct
    {
        const char* ppd;
        bool postScript;
    } cases[] = {
        { "*LanguageLevel: \"2\"\n*%cupsFilter: \"application/vnd.cups-raster 0 x\"\n", true },
        { "*LanguageLevel: \"3\"\n*cupsFilter: \"application/vnd.cups-postscript 100 foomatic-rip\"\n", true },
        { "*LanguageLevel: \"3\"\n*cupsFilter2: \"application/postscript application/vnd.x 0 x\"\n", true },
        { "*LanguageLevel: \"1\"\n", false },
        { "*ModelName: \"no level named\"\n", false },
        { "*LanguageLevel: \"3\"\n*cupsFilter: \"application/vnd.cups-raster 100 rastertoepson\"\n", false },
        { "*LanguageLevel: \"3\"\n*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n", false },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("driver.ppd"));
    for (const auto& test : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("*PPD-Adobe: \"4.3\"\n") + test.ppd);
        file.close();
        EXPECT_EQ(CupsPrintDevices::ppdTakesPostScript(path), test.postScript) << test.ppd;
    }
    EXPECT_FALSE(CupsPrintDevices::ppdTakesPostScript(folder.filePath(QStringLiteral("missing.ppd"))));

    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.printToFile = true;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("PostScript"), options, &error)) << error.toStdString();
    options.extraPpd = QByteArrayLiteral("*cupsFilter: \"application/vnd.cups-pdf 0 -\"\n");
    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("PdfOnly"), options, &error)) << error.toStdString();
    CupsPrintDevices devices;
    EXPECT_TRUE(devices.takesPostScript(QStringLiteral("PostScript")));
    EXPECT_FALSE(devices.takesPostScript(QStringLiteral("PdfOnly")));
    EXPECT_FALSE(devices.takesPostScript(QStringLiteral("NoSuchQueue")));
}
