/*
 * Runs CupsSpooler against a private CUPS scheduler that the test starts itself, with a shell
 * backend that copies each job into a file in a temporary folder. The backend, the scheduler and
 * the queue must all exist before the spooler opens anything. One job of 300000 binary bytes, sent
 * in two writes, must arrive byte for byte. A second job, cancelled after 1000 bytes, must end in
 * the cancelled state and leave no file behind.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CupsSpooler.h"
#include "DevMode.h"
#include "PrivateCupsd.h"

using platform::CupsSpooler;
using platform::PrinterAccess;

namespace {

const QString QUEUE = QStringLiteral("Raw");

// A backend that writes each job's bytes unchanged into the file its device URI names: the
// file device of the scheduler writes only what filters produce, and a raw job runs none.
const char RAW_COPY_BACKEND[] = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
out="${DEVICE_URI#rawcopy:}"
if [ -n "$6" ]; then cat "$6" > "$out"; else cat > "$out"; fi
)";

// Gives an empty array when the file cannot be opened, so a missing device output never equals the
// expected bytes.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(CupsSpooler, RawJobReachesTheDeviceUnchangedAndCancelledJobsDoNot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString backend = folder.filePath(QStringLiteral("rawcopy"));
    QFile script(backend);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly) && script.write(RAW_COPY_BACKEND) > 0);
    script.close();
    const QString output = folder.filePath(QStringLiteral("device-output"));

    PrivateCupsd cupsd;
    cupsd.addBackend(backend);
    // The plain return ends the test when startOrSkip reports false, because every later step
    // needs a running scheduler.
    if (!cupsd.startOrSkip()) {
        return;
    }
    PrivateCupsd::QueueOptions options;
    // The backend strips the rawcopy: prefix, so what is left is the path of the output file.
    options.deviceUri = QStringLiteral("rawcopy:") + output;
    QString error;
    ASSERT_TRUE(cupsd.addPdfQueue(QUEUE, options, &error)) << error.toStdString();

    CupsSpooler spooler(20000);
    EXPECT_EQ(spooler.open(QStringLiteral("NoSuchQueue"), QString(), QByteArray(), PrinterAccess::Use, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    auto printer = spooler.open(QUEUE, QStringLiteral("NT EMF 1.008"), QByteArray(), PrinterAccess::Use, &error);
    ASSERT_NE(printer, nullptr) << error.toStdString();
    EXPECT_TRUE(printer->storedSettings().isEmpty());
    const platform::DEVMODEW defaults = platform::readDevMode(printer->driverDefaults());
    EXPECT_EQ(defaults.dmSize, platform::DEVMODEW_SIZE);
    EXPECT_EQ(defaults.dmDriverExtra, 0);
    EXPECT_GT(defaults.dmPaperWidth, 0);
    EXPECT_EQ(defaults.dmCopies, 1);

    // Bytes no filter would pass through unchanged: binary, with NULs, in two writes.
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i) {
        // i * 7 % 256 reaches every byte value, zero included; for example, i = 37 gives 259 % 256
        // = 3.
        bytes += char(i * 7 % 256);
    }
    const int job = printer->startDoc(QStringLiteral("report.docx"), QStringLiteral("NT EMF 1.008"));
    ASSERT_GT(job, 0);
    EXPECT_TRUE(printer->startPage());
    EXPECT_EQ(printer->write(bytes.constData(), 100000), 100000);
    EXPECT_EQ(printer->write(bytes.constData() + 100000, bytes.size() - 100000), bytes.size() - 100000);
    EXPECT_TRUE(printer->endPage());
    EXPECT_TRUE(printer->endDoc());
    // The file is compared only once the queue is idle, when the backend has finished writing.
    ASSERT_TRUE(cupsd.waitUntilIdle(QUEUE)) << cupsd.errorLog().toStdString();
    EXPECT_TRUE(readAll(output) == bytes) << cupsd.errorLog().toStdString();
    printer.reset();

    // A job cancelled halfway never reaches the device.
    QFile::remove(output);
    // The old output has been removed, so any file that shows up later could only come from the
    // cancelled job.
    printer = spooler.open(QUEUE, QString(), QByteArray(), PrinterAccess::Use, &error);
    ASSERT_NE(printer, nullptr);
    const int cancelled = printer->startDoc(QStringLiteral("halfway"), QString());
    ASSERT_GT(cancelled, 0);
    EXPECT_EQ(printer->write(bytes.constData(), 1000), 1000);
    EXPECT_TRUE(printer->cancelJob(cancelled));
    EXPECT_FALSE(printer->endDoc());
    printer.reset();
    ASSERT_TRUE(cupsd.waitUntilIdle(QUEUE));
    const QString state = cupsd.lastJobAttribute(QUEUE, "job-state");
    // The scheduler may report job-state as a keyword or as a number, so either form passes.
    EXPECT_TRUE(state == QStringLiteral("canceled") || state == QStringLiteral("7")) << state.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
}
