#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <QString>

#include "LogData.h"
#include "ProcessGlobals.h"

// A thread that still logs while the process exits (the record writer retrying a write, a
// detached worker) must not reach what the exit has already destroyed, such as the data
// folder's path. ThreadSanitizer reports such a read as a race with the exit's free, and the
// child process then ends with the sanitizer's exit code instead of 0.
TEST(LogDataAtExit, AThreadStillLoggingWhileTheProcessExitsEndsCleanly)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            // A folder that is not there: no file is written. Built at run time, so that the
            // exit frees it.
            g_dataDir = QString::fromLatin1("/nonexistent-tavrin-data/");
            std::atomic<int> written { 0 };
            std::thread([&written] {
                for (;;) {
                    LogData::instance()->WriteLog(QStringLiteral("@LogDataAtExit#entry"), 2);
                    ++written;
                }
            }).detach();
            while (written.load() < 10) {
                std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "");
}
