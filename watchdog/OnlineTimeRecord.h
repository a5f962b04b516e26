#pragma once

#include <string>

#include <QString>

// The on-line time of the main program in the data folder's "loadtime.kz": hours, minutes, the
// date they were counted on ("yyyy-MM-dd") and a launch flag, in the archive form that file
// has always had (LoadTimeRecord).
class OnlineTimeRecord
{
public:
    // dataDir with a trailing "/".
    explicit OnlineTimeRecord(const QString& dataDir);

    QString path() const { return m_path; }

    // Reads the file; a missing file is created with 0, 0, an empty date and flag 0. False when
    // the file cannot be read or created, or is malformed (the values are then left as they were).
    bool load();
    // Writes the values with a launch flag of 0, only over an existing file. False when there is
    // no file or it cannot be written.
    bool save() const;

    int hours = 0;
    int minutes = 0;
    std::string date;
    int launchFlag = 0;

private:
    QString m_path;
};
