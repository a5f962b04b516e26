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

// A file of the test's: a backend's script or a document.
bool writeFile(const QString& path, const char* text)
{
    QFile script(path);
    return script.open(QIODevice::WriteOnly) && script.write(text) > 0;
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

