/*
 * Checks how Windows file names map onto Linux ones. programFileName drops a final .exe in any
 * letter case and leaves every other name alone. linuxPath turns backslashes into slashes, maps
 * the C: drive, C:/Windows/Temp and C:\TVprinter onto the home folder, the temp folder and an
 * optional data folder, and ends each mapped folder with a slash.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "WindowsNames.h"

using platform::linuxPath;
using platform::programFileName;

TEST(WindowsNames, ProgramNamesLoseTheirExeSuffix)
{
    const struct
    {
        const char* windows;
        const char* linux;
    } cases[] = {
        {"Tavrin.exe", "Tavrin"},
        {"Tavrin_Zorizuzav.EXE", "Tavrin_Zorizuzav"},
        {"/opt/tavrin/Dalmiprinter.exe", "/opt/tavrin/Dalmiprinter"},
        {"Tavrin", "Tavrin"},
        {"notes.exe.txt", "notes.exe.txt"},
    };
    // Only a final .exe goes. In notes.exe.txt the suffix is not at the end, so the name comes
    // back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(programFileName(QString::fromUtf8(c.windows)), QString::fromUtf8(c.linux)) << c.windows;
    }
}

TEST(WindowsNames, FixedFoldersMapIntoLinuxFolders)
{
    const QString temp = QDir::tempPath() + QLatin1Char('/');
    const QString home = QDir::homePath() + QLatin1Char('/');
    // Passed only to the TVprinter cases; the temp and drive mappings take no data folder.
    const QString data = QStringLiteral("/home/u/TavrinPrint_Data/");

    EXPECT_EQ(linuxPath(QStringLiteral("C:/Windows/Temp/")), temp);
    EXPECT_EQ(linuxPath(QStringLiteral("c:\\windows\\temp\\job\\1.bmp")), temp + QStringLiteral("job/1.bmp"));
    // A folder given without a trailing separator comes back with one: C:\TVprinter becomes data +
    // TVprinter/.
    EXPECT_EQ(linuxPath(QStringLiteral("C:\\TVprinter"), data), data + QStringLiteral("TVprinter/"));
    EXPECT_EQ(linuxPath(QStringLiteral("C:\\TVprinter\\a.ini"), data), data + QStringLiteral("TVprinter/a.ini"));
    // The bare drive root maps to the home folder, and anything under it keeps its relative path
    // there, as Users/x.txt does next.
    EXPECT_EQ(linuxPath(QStringLiteral("C:/")), home);
    EXPECT_EQ(linuxPath(QStringLiteral("C:/Users/x.txt")), home + QStringLiteral("Users/x.txt"));
    // Paths that are not Windows folders only get their separators changed.
    EXPECT_EQ(linuxPath(QStringLiteral("/srv/jobs/a.zip")), QStringLiteral("/srv/jobs/a.zip"));
    EXPECT_EQ(linuxPath(QStringLiteral("img\\1.bmp")), QStringLiteral("img/1.bmp"));
}

TEST(WindowsNames, DataFolderMappingWithoutDataFolderStaysRelative)
{
    EXPECT_EQ(linuxPath(QStringLiteral("C:\\TVprinter\\")), QStringLiteral("TVprinter/"));
}
