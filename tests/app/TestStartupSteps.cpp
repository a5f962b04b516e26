/*
 * Tests the startup helpers: how start arguments are read, the first-run move of the data folder
 * out of the install folder, its modes, removal of folders, log trimming, updater and font names,
 * cleanup and the start of the watchdog. change_data_dir, startup_cleanup and start_watchdog read
 * or set the globals g_dataDir and g_appDir, so each test that touches them restores them, through
 * DataDirGuard or by hand. Every test works in its own QTemporaryDir folders, which are deleted
 * when the test ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FakeProcessTable.h"
#include "RecordingProcessLauncher.h"

#include "ProcessGlobals.h"

#include "StartupSteps.h"

namespace {

// Makes the parent folders first, so a test can write a file deep in a tree that does not exist
// yet; false on a failed open or a short write.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as "<missing>", so it never equals an expected content, not
// even an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// g_dataDir as it was before the test.
class DataDirGuard
{
public:
    // change_data_dir and startup_cleanup set g_dataDir; restoring it in the destructor also holds
    // when an ASSERT leaves the test early.
    DataDirGuard()
        : m_saved(g_dataDir)
    {
    }
    ~DataDirGuard() { g_dataDir = m_saved; }

private:
    QString m_saved;
};

} // namespace

// Traced for { prog, "/external", "quillwork", "x" }: external is true, the twin text puts a '|'
// before each argument after the program, and the last-external text joins all arguments, the
// program included, with '|'.
TEST(StartArguments, FlagsAndTheTextsTheyLeadTo)
{
    struct Case
    {
        QStringList arguments;
        bool autoStart;
        bool external;
        QString twinText;
        QString lastExternal;
    };
    const QString prog = QStringLiteral("/opt/tavrin/Tavrin");
    const QList<Case> cases = {
        { { prog }, false, false, QStringLiteral("show cmd from twins call|"), QString() },
        { { prog, QStringLiteral("/autoStart") },
            true,
            false,
            QStringLiteral("show cmd from twins call|/autoStart"),
            QString() },
        // Case matters; "/external" counts only as the first argument.
        { { prog, QStringLiteral("/autostart") },
            false,
            false,
            QStringLiteral("show cmd from twins call|/autostart"),
            QString() },
        { { prog, QStringLiteral("/external"), QStringLiteral("quillwork"), QStringLiteral("x") },
            false,
            true,
            QStringLiteral("show cmd from twins call|/external|quillwork|x"),
            prog + QStringLiteral("|/external|quillwork|x") },
        { { prog, QStringLiteral("a"), QStringLiteral("/external") },
            false,
            false,
            QStringLiteral("show cmd from twins call|a|/external"),
            QString() },
        { { prog, QStringLiteral("/external"), QStringLiteral("/autoStart") },
            true,
            true,
            QStringLiteral("show cmd from twins call|/external|/autoStart"),
            prog + QStringLiteral("|/external|/autoStart") },
        // Empty arguments keep their place.
        { { prog, QString(), QStringLiteral("打印") },
            false,
            false,
            QStringLiteral("show cmd from twins call||打印"),
            QString() },
    };
    // The label joins the arguments with spaces only to name the failing case in the message.
    for (const Case& c : cases) {
        const StartArguments start = ReadStartArguments(c.arguments);
        const QString label = c.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(start.autoStart, c.autoStart) << qPrintable(label);
        EXPECT_EQ(start.external, c.external) << qPrintable(label);
        EXPECT_EQ(TwinShowText(c.arguments), c.twinText) << qPrintable(label);
        EXPECT_EQ(LastExternalArgsFor(start), c.lastExternal) << qPrintable(label);
    }
}

// A run counts as the first when home has no TavrinPrint_Data folder yet; only then are the
// install folder's files moved.
TEST(DataFolder, TheFirstRunMovesTheOldFilesAndLaterRunsTouchNothing)
{
    DataDirGuard guard;
    QTemporaryDir home;
    QTemporaryDir install;
    const QString old = install.path();
    // A hidden file and a nested folder show that the move takes hidden and nested entries along.
    ASSERT_TRUE(writeFile(old + QStringLiteral("/LOG_TEXT/log.kz"), "log"));
    ASSERT_TRUE(writeFile(old + QStringLiteral("/LOG_TEXT/.hidden"), "hidden"));
    ASSERT_TRUE(writeFile(old + QStringLiteral("/LOG_TEXT/sub/error.kz"), "error"));
    ASSERT_TRUE(writeFile(old + QStringLiteral("/loadtime.kz"), "state"));
    // No HeadImage folder and no setting.kz in the install folder.

    EXPECT_TRUE(change_data_dir(home.path(), old));
    // g_dataDir is left ending in '/', so callers append file names without a separator.
    const QString data = home.path() + QStringLiteral("/TavrinPrint_Data");
    EXPECT_EQ(g_dataDir, data + QLatin1Char('/'));
    EXPECT_EQ(readFile(data + QStringLiteral("/LOG_TEXT/log.kz")), "log");
    EXPECT_EQ(readFile(data + QStringLiteral("/LOG_TEXT/.hidden")), "hidden");
    EXPECT_EQ(readFile(data + QStringLiteral("/LOG_TEXT/sub/error.kz")), "error");
    EXPECT_EQ(readFile(data + QStringLiteral("/loadtime.kz")), "state");
    // HeadImage is made even though the install folder had none, while setting.kz is not made from
    // nothing.
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/HeadImage")).isDir());
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/setting.kz")));
    // The old entries are gone from the install folder: they were moved, not copied.
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("/LOG_TEXT")));
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("/loadtime.kz")));

    // The folder exists now: whatever the install folder holds stays there.
    ASSERT_TRUE(writeFile(old + QStringLiteral("/LOG_TEXT/log.kz"), "newer"));
    // The data folder exists now, so neither the newer log nor setting.kz is taken over.
    ASSERT_TRUE(writeFile(old + QStringLiteral("/setting.kz"), "setting"));
    EXPECT_TRUE(change_data_dir(home.path(), old));
    EXPECT_EQ(readFile(data + QStringLiteral("/LOG_TEXT/log.kz")), "log");
    EXPECT_EQ(readFile(old + QStringLiteral("/LOG_TEXT/log.kz")), "newer");
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/setting.kz")));
}

namespace {

// lstat reads a link's own mode, not its target's; a failed lstat gives 07777, which equals
// neither 0700 nor 0600, so an entry that cannot be read is reported too.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Every entry below the folder (links not followed) whose mode is not 0700 for a folder, 0600
// for a file, as "path mode".
QStringList entriesOthersCanReach(const QString& folder)
{
    // The folder itself is checked first; arg(mode, 0, 8) writes the mode in octal, as in "/path
    // 755".
    QStringList open;
    if (modeOf(folder) != 0700) {
        open << folder + QStringLiteral(" %1").arg(modeOf(folder), 0, 8);
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // QDirIterator is not given FollowSymlinks, so it does not walk into a link's target; the
        // link itself is skipped here.
        if (entry.isSymLink()) {
            continue;
        }
        const mode_t wanted = entry.isDir() ? 0700 : 0600;
        if (modeOf(entry.filePath()) != wanted) {
            open << entry.filePath() + QStringLiteral(" %1").arg(modeOf(entry.filePath()), 0, 8);
        }
    }
    return open;
}

} // namespace

// The expected end state is 0700 for every folder and 0600 for every file, whether the tree was
// just moved or found already open.
TEST(DataFolder, TheDataFolderEndsPrivateToItsUserAlsoWhenAnEarlierVersionLeftItOpen)
{
    DataDirGuard guard;
    QTemporaryDir home;
    QTemporaryDir install;
    QTemporaryDir elsewhere;
    const QString data = home.path() + QStringLiteral("/TavrinPrint_Data");

    // The first run: what it moves from the install folder comes with the modes it had there.
    ASSERT_TRUE(writeFile(install.path() + QStringLiteral("/LOG_TEXT/log.kz"), "log"));
    ASSERT_TRUE(writeFile(install.path() + QStringLiteral("/setting.kz"), "setting"));
    // 0755 and 0644 in the install folder must end as 0700 and 0600 once moved.
    ASSERT_TRUE(setMode(install.path() + QStringLiteral("/LOG_TEXT"), 0755));
    ASSERT_TRUE(setMode(install.path() + QStringLiteral("/LOG_TEXT/log.kz"), 0644));
    ASSERT_TRUE(setMode(install.path() + QStringLiteral("/setting.kz"), 0644));
    EXPECT_TRUE(change_data_dir(home.path(), install.path()));
    // An empty string means every entry has its private mode; joining with newlines lists all open
    // entries on a failure.
    EXPECT_EQ(entriesOthersCanReach(data).join(QLatin1Char('\n')).toStdString(), "");

    // A later run finds a tree an earlier version left readable by others, with a link to a
    // folder of the user's elsewhere, which keeps its modes.
    const QStringList files = { QStringLiteral("/LOG_TEXT/test_log.kz"),
        QStringLiteral("/PrintSenderJobs/job.json"), QStringLiteral("/PrintRecordWrites/w/entry"),
        QStringLiteral("/HeadImage/tmp/a.jpg"), QStringLiteral("/tmp.ini") };
    for (const QString& file : files) {
        ASSERT_TRUE(writeFile(data + file, "x"));
        ASSERT_TRUE(setMode(data + file, 0644));
    }
    // Also loosens the folders that writeFile made on its own.
    QDirIterator folders(data, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        ASSERT_TRUE(setMode(folders.next(), 0755));
    }
    ASSERT_TRUE(setMode(data, 0755));
    ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/shared/open.txt"), "open"));
    ASSERT_TRUE(setMode(elsewhere.path() + QStringLiteral("/shared"), 0755));
    ASSERT_TRUE(setMode(elsewhere.path() + QStringLiteral("/shared/open.txt"), 0644));
    // A link inside the data folder to a folder elsewhere; the mode walk must change the tree's
    // own entries and leave the target's 0755 and 0644 alone, as checked below.
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/shared"), data + QStringLiteral("/link")));

    EXPECT_TRUE(change_data_dir(home.path(), install.path()));
    EXPECT_EQ(entriesOthersCanReach(data).join(QLatin1Char('\n')).toStdString(), "");
    // The mode change keeps the files' content.
    EXPECT_EQ(readFile(data + QStringLiteral("/PrintRecordWrites/w/entry")), "x");
    EXPECT_EQ(modeOf(elsewhere.path() + QStringLiteral("/shared")), mode_t(0755));
    EXPECT_EQ(modeOf(elsewhere.path() + QStringLiteral("/shared/open.txt")), mode_t(0644));
}

TEST(DataFolder, RemovingAFolderRemovesALinkInsideItButNotWhatItPointsTo)
{
    QTemporaryDir root;
    const QString outside = root.path() + QStringLiteral("/outside");
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    const QString folder = root.path() + QStringLiteral("/LOG_TEXT");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.kz"), "a"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link")));

    // The link is removed as an entry, and the files of its target stay.
    EXPECT_TRUE(remove_dir_recursively(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep.txt")), "keep");
    // Removing a folder that does not exist returns true.
    EXPECT_TRUE(remove_dir_recursively(folder)) << "a folder that is gone counts as removed";
}

// The limit is 10485760 bytes (10 MiB): 10485759 stays whole, 10485760 and more shrink to 5115
// bytes, and an empty file stays empty.
TEST(LogTrimming, OnlyFilesOfTenMebibytesOrMoreKeepTheirTail)
{
    struct Case
    {
        qint64 size;
        qint64 sizeAfter;
    };
    QTemporaryDir folder;
    for (const Case& c :
        { Case { 10485759, 10485759 }, Case { 10485760, 5115 }, Case { 10485760 + 7, 5115 }, Case { 0, 0 } }) {
        const QString path = folder.path() + QStringLiteral("/log.kz");
        QByteArray content(c.size, 'x');
        // A repeating a-to-z pattern makes a tail taken from a wrong offset differ from the
        // expected bytes.
        for (int i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>('a' + i % 26);
        }
        ASSERT_TRUE(writeFile(path, content));
        EXPECT_TRUE(trim_log_file(path)) << c.size;
        const QByteArray after = readFile(path);
        EXPECT_EQ(after.size(), c.sizeAfter) << c.size;
        // For 10485760 bytes the result must equal content.mid(10480640, 5115).
        if (c.sizeAfter != c.size) {
            // The 5115 bytes that start 5120 bytes before the old end.
            EXPECT_EQ(after, content.mid(c.size - 5120, 5115)) << c.size;
        }
    }
    // A missing file gives false, while any file that opens gives true whether trimmed or not.
    EXPECT_FALSE(trim_log_file(folder.path() + QStringLiteral("/missing.kz")));
}

TEST(StartupNames, UpdaterNamesAndTheFontFamily)
{
    EXPECT_EQ(
        UpdaterFileName(126400, QStringLiteral("/opt/t/")), QStringLiteral("/opt/t/TavrinPrint_Updater_1.2.6.4.exe"));
    EXPECT_EQ(UpdaterFileName(100000, QString()), QStringLiteral("TavrinPrint_Updater_1.0.0.0.exe"));

    // An empty or whitespace-only family gives the default family; any other text is used as it
    // stands.
    EXPECT_EQ(ApplicationFontFamily(QString()), QStringLiteral("宋体"));
    EXPECT_EQ(ApplicationFontFamily(QStringLiteral(" \t ")), QStringLiteral("宋体"));
    EXPECT_EQ(ApplicationFontFamily(QStringLiteral("Noto Sans CJK SC")), QStringLiteral("Noto Sans CJK SC"));
}

TEST(StartupCleanup, OldUpdatersGoTheCurrentOneAndTheJobsFolderContentStay)
{
    DataDirGuard guard;
    const QString savedAppDir = g_appDir;
    QTemporaryDir home;
    QTemporaryDir install;
    g_dataDir = home.path() + QStringLiteral("/TavrinPrint_Data/");
    g_appDir = install.path() + QLatin1Char('/');
    for (int number : { 1000, 1263, 1264 }) {
        ASSERT_TRUE(writeFile(UpdaterFileName(number * 100, g_appDir), "u"));
    }
    ASSERT_TRUE(writeFile(g_dataDir + QStringLiteral("Temp_Locals/20260101000000/img/1.bmp"), "job"));

    EXPECT_TRUE(startup_cleanup());
    g_appDir = savedAppDir;

    EXPECT_FALSE(QFileInfo::exists(install.path() + QStringLiteral("/TavrinPrint_Updater_1.0.0.0.exe")));
    EXPECT_FALSE(QFileInfo::exists(install.path() + QStringLiteral("/TavrinPrint_Updater_1.2.6.3.exe")));
    EXPECT_TRUE(QFileInfo::exists(install.path() + QStringLiteral("/TavrinPrint_Updater_1.2.6.4.exe")));
    EXPECT_TRUE(QFileInfo(g_dataDir + QStringLiteral("Temp_Locals")).isDir());
    EXPECT_TRUE(QDir(g_dataDir + QStringLiteral("Temp_Locals")).isEmpty());
    for (const char* folder : { "LOG_TEXT", "HeadImage", "Images", "Temp_Images" }) {
        EXPECT_TRUE(QFileInfo(g_dataDir + QString::fromLatin1(folder)).isDir()) << folder;
    }
}

namespace {

// A process of the table: which program file it runs, and from where.
platform::ProcessInfo runningProgram(qint64 pid, uint uid, const QString& path, platform::FileId exe)
{
    // The name is the file name of the path, as a process table would show it.
    platform::ProcessInfo info;
    info.pid = pid;
    info.uid = uid;
    info.name = QFileInfo(path).fileName();
    info.exePath = path;
    info.exe = exe;
    return info;
}

} // namespace

// The fake table stands for this program as pid 10 of user 1000; a watchdog counts as running only
// for the same user with the file id that the install folder's watchdog file has.
TEST(StartupWatchdog, StartsTheWatchdogFromTheInstallFolderOnlyWhenNoneRuns)
{
    const QString savedAppDir = g_appDir;
    g_appDir = QStringLiteral("/opt/tavrin/");
    // The same id that setFile gives the install path, so a process with it runs that file.
    const platform::FileId watchdogFile { 1, 20 };
    const platform::ProcessInfo program = runningProgram(10, 1000, QStringLiteral("/opt/tavrin/Tavrin"), { 1, 10 });
    struct Case
    {
        QList<platform::ProcessInfo> processes;
        int starts;
    };
    const QList<Case> cases = {
        { { program }, 1 },
        { { program, runningProgram(11, 1000, QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav"), watchdogFile) }, 0 },
        // Another user's watchdog does not watch this user's program.
        { { program, runningProgram(12, 1001, QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav"), watchdogFile) }, 1 },
        // Nor does a watchdog of another install folder.
        { { program, runningProgram(13, 1000, QStringLiteral("/srv/test/Tavrin_Zorizuzav"), { 1, 30 }) }, 1 },
    };
    for (const Case& c : cases) {
        // A fresh table and launcher for each case, so recorded starts do not carry over.
        FakeProcessTable table(10, 1000);
        table.setFile(QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav"), watchdogFile);
        table.setProcesses(c.processes);
        RecordingProcessLauncher launcher;
        // start_watchdog returns 0 whether it starts the watchdog or finds one running.
        EXPECT_EQ(start_watchdog(), 0);
        const QList<RecordingProcessLauncher::Call> calls = launcher.calls();
        ASSERT_EQ(calls.size(), c.starts) << c.processes.size();
        if (c.starts == 1) {
            // The start uses g_appDir plus the watchdog's name with ".exe" and no arguments.
            EXPECT_EQ(calls.first().program, QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav.exe"));
            EXPECT_TRUE(calls.first().arguments.isEmpty());
        }
    }
    g_appDir = savedAppDir;
}
