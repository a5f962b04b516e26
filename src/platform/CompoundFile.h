#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A structured-storage (compound) file opened for reading: its tree of storages and streams.
// The Linux counterpart of the Windows structured storage, on libgsf. Paths inside the file
// are lists of element names from the root storage (the empty list). Not copyable; one thread.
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

    CompoundFile();
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // False with a reason when the file cannot be read or is no compound file.
    bool open(const QString& path, QString* error);
    bool isOpen() const;

    // The elements of the storage at path, in the file's order; false when there is no such
    // storage.
    bool elements(const QStringList& storagePath, QList<StorageElement>* elements) const;
    // The whole stream at path; false with a reason when there is none or it is too large.
    bool readStream(const QStringList& streamPath, QByteArray* data, QString* error) const;

private:
    struct Private;
    Private* d;
};

} // namespace platform
