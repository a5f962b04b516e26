#pragma once

#include <QByteArray>
#include <QString>

// What the running system says about its version: the kernel (uname(2)) and the distribution
// (/etc/os-release). Stands in for the Windows version query.
namespace platform {

struct OsVersion
{
    QString kernelRelease; // uname release, e.g. "6.1.0-18-amd64"
    QString machine; // uname machine, e.g. "x86_64"
    QString distributionId; // os-release ID, e.g. "debian"; empty when unknown
    QString distributionVersion; // os-release VERSION_ID, e.g. "12"; empty when unknown
};

// May be called from any thread.
class OsInfo
{
public:
    virtual ~OsInfo() = default;

    // False when the kernel version cannot be read; *error then holds the system error number.
    // A missing or unreadable os-release leaves only the distribution fields empty.
    virtual bool version(OsVersion* version, int* error) = 0;
};

OsInfo& osInfo();
void setOsInfo(OsInfo* info); // not owned; nullptr restores the default

// The value of key in os-release text (KEY=value lines, values optionally quoted with " or ',
// backslash escapes inside double quotes); empty when the key is absent.
QString osReleaseValue(const QByteArray& text, const QString& key);

// Pointer width of a uname machine name: 64 for the 64-bit architectures ("x86_64", "aarch64",
// "ppc64le", "s390x", ...), 32 for any other non-empty name, 0 for an empty one.
int machineBits(const QString& machine);

} // namespace platform
