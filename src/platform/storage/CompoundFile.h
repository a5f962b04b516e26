#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

// A structured-storage (compound) file opened for reading: its tree of storages and streams.
// The Linux counterpart of the Windows structured storage, on libgsf. A storage is reached
// from its parent once and then held open, so a walk over the tree costs one look-up per
// element however deep the tree. Not copyable; one thread.
namespace platform {

struct StorageElement
{
    QString name;
    bool isStorage = false;
};

class CompoundFile
{
public:
    // The largest stream read in one piece; larger streams are refused.
    static constexpr qint64 MAX_STREAM_BYTES = 64 * 1024 * 1024;

    // An open storage of the file (null: none). Copies share it; it stays usable while the
    // file it came from is open.
    class Storage
    {
    public:
        bool isNull() const;

    private:
        friend class CompoundFile;
        std::shared_ptr<void> m_infile;
    };

    CompoundFile();
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // False with a reason when the file cannot be read or is no compound file.
    bool open(const QString& path, QString* error);
    bool isOpen() const;

    // The root storage; null when the file is not open.
    Storage root() const;
    // The storage named name inside parent; null when there is none.
    Storage storage(const Storage& parent, const QString& name) const;
    // The elements of the storage, in the file's order; false for a null storage.
    bool elements(const Storage& storage, QList<StorageElement>* elements) const;
    // The whole stream named name inside the storage; false with a reason when there is none
    // or it is too large.
    bool readStream(const Storage& storage, const QString& name, QByteArray* data, QString* error) const;

    // How many elements have been looked up in the file so far (by name or by position): the
    // cost of the walks made on it.
    quint64 lookups() const;

private:
    struct Private;
    Private* d;
};

} // namespace platform
