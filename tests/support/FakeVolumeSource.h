#pragma once

#include <mutex>

#include <QList>

#include "VolumeSource.h"

// A VolumeSource that reports a set list of volumes. It installs itself as the
// process-wide source for its lifetime.
class FakeVolumeSource final : public platform::VolumeSource
{
public:
    explicit FakeVolumeSource(QList<platform::VolumeInfo> volumes = {});
    ~FakeVolumeSource() override;
    Q_DISABLE_COPY_MOVE(FakeVolumeSource)

    QList<platform::VolumeInfo> fixedVolumes() override;
    void setVolumes(QList<platform::VolumeInfo> volumes);

    // A volume whose sizes could be read; sizes in bytes.
    static platform::VolumeInfo readyVolume(const QString& root, qint64 freeBytes, qint64 totalBytes);
    // A volume that is listed but not ready.
    static platform::VolumeInfo missingVolume(const QString& root);

private:
    std::mutex m_mutex;
    QList<platform::VolumeInfo> m_volumes;
};
