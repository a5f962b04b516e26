/*
 * Tests the operating-system helpers in platform: the live kernel and machine report, the parsing
 * of os-release text into single values, and the mapping from a machine name to a word width in
 * bits. The parsing and bit cases are tables checked row by row, and each failure is tagged with
 * its key or machine name.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include "OsInfo.h"

TEST(OsInfo, ReportsTheRunningKernel)
{
    platform::OsVersion version;
    int error = -1;
    ASSERT_TRUE(platform::osInfo().version(&version, &error));
    // The release must match Qt's own reading of the running kernel, so both sources have to agree
    // on the same string.
    EXPECT_EQ(version.kernelRelease, QSysInfo::kernelVersion());
    EXPECT_FALSE(version.machine.isEmpty());
}

TEST(OsInfo, ReadsOsReleaseValues)
{
    const QByteArray text = "NAME=\"Debian GNU/Linux\"\n"
                            "VERSION_ID=\"12\"\n"
                            "  ID=debian  \n"
                            "ID_LIKE=ubuntu\n"
                            "BUILD_ID=\"say \\\"hi\\\"\"\n"
                            "EMPTY=\n";
    // VARIANT is absent and EMPTY has nothing after "=", yet both expect an empty string, so a
    // missing key and an empty value cannot be told apart by the result.
    const struct
    {
        const char* key;
        const char* value;
    } cases[] = {
        { "ID", "debian" }, // not confused with ID_LIKE, surrounding blanks dropped
        { "VERSION_ID", "12" },
        { "NAME", "Debian GNU/Linux" },
        { "BUILD_ID", "say \"hi\"" },
        { "EMPTY", "" },
        { "VARIANT", "" },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::osReleaseValue(text, QString::fromLatin1(row.key)), QString::fromUtf8(row.value))
            << row.key;
    }
    // Empty text yields an empty value rather than failing.
    EXPECT_TRUE(platform::osReleaseValue(QByteArray(), QStringLiteral("ID")).isEmpty());
}

TEST(OsInfo, BitsFollowTheMachineName)
{
    // s390x has no "64" in its name yet expects 64, and an empty name expects 0, so the mapping is
    // not a plain search for the digits.
    const struct
    {
        const char* machine;
        int bits;
    } cases[] = {
        { "x86_64", 64 },
        { "aarch64", 64 },
        { "ppc64le", 64 },
        { "riscv64", 64 },
        { "s390x", 64 },
        { "i686", 32 },
        { "armv7l", 32 },
        { "", 0 },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(platform::machineBits(QString::fromLatin1(row.machine)), row.bits) << row.machine;
    }
}
