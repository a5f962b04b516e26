/*
 * Tests file and folder helpers inside a fresh QTemporaryDir per test. Blob files are checked as
 * an 8-byte little-endian length followed by the body. The other tests cover clearing and removing
 * folders, copying and moving trees with an overwrite flag and a skip flag, and single-file
 * copies. The fixture's helpers take paths relative to the temporary folder, and content returns
 * "<missing>" when a file cannot be read. Link cases check that the tree walkers do not follow a
 * link out of the tree or back into it, and do not copy a folder onto itself under another name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include "FolderHelpers.h"

namespace {

class FolderHelpersTest : public ::testing::Test
{
protected:
    // QTemporaryDir::path has no trailing slash, so a separator is added.
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    // Creates the file with its folders.
    void put(const QString& relative, const QByteArray& content = QByteArrayLiteral("x")) const
    {
        const QString full = path(relative);
        // mkpath creates any missing parent folders first, so nested paths such as
        // "t/sub/deeper/b.txt" work.
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray content(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(path(relative)); }

    // A blob file with the given header value followed by body.
    void putBlob(const QString& relative, qint64 header, const QByteArray& body) const
    {
        // The header is written little-endian whatever the host order, matching the layout checked
        // below.
        QByteArray bytes(8, '\0');
        qToLittleEndian<qint64>(header, bytes.data());
        put(relative, bytes + body);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FolderHelpersTest, BlobFileRoundTrip)
{
    const char data[] = { 'a', '\0', 'b', 'c' };
    ASSERT_TRUE(WriteBlobFile(path(QStringLiteral("d.data")), data, 4));
    // A length of 4 gives the header bytes 04 00 00 00 00 00 00 00, followed by the four data
    // bytes with the embedded zero kept.
    EXPECT_EQ(content(QStringLiteral("d.data")), QByteArray::fromHex("0400000000000000") + QByteArray(data, 4));

    char buffer[8] = {};
    qint64 length = -1;
    ASSERT_TRUE(ReadBlobFile(path(QStringLiteral("d.data")), buffer, sizeof buffer, &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(0, std::memcmp(buffer, data, 4));

    // A null pointer with length 0 writes a header-only file, which reads back with length 0.
    ASSERT_TRUE(WriteBlobFile(path(QStringLiteral("empty.data")), nullptr, 0));
    EXPECT_TRUE(ReadBlobFile(path(QStringLiteral("empty.data")), buffer, sizeof buffer, &length));
    EXPECT_EQ(length, 0);

    // A negative length is refused. A missing parent folder also fails, so WriteBlobFile does not
    // create folders.
    EXPECT_FALSE(WriteBlobFile(path(QStringLiteral("neg.data")), data, -1));
    EXPECT_FALSE(WriteBlobFile(path(QStringLiteral("no/such/folder.data")), data, 4));
}

TEST_F(FolderHelpersTest, ReadBlobFileRefusesBadHeaders)
{
    putBlob(QStringLiteral("negative"), -5, QByteArray(16, 'n'));
    // The header states 9 bytes against a capacity of 8.
    putBlob(QStringLiteral("too-long"), 9, QByteArray(9, 'l')); // one byte above the buffer
    putBlob(QStringLiteral("truncated"), 6, QByteArray(4, 't')); // fewer bytes than stated
    // The file is 3 bytes long, shorter than the 8-byte header.
    put(QStringLiteral("short-header"), QByteArray(3, '\1'));

    for (const char* name : { "negative", "too-long", "truncated", "short-header", "missing" }) {
        char buffer[9] = {};
        buffer[8] = '#';
        qint64 length = -1;
        EXPECT_FALSE(ReadBlobFile(path(QLatin1String(name)), buffer, 8, &length)) << name;
        // On every failure the length is set to 0 and the byte just past the capacity keeps its
        // marker.
        EXPECT_EQ(length, 0) << name;
        EXPECT_EQ(buffer[8], '#') << name; // nothing written past the capacity
    }

    // A length equal to the capacity is accepted, so the bound is inclusive.
    putBlob(QStringLiteral("exact"), 8, QByteArray(8, 'e'));
    char buffer[8];
    qint64 length = 0;
    EXPECT_TRUE(ReadBlobFile(path(QStringLiteral("exact")), buffer, 8, &length));
    EXPECT_EQ(length, 8);
}

TEST_F(FolderHelpersTest, EnsureWindowsTempDirUsesSystemTempFolder)
{
    // TMPDIR and the working folder are saved here and restored before any check, so a failed
    // expectation cannot leave them changed for later tests.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString savedCurrent = QDir::currentPath();
    const QString tmp = path(QStringLiteral("systmp"));
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // The temporary folder becomes the working folder, so anything the helper creates by a
    // relative path would show up in the listing below.
    QDir::setCurrent(m_dir.path());

    const QString folder = EnsureWindowsTempDir();
    const QStringList created = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QDir::setCurrent(savedCurrent);
    if (savedTmp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmp);
    }

    // The result is the TMPDIR folder with a trailing slash.
    EXPECT_EQ(folder.toStdString(), (tmp + QLatin1Char('/')).toStdString());
    // Nothing named after the Windows path appears in the working folder.
    EXPECT_EQ(created, QStringList { QStringLiteral("systmp") });
}

TEST_F(FolderHelpersTest, ClearDirectoryKeepsHiddenEntries)
{
    put(QStringLiteral("t/a.txt"));
    put(QStringLiteral("t/.hidden"));
    put(QStringLiteral("t/sub/deeper/b.txt"));

    // With true, the folder itself stays: visible files and whole sub-folders go, and hidden
    // entries remain.
    EXPECT_TRUE(ClearDirectory(path(QStringLiteral("t")), true));
    EXPECT_EQ(QDir(path(QStringLiteral("t"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral(".hidden") });

    // The hidden file keeps the folder from being removed.
    EXPECT_FALSE(ClearDirectory(path(QStringLiteral("t")), false));
    EXPECT_TRUE(exists(QStringLiteral("t")));

    put(QStringLiteral("u/sub/c.txt"));
    EXPECT_TRUE(ClearDirectory(path(QStringLiteral("u")), false));
    EXPECT_FALSE(exists(QStringLiteral("u")));

    // A missing folder gives false and is not created.
    EXPECT_FALSE(ClearDirectory(path(QStringLiteral("missing")), true));
    EXPECT_FALSE(exists(QStringLiteral("missing")));
}

TEST_F(FolderHelpersTest, ClearDirectoryDoesNotFollowLinks)
{
    put(QStringLiteral("outside/precious.txt"));
    put(QStringLiteral("t/a.txt"));
    // t/link points at the outside folder; clearing t removes the link, not the files it points
    // to.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("t/link"))));

    EXPECT_TRUE(ClearDirectory(path(QStringLiteral("t")), false));
    EXPECT_FALSE(exists(QStringLiteral("t")));
    EXPECT_TRUE(exists(QStringLiteral("outside/precious.txt")));
}

TEST_F(FolderHelpersTest, CopyDirectoryTreeStopsAtALinkBackToItsOwnFolder)
{
    put(QStringLiteral("t/a.txt"));
    put(QStringLiteral("t/sub/b.txt"));
    // The link t/sub/loop points back at t.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("t")), path(QStringLiteral("t/sub/loop"))));

    // Following the link would copy t into itself without end: the copy ends and says so.
    EXPECT_FALSE(CopyDirectoryTree(path(QStringLiteral("t")), path(QStringLiteral("c1")), true, false));
    EXPECT_TRUE(CopyDirectoryTree(path(QStringLiteral("t")), path(QStringLiteral("c2")), true, true));
    EXPECT_TRUE(exists(QStringLiteral("c2/a.txt")));
    EXPECT_TRUE(exists(QStringLiteral("c2/sub/b.txt")));
    EXPECT_FALSE(MoveDirectoryTree(path(QStringLiteral("t")), path(QStringLiteral("m")), true, false));
}

TEST_F(FolderHelpersTest, CopyingOntoTheSameFolderUnderAnotherNameLosesNothing)
{
    put(QStringLiteral("t/a.txt"), "a");
    put(QStringLiteral("t/sub/b.txt"), "b");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("t")), path(QStringLiteral("alias"))));

    // Every target is its own source: overwriting would remove it before copying it.
    for (const QString& to : { QStringLiteral("alias"), QStringLiteral("t/."), QStringLiteral("alias/sub/..") }) {
        SCOPED_TRACE(qPrintable(to));
        EXPECT_FALSE(CopyDirectoryTree(path(QStringLiteral("t")), path(to), true, false));
        EXPECT_FALSE(MoveDirectoryTree(path(QStringLiteral("t")), path(to), true, false));
        EXPECT_EQ(content(QStringLiteral("t/a.txt")), "a");
        EXPECT_EQ(content(QStringLiteral("t/sub/b.txt")), "b");
    }
}

TEST_F(FolderHelpersTest, RemoveDirectoryAllSkipsExcludedNamesAtEveryLevel)
{
    put(QStringLiteral("r/keep.txt"));
    put(QStringLiteral("r/drop.txt"));
    put(QStringLiteral("r/sub/keep.txt"));
    put(QStringLiteral("r/sub/Keep.txt")); // names compare case-sensitively
    put(QStringLiteral("r/cache/inner.txt"));
    put(QStringLiteral("r/sub/cache/inner.txt"));
    put(QStringLiteral("r/gone/x.txt"));

    // Excluded file names (third argument) and folder names (fourth argument) are skipped at every
    // depth, and matching is case-sensitive. The call returns false here, with kept entries still
    // inside r.
    EXPECT_FALSE(RemoveDirectoryAll(
        path(QStringLiteral("r")), false, { QStringLiteral("keep.txt") }, { QStringLiteral("cache") }));
    EXPECT_TRUE(exists(QStringLiteral("r/keep.txt")));
    EXPECT_TRUE(exists(QStringLiteral("r/sub/keep.txt")));
    EXPECT_TRUE(exists(QStringLiteral("r/cache/inner.txt")));
    EXPECT_TRUE(exists(QStringLiteral("r/sub/cache/inner.txt")));
    EXPECT_FALSE(exists(QStringLiteral("r/drop.txt")));
    EXPECT_FALSE(exists(QStringLiteral("r/sub/Keep.txt")));
    EXPECT_FALSE(exists(QStringLiteral("r/gone")));
}

TEST_F(FolderHelpersTest, CopyDirectoryTreeCopiesEverythingAndReportsSubFolderFailures)
{
    put(QStringLiteral("from/a.txt"), "a");
    put(QStringLiteral("from/.hidden"), "h");
    put(QStringLiteral("from/sub/b.txt"), "new b");
    put(QStringLiteral("from/sub/c.txt"), "c");

    // The target "to/deep" is created along with its parent folder, and hidden files are copied
    // too.
    ASSERT_TRUE(CopyDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to/deep")), false, false));
    EXPECT_EQ(content(QStringLiteral("to/deep/a.txt")), "a");
    EXPECT_EQ(content(QStringLiteral("to/deep/.hidden")), "h");
    EXPECT_EQ(content(QStringLiteral("to/deep/sub/c.txt")), "c");

    // A file that exists in a sub-folder of the target fails the copy without overwrite.
    put(QStringLiteral("to2/sub/b.txt"), "old b");
    // With neither flag set, an existing file in a sub-folder fails the whole copy, and that file
    // keeps its old content.
    EXPECT_FALSE(CopyDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to2")), false, false));
    EXPECT_EQ(content(QStringLiteral("to2/sub/b.txt")), "old b");

    // With the skip flag, the copy returns true, adds c.txt and leaves the existing b.txt as it
    // was.
    EXPECT_TRUE(CopyDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to2")), false, true));
    EXPECT_EQ(content(QStringLiteral("to2/sub/c.txt")), "c");
    EXPECT_EQ(content(QStringLiteral("to2/sub/b.txt")), "old b");

    EXPECT_TRUE(CopyDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to2")), true, false));
    EXPECT_EQ(content(QStringLiteral("to2/sub/b.txt")), "new b");
}

TEST_F(FolderHelpersTest, MoveDirectoryTreeMovesFilesAndCopiesFolders)
{
    put(QStringLiteral("from/a.txt"), "a");
    put(QStringLiteral("from/sub/b.txt"), "b");

    ASSERT_TRUE(MoveDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to")), false, false));
    EXPECT_EQ(content(QStringLiteral("to/a.txt")), "a");
    EXPECT_EQ(content(QStringLiteral("to/sub/b.txt")), "b");
    EXPECT_FALSE(exists(QStringLiteral("from/a.txt")));
    // Top-level files are moved, but sub-folders are copied, so from/sub/b.txt is still there.
    EXPECT_TRUE(exists(QStringLiteral("from/sub/b.txt"))); // folders are copied, not moved

    // A failure in a sub-folder counts; the file that could not be copied stays.
    put(QStringLiteral("from/c.txt"), "c");
    put(QStringLiteral("to2/sub/b.txt"), "old");
    put(QStringLiteral("to2/c.txt"), "old c");
    // The existing to2/sub/b.txt makes the sub-folder fail, so the move returns false. With the
    // skip flag it returns true, but c.txt stays in from because to2/c.txt already exists.
    EXPECT_FALSE(MoveDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to2")), false, false));
    EXPECT_TRUE(MoveDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("to2")), false, true));
    EXPECT_EQ(content(QStringLiteral("from/c.txt")), "c");
    EXPECT_EQ(content(QStringLiteral("to2/c.txt")), "old c");

    // A target whose parent folders do not exist fails the move even with the skip flag.
    EXPECT_FALSE(MoveDirectoryTree(path(QStringLiteral("from")), path(QStringLiteral("no/such/to")), false, true));
}

TEST_F(FolderHelpersTest, CopyFileTo)
{
    put(QStringLiteral("a.txt"), "a");
    put(QStringLiteral("d/b.txt"), "b");

    // Copying a file onto itself returns true, even without overwrite.
    EXPECT_TRUE(CopyFileTo(path(QStringLiteral("a.txt")), path(QStringLiteral("a.txt")), false));
    EXPECT_FALSE(CopyFileTo(path(QStringLiteral("missing")), path(QStringLiteral("d/x.txt")), true));
    // An existing target without overwrite fails and keeps its content.
    EXPECT_FALSE(CopyFileTo(path(QStringLiteral("a.txt")), path(QStringLiteral("d/b.txt")), false));
    EXPECT_EQ(content(QStringLiteral("d/b.txt")), "b");

    QString backslashed = path(QStringLiteral("d/b.txt"));
    // A target spelled with backslashes is accepted and reaches the same file, whose content
    // becomes "a".
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    EXPECT_TRUE(CopyFileTo(path(QStringLiteral("a.txt")), backslashed, true));
    EXPECT_EQ(content(QStringLiteral("d/b.txt")), "a");
}
