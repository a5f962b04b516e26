#pragma once

#include <QList>
#include <QString>

// The machine's local disks: the Linux counterpart of the Windows fixed drives.
// There are no drive letters; a volume is known by its mount root ("/", "/home/").
namespace platform {

struct VolumeInfo
{
    QString root;        // mount root with a trailing "/"
    bool ready = false;  // mounted and its sizes could be read
    qint64 freeBytes = 0;
    qint64 totalBytes = 0;
};

class VolumeSource
{
public:
    virtual ~VolumeSource() = default;

    // Local block-device volumes, in mount order; pseudo and network file systems are left out.
    virtual QList<VolumeInfo> fixedVolumes() = 0;
};

VolumeSource& volumeSource();
void setVolumeSource(VolumeSource* source); // not owned; nullptr restores the default

} // namespace platform
