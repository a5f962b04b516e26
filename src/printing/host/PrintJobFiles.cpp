/*
 * Reads a job's files from the folder it was unpacked into. FolderFiles turns each name into a
 * path under that folder and measures it with QFileInfo. readWhole checks that measure against the
 * caller's bound before it reads into a FileRoom. FileRoom is anonymous mapped memory that is
 * reused, and grown only when a file needs more. The damaged flag is shared by all readers of one
 * PrintJobFiles and guarded by its mutex.
 */
#include "PrintJobFiles.h"

#include <algorithm>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "PrintJobPages.h"

namespace {

// QByteArray's own bound on what one read may hold.
constexpr qint64 MAX_READ_BYTES = std::numeric_limits<int>::max() - 64;

class FolderFiles : public PrintJobFiles
{
public:
    explicit FolderFiles(const QString& jobFolder)
        : m_jobFolder(jobFolder)
    {
    }

    QString where() const override { return m_jobFolder; }

    qint64 size(const QString& name) const override
    {
        const QFileInfo info(pathOf(name));
        // The link test comes before exists(), so any link, even one that points nowhere, reports
        // NOT_A_FILE rather than MISSING.
        if (info.isSymLink()) {
            return NOT_A_FILE;
        }
        if (!info.exists()) {
            return MISSING;
        }
        return info.isFile() ? info.size() : NOT_A_FILE;
    }

    using PrintJobFiles::readWhole;

    bool readWhole(const QString& name, qint64 maxBytes, FileRoom* room) const override
    {
        const qint64 bytesThere = size(name);
        // A missing, non-plain or over-bound file is refused without marking damage, because the
        // caller's checks already reject these.
        if (bytesThere < 0 || bytesThere > maxBytes) {
            return false;
        }
        QFile file(pathOf(name));
        // The file was measured within the bound, so failing to open it, or a size past
        // QByteArray's limit, counts as damage.
        if (!file.open(QIODevice::ReadOnly) || bytesThere > MAX_READ_BYTES) {
            markDamaged();
            return false;
        }
        // Running out of room is the host's shortage, not the file's, so it is not marked as
        // damage.
        if (!room->resize(bytesThere)) {
            return false;
        }
        char more = 0;
        // A file that grew or shrank since it was measured is not the one the caller bounded.
        if (file.read(room->data(), bytesThere) != bytesThere || file.read(&more, 1) != 0) {
            markDamaged();
            return false;
        }
        return true;
    }

    bool readHead(const QString& name, qint64 count, QByteArray* bytes) const override
    {
        if (size(name) < 0) {
            return false;
        }
        QFile file(pathOf(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        // A negative count reads nothing. A count of 4096 on a 100-byte file returns all 100
        // bytes.
        QByteArray read = file.read(std::max<qint64>(0, std::min(count, MAX_READ_BYTES)));
        if (file.error() != QFileDevice::NoError) {
            return false;
        }
        *bytes = std::move(read);
        return true;
    }

    QString pathOf(const QString& name) const override { return m_jobFolder + QLatin1Char('/') + name; }

private:
    const QString m_jobFolder;
};

} // namespace

FileRoom::~FileRoom()
{
    if (m_data != nullptr) {
        ::munmap(m_data, size_t(m_capacity));
    }
}

bool FileRoom::resize(qint64 size)
{
    if (size < 0 || size > MAX_READ_BYTES) {
        return false;
    }
    // The room only grows: a smaller size reuses the mapping and just lowers m_size. The old
    // mapping is released first, so its bytes are lost.
    if (size > m_capacity) {
        if (m_data != nullptr) {
            ::munmap(m_data, size_t(m_capacity));
            m_data = nullptr;
            m_capacity = 0;
        }
        // Whole pages; the system gives them zeroed, and only those written are ever resident.
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        // Rounded up to whole pages: with 4096-byte pages, a size of 5000 maps 8192 bytes.
        const qint64 capacity = (size + page - 1) / page * page;
        void* mapped = ::mmap(nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            // After a failed mapping the room is left empty (no data, size 0), never half-sized.
            m_size = 0;
            return false;
        }
        m_data = static_cast<char*>(mapped);
        m_capacity = capacity;
    }
    m_size = size;
    return true;
}

QByteArray FileRoom::view() const
{
    return QByteArray::fromRawData(m_data != nullptr ? m_data : "", int(m_size));
}

bool PrintJobFiles::readWhole(const QString& name, qint64 maxBytes, QByteArray* bytes) const
{
    FileRoom room;
    if (!readWhole(name, maxBytes, &room)) {
        return false;
    }
    *bytes = QByteArray(room.data() != nullptr ? room.data() : "", int(room.size()));
    return true;
}

bool PrintJobFiles::damaged() const
{
    // Guarded because readers on several threads may mark and ask at once.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_damaged;
}

void PrintJobFiles::markDamaged() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_damaged = true;
}

std::shared_ptr<const PrintJobFiles> PrintJobFiles::InFolder(const QString& jobFolder)
{
    return std::make_shared<FolderFiles>(jobFolder);
}

std::shared_ptr<const PrintJobFiles> PrintJobFiles::Of(const PrintJobPages& job)
{
    return job.files ? job.files : InFolder(job.jobFolder);
}
