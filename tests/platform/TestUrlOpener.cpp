// Opening a link with the desktop's opener (xdg-open), played here by a script of the test's
// own first on PATH: its exit code tells whether an application took the link, and what it
// prints stays out of the program's console.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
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

TEST_F(DesktopOpenerTest, AnOpenerThatEndsWellOrKeepsItsBrowserRunningOpenedTheLink)
{
    writeOpener("exit 0\n");
    Answer answer = open();
    EXPECT_TRUE(answer.opened) << answer.reason.toStdString();

    // A browser in the foreground keeps the opener running: the link is open after a while.
    writeOpener("exec sleep 6\n");
    answer = open();
    EXPECT_TRUE(answer.opened) << answer.reason.toStdString();
    EXPECT_LT(answer.afterMs, 6000);
}
