#pragma once

#include <string>

#include <QByteArray>

// The values of the state file "loadtime.kz": two numbers and a text, followed by a flag. The
// file is a Boost.Serialization text archive without class information:
//   "22 serialization::archive 14 <first> <second> <length> <text> <flag>\n"
// It is read and written here by hand, so the bytes stay those of library version 14 (the
// version the file was first written with) whatever Boost the system has; any library version
// is accepted when reading.
class LoadTimeRecord
{
public:
    static constexpr int ARCHIVE_VERSION = 14;

    // Reads the first three values of an archive and the flag after them (0 when the archive
    // has none). False, leaving the record unchanged, when the header or a value is missing or
    // malformed.
    bool parse(const QByteArray& archive);
    // The archive of the three values followed by the flag (1 or 0).
    QByteArray toArchive(bool flag) const;

    int first = 0;
    int second = 0;
    std::string text; // bytes as stored
    int flag = 0; // the value after the text, as read; toArchive takes its own
};
