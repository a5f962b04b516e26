/*
 * Asks statvfs for the folder's disk: blocks free to unprivileged writers times fragment size, or
 * -1.
 */
#include "DiskRoom.h"

#include <sys/statvfs.h>

#include <QFile>

namespace backend {

qint64 freeRoom(const QString& folder)
{
    struct statvfs disk
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0) {
        return -1;
    }
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

} // namespace backend
