/*
 * Turns platform::volumeSource()'s fixed-volume list into letters and MiB records. Both functions
 * read the list afresh at each call and share letterAt, so a volume's letter follows only its
 * position in that list.
 */
#include "DriveSpace.h"

#include "VolumeSource.h"

namespace {

const char FIRST_LETTER = 'C';
const char LAST_LETTER = 'Z';
const int MIB_SHIFT = 20;

// The stand-in letter of the volume at a 0-based position, or 0 when the letters ran out.
char letterAt(int position)
{
    // Position 0 gives 'C' and 23 gives 'Z'; 24 and above pass LAST_LETTER and give 0.
    const int letter = FIRST_LETTER + position;
    return letter <= LAST_LETTER ? static_cast<char>(letter) : '\0';
}

} // namespace

char* GetFixedDriveLetters(char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return buffer;
    }
    const QList<platform::VolumeInfo> volumes = platform::volumeSource().fixedVolumes();
    int written = 0;
    // The bound size - 1 keeps room for the terminator: size 3 with four volumes yields "CD".
    for (int i = 0; i < volumes.size() && written < size - 1; ++i) {
        const char letter = letterAt(i);
        if (letter == '\0') {
            break;
        }
        buffer[written++] = letter;
    }
    buffer[written] = '\0';
    return buffer;
}

void GetFixedDrivesFreeSpace(DriveSpaceMap* map)
{
    if (map == nullptr) {
        return;
    }
    const QList<platform::VolumeInfo> volumes = platform::volumeSource().fixedVolumes();
    for (int i = 0; i < volumes.size(); ++i) {
        const platform::VolumeInfo& volume = volumes.at(i);
        if (!volume.ready) {
            continue;
        }
        auto* record = new DriveSpaceRecord;
        record->index = i + 1;
        record->driveName[0] = letterAt(i);
        // Shifting by 20 divides by 1048576 and drops the remainder: 5368709120 bytes give 5120.
        record->freeMiB = volume.freeBytes >> MIB_SHIFT;
        record->totalMiB = volume.totalBytes >> MIB_SHIFT;
        record->freeMiBSecond = record->freeMiB;
        // Deleting the record already held for this root before the insert keeps it from leaking.
        // When there is none, value returns nullptr and the delete does nothing.
        delete map->value(volume.root, nullptr);
        map->insert(volume.root, record);
    }
}
