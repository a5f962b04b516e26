#pragma once

#include <QByteArray>
#include <QString>

namespace Json {
class Value;
}

// The one way the program keeps a small file that must survive a crash or a full disk (the
// journals of sent and hosted jobs, the record writes waiting for the print service): written
// whole or not at all, and read back as outside input.
namespace JournalFile {

// How a read ended.
enum class ReadState
{
    Read, // a JSON object within the size limit
    Missing, // no such file
    Spoilt, // there, but too large, unreadable or not a JSON object
};

// Writes bytes to a temporary file beside path (private to the user), checks that every byte
// was written, flushed and synced and that the file has their size, then renames it over
// path. False with the reason in *error (optional) otherwise: path keeps what it held, and no
// temporary is left. The folder must exist.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// WriteWhole of the object as compact JSON.
bool WriteObject(const QString& path, const Json::Value& object, QString* error = nullptr);

// Reads path as one JSON object of at most maxBytes.
ReadState ReadObject(const QString& path, qint64 maxBytes, Json::Value* object);

// Removes the temporaries that writes cut off by the end of the program left in folder.
void RemoveLeftovers(const QString& folder);

} // namespace JournalFile
