#include <gtest/gtest.h>

#include <cups/cups.h>

#include <functional>

#include <QFile>
#include <QTemporaryDir>
#include <QDateTime>
#include <QTest>
#include <QThread>

#include "CupsHeldPrintJobs.h"
#include "PrivateCupsd.h"

using platform::CupsHeldPrintJobs;
using platform::HeldPrintJob;

namespace {

const QString QUEUE = QStringLiteral("Virtual");
constexpr int WAIT_MS = 60000;

// The virtual printer's device scheme; this stand-in takes each job and ends it printed.
const char NETPRINTER_BACKEND[] = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
if [ -z "$6" ]; then cat > /dev/null; fi
exit 0
)";

// Holds each job as the virtual printer's backend does when nobody takes it, the first two
// times it prints it; then ends it printed. Counts its runs in the file its device URI names.
const char HOLDING_BACKEND[] = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
if [ -z "$6" ]; then cat > /dev/null; fi
runs="${DEVICE_URI#netprinter:}"
echo run >> "$runs"
if [ "$(wc -l < "$runs")" -le 2 ]; then echo "WARNING: Tavrin did not take the job" >&2; exit 3; fi
exit 0
)sh";

// A file of the test's: a backend's script or a document.
bool writeFile(const QString& path, const char* text)
{
    QFile script(path);
    return script.open(QIODevice::WriteOnly) && script.write(text) > 0;
}

// One IPP operation of the test on a job or a queue of the scheduler CUPS names now.
bool ask(ipp_op_t operation, const char* uriName, const QString& path)
{
    ipp_t* request = ippNewRequest(operation);
    const QByteArray uri = QByteArrayLiteral("ipp://localhost") + path.toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The one held job of the user's, when the scheduler lists one.
bool heldJob(HeldPrintJob* job)
{
    QVector<HeldPrintJob> jobs;
    QString error;
    if (!CupsHeldPrintJobs(QString(), 5000).list(&jobs, &error) || jobs.size() != 1) {
        return false;
    }
    *job = jobs.first();
    return true;
}

// A thread of its own that runs what it is given and waits for it, as the program's GUI
// thread and workers do: the CUPS library keeps what it chose on each thread.
class AskingThread
{
public:
    AskingThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~AskingThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
};

// Puts CUPS_SERVER back as it was.
class ServerSetting
{
public:
    ServerSetting()
        : m_had(qEnvironmentVariableIsSet("CUPS_SERVER"))
        , m_value(qgetenv("CUPS_SERVER"))
    {
    }
    ~ServerSetting()
    {
        if (m_had) {
            qputenv("CUPS_SERVER", m_value);
        } else {
            qunsetenv("CUPS_SERVER");
        }
        cupsSetServer(nullptr);
    }

private:
    bool m_had;
    QByteArray m_value;
};

} // namespace

// The program starts before the user's scheduler runs, and its threads ask it from the start:
// once the scheduler is up, each of them reaches it as it is now, not the server CUPS chose
// when it was down.
TEST(CupsHeldPrintJobs, AThreadThatAskedWhileTheSchedulerWasDownListsAndReleasesOnceItRuns)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString backend = folder.filePath(QStringLiteral("netprinter"));
    ASSERT_TRUE(writeFile(backend, NETPRINTER_BACKEND));

    const ServerSetting restore;
    qputenv("CUPS_SERVER", QFile::encodeName(folder.filePath(QStringLiteral("not-running.sock"))));
    AskingThread thread;
    bool listed = true;
    QString error;
    thread.run([&] {
        QVector<HeldPrintJob> jobs;
        listed = CupsHeldPrintJobs(QString(), 5000).list(&jobs, &error);
    });
    EXPECT_FALSE(listed);
    EXPECT_FALSE(error.isEmpty());

    PrivateCupsd cupsd;
    cupsd.addBackend(backend);
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.deviceUri = QStringLiteral("netprinter:/");
    ASSERT_TRUE(cupsd.addPdfQueue(QUEUE, options, &error)) << error.toStdString();
    const QString document = folder.filePath(QStringLiteral("page"));
    ASSERT_TRUE(writeFile(document, "page\n"));
    cups_option_t* held = nullptr;
    int count = cupsAddOption("job-hold-until", "indefinite", 0, &held);
    count = cupsAddOption("raw", "", count, &held);
    const int jobId = cupsPrintFile2(
        CUPS_HTTP_DEFAULT, QUEUE.toUtf8().constData(), QFile::encodeName(document).constData(), "held", count, held);
    cupsFreeOptions(count, held);
    ASSERT_GT(jobId, 0) << cupsLastErrorString();
    ASSERT_EQ(cupsd.jobStates(QUEUE).value(jobId), QStringLiteral("pending-held"));

    QVector<HeldPrintJob> jobs;
    bool released = false;
    thread.run([&] {
        CupsHeldPrintJobs scheduler(QString(), 5000);
        listed = scheduler.list(&jobs, &error);
        released = listed && !jobs.isEmpty() && scheduler.release(jobs.first().id, &error);
    });
    ASSERT_TRUE(listed) << error.toStdString();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.first().id, jobId);
    EXPECT_EQ(jobs.first().queue, QUEUE);
    EXPECT_TRUE(released) << error.toStdString();
    EXPECT_TRUE(cupsd.waitUntilIdle(QUEUE, WAIT_MS)) << cupsd.errorLog().toStdString();
    EXPECT_EQ(cupsd.jobStates(QUEUE).value(jobId), QStringLiteral("completed")) << cupsd.errorLog().toStdString();
}

