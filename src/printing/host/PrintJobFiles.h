#pragma once

#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>

class ZipArchiveReader;
struct PrintJobPages;

// The files of one job as the printer host reads them: in the job folder an archive was unpacked
// into, or in the job archive itself, unpacked into memory one file at a time so that nothing of
// the pages is written to disk and read back. Names are relative to the job folder
// ("set/set.set", "img/1.bmp"). Every file is a sender's: a read is bounded by its caller, and
// links are never followed. Any thread, several at once.
// Room for one file's bytes that a reading thread keeps from file to file. It is mapped from the
// system rather than taken from the heap: a page's worth freed by a thread stays with that
// thread's heap, and the next job's threads take other heaps, so the host would keep a page's
// worth for every thread it ever read with. Grown as needed; one thread at a time.
class FileRoom
{
public:
    FileRoom() = default;
    ~FileRoom();
    FileRoom(const FileRoom&) = delete;
    FileRoom& operator=(const FileRoom&) = delete;

    // Room for size bytes (what was there is not kept when it grows); false when there is none.
    bool resize(qint64 size);
    char* data() { return m_data; }
    qint64 size() const { return m_size; }
    // The bytes as a QByteArray that does not copy them: valid until the room changes.
    QByteArray view() const;

private:
    char* m_data = nullptr;
    qint64 m_size = 0;
    qint64 m_capacity = 0;
};

class PrintJobFiles
{
public:
    // What size() tells of a name that holds no plain file.
    static constexpr qint64 MISSING = -1;
    static constexpr qint64 NOT_A_FILE = -2; // a folder, a link or a special file

    virtual ~PrintJobFiles() = default;

    // Where the files are, for the log: the folder, or the archive and its job folder.
    virtual QString where() const = 0;
    // The file's size in bytes, MISSING or NOT_A_FILE.
    virtual qint64 size(const QString& name) const = 0;
    // The whole file into *room; false when it is not a plain file of at most maxBytes, cannot be
    // read or is damaged (an archive's file must match its size and CRC), the room then holding
    // nothing of use. A file that is there within the bound but cannot be read whole marks the
    // job's files damaged.
    virtual bool readWhole(const QString& name, qint64 maxBytes, FileRoom* room) const = 0;
    // The same into *bytes, for a small file.
    bool readWhole(const QString& name, qint64 maxBytes, QByteArray* bytes) const;
    // Its first bytes, at most count (all of a shorter file); false when it cannot be read.
    virtual bool readHead(const QString& name, qint64 count, QByteArray* bytes) const = 0;
    // The path the name has on disk, for the log and for readers of files; empty for a file in an
    // archive.
    virtual QString pathOf(const QString& name) const = 0;

    // Whether a file that is there could not be read whole: an archive damaged past its entry
    // checks, or a file that changed under the reader. The job cannot be printed as sent.
    bool damaged() const;

    // The files of an unpacked job folder (no trailing "/").
    static std::shared_ptr<const PrintJobFiles> InFolder(const QString& jobFolder);
    // The files of the job folder in an archive: the first folder at the archive's top, in
    // case-insensitive name order, whose name has 4 or more characters and does not begin with a
    // dot, as FindJobFolder picks it in the unpacked folder. Null when there is none. archivePath
    // is for the log.
    static std::shared_ptr<const PrintJobFiles> InArchive(std::shared_ptr<const ZipArchiveReader> archive,
        const QString& archivePath);
    // The files of a job handed to an output path: its files, else those of its job folder.
    static std::shared_ptr<const PrintJobFiles> Of(const PrintJobPages& job);

protected:
    void markDamaged() const;

private:
    mutable std::mutex m_lock;
    mutable bool m_damaged = false;
};
