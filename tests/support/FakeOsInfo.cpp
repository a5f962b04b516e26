/*
 * Reports an OS version, or an error number, and registers itself as the platform source while it
 * lives. A nonzero stored error wins over the version, and setVersion clears it. So whichever of
 * setVersion and setFailure ran last decides the outcome, and setFailure(0) restores success.
 */
#include "FakeOsInfo.h"

#include <mutex>

FakeOsInfo::FakeOsInfo()
{
    m_version.kernelRelease = QStringLiteral("6.1.0-18-amd64");
    m_version.machine = QStringLiteral("x86_64");
    m_version.distributionId = QStringLiteral("debian");
    m_version.distributionVersion = QStringLiteral("12");
    platform::setOsInfo(this);
}

FakeOsInfo::~FakeOsInfo()
{
    platform::setOsInfo(nullptr);
}

bool FakeOsInfo::version(platform::OsVersion* version, int* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_error != 0) {
        *error = m_error;
        return false;
    }
    *version = m_version;
    return true;
}

void FakeOsInfo::setVersion(const platform::OsVersion& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
    m_error = 0;
}

void FakeOsInfo::setFailure(int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = error;
}
