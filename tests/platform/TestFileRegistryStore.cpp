/*
 * Tests FileRegistryStore, which keeps values in the file at its first path and keeps desktop
 * autostart entries in the folder at its second path. Each fixture test gets its own temporary
 * folder, so no two tests share files. The tests cover keeping views apart, case-insensitive
 * names, how a Run value in the default view creates and removes an autostart entry, and a failed
 * write when either folder cannot be created. The last two tests cover the static helpers that
 * split a Windows-style command and build an Exec line.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "FileRegistryStore.h"

using platform::FileRegistryStore;
using View = platform::RegistryStore::View;

namespace {

class FileRegistryStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Both paths lie under folders that do not exist yet, so the store has to create them on its
    // first write.
    FileRegistryStore store{dir.filePath(QStringLiteral("reg/registry.ini")), dir.filePath(QStringLiteral("autostart"))};

    // Returns the text of the autostart entry for name, or an empty string when its file cannot be
    // opened.
    QString desktopFile(const QString& name) const
    {
        QFile file(store.autostart().entryPath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

} // namespace

TEST_F(FileRegistryStoreTest, ViewsAreKeptApart)
{
    const QString key = QStringLiteral("SOFTWARE\\Vendor\\App");
    ASSERT_TRUE(store.writeValue(View::Native64, key, QStringLiteral("v"), QStringLiteral("sixty-four")));
    QString value;
    // A value written in one view cannot be seen from another, even under the same key and name.
    EXPECT_FALSE(store.readValue(View::Default, key, QStringLiteral("v"), &value));
    ASSERT_TRUE(store.readValue(View::Native64, key, QStringLiteral("v"), &value));
    EXPECT_EQ(value, QStringLiteral("sixty-four"));
    // Key and value names are case-insensitive, as in the registry.
    EXPECT_TRUE(store.readValue(View::Native64, key.toLower() + QLatin1Char('\\'), QStringLiteral("V"), &value));

    // Deleting from the wrong view reports false and leaves the value in its own view untouched.
    EXPECT_FALSE(store.deleteValue(View::Default, key, QStringLiteral("v")));
    EXPECT_TRUE(store.deleteValue(View::Native64, key, QStringLiteral("v")));
    EXPECT_FALSE(store.readValue(View::Native64, key, QStringLiteral("v"), &value));
}

TEST_F(FileRegistryStoreTest, DefaultViewRunValueBecomesAutostartEntry)
{
    const QString command = QStringLiteral("\\opt\\Tavrin Print\\Tavrin.exe /autoStart");
    ASSERT_TRUE(store.writeValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), command));
    const QString entry = desktopFile(QStringLiteral("TAVRIN"));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
    // The backslashes become slashes and .exe is dropped, and the program is quoted because its
    // path holds a space.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/Tavrin Print/Tavrin\" /autoStart\n"))) << entry.toStdString();

    // The 64-bit view has no autostart folder of its own.
    ASSERT_TRUE(store.writeValue(View::Native64, platform::RUN_KEY, QStringLiteral("Other"), command));
    EXPECT_FALSE(store.autostart().hasEntry(QStringLiteral("Other")));

    // Deleting the Run value also removes its autostart entry.
    ASSERT_TRUE(store.deleteValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN")));
    EXPECT_FALSE(store.autostart().hasEntry(QStringLiteral("TAVRIN")));
}

TEST_F(FileRegistryStoreTest, UnwritableStoreReportsFailure)
{
    // A regular file where the store's folder must go.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's folder would have to be the regular file blocked, so the write cannot succeed.
    FileRegistryStore blocked(dir.filePath(QStringLiteral("blocked/registry.ini")), dir.filePath(QStringLiteral("blocked/autostart")));
    EXPECT_FALSE(blocked.writeValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), QStringLiteral("a.exe")));

    // A writable store whose autostart folder cannot be created fails as well.
    FileRegistryStore noAutostart(dir.filePath(QStringLiteral("ok/registry.ini")), dir.filePath(QStringLiteral("blocked/autostart")));
    EXPECT_FALSE(noAutostart.writeValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), QStringLiteral("a.exe")));
    // The failed write leaves no value behind that would claim the autostart is set.
    QString value;
    EXPECT_FALSE(noAutostart.readValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), &value));

    // A value that was there before the failed write is kept as it was.
    FileRegistryStore working(
        dir.filePath(QStringLiteral("ok/registry.ini")), dir.filePath(QStringLiteral("autostart")));
    // A second store on the same registry file writes old.exe, so noAutostart has an earlier value
    // it must keep.
    ASSERT_TRUE(
        working.writeValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), QStringLiteral("old.exe")));
    EXPECT_FALSE(
        noAutostart.writeValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), QStringLiteral("new.exe")));
    ASSERT_TRUE(noAutostart.readValue(View::Default, platform::RUN_KEY, QStringLiteral("TAVRIN"), &value));
    EXPECT_EQ(value, QStringLiteral("old.exe"));
}

TEST(RunCommand, ParsesProgramAndArguments)
{
    const struct
    {
        const char* value;
        const char* program;
        const char* arguments;
    } cases[] = {
        {"\\opt\\app\\Tavrin.exe /autoStart", "/opt/app/Tavrin", "/autoStart"},
        {"/opt/my app/Tavrin.exe", "/opt/my app/Tavrin", ""},
        {"\"/opt/my app/run\" -x -y", "/opt/my app/run", "-x|-y"},
        {"/usr/bin/tool --flag", "/usr/bin/tool", "--flag"},
    };
    for (const auto& c : cases) {
        QString program;
        QStringList arguments;
        // A quoted program keeps its spaces. An unquoted program ends after .exe, which is
        // dropped, so a path holding a space stays whole. Without .exe, the program ends at the
        // first space. The arguments are joined with '|' for the comparison.
        ASSERT_TRUE(FileRegistryStore::parseRunCommand(QString::fromUtf8(c.value), &program, &arguments)) << c.value;
        EXPECT_EQ(program, QString::fromUtf8(c.program)) << c.value;
        EXPECT_EQ(arguments.join(QLatin1Char('|')), QString::fromUtf8(c.arguments)) << c.value;
    }
    QString program;
    QStringList arguments;
    // Blank input and an unclosed quote are both rejected.
    EXPECT_FALSE(FileRegistryStore::parseRunCommand(QStringLiteral("   "), &program, &arguments));
    EXPECT_FALSE(FileRegistryStore::parseRunCommand(QStringLiteral("\"unterminated"), &program, &arguments));
}

TEST(XdgAutostartExec, QuotesTheCharactersDesktopEntriesReserve)
{
    EXPECT_EQ(platform::XdgAutostart::execLine(QStringLiteral("/opt/a/Tavrin"), {QStringLiteral("/autoStart")}),
              QStringLiteral("/opt/a/Tavrin /autoStart"));
    // The dollar sign gets a doubled backslash and the percent sign is doubled, and an argument
    // that holds a space or either character is wrapped in quotes.
    EXPECT_EQ(platform::XdgAutostart::execLine(QStringLiteral("/opt/a b/$x"), {QStringLiteral("50%")}),
              QStringLiteral("\"/opt/a b/\\\\$x\" \"50%%\""));
}
