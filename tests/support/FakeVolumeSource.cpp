/*
 * Fakes the volume list for tests and registers itself as the source while alive. Reads and
 * replacements of the list share one mutex. The static helpers build ready or not-ready entries.
 */
#include "FakeVolumeSource.h"

#include <mutex>

FakeVolumeSource::FakeVolumeSource(QList<platform::VolumeInfo> volumes)
    : m_volumes(std::move(volumes))
{
    platform::setVolumeSource(this);
}

FakeVolumeSource::~FakeVolumeSource()
{
    platform::setVolumeSource(nullptr);
}

QList<platform::VolumeInfo> FakeVolumeSource::fixedVolumes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so a later setVolumes() does not change it.
    return m_volumes;
}

void FakeVolumeSource::setVolumes(QList<platform::VolumeInfo> volumes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volumes = std::move(volumes);
}

platform::VolumeInfo FakeVolumeSource::readyVolume(const QString& root, qint64 freeBytes, qint64 totalBytes)
{
    platform::VolumeInfo volume;
    volume.root = root;
    // A ready entry carries sizes as given, e.g. readyVolume("/", 1024, 4096) reports 1024 bytes
    // free of 4096.
    volume.ready = true;
    volume.freeBytes = freeBytes;
    volume.totalBytes = totalBytes;
    return volume;
}

platform::VolumeInfo FakeVolumeSource::missingVolume(const QString& root)
{
    platform::VolumeInfo volume;
    // Only the root is set; readiness and sizes keep VolumeInfo's defaults.
    volume.root = root;
    return volume;
}
