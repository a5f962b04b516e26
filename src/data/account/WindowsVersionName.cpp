/*
 * Maps a reported Windows version to a fixed name string and a word size in bits.
 * NameWindowsVersion picks a helper by major number. Each helper chooses a row by minor number,
 * product type, suite mask, platform id or the R2 flag, and returns nullptr when no row matches;
 * copyName then copies the chosen name into the caller's buffer.
 */
#include "WindowsVersionName.h"

#include <cstring>

namespace {

// copyName copies up to this many characters and writes a terminating NUL at this index, so the
// buffer must hold at least NAME_LIMIT + 1 bytes.
const int NAME_LIMIT = 1023;
const int WORKSTATION = 1;
const int ARCHITECTURE_X64 = 9;
const int ARCHITECTURE_ITANIUM = 6;

const char* nameOfVersion4(const WindowsVersionInfo& version)
{
    switch (version.minor) {
    case 0:
        // Minor 0 is told apart by the platform id alone; an id other than 1 or 2 gives no name.
        if (version.platformId == 2) {
            return "Windows_NT_4.0";
        }
        return version.platformId == 1 ? "Windows_95" : nullptr;
    case 10:
        return "Windows_98";
    case 90:
        return "Windows_Me";
    default:
        return nullptr;
    }
}

const char* nameOfServer2003(const WindowsVersionInfo& version)
{
    const bool workstation = version.productType == WORKSTATION;
    // The R2 flag is checked before the suite table, so an R2 version whose suite mask matches a
    // row below still gets only the R2 name or none.
    if (version.serverR2) {
        if (version.suiteMask == 0x2000) {
            return "Win_Server_2003_S_S";
        }
        return workstation ? "Windows_XP_Professional" : nullptr;
    }
    switch (version.suiteMask) {
    case 0x400:
        return "Win_Server_2003_W_E";
    case 0x4000:
        return "Win_Server_2003_C_C_E";
    case 0x2000:
        return "Wind_Server_2003_S_S";
    case 0x80:
        return "Win_Server 2003D_E";
    case 2:
        return "Win_Server_2003_E_E";
    default:
        return workstation ? "Windows_XP_Professional" : nullptr;
    }
}

const char* nameOfVersion5(const WindowsVersionInfo& version)
{
    switch (version.minor) {
    case 0:
        return version.suiteMask == 2 ? "Win_2000_A_S" : "Windows_2000";
    case 1:
        if (version.suiteMask == 0x40) {
            return "Windows_XP_Embedded";
        }
        return version.suiteMask == 0x200 ? "Windows_XP_H_Edit" : "Windows_XP_Professional";
    case 2:
        return nameOfServer2003(version);
    default:
        return nullptr;
    }
}

const char* nameOfWindows7(const WindowsVersionInfo& version)
{
    if (version.productType != WORKSTATION) {
        return "Windows7_Server";
    }
    switch (version.suiteMask) {
    case 1:
        return "Windows7_U_E";
    case 0x30:
        return "Windows7_P_E";
    case 3:
        return "Windows7_H_P_E";
    case 2:
        return "Windows 7_H_B_E";
    default:
        return "Windows7";
    }
}

const char* nameOfVersion6(const WindowsVersionInfo& version)
{
    const bool workstation = version.productType == WORKSTATION;
    if (version.minor == 0) {
        if (workstation) {
            return version.suiteMask == 0x200 ? "Windows_Vista_Home" : nullptr;
        }
        if (version.suiteMask == 0x80) {
            return "Wind_Server_2008_Datacenter";
        }
        return version.suiteMask == 2 ? "Wind_Server_2008_Enterprise" : nullptr;
    }
    return version.minor == 1 ? nameOfWindows7(version) : nullptr;
}

void copyName(const char* name, char* buffer)
{
    std::strncpy(buffer, name, NAME_LIMIT);
    // strncpy leaves the copy unterminated when the name has NAME_LIMIT characters or more; this
    // line terminates it in every case.
    buffer[NAME_LIMIT] = '\0';
}

} // namespace

void NameWindowsVersion(const WindowsVersionInfo& version, char* buffer, int* bits)
{
    const char* name = nullptr;
    bool definesBits = false;
    switch (version.major) {
    case 4:
        name = nameOfVersion4(version);
        break;
    case 5:
        name = nameOfVersion5(version);
        // Example: 5.1 on architecture 9 with suite mask 0 gives Windows_XP_Professional and 64
        // bits, while 5.3 gives no name and leaves *bits unchanged.
        definesBits = version.minor <= 2;
        break;
    case 6:
        name = nameOfVersion6(version);
        definesBits = version.minor <= 1;
        break;
    default:
        copyName("Unknow_OS", buffer);
        *bits = 0;
        return;
    }
    // A null name leaves the buffer as the caller filled it, but *bits may still be set below, as
    // for 6.0 on a workstation whose suite mask is not 0x200.
    if (name) {
        copyName(name, buffer);
    }
    if (definesBits) {
        const bool wide = version.architecture == ARCHITECTURE_X64 || version.architecture == ARCHITECTURE_ITANIUM;
        *bits = wide ? 64 : 32;
    }
}
