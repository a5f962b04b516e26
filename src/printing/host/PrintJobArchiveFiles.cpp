// The job's files read from its archive as they stand: the zip library's reader unpacks one file
// at a time into memory. Apart from the folder's files, so that what reads only folders (the fuzz
// targets) needs no zip library.
#include "PrintJobFiles.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <QFile>

#include "ZipLibrary.h"

namespace {

constexpr int MIN_JOB_FOLDER_NAME = 4;

// QByteArray's own bound on what one read may hold.
constexpr qint64 MAX_ENTRY_READ_BYTES = std::numeric_limits<int>::max() - 64;

class ArchiveFiles : public PrintJobFiles
{
public:
    ArchiveFiles(std::shared_ptr<const ZipArchiveReader> archive, const QString& archivePath, QByteArray jobFolder)
        : m_archive(std::move(archive))
        , m_archivePath(archivePath)
        , m_jobFolder(std::move(jobFolder))
    {
    }

    QString where() const override { return m_archivePath + QLatin1Char('/') + QFile::decodeName(m_jobFolder); }

    qint64 size(const QString& name) const override
    {
        const QByteArray entry = entryName(name);
        const qint64 index = m_archive->find(entry);
        if (index >= 0) {
            return m_archive->size(index);
        }
        return m_archive->find(entry + '/') >= 0 ? NOT_A_FILE : MISSING;
    }

    using PrintJobFiles::readWhole;

    bool readWhole(const QString& name, qint64 maxBytes, FileRoom* room) const override
    {
        const qint64 index = m_archive->find(entryName(name));
        if (index < 0) {
            return false;
        }
        const qint64 size = m_archive->size(index);
        if (size > maxBytes || size > MAX_ENTRY_READ_BYTES) {
            return false;
        }
        if (!room->resize(size)) {
            return false;
        }
        // Asked for all it declares, the library reads the file whole and checks it against its
        // size and CRC.
        if (m_archive->read(index, room->data(), size) != size) {
            markDamaged();
            return false;
        }
        return true;
    }

    bool readHead(const QString& name, qint64 count, QByteArray* bytes) const override
    {
        const qint64 index = m_archive->find(entryName(name));
        if (index < 0) {
            return false;
        }
        const qint64 wanted = std::max<qint64>(0, std::min({ count, m_archive->size(index), MAX_ENTRY_READ_BYTES }));
        QByteArray read(int(wanted), Qt::Uninitialized);
        const qint64 got = m_archive->read(index, read.data(), wanted);
        if (got < 0) {
            return false;
        }
        read.truncate(int(got));
        *bytes = std::move(read);
        return true;
    }

    QString pathOf(const QString&) const override { return QString(); }

private:
    QByteArray entryName(const QString& name) const { return m_jobFolder + '/' + QFile::encodeName(name); }

    const std::shared_ptr<const ZipArchiveReader> m_archive;
    const QString m_archivePath;
    const QByteArray m_jobFolder; // as the archive names it, without the "/"
};

} // namespace

std::shared_ptr<const PrintJobFiles> PrintJobFiles::InArchive(std::shared_ptr<const ZipArchiveReader> archive,
    const QString& archivePath)
{
    if (!archive) {
        return nullptr;
    }
    // The folders at the top, as the unpacked folder would list them: a hidden (dot) folder is
    // not listed there, so it is never the job's here either.
    struct Folder
    {
        QString lower;
        QByteArray name;
    };
    std::vector<Folder> folders;
    const qint64 count = archive->count();
    for (qint64 index = 0; index < count; ++index) {
        const QByteArray name = archive->name(index);
        const int slash = name.indexOf('/');
        if (slash > 0 && slash == name.size() - 1 && !name.startsWith('.')) {
            const QByteArray folder = name.left(slash);
            folders.push_back({ QFile::decodeName(folder).toLower(), folder });
        }
    }
    std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
        return a.lower != b.lower ? a.lower < b.lower : a.name < b.name;
    });
    for (const Folder& folder : folders) {
        if (QFile::decodeName(folder.name).size() >= MIN_JOB_FOLDER_NAME) {
            return std::make_shared<ArchiveFiles>(std::move(archive), archivePath, folder.name);
        }
    }
    return nullptr;
}
