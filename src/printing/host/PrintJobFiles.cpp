#include "PrintJobFiles.h"

#include <algorithm>
#include <limits>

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
        if (info.isSymLink()) {
            return NOT_A_FILE;
        }
        if (!info.exists()) {
            return MISSING;
        }
        return info.isFile() ? info.size() : NOT_A_FILE;
    }

    bool readWhole(const QString& name, qint64 maxBytes, QByteArray* bytes) const override
    {
        const qint64 bytesThere = size(name);
        if (bytesThere < 0 || bytesThere > maxBytes) {
            return false;
        }
        QFile file(pathOf(name));
        if (!file.open(QIODevice::ReadOnly) || bytesThere > MAX_READ_BYTES) {
            markDamaged();
            return false;
        }
        QByteArray read(int(bytesThere), Qt::Uninitialized);
        char more = 0;
        // A file that grew or shrank since it was measured is not the one the caller bounded.
        if (file.read(read.data(), bytesThere) != bytesThere || file.read(&more, 1) != 0) {
            markDamaged();
            return false;
        }
        *bytes = std::move(read);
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

bool PrintJobFiles::damaged() const
{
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
