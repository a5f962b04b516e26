#pragma once

#include "OsInfo.h"

#include <mutex>

// An OsInfo that reports a version set by the test, or a failure. It installs itself as the
// process-wide source for its lifetime. Default: kernel "6.1.0-18-amd64" on "x86_64", Debian 12.
class FakeOsInfo final : public platform::OsInfo
{
public:
    FakeOsInfo();
    ~FakeOsInfo() override;
    Q_DISABLE_COPY_MOVE(FakeOsInfo)

    bool version(platform::OsVersion* version, int* error) override;

    void setVersion(const platform::OsVersion& version);
    // Every query fails with this error number.
    void setFailure(int error);

private:
    std::mutex m_mutex;
    platform::OsVersion m_version;
    int m_error = 0;
};
