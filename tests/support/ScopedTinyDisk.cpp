/*
 * Mounts a size-limited tmpfs over a folder after first moving the calling thread into a mount
 * namespace of its own, with all mounts made private. Any failed step leaves an errno message in
 * m_error and nothing mounted. The destructor lazily detaches only what it mounted.
 */
#include "ScopedTinyDisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <QFile>

namespace {

QString lastError(const char* what)
{
    return QLatin1String(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ScopedTinyDisk::ScopedTinyDisk(const QString& folder, qint64 bytes)
    : m_folder(folder)
{
    // Once per thread: a second unshare would only make another private copy.
    thread_local bool ownNamespace = false;
    // The flag is set only after both the unshare and the private remount succeed, so a failed
    // attempt is retried by the next object on this thread.
    if (!ownNamespace) {
        if (::unshare(CLONE_NEWNS) != 0) {
            m_error = lastError("unshare");
            return;
        }
        // Nothing mounted here reaches the namespace the thread came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_error = lastError("mount --make-rprivate /");
            return;
        }
        ownNamespace = true;
    }
    // For bytes 1048576 this gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tiny-disk", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_error = lastError("mount tmpfs");
        return;
    }
    m_mounted = true;
}

ScopedTinyDisk::~ScopedTinyDisk()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
}
