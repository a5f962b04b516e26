/*
 * Tests installer::parseCommandLine, which returns a verb number for a command line and fills an
 * InstallParameters, along with the helpers splitText and cleanDriverSuffix. Lines with "#" fields
 * yield a driver suffix, a colour flag from the third field, a printer name and a folder after the
 * first ":". The table lists the verb number and the fields each line gives. A verb of 0 is
 * expected for lower case, a trailing space and an empty line.
 */
#include <gtest/gtest.h>

#include "InstallCommand.h"

using installer::InstallParameters;

namespace {

struct CommandCase
{
    const char* line;
    int verb;
    const char* suffix;
    const char* printer;
    const char* folder;
    bool color;
    bool extraFields;
};

// Backslashes in the folder come back as slashes. A colour field of " 1abc" counts as 1, while "x"
// leaves colour on. A line without ":" gives an empty folder.
const CommandCase COMMAND_CASES[] = {
    { "INSTALL#TV#driver3#2#netprinter:/opt/Tavrin/", 101, "#TV#driver3", "netprinter", "/opt/Tavrin/", true, false },
    { "INSTALL#TV#driver3#2#netprinter:C:/Program Files/App/", 101, "#TV#driver3", "netprinter",
        "C:/Program Files/App/", true, false },
    { "INSTALL#TV#driver#1#netprinter:C:\\App\\", 101, "#TV#driver", "netprinter", "C:/App/", false, false },
    // Field 0 is not examined; colour is off only for the number 1.
    { "PRINT#TV#driver9#0#Office:/a/b/", 101, "#TV#driver9", "Office", "/a/b/", true, false },
    { "INSTALL#TV#driver#x#Office", 101, "#TV#driver", "Office", "", true, false },
    { "INSTALL#TV#driver# 1abc#Office:/x/", 101, "#TV#driver", "Office", "/x/", false, false },
    // A "#" in a name or id shifts the fields; the parser says so.
    { "INSTALL#TV#driver#1#Office#2:/x/", 101, "#TV#driver", "Office", "/x/", false, true },
    // Further ":" pieces after the drive's are dropped.
    { "INSTALL#TV#driver#2#P:C:/a:b", 101, "#TV#driver", "P", "C:/a", true, false },
    { "INSTALL", 101, "", "", "", false, false },
    { "UNINSTALL", 102, "", "", "", false, false },
    { "UNINSTALL netprinter", 103, "", "", "", false, false },
    { "uninstall", 0, "", "", "", false, false },
    { "INSTALL ", 0, "", "", "", false, false },
    { "SHOW_WINDOWS netprinter", 104, "", "", "", false, false },
    { "REGISTER", 105, "", "", "", false, false },
    { "x GETJOB", 108, "", "", "", false, false },
    { "GETJOB:/folder/", 108, "", "", "/folder/", false, false },
    { "", 0, "", "", "", false, false },
};

} // namespace

TEST(InstallCommand, ReadsEachCommandLine)
{
    for (const CommandCase& entry : COMMAND_CASES) {
        SCOPED_TRACE(entry.line);
        InstallParameters parameters;
        // The printer name is filled in beforehand, so each case shows that the parser clears
        // fields it does not set.
        parameters.printerName = QStringLiteral("left over");
        EXPECT_EQ(int(installer::parseCommandLine(QString::fromUtf8(entry.line), &parameters)), entry.verb);
        EXPECT_EQ(parameters.driverSuffix, QString::fromUtf8(entry.suffix));
        EXPECT_EQ(parameters.printerName, QString::fromUtf8(entry.printer));
        EXPECT_EQ(parameters.sourceFolder, QString::fromUtf8(entry.folder));
        EXPECT_EQ(parameters.color, entry.color);
        EXPECT_EQ(parameters.extraFields, entry.extraFields);
    }
}

TEST(InstallCommand, SplitsKeepingEmptyPieces)
{
    // Empty text gives one empty piece rather than none, and "#a##" gives four pieces.
    EXPECT_EQ(installer::splitText(QString(), QStringLiteral("#")), QStringList { QString() });
    EXPECT_EQ(installer::splitText(QStringLiteral("#a##"), QStringLiteral("#")),
        (QStringList { QString(), QStringLiteral("a"), QString(), QString() }));
}

TEST(InstallCommand, CleansTheSuffixForFileNames)
{
    EXPECT_EQ(installer::cleanDriverSuffix(QStringLiteral("#TV#driver3")), QStringLiteral("#TV#driver3"));
    EXPECT_EQ(installer::cleanDriverSuffix(QStringLiteral("#a\\b/c?d\"e*f:g<h>i")), QStringLiteral("#a_b_c_d_e_f_g_h_i"));
    // A suffix of 300 characters is cut to 259.
    EXPECT_EQ(installer::cleanDriverSuffix(QString(300, QLatin1Char('x'))).size(), 259);
}
