#pragma once

// What the Windows version query reports, as the OS name table reads it.
struct WindowsVersionInfo
{
    unsigned major = 0;
    unsigned minor = 0;
    int productType = 0; // 1 workstation, 2 domain controller, 3 server
    unsigned suiteMask = 0; // compared for equality, not as bits
    unsigned platformId = 0; // 1 Windows 9x, 2 Windows NT
    bool serverR2 = false;
    int architecture = 0; // 9 x64, 6 Itanium, 0 x86, ...
};

// The Windows OS name table. Copies the name of the matching row into buffer (at least 1025
// bytes; the name is NUL-terminated) and sets *bits for the versions that define them: 64 on
// x64 or Itanium and 32 otherwise for 5.0 to 5.2, 6.0 and 6.1, 0 for an unknown major version.
// A version without a row (6.2 and later among them) leaves buffer and *bits unchanged, as does
// a row without bits (major 4).
void NameWindowsVersion(const WindowsVersionInfo& version, char* buffer, int* bits);
