/*
 * Tests GetFixedDrivesFreeSpace and GetFixedDriveLetters against a FakeVolumeSource. Letters are
 * handed out from C in list order, and a missing volume uses up its letter and position but gets
 * no record. Sizes are reported in whole MiB, rounded down. The records in the map are allocated
 * by the function, and MapOwner deletes them when a test ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "DriveSpace.h"
#include "FakeVolumeSource.h"

namespace {

// 1024 times 1024 bytes.
const qint64 MIB = 1048576;

QList<platform::VolumeInfo> threeVolumes()
{
    // The root volume has 10240 MiB plus 5 bytes free, which rounds down to 10240. /home/ has 6
    // MiB minus one byte free, which rounds down to 5.
    return {
        FakeVolumeSource::readyVolume(QStringLiteral("/"), 10240 * MIB + 5, 20480 * MIB),
        FakeVolumeSource::missingVolume(QStringLiteral("/media/usb/")),
        FakeVolumeSource::readyVolume(QStringLiteral("/home/"), 5 * MIB + MIB - 1, 7 * MIB),
    };
}

// Frees the records the map owns.
struct MapOwner
{
    DriveSpaceMap map;
    ~MapOwner() { qDeleteAll(map); }
};

} // namespace

TEST(DriveSpace, RecordStartsZeroed)
{
    const DriveSpaceRecord record;
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.driveName[0], '\0');
    EXPECT_EQ(record.driveName[1], '\0');
    EXPECT_EQ(record.driveName[2], '\0');
    EXPECT_EQ(record.freeMiB, 0);
    EXPECT_EQ(record.totalMiB, 0);
    EXPECT_EQ(record.freeMiBSecond, 0);
}

TEST(DriveSpace, ReadyVolumesGetRecordsAtTheirListPosition)
{
    FakeVolumeSource volumes(threeVolumes());
    MapOwner owner;
    GetFixedDrivesFreeSpace(&owner.map);

    ASSERT_EQ(owner.map.keys(), (QStringList { QStringLiteral("/"), QStringLiteral("/home/") }));

    const DriveSpaceRecord* root = owner.map.value(QStringLiteral("/"));
    // index is the 1-based list position. The missing USB volume takes position 2 and letter D, so
    // /home/ gets 3 and E.
    EXPECT_EQ(root->index, 1);
    EXPECT_STREQ(root->driveName, "C");
    EXPECT_EQ(root->driveName[2], '\0');
    EXPECT_EQ(root->freeMiB, 10240);
    EXPECT_EQ(root->totalMiB, 20480);
    EXPECT_EQ(root->freeMiBSecond, 10240);

    const DriveSpaceRecord* home = owner.map.value(QStringLiteral("/home/"));
    EXPECT_EQ(home->index, 3);
    EXPECT_STREQ(home->driveName, "E");
    EXPECT_EQ(home->freeMiB, 5); // whole MiB, rounded down
    EXPECT_EQ(home->totalMiB, 7);

    // A null map is accepted without any effect the test can see.
    GetFixedDrivesFreeSpace(nullptr);
}

TEST(DriveSpace, RepeatedQueryReplacesRecords)
{
    FakeVolumeSource volumes(threeVolumes());
    MapOwner owner;
    GetFixedDrivesFreeSpace(&owner.map);
    volumes.setVolumes({ FakeVolumeSource::readyVolume(QStringLiteral("/"), 3 * MIB, 4 * MIB) });
    GetFixedDrivesFreeSpace(&owner.map);
    // Only "/" is listed now. Its record changes to 3 MiB, while the /home/ record from the first
    // query stays, so the map still holds two entries.
    EXPECT_EQ(owner.map.size(), 2);
    EXPECT_EQ(owner.map.value(QStringLiteral("/"))->freeMiB, 3);
}

TEST(DriveSpace, DriveLettersFollowTheVolumeList)
{
    FakeVolumeSource volumes(threeVolumes());
    char buffer[8];
    EXPECT_EQ(GetFixedDriveLetters(buffer, sizeof buffer), buffer);
    // The missing volume still uses up D, so the letters are "CDE".
    EXPECT_STREQ(buffer, "CDE");

    char small[3] = { '#', '#', '#' };
    // A size of 2 leaves room for one letter and the terminating zero.
    GetFixedDriveLetters(small, 2);
    EXPECT_STREQ(small, "C");

    char untouched[2] = { '#', '#' };
    // A size of 0 writes nothing, not even a terminator.
    GetFixedDriveLetters(untouched, 0);
    EXPECT_EQ(untouched[0], '#');

    QList<platform::VolumeInfo> many;
    for (int i = 0; i < 30; ++i) {
        many.append(FakeVolumeSource::readyVolume(QStringLiteral("/v%1/").arg(i), MIB, MIB));
    }
    volumes.setVolumes(many);
    char all[64];
    GetFixedDriveLetters(all, sizeof all);
    // Letters stop at Z: 30 volumes yield only the 24 letters C through Z.
    EXPECT_STREQ(all, "CDEFGHIJKLMNOPQRSTUVWXYZ");

    MapOwner owner;
    GetFixedDrivesFreeSpace(&owner.map);
    EXPECT_EQ(owner.map.size(), 30);
    // The 30th volume is beyond Z, so it gets a record but an empty driveName.
    EXPECT_EQ(owner.map.value(QStringLiteral("/v29/"))->driveName[0], '\0');

    volumes.setVolumes({});
    GetFixedDriveLetters(buffer, sizeof buffer);
    // With no volumes, the result is the empty string.
    EXPECT_STREQ(buffer, "");
}
