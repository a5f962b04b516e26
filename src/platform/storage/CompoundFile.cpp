// libgsf's headers come first: they use names that Qt defines as macros.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include "CompoundFile.h"

#include <mutex>

#include <QFile>

namespace platform {

namespace {

    void initGsf()
    {
        // call_once makes gsf_init run once even when the first files are opened on several
        // threads.
        static std::once_flag once;
        std::call_once(once, [] { gsf_init(); });
    }

    // The child of infile named name, or null; the caller owns the reference.
    GsfInput* childByName(GsfInfile* infile, const QString& name, quint64* lookups)
    {
        // Every look-up is counted, whether or not a child of that name exists.
        ++*lookups;
        return gsf_infile_child_by_name(infile, name.toUtf8().constData());
    }

    bool isStorage(GsfInput* input)
    {
        // A child that is an infile object but reports a negative child count is treated as a
        // stream, not a storage.
        return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
    }

    // Holds a reference the caller owns, and gives it back when the last copy goes.
    std::shared_ptr<void> held(GsfInput* input)
    {
        // The deleter drops the reference only when the last Storage copy sharing it goes away.
        return std::shared_ptr<void>(input, [](void* object) { g_object_unref(object); });
    }

    GsfInfile* infileOf(const std::shared_ptr<void>& held)
    {
        return GSF_INFILE(held.get());
    }

} // namespace

// root holds one reference of its own. lookups can grow from const methods because d is a pointer,
// so its pointee is not const.
struct CompoundFile::Private
{
    GsfInfile* root = nullptr;
    quint64 lookups = 0;
};

CompoundFile::CompoundFile()
    : d(new Private)
{
    initGsf();
}

CompoundFile::~CompoundFile()
{
    if (d->root) {
        g_object_unref(d->root);
    }
    delete d;
}

bool CompoundFile::open(const QString& path, QString* error)
{
    // Opening again releases the earlier root first, so a failed open leaves the object closed
    // rather than on the old file.
    if (d->root) {
        g_object_unref(d->root);
        d->root = nullptr;
    }
    GError* failure = nullptr;
    GsfInput* input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &failure);
    if (!input) {
        *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("cannot open the file");
        g_clear_error(&failure);
        return false;
    }
    GsfInfile* infile = gsf_infile_msole_new(input, &failure);
    // The reference from gsf_input_stdio_new is dropped on both outcomes; only infile is kept.
    g_object_unref(input);
    if (!infile) {
        *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("not a compound file");
        g_clear_error(&failure);
        return false;
    }
    d->root = infile;
    return true;
}

bool CompoundFile::isOpen() const
{
    return d->root != nullptr;
}

bool CompoundFile::Storage::isNull() const
{
    return !m_infile;
}

CompoundFile::Storage CompoundFile::root() const
{
    Storage root;
    if (d->root) {
        // The Storage takes its own reference, so it does not depend on d->root's reference.
        root.m_infile = held(GSF_INPUT(g_object_ref(d->root)));
    }
    return root;
}

CompoundFile::Storage CompoundFile::storage(const Storage& parent, const QString& name) const
{
    Storage storage;
    // A null parent gives a null storage without counting a look-up.
    GsfInput* child = parent.isNull() ? nullptr : childByName(infileOf(parent.m_infile), name, &d->lookups);
    if (child && isStorage(child)) {
        storage.m_infile = held(child);
    } else if (child) {
        // A child that is a stream is released and the result stays null.
        g_object_unref(child);
    }
    return storage;
}

bool CompoundFile::elements(const Storage& storage, QList<StorageElement>* elements) const
{
    if (storage.isNull()) {
        return false;
    }
    GsfInfile* infile = infileOf(storage.m_infile);
    // A negative count skips the loop, so the call still returns true; elements are appended to
    // what the list already holds.
    const int count = gsf_infile_num_children(infile);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(infile, i);
        // Counted per position, even when the entry turns out to be unusable.
        ++d->lookups;
        GsfInput* child = gsf_infile_child_by_index(infile, i);
        // Entries that give no name or no child are skipped, not reported.
        if (!name || !child) {
            if (child) {
                g_object_unref(child);
            }
            continue;
        }
        elements->append({ QString::fromUtf8(name), isStorage(child) });
        g_object_unref(child);
    }
    return true;
}

bool CompoundFile::readStream(const Storage& storage, const QString& name, QByteArray* data, QString* error) const
{
    GsfInput* stream = storage.isNull() ? nullptr : childByName(infileOf(storage.m_infile), name, &d->lookups);
    if (!stream || isStorage(stream)) {
        if (stream) {
            g_object_unref(stream);
        }
        *error = QStringLiteral("no such stream");
        return false;
    }
    const gsf_off_t size = gsf_input_size(stream);
    // A negative size or one above MAX_STREAM_BYTES is refused before anything is allocated.
    bool ok = size >= 0 && size <= MAX_STREAM_BYTES;
    QByteArray bytes;
    if (!ok) {
        *error = QStringLiteral("stream too large");
    } else {
        // The cast is lossless because size is at most MAX_STREAM_BYTES.
        bytes.resize(static_cast<int>(size));
        // An empty stream is not read at all and yields an empty array.
        ok = size == 0 || gsf_input_read(stream, static_cast<size_t>(size), reinterpret_cast<guint8*>(bytes.data()));
        if (!ok) {
            *error = QStringLiteral("stream cannot be read");
        }
    }
    g_object_unref(stream);
    // *data is left untouched on every failure.
    if (ok) {
        *data = bytes;
    }
    return ok;
}

quint64 CompoundFile::lookups() const
{
    return d->lookups;
}

} // namespace platform
