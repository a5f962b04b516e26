#pragma once

#include <QMap>
#include <QString>

// Free space of the machine's local disks. Linux has no drive letters: a volume is
// keyed by its mount root ("/", "/home/"), and each volume is given a stand-in letter
// by its position in the volume list: 'C' for the first, 'D' for the second, and so on
// up to 'Z' (the 25th and later volumes get none).

struct DriveSpaceRecord
{
    qint32 index = 0; // 1-based position of the volume in the volume list
    char driveName[3] = {}; // the stand-in letter and a 0 character; zero when the volume has none
    qint64 freeMiB = 0; // free bytes >> 20
    qint64 totalMiB = 0; // size in bytes >> 20
    qint64 freeMiBSecond = 0; // the same value as freeMiB
};

// Keys are mount roots with a trailing "/"; the records are allocated with new and
// owned by the caller.
using DriveSpaceMap = QMap<QString, DriveSpaceRecord*>;

// Writes the stand-in letter of every volume, in order, and a terminating 0 byte into
// buffer, which holds size bytes (at most size - 1 letters arrive). Returns buffer;
// nothing is written when size is below 1.
char* GetFixedDriveLetters(char* buffer, int size);

// Adds one record per volume whose sizes could be read. Volumes that are not ready get
// none, and the others keep their position in the volume list. A record already in the
// map under the same root is deleted and replaced.
void GetFixedDrivesFreeSpace(DriveSpaceMap* map);
