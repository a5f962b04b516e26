/*
 * Checks the desktop helpers through RecordingUrlOpener, which records the URLs and files handed
 * to it and returns a settable result instead of opening anything. The opening functions must
 * build the right URL or local file, pass failures back and leave path text uninterpreted. The
 * remaining tests cover the event-serving sleep and the network-neighbourhood functions, which
 * report nothing to list.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "RecordingUrlOpener.h"
#include "ShellHelpers.h"

TEST(ShellHelpers, OpenFunctionsHandUrlsToTheDesktop)
{
    RecordingUrlOpener opener;
    // The text is parsed as a URL, so the space stays in the path and "x=1" becomes the query.
    EXPECT_TRUE(OpenUrl(QStringLiteral("http://example.com/a b?x=1")));
    EXPECT_TRUE(OpenQUrl(QUrl(QStringLiteral("https://example.com/"))));

    // A file name with URL syntax in it stays one local file.
    const QString odd = QStringLiteral("/tmp/a#b%20c.txt");
    // Treated as a local path, so '#' and "%20" stay in the file name.
    EXPECT_TRUE(OpenLocalFile(odd));
    EXPECT_TRUE(ShellOpen(odd));

    const QList<QUrl> urls = opener.openedUrls();
    ASSERT_EQ(urls.size(), 4);
    EXPECT_EQ(urls[0].host(), QStringLiteral("example.com"));
    EXPECT_EQ(urls[0].path(), QStringLiteral("/a b"));
    EXPECT_EQ(urls[0].query(), QStringLiteral("x=1"));
    EXPECT_EQ(urls[1], QUrl(QStringLiteral("https://example.com/")));
    EXPECT_EQ(urls[2].toLocalFile(), odd);
    EXPECT_EQ(urls[3].toLocalFile(), odd);

    // A refusing opener makes each helper return false.
    opener.setResult(false);
    EXPECT_FALSE(OpenUrl(QStringLiteral("http://example.com/")));
    EXPECT_FALSE(OpenLocalFile(odd));
}

TEST(ShellHelpers, ShowFileInExplorerOnlyForExistingFiles)
{
    RecordingUrlOpener opener;
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/report; rm -rf x.txt");
    QFile(file).open(QIODevice::WriteOnly);

    EXPECT_TRUE(ShowFileInExplorer(file.toStdString()));
    // A missing file is not handed on, so only the existing one is recorded.
    EXPECT_FALSE(ShowFileInExplorer((dir.path() + QStringLiteral("/gone.txt")).toStdString()));
    EXPECT_EQ(opener.shownFiles(), QStringList { file });

    opener.setResult(false);
    EXPECT_FALSE(ShowFileInExplorer(file.toStdString()));
}

TEST(ShellHelpers, OpenFolderAndSelectPassesThePathAsIs)
{
    RecordingUrlOpener opener;
    EXPECT_TRUE(OpenFolderAndSelect(QStringLiteral("/data//jobs//a `id` $(x).pdf")));
    // Doubled slashes are collapsed, but the backticks and "$(x)" stay as plain name text.
    EXPECT_EQ(opener.shownFiles(), QStringList { QStringLiteral("/data/jobs/a `id` $(x).pdf") });
}

TEST(ShellHelpers, SleepWithEventsServesEventsForTheWholeTime)
{
    bool served = false;
    QTimer::singleShot(10, [&served] { served = true; });
    QElapsedTimer clock;
    clock.start();
    // The 10 ms timer fires during the wait, which shows that events are served while sleeping.
    SleepWithEvents(60);
    EXPECT_GE(clock.elapsed(), 60);
    EXPECT_TRUE(served);

    clock.restart();
    // Neither a zero nor a negative wait blocks.
    SleepWithEvents(0);
    SleepWithEvents(-5);
    EXPECT_LT(clock.elapsed(), 1000); // at once: far below any real wait, even on a busy machine
}

TEST(ShellHelpers, NetworkNeighbourhoodIsEmpty)
{
    int count = 7;
    // False, with the count left untouched.
    EXPECT_FALSE(EnumNetworkServers(nullptr, count));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(CountNetworkServers(), 1);

    NetworkResource server;
    server.server = true;
    server.remoteName = QStringLiteral("\\\\PRINTHOST");
    EXPECT_TRUE(PrintServerResource(0, server));
    // A default-constructed resource is refused.
    EXPECT_FALSE(PrintServerResource(1, NetworkResource {}));
    EXPECT_TRUE(EnableLoadDriverPrivilege());
}
