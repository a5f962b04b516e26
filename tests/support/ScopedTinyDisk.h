#pragma once

#include <QString>
#include <QtGlobal>

// A small file system (tmpfs of the given size) over an existing folder for as long as the
// object lives, so that writes below it fail as on a full disk. It is mounted in a mount
// namespace of the calling thread's own (made on first use, its mounts private): no other
// process, nor a thread started before, sees it. Threads the calling thread starts afterwards
// share it. Needs root; isMounted() is false with error() otherwise.
class ScopedTinyDisk
{
public:
    ScopedTinyDisk(const QString& folder, qint64 bytes);
    ~ScopedTinyDisk();
    ScopedTinyDisk(const ScopedTinyDisk&) = delete;
    ScopedTinyDisk& operator=(const ScopedTinyDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};
