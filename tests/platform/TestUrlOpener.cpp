// Opening a link with the desktop's opener (xdg-open), played here by a script of the test's
// own first on PATH: its exit code tells whether an application took the link, and what it
// prints stays out of the program's console.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "UrlOpener.h"

namespace {

constexpr int ANSWER_WAIT_MS = 15000;

class DesktopOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_savedPath);
    }

    void TearDown() override { qputenv("PATH", m_savedPath); }

    void writeOpener(const QByteArray& body)
    {
        QFile script(m_folder.path() + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QByteArray text = "#!/bin/sh\n" + body;
        ASSERT_EQ(script.write(text), text.size());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    struct Answer
    {
        int calls = 0;
        bool opened = false;
        QString reason;
        qint64 afterMs = 0;
    };

    static Answer open()
    {
        Answer answer;
        QElapsedTimer clock;
        clock.start();
        platform::urlOpener().openUrlChecked(
            QUrl(QStringLiteral("http://127.0.0.1:18080/download")), [&](bool opened, const QString& reason) {
                ++answer.calls;
                answer.opened = opened;
                answer.reason = reason;
                answer.afterMs = clock.elapsed();
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.calls > 0; }, ANSWER_WAIT_MS));
        // Nothing more comes, also not when the opener ends later.
        QTest::qWait(200);
        EXPECT_EQ(answer.calls, 1);
        return answer;
    }

    QTemporaryDir m_folder;
    QByteArray m_savedPath;
};

} // namespace

TEST_F(DesktopOpenerTest, AnOpenerThatFindsNoBrowserIsAFailureWithItsLastLineAndAQuietConsole)
{
    // As xdg-open does on a desktop with no browser set: many lines, then exit code 3.
    writeOpener("i=0; while [ $i -lt 16 ]; do echo \"/usr/bin/xdg-open: line $i: www-browser: not found\" >&2;"
                " i=$((i+1)); done\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Answer answer = open();
    const std::string console = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer.opened);
    EXPECT_TRUE(answer.reason.contains(QStringLiteral("3"))) << answer.reason.toStdString();
    EXPECT_TRUE(
        answer.reason.contains(QStringLiteral("no method available for opening 'http://127.0.0.1:18080/download'")))
        << answer.reason.toStdString();
    EXPECT_FALSE(answer.reason.contains(QLatin1Char('\n')));
    EXPECT_EQ(console.find("www-browser"), std::string::npos) << console;
}

TEST_F(DesktopOpenerTest, OnlyTheOpenersOwnEndTellsHoweverLongItTakesAndTheWindowGoesOnMeanwhile)
{
    // A busy machine: xdg-open looks for browsers for seconds, then fails or starts one.
    struct Case
    {
        const char* script;
        bool opened;
        qint64 atLeastMs;
    };
    const Case cases[] = {
        { "exit 0\n", true, 0 },
        { "sleep 5\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", false, 5000 },
        { "sleep 5\nexit 0\n", true, 5000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        writeOpener(c.script);
        // The event loop turns while the opener runs: a window would repaint and take clicks.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(100);
        const Answer answer = open();
        EXPECT_EQ(answer.opened, c.opened) << answer.reason.toStdString();
        EXPECT_GE(answer.afterMs, c.atLeastMs);
        EXPECT_GE(ticks, static_cast<int>(c.atLeastMs / 200));
        if (!c.opened) {
            EXPECT_TRUE(answer.reason.contains(QStringLiteral("ended with 3"))) << answer.reason.toStdString();
        }
    }
}
