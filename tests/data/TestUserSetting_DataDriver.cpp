/*
 * Tests the process-wide UserSetting_DataDriver in two parts. GetDefaultDownloadDir and
 * FindRoomiestDrive run under a ScopedDataDir and a FakeVolumeSource that sets the volumes the
 * driver sees, with notices caught by NoticeCapture. MoveModelDownloads runs on a temporary tree
 * with an old and a new root. Model files, and each archive together with its unpacked folder,
 * move to the new root, while other files stay. An existing target, a failed copy, roots that are
 * the same folder or nested, and relative roots all leave the old files in place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "FakeVolumeSource.h"
#include "ScopedDataDir.h"
#include "UserSetting_DataDriver.h"

namespace {

// One gibibyte, 2^30 bytes; the fake volume sizes are given in this unit.
const qint64 GIB = 1073741824;

// Missing parent folders are made first. ASSERT_TRUE in a void helper returns only from the
// helper, so the calling test goes on after a failed open.
void writeFile(const QString& path, const QByteArray& content = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, which no test content equals.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects the driver's notices for the test's lifetime.
struct NoticeCapture
{
    QStringList notices;
    NoticeCapture()
    {
        // The lambda holds this, so the destructor clears the sink before the captured object goes
        // away.
        UserSetting_DataDriver::instance()->SetNoticeSink([this](const QString& text) { notices << text; });
    }
    ~NoticeCapture() { UserSetting_DataDriver::instance()->SetNoticeSink(nullptr); }
};

// Each test gets a fresh temporary folder. The old and new roots below it exist only once a file
// or folder is made there.
class MoveModelDownloadsTest : public ::testing::Test
{
protected:
    QString oldRoot() const { return m_dir.path() + QStringLiteral("/old"); }
    QString newRoot() const { return m_dir.path() + QStringLiteral("/new"); }
    // The old root is passed with a trailing slash and the new one without, so each test using
    // move also covers that mismatch.
    bool move() { return UserSetting_DataDriver::instance()->MoveModelDownloads(newRoot(), oldRoot() + "/"); }

    QTemporaryDir m_dir;
};

} // namespace

// An existing client folder under Images/ makes Images/ the answer with no notice, even though the
// fake source is given no volumes.
TEST(UserSettingDefaultDir, ClientFolderShortCutsTheChoiceWithoutAnnouncing)
{
    ScopedDataDir dataDir;
    const QString images = dataDir.path() + QStringLiteral("Images/");
    ASSERT_TRUE(QDir().mkpath(images + QStringLiteral("client")));
    FakeVolumeSource volumes;
    NoticeCapture capture;

    EXPECT_EQ(UserSetting_DataDriver::instance()->GetDefaultDownloadDir(), images);
    EXPECT_TRUE(capture.notices.isEmpty());
}

TEST(UserSettingDefaultDir, IsThePictureFolderWhateverVolumeIsRoomiest)
{
    // The home folder's volume, another volume and no volume at all: the picture folder is
    // created and announced each time, and the result is never an empty text.
    const QList<QList<platform::VolumeInfo>> cases = {
        { FakeVolumeSource::readyVolume(QStringLiteral("/"), 50 * GIB, 100 * GIB) },
        { FakeVolumeSource::readyVolume(QStringLiteral("C:/"), 10 * GIB, 100 * GIB),
            FakeVolumeSource::readyVolume(QStringLiteral("D:/"), 50 * GIB, 100 * GIB) },
        {},
    };
    // Each case gets its own data folder and volume list, and the expected Images/ path depends
    // only on the data folder.
    for (const auto& list : cases) {
        ScopedDataDir dataDir;
        FakeVolumeSource volumes(list);
        NoticeCapture capture;
        const QString images = dataDir.path() + QStringLiteral("Images/");

        EXPECT_EQ(UserSetting_DataDriver::instance()->GetDefaultDownloadDir(), images);
        EXPECT_TRUE(QFileInfo(images).isDir());
        // Exactly one notice: the fixed prefix followed by the folder path.
        EXPECT_EQ(capture.notices, QStringList { QStringLiteral("当前默认模型下载存放目录:") + images });
    }
}

// In the first case D:/ with 50 GiB beats C:/ with 10 GiB. In the third case both G:/ and the
// lower-case z:/ sort above F, so the answer is empty despite their space.
TEST(UserSettingDefaultDir, RoomiestDriveChoice)
{
    struct Case
    {
        QList<platform::VolumeInfo> volumes;
        QString expected;
    };
    const Case cases[] = {
        { { FakeVolumeSource::readyVolume("C:/", 10 * GIB, GIB * 100),
              FakeVolumeSource::readyVolume("D:/", 50 * GIB, GIB * 100) },
            "D:/" },
        // Equal space keeps the earlier key; a drive above F never wins, whatever its space.
        { { FakeVolumeSource::readyVolume("C:/", 10 * GIB, GIB * 100),
              FakeVolumeSource::readyVolume("D:/", 10 * GIB, GIB * 100),
              FakeVolumeSource::readyVolume("G:/", 90 * GIB, GIB * 100) },
            "C:/" },
        { { FakeVolumeSource::readyVolume("G:/", 90 * GIB, GIB * 100),
              FakeVolumeSource::readyVolume("z:/", 9 * GIB, GIB * 100) },
            "" },
        // Mount roots all begin with "/", which sorts below "F".
        { { FakeVolumeSource::readyVolume("/", 1 * GIB, GIB * 100),
              FakeVolumeSource::readyVolume("/home/", 2 * GIB, GIB * 100) },
            "/home/" },
        // No free space at all is no choice.
        { { FakeVolumeSource::readyVolume("C:/", 0, GIB * 100), FakeVolumeSource::missingVolume("D:/") }, "" },
    };
    // Each FakeVolumeSource lives for one loop pass only, so each call sees just that case's
    // volumes.
    for (const Case& c : cases) {
        FakeVolumeSource volumes(c.volumes);
        EXPECT_EQ(UserSetting_DataDriver::instance()->FindRoomiestDrive(), c.expected);
    }
}

TEST_F(MoveModelDownloadsTest, MovesModelFilesAndUnpackedFoldersWithTheirArchives)
{
    writeFile(oldRoot() + "/chair.skp", "chair");
    writeFile(oldRoot() + "/deep/a.desk.txt", "desk");
    writeFile(oldRoot() + "/deep/notes.txt", "notes");
    // The upper-case suffix still pairs sofa.ZIP with its unpacked folder sofa, and the folder
    // moves whole, hidden file included.
    writeFile(oldRoot() + "/m/sofa.ZIP", "zip");
    writeFile(oldRoot() + "/m/sofa/mesh.obj", "mesh");
    writeFile(oldRoot() + "/m/sofa/.hidden", "h");
    writeFile(oldRoot() + "/m/other.tar.zip", "tar");
    writeFile(oldRoot() + "/m/other/keep.obj", "keep");

    EXPECT_TRUE(move());

    EXPECT_EQ(readFile(newRoot() + "/chair.skp"), "chair");
    EXPECT_EQ(readFile(newRoot() + "/deep/a.desk.txt"), "desk");
    EXPECT_EQ(readFile(newRoot() + "/m/sofa.ZIP"), "zip");
    EXPECT_EQ(readFile(newRoot() + "/m/sofa/mesh.obj"), "mesh");
    EXPECT_EQ(readFile(newRoot() + "/m/sofa/.hidden"), "h");
    // The moved entries are gone from the old root, so this is a move and not a copy.
    EXPECT_FALSE(QFileInfo::exists(oldRoot() + "/chair.skp"));
    EXPECT_FALSE(QFileInfo::exists(oldRoot() + "/m/sofa.ZIP"));
    EXPECT_FALSE(QFileInfo::exists(oldRoot() + "/m/sofa/mesh.obj"));
    // Neither a plain file nor an archive whose complete suffix is "tar.zip" belongs to a model.
    EXPECT_TRUE(QFileInfo::exists(oldRoot() + "/deep/notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(oldRoot() + "/m/other.tar.zip"));
    EXPECT_TRUE(QFileInfo::exists(oldRoot() + "/m/other/keep.obj"));
    // The folder with no matching archive is not even created in the new root.
    EXPECT_FALSE(QFileInfo::exists(newRoot() + "/m/other"));
}

TEST_F(MoveModelDownloadsTest, RewritesOnlyTheLeadingRoot)
{
    // The old root's text repeated below it must stay in the target path.
    const QString repeated = oldRoot().mid(1);
    writeFile(oldRoot() + "/" + repeated + "/x.skp", "x");

    EXPECT_TRUE(move());
    EXPECT_EQ(readFile(newRoot() + "/" + repeated + "/x.skp"), "x");
}

TEST_F(MoveModelDownloadsTest, AnExistingTargetIsNeitherOverwrittenNorLost)
{
    writeFile(oldRoot() + "/chair.skp", "old");
    writeFile(newRoot() + "/chair.skp", "new");
    writeFile(oldRoot() + "/table.skp", "table");

    // An existing target makes the result false and keeps both files as they were.
    EXPECT_FALSE(move());
    EXPECT_EQ(readFile(oldRoot() + "/chair.skp"), "old");
    EXPECT_EQ(readFile(newRoot() + "/chair.skp"), "new");
    // The walk goes on after the failed entry.
    EXPECT_EQ(readFile(newRoot() + "/table.skp"), "table");
}

TEST_F(MoveModelDownloadsTest, AFailedFolderCopyDeletesNothing)
{
    writeFile(oldRoot() + "/sofa.zip", "zip");
    writeFile(oldRoot() + "/sofa/mesh.obj", "mesh");
    // A file where the unpacked folder's copy needs a folder makes the copy fail.
    writeFile(newRoot() + "/sofa", "in the way");

    // The archive is not moved either, so the archive and its folder stay together in the old
    // root.
    EXPECT_FALSE(move());
    EXPECT_EQ(readFile(oldRoot() + "/sofa.zip"), "zip");
    EXPECT_EQ(readFile(oldRoot() + "/sofa/mesh.obj"), "mesh");
    EXPECT_FALSE(QFileInfo::exists(newRoot() + "/sofa.zip"));
}

TEST_F(MoveModelDownloadsTest, TheSameFolderUnderAnotherNameOrOneRootInsideTheOtherMovesNothing)
{
    writeFile(oldRoot() + "/chair.skp", "chair");
    writeFile(oldRoot() + "/sub/table.skp", "table");
    writeFile(oldRoot() + "/sofa.zip", "zip");
    writeFile(oldRoot() + "/sofa/mesh.obj", "mesh");
    // alias points at the old root and parent-alias at the temporary folder, so parent-alias/old
    // is the old root under another path.
    ASSERT_TRUE(QFile::link(oldRoot(), m_dir.path() + "/alias"));
    ASSERT_TRUE(QFile::link(m_dir.path(), m_dir.path() + "/parent-alias"));

    // The first six cases name the old root itself and report true while moving nothing. The rest
    // put one root inside the other, directly or through a link, and report false. All cases run
    // on the same tree, so a stray move would show in the checks of every later case.
    const struct
    {
        QString newRoot;
        bool result;
    } cases[] = {
        { oldRoot() + "/.", true },
        { oldRoot() + "//", true },
        { oldRoot() + "/sub/..", true },
        { m_dir.path() + "/alias", true },
        { m_dir.path() + "/alias/", true },
        { m_dir.path() + "/parent-alias/old", true },
        { oldRoot() + "/sub/dl", false },
        { m_dir.path() + "/alias/new", false },
        { m_dir.path(), false },
        { QStringLiteral("/"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.newRoot));
        // Here the old root is passed without a trailing slash.
        EXPECT_EQ(UserSetting_DataDriver::instance()->MoveModelDownloads(c.newRoot, oldRoot()), c.result);
        EXPECT_EQ(readFile(oldRoot() + "/chair.skp"), "chair");
        EXPECT_EQ(readFile(oldRoot() + "/sub/table.skp"), "table");
        EXPECT_EQ(readFile(oldRoot() + "/sofa.zip"), "zip");
        EXPECT_EQ(readFile(oldRoot() + "/sofa/mesh.obj"), "mesh");
        EXPECT_FALSE(QFileInfo::exists(oldRoot() + "/sub/dl"));
        EXPECT_FALSE(QFileInfo::exists(oldRoot() + "/new"));
    }
}

TEST_F(MoveModelDownloadsTest, AnUnpackedFolderLinkedIntoTheNewRootIsNotCopiedOntoItself)
{
    writeFile(oldRoot() + "/sofa.zip", "zip");
    writeFile(oldRoot() + "/sofa/mesh.obj", "mesh");
    ASSERT_TRUE(QDir().mkpath(newRoot()));
    // new/sofa is a link to old/sofa, so copying the unpacked folder there would copy it onto
    // itself.
    ASSERT_TRUE(QFile::link(oldRoot() + "/sofa", newRoot() + "/sofa"));

    EXPECT_FALSE(move());
    EXPECT_EQ(readFile(oldRoot() + "/sofa.zip"), "zip");
    EXPECT_EQ(readFile(oldRoot() + "/sofa/mesh.obj"), "mesh");
}

TEST_F(MoveModelDownloadsTest, RelativeRootsMoveNothing)
{
    writeFile(oldRoot() + "/chair.skp", "chair");
    writeFile(oldRoot() + "/sofa.zip", "zip");
    writeFile(oldRoot() + "/sofa/mesh.obj", "mesh");
    // Relative to the working folder, where the old root is found.
    const QString working = QDir::currentPath();
    // With the temporary folder as the working folder, "old" and "new" resolve to the real roots,
    // yet both calls still refuse. The results are kept so that the working folder is restored
    // before the checks.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const bool relativeOld = UserSetting_DataDriver::instance()->MoveModelDownloads(newRoot(), QStringLiteral("old"));
    const bool relativeNew = UserSetting_DataDriver::instance()->MoveModelDownloads(QStringLiteral("new"), oldRoot());
    QDir::setCurrent(working);

    EXPECT_FALSE(relativeOld);
    EXPECT_FALSE(relativeNew);
    EXPECT_EQ(readFile(oldRoot() + "/chair.skp"), "chair");
    EXPECT_EQ(readFile(oldRoot() + "/sofa.zip"), "zip");
    EXPECT_EQ(readFile(oldRoot() + "/sofa/mesh.obj"), "mesh");
    // Neither call creates the new root.
    EXPECT_FALSE(QFileInfo::exists(newRoot()));
}
