/*
 * Table-driven check of NameWindowsVersion, which writes a name into a caller's char buffer and a
 * bit count through a pointer, from a WindowsVersionInfo. Each row states the expected outputs.
 * The buffer starts as "previous" and the count as -5, so rows expecting those values mark the
 * cases where the function leaves an output untouched. A second test checks that a new name is
 * properly terminated when it overwrites a longer earlier text.
 */
#include <gtest/gtest.h>

#include <string>

#include "WindowsVersionName.h"

namespace {

// Codes for the product type and architecture fields, named so the table rows can be read by name.
const int WORKSTATION = 1;
const int SERVER = 3;
const int X64 = 9;
const int ITANIUM = 6;
const int X86 = 0;
// The value preset in bits; a row expecting it asserts that the function did not write the count.
const int UNCHANGED = -5; // the bits the caller passed in

// One input plus its expected outputs; the first seven fields follow the initializer order of
// WindowsVersionInfo used in the loop.
struct Row
{
    unsigned major;
    unsigned minor;
    int productType;
    unsigned suiteMask;
    unsigned platformId;
    bool serverR2;
    int architecture;
    const char* name; // "previous" when the buffer must keep its content
    // The expected bit count, 0 for the versions the table expects as "Unknow_OS".
    int bits;
};

} // namespace

TEST(WindowsVersionName, NameTable)
{
    const Row rows[] = {
        { 4, 0, WORKSTATION, 0, 2, false, X86, "Windows_NT_4.0", UNCHANGED },
        { 4, 0, WORKSTATION, 0, 1, false, X86, "Windows_95", UNCHANGED },
        { 4, 0, WORKSTATION, 0, 0, false, X86, "previous", UNCHANGED },
        { 4, 10, WORKSTATION, 0, 1, false, X86, "Windows_98", UNCHANGED },
        { 4, 90, WORKSTATION, 0, 1, false, X86, "Windows_Me", UNCHANGED },
        { 5, 0, SERVER, 2, 2, false, X86, "Win_2000_A_S", 32 },
        { 5, 0, WORKSTATION, 0, 2, false, X86, "Windows_2000", 32 },
        { 5, 1, WORKSTATION, 0x40, 2, false, X86, "Windows_XP_Embedded", 32 },
        { 5, 1, WORKSTATION, 0x200, 2, false, X86, "Windows_XP_H_Edit", 32 },
        { 5, 1, WORKSTATION, 0x100, 2, false, X86, "Windows_XP_Professional", 32 },
        { 5, 2, SERVER, 0x400, 2, false, X64, "Win_Server_2003_W_E", 64 },
        { 5, 2, SERVER, 0x4000, 2, false, X64, "Win_Server_2003_C_C_E", 64 },
        { 5, 2, SERVER, 0x2000, 2, false, X64, "Wind_Server_2003_S_S", 64 },
        { 5, 2, SERVER, 0x80, 2, false, ITANIUM, "Win_Server 2003D_E", 64 },
        { 5, 2, SERVER, 2, 2, false, X86, "Win_Server_2003_E_E", 32 },
        { 5, 2, SERVER, 0x2000, 2, true, X64, "Win_Server_2003_S_S", 64 },
        { 5, 2, SERVER, 0x400, 2, true, X64, "previous", 64 }, // the R2 server rows know only 0x2000
        { 5, 2, WORKSTATION, 0x400, 2, true, X64, "Windows_XP_Professional", 64 },
        { 5, 2, WORKSTATION, 0, 2, false, X64, "Windows_XP_Professional", 64 },
        { 5, 3, WORKSTATION, 0, 2, false, X64, "previous", UNCHANGED },
        { 6, 0, WORKSTATION, 0x200, 2, false, X64, "Windows_Vista_Home", 64 },
        { 6, 0, WORKSTATION, 0x100, 2, false, X64, "previous", 64 },
        { 6, 0, SERVER, 0x80, 2, false, X86, "Wind_Server_2008_Datacenter", 32 },
        { 6, 0, SERVER, 2, 2, false, X86, "Wind_Server_2008_Enterprise", 32 },
        { 6, 1, WORKSTATION, 1, 2, false, X64, "Windows7_U_E", 64 },
        { 6, 1, WORKSTATION, 0x30, 2, false, X64, "Windows7_P_E", 64 },
        { 6, 1, WORKSTATION, 3, 2, false, X86, "Windows7_H_P_E", 32 },
        { 6, 1, WORKSTATION, 2, 2, false, X86, "Windows 7_H_B_E", 32 },
        { 6, 1, WORKSTATION, 0x100, 2, false, X86, "Windows7", 32 },
        { 6, 1, SERVER, 0x30, 2, false, X64, "Windows7_Server", 64 },
        { 6, 2, WORKSTATION, 0x30, 2, false, X64, "previous", UNCHANGED },
        { 6, 3, WORKSTATION, 0, 2, false, X64, "previous", UNCHANGED },
        { 7, 0, WORKSTATION, 0, 2, false, X64, "Unknow_OS", 0 },
        { 10, 0, WORKSTATION, 0, 2, false, X64, "Unknow_OS", 0 },
    };
    for (const Row& row : rows) {
        const WindowsVersionInfo version {
            row.major, row.minor, row.productType, row.suiteMask, row.platformId, row.serverR2, row.architecture
        };
        // The preset text is what rows expecting "previous" compare against.
        char buffer[1025] = "previous";
        int bits = UNCHANGED;
        NameWindowsVersion(version, buffer, &bits);
        // Streamed with each failure so the failing row can be identified, since the rows have no
        // names.
        const std::string label = std::to_string(row.major) + "." + std::to_string(row.minor) + " type "
            + std::to_string(row.productType) + " suite " + std::to_string(row.suiteMask);
        EXPECT_STREQ(buffer, row.name) << label;
        EXPECT_EQ(bits, row.bits) << label;
    }
}

TEST(WindowsVersionName, NameReplacesALongerPreviousText)
{
    char buffer[1025];
    // 1024 'x' bytes plus the terminator fill all 1025 bytes of the buffer.
    std::string previous(1024, 'x');
    // The copy runs to size() + 1, so the terminating NUL is copied too.
    std::copy(previous.c_str(), previous.c_str() + previous.size() + 1, buffer);
    int bits = 0;
    // Same inputs as the "Windows7_P_E" table row; the comparison fails if any of the earlier 'x'
    // bytes remain after the new name.
    NameWindowsVersion(WindowsVersionInfo { 6, 1, 1, 0x30, 2, false, 9 }, buffer, &bits);
    EXPECT_STREQ(buffer, "Windows7_P_E");
}
