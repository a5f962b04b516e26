/*
 * Tests SYSTEM_KZ's text helpers, its autostart registration and its shell opening. SYSTEM_KZ
 * works through process-wide hooks: a GUID source, a platform::RegistryStore, a
 * platform::UrlOpener and g_appDir. Each fixture installs its fake in SetUp and puts the default
 * back in TearDown so later tests see no leftovers. FileRegistryStore keeps registry values in an
 * ini file and desktop autostart entries in a folder, so the tests read what SetAutoStart,
 * RemoveAutoStart and the run-value helpers wrote. Shell opens are checked to be posted to the
 * application thread rather than done on the caller's stack.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include "FileRegistryStore.h"
#include "Guid.h"
#include "ProcessGlobals.h"
#include "RunKeyValues.h"
#include "SYSTEM_KZ.h"
#include "UrlOpener.h"

using View = platform::RegistryStore::View;

namespace {

TEST(SystemKzText, NewGuidTextIsMemoryOrderLowerHex)
{
    // A fixed GUID: the first three fields come out byte-reversed (00112233 as 33221100, 4455 as
    // 5544, 6677 as 7766) and the last eight bytes as written, in lower case without braces or
    // dashes.
    platform::setGuidSource([] { return QUuid(QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}")); });
    SYSTEM_KZ kz;
    EXPECT_EQ(kz.NewGuidText(), "33221100554477668899aabbccddeeff");
    // An empty function restores random GUIDs, so only the length and hex alphabet are checked
    // after it.
    platform::setGuidSource({});

    const std::string random = kz.NewGuidText();
    EXPECT_EQ(random.size(), 32u);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << random;
}

TEST(SystemKzText, TextToIntReadsTheLeadingNumber)
{
    const struct
    {
        std::string text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  -7x", -7},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {std::string(1024, ' ') + "5", 0}, // only the first 1024 bytes are read
    };
    // By the rows: leading spaces and a sign are accepted, reading stops at the first non-digit,
    // no digits gives 0, values beyond int are clamped to its limits, and a digit past the first
    // 1024 bytes is not seen.
    SYSTEM_KZ kz;
    for (const auto& c : cases) {
        EXPECT_EQ(kz.TextToInt(c.text), c.value) << "'" << c.text << "'";
    }
}

// A registry whose deletions fail, for the one failure a file store cannot be made to show.
class RefusingStore final : public platform::RegistryStore
{
public:
    // Keyed by view prefix and value name; the key path argument is ignored by every method here.
    QMap<QString, QString> values;

    bool readValue(View view, const QString&, const QString& name, QString* value) const override
    {
        const QString k = keyOf(view, name);
        if (!values.contains(k)) {
            return false;
        }
        *value = values.value(k);
        return true;
    }
    bool writeValue(View view, const QString&, const QString& name, const QString& value) override
    {
        values.insert(keyOf(view, name), value);
        return true;
    }
    // Refuses every deletion, so RemoveAutoStart finds a value but cannot delete it.
    bool deleteValue(View, const QString&, const QString&) override { return false; }

private:
    static QString keyOf(View view, const QString& name)
    {
        // Only Native64 gets its own prefix; Default and any other view share "32/".
        return (view == View::Native64 ? QStringLiteral("64/") : QStringLiteral("32/")) + name;
    }
};

class AutoStartTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Declared after dir, so the temporary folder exists before the store's paths are taken from
    // it.
    platform::FileRegistryStore store{dir.filePath(QStringLiteral("reg/registry.ini")),
                                      dir.filePath(QStringLiteral("autostart"))};
    // Captured at construction, before SetUp changes g_appDir, so TearDown can restore it.
    QString savedAppDir = g_appDir;
    SYSTEM_KZ kz;

    void SetUp() override
    {
        // The space in the folder tests that the autostart entry quotes the program path.
        g_appDir = QStringLiteral("/opt/tavrin print/");
        platform::setRegistryStore(&store);
    }
    void TearDown() override
    {
        platform::setRegistryStore(nullptr);
        g_appDir = savedAppDir;
    }

    QString valueIn(View view, const QString& name) const
    {
        QString value;
        // A read that fails yields "<absent>", which no real value takes, so tests can tell a
        // missing value from an empty one.
        return store.readValue(view, platform::RUN_KEY, name, &value) ? value : QStringLiteral("<absent>");
    }
    void put(View view, const QString& name, const QString& value)
    {
        ASSERT_TRUE(store.writeValue(view, platform::RUN_KEY, name, value));
    }
};

TEST_F(AutoStartTest, SetWritesOnlyTheDefaultViewAndAnAutostartEntry)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kz.SetAutoStart());
    // SetAutoStart first probes both views and prints one line for each before writing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "64位中不存在！\n32位中不存在！\n");

    // Only the default view gets the value: g_appDir with slashes turned into backslashes, the
    // program's file name with ".exe", then "/autoStart". The autostart entry instead quotes the
    // real path without ".exe".
    EXPECT_EQ(valueIn(View::Default, QStringLiteral("Ostrafen")),
              QStringLiteral("\\opt\\tavrin print\\Tavrin.exe /autoStart"));
    EXPECT_EQ(valueIn(View::Native64, QStringLiteral("Ostrafen")), QStringLiteral("<absent>"));
    QFile entry(store.autostart().entryPath(QStringLiteral("Ostrafen")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/tavrin print/Tavrin\" /autoStart"));
    EXPECT_TRUE(kz.IsAutoStart());
}

TEST_F(AutoStartTest, IsAutoStartLooksInBothViews)
{
    const struct
    {
        const char* value64;
        const char* valueDefault;
        bool expected;
    } cases[] = {
        {nullptr, nullptr, false},
        {"C:\\app\\Tavrin.exe /autoStart", nullptr, true},
        {nullptr, "\\opt\\Tavrin.exe", true},
        {"C:\\app\\tavrin.exe", "\\opt\\Other.exe", false}, // the name is case-sensitive
    };
    for (const auto& c : cases) {
        // Both views are cleared before each row; deleting an absent value is harmless here.
        store.deleteValue(View::Native64, platform::RUN_KEY, QStringLiteral("Ostrafen"));
        store.deleteValue(View::Default, platform::RUN_KEY, QStringLiteral("Ostrafen"));
        if (c.value64) {
            put(View::Native64, QStringLiteral("Ostrafen"), QString::fromUtf8(c.value64));
        }
        if (c.valueDefault) {
            put(View::Default, QStringLiteral("Ostrafen"), QString::fromUtf8(c.valueDefault));
        }
        // IsAutoStart prints while probing, so its output is captured and dropped.
        testing::internal::CaptureStdout();
        // True when either view names the program's file; the last row shows a lower-case name
        // does not count.
        EXPECT_EQ(kz.IsAutoStart(), c.expected) << (c.value64 ? c.value64 : "-") << " / "
                                                << (c.valueDefault ? c.valueDefault : "-");
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(AutoStartTest, RemoveDeletesFromBothViews)
{
    put(View::Native64, QStringLiteral("Ostrafen"), QStringLiteral("C:\\a\\Tavrin.exe"));
    put(View::Default, QStringLiteral("Ostrafen"), QStringLiteral("\\a\\Tavrin.exe /autoStart"));
    put(View::Default, QStringLiteral("Fenwar"), QStringLiteral("\\a\\Fenwar.exe"));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(kz.RemoveAutoStart());
    // One line per view found, then one per deletion; the other value in the default view is left
    // alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "64位中存在存在！\n32位中存在存在！\n删除成功\n删除成功\n");
    EXPECT_EQ(valueIn(View::Native64, QStringLiteral("Ostrafen")), QStringLiteral("<absent>"));
    EXPECT_EQ(valueIn(View::Default, QStringLiteral("Ostrafen")), QStringLiteral("<absent>"));
    EXPECT_FALSE(store.autostart().hasEntry(QStringLiteral("Ostrafen")));

    // Only the 64-bit view holds it.
    put(View::Native64, QStringLiteral("Ostrafen"), QStringLiteral("C:\\a\\Tavrin.exe"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kz.RemoveAutoStart());
    // With only the 64-bit view holding it, only one deletion is done and reported.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "64位中存在存在！\n32位中不存在！\n删除成功\n");

    // The other value is tested and deleted on its own.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kz.HasFenwarAutoStart());
    // The other value is looked up and removed by its own methods, apart from RemoveAutoStart.
    EXPECT_TRUE(kz.RemoveFenwarAutoStart());
    EXPECT_FALSE(kz.HasFenwarAutoStart());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(store.autostart().hasEntry(QStringLiteral("Fenwar")));
}

TEST_F(AutoStartTest, FailuresAreNotReportedAsSuccess)
{
    // A regular file where the store's folder must go.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::FileRegistryStore blocked(dir.filePath(QStringLiteral("blocked/registry.ini")),
                                        dir.filePath(QStringLiteral("autostart")));
    platform::setRegistryStore(&blocked);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kz.SetAutoStart());
    EXPECT_FALSE(kz.IsAutoStart());
    testing::internal::GetCapturedStdout();

    RefusingStore refusing;
    refusing.writeValue(View::Native64, platform::RUN_KEY, QStringLiteral("Ostrafen"), QStringLiteral("x"));
    platform::setRegistryStore(&refusing);
    testing::internal::CaptureStdout();
    // The value is found in the 64-bit view but its deletion is refused, so the call returns false
    // and prints the failure line.
    EXPECT_FALSE(kz.RemoveAutoStart());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "64位中存在存在！\n32位中不存在！\n删除失败\n");
    // No value of that name exists, so there is nothing to delete and the call returns true.
    EXPECT_TRUE(RemoveRunValue(QStringLiteral("TAVRIN"))); // nothing to delete
}

TEST_F(AutoStartTest, SharedRunValueHelpers)
{
    // WriteRunValue writes the default view only, as the probe shows, and also makes an autostart
    // entry under the same name.
    EXPECT_TRUE(WriteRunValue(QStringLiteral("TAVRIN"), AutoStartCommand()));
    testing::internal::CaptureStdout();
    const RunValuePresence presence = ProbeRunValue(QStringLiteral("TAVRIN"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(presence.in64);
    EXPECT_TRUE(presence.inDefault);
    EXPECT_EQ(presence.valueDefault, QStringLiteral("\\opt\\tavrin print\\Tavrin.exe /autoStart"));
    EXPECT_TRUE(store.autostart().hasEntry(QStringLiteral("TAVRIN")));
}

class RecordingOpener final : public platform::UrlOpener
{
public:
    // Each opened URL and the thread it was opened on, in call order.
    std::vector<QUrl> urls;
    std::vector<QThread*> threads;

    bool openUrl(const QUrl& url) override
    {
        urls.push_back(url);
        threads.push_back(QThread::currentThread());
        return true;
    }
    bool showInFolder(const QString&) override { return false; }
};

class ShellTest : public ::testing::Test
{
protected:
    RecordingOpener opener;
    SYSTEM_KZ kz;

    void SetUp() override { platform::setUrlOpener(&opener); }
    void TearDown() override { platform::setUrlOpener(nullptr); }
};

TEST_F(ShellTest, OpenIsPostedToTheApplicationThread)
{
    // Returns 1 at once, but the open only happens when the application's event loop runs, here
    // through processEvents.
    EXPECT_EQ(kz.OpenWithShell(QStringLiteral("/tmp/a b.pdf")), 1);
    EXPECT_TRUE(opener.urls.empty()); // not opened on the caller's stack
    QCoreApplication::processEvents();
    ASSERT_EQ(opener.urls.size(), 1u);
    EXPECT_EQ(opener.urls[0], QUrl::fromLocalFile(QStringLiteral("/tmp/a b.pdf")));

    int result = 0;
    std::thread worker([&] {
        // Called from a worker thread: "open" in any letter case opens, a backslash path becomes a
        // local file URL with slashes, and "print" opens nothing.
        result = kz.ShellExecuteAsync(u"https://example.com/x?a=1", u"open");
        kz.ShellExecuteAsync(u"\\opt\\doc\\a.txt", u"OPEN");
        kz.ShellExecuteAsync(u"/tmp/a.pdf", u"print"); // no counterpart: nothing happens
    });
    worker.join();
    EXPECT_EQ(result, 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(opener.urls.size(), 3u);
    EXPECT_EQ(opener.urls[1], QUrl(QStringLiteral("https://example.com/x?a=1")));
    EXPECT_EQ(opener.urls[2], QUrl::fromLocalFile(QStringLiteral("/opt/doc/a.txt")));
    // Every open, including those asked for by the worker, ran on the application's own thread.
    for (QThread* thread : opener.threads) {
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
}

} // namespace
