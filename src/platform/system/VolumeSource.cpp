/*
 * Lists the machine's local disk volumes through QStorageInfo, behind the VolumeSource interface,
 * so callers reach either this default source through volumeSource() or one handed to
 * setVolumeSource.
 */
#include "VolumeSource.h"

#include <QStorageInfo>

#include "Overridable.h"

namespace platform {

namespace {

class StorageInfoVolumeSource final : public VolumeSource
{
public:
    QList<VolumeInfo> fixedVolumes() override
    {
        static const QList<QByteArray> NETWORK_TYPES = {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs"};
        QList<VolumeInfo> volumes;
        for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
            // Only mounts backed by a /dev/ device are kept, which leaves out pseudo file systems;
            // the listed network types are left out even when their device passes that test.
            if (!storage.isValid() || !storage.device().startsWith("/dev/")
                || NETWORK_TYPES.contains(storage.fileSystemType())) {
                continue;
            }
            VolumeInfo info;
            info.root = storage.rootPath();
            if (!info.root.endsWith(QLatin1Char('/'))) {
                info.root += QLatin1Char('/');
            }
            // A mount whose total size reads as 0 is still listed, but as not ready.
            info.ready = storage.isReady() && storage.bytesTotal() > 0;
            info.freeBytes = storage.bytesFree();
            info.totalBytes = storage.bytesTotal();
            volumes << info;
        }
        return volumes;
    }
};

} // namespace

VolumeSource& volumeSource()
{
    return Overridable<VolumeSource, StorageInfoVolumeSource>::get();
}

void setVolumeSource(VolumeSource* source)
{
    Overridable<VolumeSource, StorageInfoVolumeSource>::set(source);
}

} // namespace platform
