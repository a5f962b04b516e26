#pragma once

#include <QString>
#include <QStringList>

#include "CompoundFile.h"
#include "PropertySet.h"

class QImage;
class QTextStream;

namespace platform {

// Prints every property of every property set of a structured-storage file, and takes the
// thumbnail picture out of a file's summary information. Its texts go to standard output as
// UTF-8 (or to the stream given). Failure texts keep the Windows status codes of the format
// ("hr = 80030002") so that their output reads as it always has. No state; one thread.
class StoragePropertyReader
{
public:
    static constexpr int TEXT_BUFFER_SIZE = 261;
    // The summary information's thumbnail property.
    static constexpr quint32 PIDSI_THUMBNAIL = 17;

    // out null: standard output.
    explicit StoragePropertyReader(QTextStream* out = nullptr);

    // The name of a type code ("VT_LPWSTR | VT_VECTOR", "Unknown (69)"), cut to bufferSize - 1
    // characters.
    static QString VarTypeToString(quint16 code, int bufferSize = TEXT_BUFFER_SIZE);
    // The value as text; "..." for a type that is not shown or a text that does not fit into
    // bufferSize - 1 characters.
    static QString ValueToString(const PropertyValue& value, int bufferSize = TEXT_BUFFER_SIZE);

    void DisplayProperty(const Property& property);
    void DumpPropertySet(const PropertySection& section, const QString& path);
    // The property sets of one storage (its streams whose names begin with character 5).
    void DumpPropertySetsInStorage(const QString& path, const CompoundFile& file, const CompoundFile::Storage& storage);
    // The storage's property sets, then those of its sub-storages, depth first in the file's
    // order; path grows by "\" and each sub-storage's name. Any depth: the walk keeps its own
    // stack rather than recursing.
    void DumpStorageTree(const QString& path, const CompoundFile& file, const CompoundFile::Storage& storage);
    // The command-line entry: argumentCount other than 1 and a path other than "-?" and "/?"
    // dumps the file; otherwise the usage text.
    void Run(int argumentCount, const QString& path);

    // The thumbnail of the file's summary information, upright, as a 24-bit picture. False
    // (and a printed reason) when the file, the set, the property or its picture data is
    // missing or malformed.
    bool ReadThumbnail(const QString& path, QImage* image);

private:
    void print(const QString& text);

    QTextStream* m_out;
};

} // namespace platform

// Saves the file's thumbnail as a PNG file beside it: the file's folder, its name without the
// last suffix, ".png". Returns the PNG path, or the empty text when there is no thumbnail,
// the saving failed, or the PNG would replace the file itself.
namespace SystemCommon {
QString SaveThumbnailAsPng(const QString& path);
}

// Cuts the PNG picture embedded in a ".skp" file out into the file's path with ".skp" replaced
// by ".png" (replacing such a file). 1 when a picture was written; 0 when the path does not end
// in ".skp", the picture is missing, starts at the file's first byte, or the file cannot be
// read or the PNG written.
namespace ThisImageCommon {
int MakeThumbFromFile(const QString& path);
}