// What tells a job its backend held again after a release from one its user held before it
// printed again: only the first started printing anew.
TEST(CupsHeldPrintJobs, AJobHeldAgainByItsBackendStartedPrintingAfterItsReleaseOneHeldByItsUserDidNot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString backend = folder.filePath(QStringLiteral("netprinter"));
    ASSERT_TRUE(writeFile(backend, HOLDING_BACKEND));
    const QString document = folder.filePath(QStringLiteral("page"));
    ASSERT_TRUE(writeFile(document, "page\n"));
    PrivateCupsd cupsd;
    cupsd.addBackend(backend);
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    options.deviceUri = QStringLiteral("netprinter:") + folder.filePath(QStringLiteral("runs"));
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QUEUE, options, &error)) << error.toStdString();
    cups_option_t* raw = nullptr;
    const int count = cupsAddOption("raw", "", 0, &raw);
    const int jobId = cupsPrintFile2(
        CUPS_HTTP_DEFAULT, QUEUE.toUtf8().constData(), QFile::encodeName(document).constData(), "job", count, raw);
    cupsFreeOptions(count, raw);
    ASSERT_GT(jobId, 0) << cupsLastErrorString();

    HeldPrintJob first;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldJob(&first); }, WAIT_MS)) << cupsd.errorLog().toStdString();
    EXPECT_EQ(first.id, jobId);
    EXPECT_TRUE(first.uuid.startsWith(QLatin1String("urn:uuid:"))) << first.uuid.toStdString();
    EXPECT_GT(first.processedAt, 0);
    // Its next start falls in a later second than the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > first.processedAt; }, 5000));
    CupsHeldPrintJobs scheduler(QString(), 5000);
    ASSERT_TRUE(scheduler.release(jobId, &error)) << error.toStdString();
    HeldPrintJob heldByBackend;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heldJob(&heldByBackend) && heldByBackend.processedAt > first.processedAt; }, WAIT_MS))
        << cupsd.errorLog().toStdString();

    // Released while the queue stands still, and held by its user before it prints.
    ASSERT_TRUE(ask(IPP_OP_PAUSE_PRINTER, "printer-uri", QStringLiteral("/printers/") + QUEUE))
        << cupsLastErrorString();
    ASSERT_TRUE(scheduler.release(jobId, &error)) << error.toStdString();
    ASSERT_TRUE(ask(IPP_OP_HOLD_JOB, "job-uri", QStringLiteral("/jobs/%1").arg(jobId))) << cupsLastErrorString();
    HeldPrintJob heldByUser;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldJob(&heldByUser); }, WAIT_MS));
    EXPECT_EQ(heldByUser.processedAt, heldByBackend.processedAt);
    EXPECT_EQ(heldByUser.stateMessage, heldByBackend.stateMessage);
    EXPECT_EQ(heldByUser.uuid, first.uuid);
}
