#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <zip.h>
#include <zlib.h>

#include "ArchiveWriter.h"
#include "DeflatedFiles.h"
#include "ScopedTinyDisk.h"
#include "ZLibWrapLib.h"
#include "ZipEntryData.h"
#include "ZipLibrary.h"

// The program's binding resolves the functions by name into these types.
static_assert(std::is_same<decltype(&ZipCompress), ZipCompressFunction>::value, "ZipCompress type differs");
static_assert(std::is_same<decltype(&ZipExtract), ZipExtractFunction>::value, "ZipExtract type differs");
static_assert(std::is_same<decltype(&ZipCompressWithin), ZipCompressWithinFunction>::value,
    "ZipCompressWithin type differs");
static_assert(std::is_same<decltype(&ZipCompressAssembled), ZipCompressAssembledFunction>::value,
    "ZipCompressAssembled type differs");
static_assert(std::is_same<decltype(&ZipExtractWithin), ZipExtractWithinFunction>::value,
    "ZipExtractWithin type differs");

namespace {

std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// The path with Windows separators, as the program hands it over.
std::u16string windowsPath(const QString& path)
{
    QString native = path;
    return wide(native.replace(QLatin1Char('/'), QLatin1Char('\\')));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Everything below a folder: relative path -> file content, or "<folder>" for a folder,
// "<link>" for a symbolic link.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            result.insert(relative, QByteArrayLiteral("<link>"));
        } else if (info.isDir()) {
            result.insert(relative, QByteArrayLiteral("<folder>"));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            result.insert(relative, file.readAll());
        }
    }
    return result;
}

QByteArray pseudoRandomBytes(int size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// One entry of a hand-made archive: name as stored, content, Unix file type and mode
// (0: no Unix attributes).
struct RawEntry
{
    std::string name;
    std::string data;
    unsigned mode;
};

// Writes an archive whose entries are taken as they stand, the way a hostile sender could.
// unzip and Python's zipfile check every entry's data and CRC of the archive without a
// complaint, and the archive holds the number of entries.
void expectOtherReadersAccept(const QString& archive, int entries)
{
    struct Reader
    {
        const char* program;
        QStringList arguments;
    } readers[] = {
        { "unzip", { QStringLiteral("-tq"), archive } },
        { "python3",
            { QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "sys.exit(z.testzip() is not None or len(z.namelist()) != int(sys.argv[2]))"),
                archive,
                QString::number(entries) } },
    };
    for (const Reader& reader : readers) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(reader.program));
        if (program.isEmpty()) {
            continue; // scripts/install-deps installs both
        }
        QProcess process;
        process.start(program, reader.arguments);
        // However long a busy machine takes to start the reader: ctest's limit bounds a hang.
        ASSERT_TRUE(process.waitForFinished(-1)) << reader.program;
        EXPECT_EQ(process.exitCode(), 0) << reader.program << process.readAll().constData();
    }
}

bool makeArchive(const QString& path, const std::vector<RawEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const RawEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (entry.mode != 0
            && zip_file_set_external_attributes(archive,
                   static_cast<zip_uint64_t>(index),
                   0,
                   ZIP_OPSYS_UNIX,
                   static_cast<zip_uint32_t>(entry.mode) << 16)
                != 0) {
            zip_discard(archive);
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

using Reader = std::unique_ptr<ZipReader, decltype(&ZipReaderClose)>;

Reader openReader(const QString& archive,
    unsigned long long entries = ~0ull,
    unsigned long long fileBytes = ~0ull,
    unsigned long long totalBytes = ~0ull)
{
    return Reader(ZipReaderOpen(windowsPath(archive).c_str(), entries, fileBytes, totalBytes), &ZipReaderClose);
}

// The whole file at index, or "<failed>" when the read failed.
QByteArray readWhole(ZipReader* reader, unsigned long long index)
{
    QByteArray bytes(static_cast<int>(ZipReaderSize(reader, index)), Qt::Uninitialized);
    const long long got = ZipReaderRead(reader, index, bytes.data(), static_cast<unsigned long long>(bytes.size()));
    return got == bytes.size() ? bytes : QByteArrayLiteral("<failed>");
}

std::vector<std::string> readerNames(const ZipReader* reader)
{
    std::vector<std::string> names;
    for (unsigned long long i = 0; i < ZipReaderCount(reader); ++i) {
        names.push_back(ZipReaderName(reader, i));
    }
    return names;
}

class ZipWrapTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    int compress(const QString& folder, const QString& archive, int level = 1)
    {
        return ZipCompress(windowsPath(folder).c_str(), windowsPath(archive).c_str(), level);
    }

    int extract(const QString& archive, const QString& folder)
    {
        return ZipExtract(windowsPath(archive).c_str(), windowsPath(folder).c_str());
    }

    // Packs the folder "job1", unpacks the archive elsewhere and expects the same content
    // back; unzip and Python's zipfile read the archive without a complaint too.
    void expectRoundTripReadEverywhere(int entries)
    {
        const QMap<QString, QByteArray> original = snapshot(path(QStringLiteral("job1")));
        const QString archive = path(QStringLiteral("job1.zip"));
        ASSERT_NE(compress(path(QStringLiteral("job1")), archive), 0);
        ASSERT_NE(extract(archive, path(QStringLiteral("out"))), 0);
        EXPECT_EQ(snapshot(path(QStringLiteral("out/job1"))), original);
        expectOtherReadersAccept(archive, entries);
    }

    QTemporaryDir m_dir;
};

// A print job's folder with every kind of content the job carries.
void makeJobFolder(const QString& job)
{
    writeFile(job + QStringLiteral("/img/1.bmp"), pseudoRandomBytes(300000, 1));
    writeFile(job + QStringLiteral("/img/2.bmp"), QByteArray(200000, 'w'));
    writeFile(job + QStringLiteral("/set/set.set"), QStringLiteral("{\"fFilename\" : \"月度报表\"}").toUtf8());
    writeFile(job + QStringLiteral("/mod/data.data"), pseudoRandomBytes(228, 2));
    writeFile(job + QStringLiteral("/打印文档/第一页.txt"), QByteArrayLiteral("页"));
    writeFile(job + QStringLiteral("/empty.bin"), QByteArray());
    writeFile(job + QStringLiteral("/.hidden"), QByteArrayLiteral("h"));
    QDir().mkpath(job + QStringLiteral("/空文件夹"));
    QDir().mkpath(job + QStringLiteral("/deep/a/b/c"));
}

TEST_F(ZipWrapTest, RoundTripRestoresTheFolderUnderItsOwnName)
{
    const QString job = path(QStringLiteral("src/4f1c9e2ab7d0"));
    makeJobFolder(job);
    const QMap<QString, QByteArray> original = snapshot(job);

    for (const int level : { 1, 0, 9 }) {
        SCOPED_TRACE(level);
        const QString archive = path(QStringLiteral("src/4f1c9e2ab7d0.zip"));
        // A trailing separator on the source, as a folder path may carry one.
        ASSERT_NE(compress(job + QLatin1Char('/'), archive, level), 0);
        ASSERT_TRUE(QFileInfo(archive).isFile());

        const QString target = path(QStringLiteral("out%1/4f1c9e2ab7d0").arg(level));
        ASSERT_NE(extract(archive, target), 0);
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("4f1c9e2ab7d0") });
        EXPECT_EQ(snapshot(target + QStringLiteral("/4f1c9e2ab7d0")), original);
    }
}

// Folders are stored rwxr-xr-x and files as they are on disk (here rw-r--r--), so unzip
// recreates no world-writable folder.
TEST_F(ZipWrapTest, ArchiveStoresOrdinaryUnixModes)
{
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), QByteArrayLiteral("page"));
    ASSERT_TRUE(QFile::setPermissions(job + QStringLiteral("/img/1.bmp"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QDir().mkpath(job + QStringLiteral("/empty"));
    const QString archivePath = path(QStringLiteral("job1.zip"));
    ASSERT_NE(compress(job, archivePath), 0);

    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    std::map<std::string, std::string> modes; // entry name -> "<system> <mode in octal>"
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive, index, 0, &system, &attributes), 0);
        modes[zip_get_name(archive, index, 0)]
            = QStringLiteral("%1 %2").arg(system).arg(attributes >> 16, 0, 8).toStdString();
    }
    zip_close(archive);
    const std::string unixSystem = std::to_string(ZIP_OPSYS_UNIX);
    EXPECT_EQ(modes,
        (std::map<std::string, std::string> { { "job1/", unixSystem + " 40755" },
            { "job1/empty/", unixSystem + " 40755" },
            { "job1/img/", unixSystem + " 40755" },
            { "job1/img/1.bmp", unixSystem + " 100644" } }));

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        GTEST_SKIP() << "unzip is not installed (scripts/install-deps installs it)";
    }
    const QString target = path(QStringLiteral("unzipped"));
    QProcess process;
    process.start(unzip, { QStringLiteral("-q"), archivePath, QStringLiteral("-d"), target });
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    const auto modeOf = [&target](const char* relative) {
        struct stat info;
        const QByteArray file = QFile::encodeName(target) + '/' + relative;
        return ::stat(file.constData(), &info) == 0 ? QString::number(info.st_mode & 07777, 8).toStdString()
                                                    : std::string("missing");
    };
    EXPECT_EQ(modeOf("job1"), "755");
    EXPECT_EQ(modeOf("job1/empty"), "755");
    EXPECT_EQ(modeOf("job1/img"), "755");
    EXPECT_EQ(modeOf("job1/img/1.bmp"), "644");
}

// Many more pages than deflating threads and held streams: every page lands under its own
// name with its own content, and other zip readers (unzip, Python's zipfile) check every
// entry's data and CRC without a complaint.
TEST_F(ZipWrapTest, ManyPagesDeflatedInParallelStayInPlace)
{
    const QString job = path(QStringLiteral("job1"));
    for (int i = 1; i <= 60; ++i) {
        // Pages of different sizes and compressibility, so they finish out of order.
        QByteArray page = pseudoRandomBytes(1000 + (i % 7) * 40000, static_cast<unsigned>(i));
        if (i % 2 == 0) {
            page += QByteArray(300000, static_cast<char>(i));
        }
        writeFile(job + QStringLiteral("/img/%1.bmp").arg(i), page);
    }
    expectRoundTripReadEverywhere(62);
}

// Pages that do not deflate: the packing stops at the first page that takes the archive past the
// limit, leaves nothing behind and tells how far it got; under a limit the archive is whole.
TEST_F(ZipWrapTest, CompressWithinStopsAsSoonAsTheArchivePassesTheLimit)
{
    const QString job = path(QStringLiteral("job1"));
    constexpr int PAGES = 40;
    constexpr int PAGE_BYTES = 100000;
    for (int i = 1; i <= PAGES; ++i) {
        writeFile(job + QStringLiteral("/img/%1.bmp").arg(i), pseudoRandomBytes(PAGE_BYTES, static_cast<unsigned>(i)));
    }
    const QString archive = path(QStringLiteral("job1.zip"));
    const unsigned long long limit = 5 * PAGE_BYTES / 2; // two pages and a half
    unsigned long long bytes = 0;
    unsigned long long files = 0;
    EXPECT_EQ(ZipCompressWithin(windowsPath(job).c_str(), windowsPath(archive).c_str(), 1, limit, &bytes, &files), 0);
    EXPECT_GT(bytes, limit);
    EXPECT_LT(bytes, limit + PAGE_BYTES + 1000);
    EXPECT_EQ(files, 3u);
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "a temporary file is left";

    EXPECT_EQ(
        ZipCompressWithin(windowsPath(job).c_str(), windowsPath(archive).c_str(), 1, 100ULL << 20, &bytes, &files), 1);
    EXPECT_EQ(files, unsigned(PAGES));
    // What it counts is the archive, within the few bytes of folder entries and extra fields.
    EXPECT_NEAR(double(bytes), double(QFileInfo(archive).size()), QFileInfo(archive).size() / 100.0);
    EXPECT_NE(extract(archive, path(QStringLiteral("out"))), 0);
    EXPECT_EQ(snapshot(path(QStringLiteral("out/job1"))), snapshot(job));
}

// However close the limit comes to the archive's size, an archive left behind is within it: its
// folder entries and end record count as its files' entries do. A job of many folders and few
// bytes of files shows it.
TEST_F(ZipWrapTest, CompressWithinNeverLeavesAnArchiveOverItsLimit)
{
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), pseudoRandomBytes(3000, 1));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(QDir().mkpath(job + QStringLiteral("/a-folder-with-a-long-name-%1/inside").arg(i)));
    }
    const QString archive = path(QStringLiteral("job1.zip"));
    ASSERT_NE(compress(job, archive), 0);
    const unsigned long long whole = static_cast<unsigned long long>(QFileInfo(archive).size());
    ASSERT_TRUE(QFile::remove(archive));

    for (const long long offset : { -3000LL, -1000LL, -200LL, -50LL, -22LL, -1LL, 0LL, 1LL }) {
        const unsigned long long limit = static_cast<unsigned long long>(static_cast<long long>(whole) + offset);
        SCOPED_TRACE(limit);
        unsigned long long bytes = 0;
        unsigned long long files = 0;
        const int result
            = ZipCompressWithin(windowsPath(job).c_str(), windowsPath(archive).c_str(), 1, limit, &bytes, &files);
        EXPECT_EQ(result, limit >= whole ? 1 : 0);
        if (result == 1) {
            EXPECT_LE(static_cast<unsigned long long>(QFileInfo(archive).size()), limit);
            EXPECT_EQ(bytes, whole);
        } else {
            EXPECT_FALSE(QFileInfo::exists(archive));
            EXPECT_GT(bytes, limit);
        }
        QFile::remove(archive);
    }
}

// A job of one large page: the page is deflated in pieces on several threads, which join into
// one stream that zlib, unzip and Python read back as the page, hardly larger than one
// thread's stream; with one thread it is that stream exactly.
TEST_F(ZipWrapTest, LargePageDeflatedInPiecesReadsBackEverywhere)
{
    const QString job = path(QStringLiteral("job1"));
    // Runs of a repeated pattern (matches reaching back across the cuts) and noise.
    QByteArray page;
    for (int i = 0; page.size() < 5 * 1024 * 1024 + 12345; ++i) {
        page += i % 3 == 0 ? pseudoRandomBytes(70000, static_cast<unsigned>(i))
                           : QByteArray("white pixels ").repeated(6000);
    }
    writeFile(job + QStringLiteral("/img/1.bmp"), page);
    writeFile(job + QStringLiteral("/set/set.set"), "{}");
    const std::vector<std::string> pagePath { QFile::encodeName(job + QStringLiteral("/img/1.bmp")).toStdString() };

    const auto rawStream = [](const zipwrap::DeflatedFile& file) {
        return QByteArray(reinterpret_cast<const char*>(file.data.get()), static_cast<int>(file.dataSize));
    };
    zipwrap::DeflatedFiles single(pagePath, 1, 1);
    zipwrap::DeflatedFiles pieced(pagePath, 1, 4);
    const zipwrap::DeflatedFile& one = single.wait(0);
    const zipwrap::DeflatedFile& four = pieced.wait(0);
    ASSERT_TRUE(one.ok && four.ok);
    EXPECT_NE(rawStream(four), rawStream(one)); // really cut
    EXPECT_LT(four.dataSize, one.dataSize + one.dataSize / 50);
    EXPECT_EQ(four.size, static_cast<std::uint64_t>(page.size()));
    EXPECT_EQ(four.crc, one.crc);

    QByteArray inflated(page.size() + 1, '\0');
    z_stream stream {};
    ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    stream.next_in = four.data.get();
    stream.avail_in = static_cast<uInt>(four.dataSize);
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u);
    inflated.truncate(static_cast<int>(stream.total_out));
    inflateEnd(&stream);
    EXPECT_EQ(inflated, page);

    expectRoundTripReadEverywhere(5);
}

// The deflating workers keep at most the window of streams the writer has not released, and
// a writer that asks beyond the window is served rather than left waiting.
TEST(DeflatedFilesTest, WindowBoundsHeldStreamsWithoutBlockingTheWriter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        const QString file = dir.path() + QStringLiteral("/%1.bmp").arg(i);
        writeFile(file, QByteArray(20000 + i, static_cast<char>('a' + i % 26)));
        paths.push_back(QFile::encodeName(file).toStdString());
    }
    paths.push_back("/nonexistent/page.bmp");

    zipwrap::DeflatedFiles inOrder(paths, 1, 4, 6);
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        const zipwrap::DeflatedFile& file = inOrder.wait(i);
        ASSERT_TRUE(file.ok) << i;
        EXPECT_EQ(file.size, 20000 + i);
        EXPECT_EQ(file.crc,
            crc32(0,
                reinterpret_cast<const Bytef*>(std::string(file.size, 'a' + i % 26).data()),
                static_cast<uInt>(file.size)));
        inOrder.release(i);
    }
    EXPECT_FALSE(inOrder.wait(paths.size() - 1).ok);
    EXPECT_LE(inOrder.peakHeld(), 6u);

    // The last one first, then the rest: nothing released, so everything is held.
    zipwrap::DeflatedFiles lastFirst(paths, 1, 2, 3);
    EXPECT_TRUE(lastFirst.wait(paths.size() - 2).ok);
    EXPECT_TRUE(lastFirst.wait(0).ok);
}

TEST_F(ZipWrapTest, ForeignArchiveWithBackslashNamesExtracts)
{
    const QString archive = path(QStringLiteral("foreign.zip"));
    ASSERT_TRUE(makeArchive(archive, { { "job1\\img\\1.bmp", "pixels", 0 }, { "job1\\set\\", "", 0 } }));
    const QString target = path(QStringLiteral("out"));
    ASSERT_NE(extract(archive, target), 0);
    EXPECT_EQ((snapshot(target)),
        (QMap<QString, QByteArray> { { QStringLiteral("job1"), "<folder>" },
            { QStringLiteral("job1/img"), "<folder>" },
            { QStringLiteral("job1/img/1.bmp"), "pixels" },
            { QStringLiteral("job1/set"), "<folder>" } }));
}

TEST_F(ZipWrapTest, CompressLeavesOutLinksAndItsOwnArchive)
{
    writeFile(path(QStringLiteral("secret.txt")), QByteArrayLiteral("not for the peer"));
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), QByteArrayLiteral("page"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("secret.txt")), job + QStringLiteral("/img/leak.bmp")));
    ASSERT_TRUE(QFile::link(m_dir.path(), job + QStringLiteral("/up")));
    const QString archive = job + QStringLiteral("/job1.zip");
    writeFile(archive, QByteArrayLiteral("an older archive"));

    ASSERT_NE(compress(job, archive), 0);
    const QString target = path(QStringLiteral("out"));
    ASSERT_NE(extract(archive, target), 0);
    EXPECT_EQ((snapshot(target + QStringLiteral("/job1"))),
        (QMap<QString, QByteArray> { { QStringLiteral("img"), "<folder>" }, { QStringLiteral("img/1.bmp"), "page" } }));
}

TEST_F(ZipWrapTest, CompressFailsWithoutWritingAnArchive)
{
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), QByteArrayLiteral("page"));
    writeFile(path(QStringLiteral("plain.txt")), QByteArrayLiteral("x"));
    const std::u16string archive = windowsPath(path(QStringLiteral("job1.zip")));
    const char16_t unpaired[] = { u'/', u't', 0xD800, u'x', 0 };

    struct Case
    {
        const char* what;
        std::u16string source;
        std::u16string archive;
    } cases[] = {
        { "missing source folder", windowsPath(path(QStringLiteral("nothere"))), archive },
        { "source is a file", windowsPath(path(QStringLiteral("plain.txt"))), archive },
        { "empty source path", u"", archive },
        { "unpaired surrogate", unpaired, archive },
        { "archive folder missing", windowsPath(job), windowsPath(path(QStringLiteral("nothere/job1.zip"))) },
        { "archive is a folder", windowsPath(job), windowsPath(job + QStringLiteral("/img")) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZipCompress(c.source.c_str(), c.archive.c_str(), 1), 0) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("job1.zip")))) << c.what;
    }
    EXPECT_EQ(ZipCompress(nullptr, archive.c_str(), 1), 0);
    EXPECT_EQ(ZipCompress(windowsPath(job).c_str(), nullptr, 1), 0);
    EXPECT_EQ(ZipExtract(nullptr, windowsPath(job).c_str()), 0);
    EXPECT_EQ(ZipExtract(archive.c_str(), nullptr), 0);
}

// Every hostile archive holds a harmless entry first, so "nothing written" shows that the
// whole archive was checked before the first file went out.
TEST_F(ZipWrapTest, HostileEntriesAreRefusedAndNothingIsWritten)
{
    const std::string absolute = QFile::encodeName(path(QStringLiteral("escape.txt"))).toStdString();
    const RawEntry harmless { "job1/img/1.bmp", "page", 0 };
    struct Case
    {
        const char* what;
        std::vector<RawEntry> entries;
    } cases[] = {
        { "parent component", { harmless, { "../escape.txt", "x", 0 } } },
        { "parent inside the path", { harmless, { "job1/../../escape.txt", "x", 0 } } },
        { "parent with backslashes", { harmless, { "job1\\..\\..\\escape.txt", "x", 0 } } },
        { "absolute path", { harmless, { absolute, "x", 0 } } },
        { "drive letter", { harmless, { "C:/escape.txt", "x", 0 } } },
        { "only dot parts", { harmless, { "./", "", 0 } } },
        { "symbolic link", { harmless, { "job1/link", absolute, S_IFLNK | 0777 } } },
        { "fifo", { harmless, { "job1/pipe", "", S_IFIFO | 0644 } } },
        { "same file under two spellings", { harmless, { "job1\\img\\1.bmp", "other", 0 } } },
        { "file where a folder is needed", { harmless, { "job1/img/1.bmp/x", "x", 0 } } },
    };
    for (const Case& c : cases) {
        const QString archive = path(QStringLiteral("hostile.zip"));
        ASSERT_TRUE(makeArchive(archive, c.entries)) << c.what;
        errno = 0;
        EXPECT_EQ(extract(archive, path(QStringLiteral("out/job"))), 0) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out")))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("escape.txt")))) << c.what;

        // The reader refuses it alike.
        errno = 0;
        EXPECT_EQ(openReader(archive).get(), nullptr) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
}

// Entries named the way temporary files were once named (".zipwrap-<pid>-<n>.part", n
// counting up through the process) in reverse order, so that some entry's name is the
// temporary name of an entry after it whatever the count stood at: each must still arrive
// with its own content, and nothing else may remain.
TEST_F(ZipWrapTest, EntriesNamedLikeTemporaryFilesArriveIntact)
{
    const int count = 500;
    std::vector<RawEntry> entries;
    QMap<QString, QByteArray> expected { { QStringLiteral("job1"), "<folder>" } };
    for (int n = count; n >= 1; --n) {
        const std::string name = "job1/.zipwrap-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part";
        entries.push_back({ name, "entry " + std::to_string(n), 0 });
        expected.insert(QString::fromStdString(name), QByteArray::fromStdString(entries.back().data));
    }
    const QString archive = path(QStringLiteral("named.zip"));
    ASSERT_TRUE(makeArchive(archive, entries));
    const QString target = path(QStringLiteral("out"));
    ASSERT_NE(extract(archive, target), 0);

    const QMap<QString, QByteArray> found = snapshot(target);
    QStringList wrong;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (found.value(it.key()) != it.value()) {
            wrong << it.key();
        }
    }
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " entries lost or altered, e.g. " << wrong.value(0).toStdString();
}

TEST_F(ZipWrapTest, LinkAlreadyInTheTargetIsNotFollowed)
{
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString target = path(QStringLiteral("out"));
    QDir().mkpath(target);
    writeFile(target + QStringLiteral("/keep.txt"), QByteArrayLiteral("kept"));
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/job1")));
    const QMap<QString, QByteArray> before = snapshot(target);

    const QString archive = path(QStringLiteral("a.zip"));
    ASSERT_TRUE(makeArchive(archive, { { "job1/x.txt", "x", 0 } }));
    EXPECT_EQ(extract(archive, target), 0);
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_EQ(snapshot(target), before);
}

TEST_F(ZipWrapTest, CorruptArchiveIsRefusedAndNothingIsWritten)
{
    // Stored (uncompressed) entries, so the last file's bytes can be found and damaged.
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), QByteArray(5000, 'a'));
    writeFile(job + QStringLiteral("/img/2.bmp"), QByteArray(5000, 'b'));
    writeFile(job + QStringLiteral("/img/3.bmp"), QByteArray(5000, 'z'));
    const QString good = path(QStringLiteral("good.zip"));
    ASSERT_NE(compress(job, good, 0), 0);
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    QByteArray crcBroken = bytes;
    const int at = crcBroken.indexOf(QByteArray(5000, 'z'));
    ASSERT_GE(at, 0);
    crcBroken[at + 2500] = 'y';

    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        { "empty file", QByteArray() },
        { "not an archive", pseudoRandomBytes(4096, 3) },
        { "cut in half", bytes.left(bytes.size() / 2) },
        { "central directory cut", bytes.left(bytes.size() - 30) },
        { "file data damaged", crcBroken },
    };
    for (const auto& c : cases) {
        const QString archive = path(QStringLiteral("corrupt.zip"));
        writeFile(archive, c.bytes);
        EXPECT_EQ(extract(archive, path(QStringLiteral("out/x"))), 0) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out")))) << c.what;

        // The reader refuses the archive, or, when only file data is damaged, that file's read.
        errno = 0;
        const Reader reader = openReader(archive);
        if (c.bytes == crcBroken) {
            ASSERT_NE(reader.get(), nullptr);
            EXPECT_EQ(readWhole(reader.get(), ZipReaderFind(reader.get(), "job1/img/3.bmp")), "<failed>");
            EXPECT_EQ(readWhole(reader.get(), ZipReaderFind(reader.get(), "job1/img/2.bmp")), QByteArray(5000, 'b'));
        } else {
            EXPECT_EQ(reader.get(), nullptr) << c.what;
            EXPECT_EQ(errno, EINVAL) << c.what;
        }
    }
    EXPECT_EQ(extract(path(QStringLiteral("nothere.zip")), path(QStringLiteral("out"))), 0);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
    errno = 0;
    EXPECT_EQ(openReader(path(QStringLiteral("nothere.zip"))).get(), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// Gives the named entry another CRC in its local header and its central directory record.
void changeCrc(const QString& archive, const QByteArray& name, quint32 crc)
{
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int local = bytes.indexOf(name) - 30;
    const int central = bytes.indexOf(name, local + 30 + name.size()) - 46;
    ASSERT_GE(local, 0);
    ASSERT_GT(central, local);
    ASSERT_EQ(bytes.mid(local, 4), QByteArray("PK\x03\x04", 4));
    ASSERT_EQ(bytes.mid(central, 4), QByteArray("PK\x01\x02", 4));
    qToLittleEndian<quint32>(crc, bytes.data() + local + 14);
    qToLittleEndian<quint32>(crc, bytes.data() + central + 16);
    file.seek(0);
    file.write(bytes);
}

// An empty file whose CRC is not that of no bytes is damage no read of its data can show: the
// unpacking and the reader refuse the archive alike, where the unpacking wrote an empty file and
// called it a success while the reader refused the file.
TEST_F(ZipWrapTest, AnEmptyFileWithAWrongCrcIsRefusedByTheUnpackingAndTheReaderAlike)
{
    const QString archive = path(QStringLiteral("job1.zip"));
    for (const bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "CRC changed" : "as made");
        ASSERT_TRUE(makeArchive(archive, { { "job1/img/1.bmp", "pixels", 0 }, { "job1/empty.bin", "", 0 } }));
        if (damaged) {
            ASSERT_NO_FATAL_FAILURE(changeCrc(archive, "job1/empty.bin", 0x12345678));
        }
        const QString target = path(QStringLiteral("out"));
        errno = 0;
        const int extracted
            = ZipExtractWithin(windowsPath(archive).c_str(), windowsPath(target).c_str(), 10, 1000, 1000);
        const int why = errno;
        EXPECT_EQ(extracted, damaged ? 0 : 1);
        if (damaged) {
            EXPECT_EQ(why, EINVAL);
        }
        EXPECT_EQ(QFileInfo::exists(target + QStringLiteral("/job1/empty.bin")), !damaged);
        QDir(target).removeRecursively();

        errno = 0;
        const Reader reader = openReader(archive, 10, 1000, 1000);
        EXPECT_EQ(reader.get() != nullptr, !damaged);
        if (reader) {
            EXPECT_EQ(readWhole(reader.get(), ZipReaderFind(reader.get(), "job1/empty.bin")), QByteArray());
        } else {
            EXPECT_EQ(errno, EINVAL);
        }
    }
}

TEST_F(ZipWrapTest, DamagedDataLeavesAnExistingTargetAsItWas)
{
    const QString job = path(QStringLiteral("job1"));
    writeFile(job + QStringLiteral("/img/1.bmp"), QByteArray(5000, 'a'));
    writeFile(job + QStringLiteral("/img/2.bmp"), QByteArray(5000, 'z'));
    const QString archive = path(QStringLiteral("job1.zip"));
    ASSERT_NE(compress(job, archive, 0), 0);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[bytes.indexOf(QByteArray(5000, 'z')) + 10] = 'y';
    file.seek(0);
    file.write(bytes);
    file.close();

    const QString target = path(QStringLiteral("out"));
    writeFile(target + QStringLiteral("/job1/img/1.bmp"), QByteArrayLiteral("older page"));
    const QMap<QString, QByteArray> before = snapshot(target);
    EXPECT_EQ(extract(archive, target), 0);
    EXPECT_EQ(snapshot(target), before);
}

// Large enough for the entries to be unpacked on several threads: a damaged entry in the
// middle refuses the whole archive although the entries around it arrived whole, and
// neither a new target nor an existing one keeps any of them.
TEST_F(ZipWrapTest, DamagedEntryAmongManyUnpackedInParallelLeavesNothing)
{
    const QString job = path(QStringLiteral("job1"));
    const int pages = 24;
    for (int i = 1; i <= pages; ++i) {
        writeFile(job + QStringLiteral("/img/%1.bmp").arg(i), pseudoRandomBytes(1 << 20, static_cast<unsigned>(i)));
    }
    const QString archive = path(QStringLiteral("job1.zip"));
    ASSERT_NE(compress(job, archive, 0), 0);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int at = bytes.indexOf(pseudoRandomBytes(1 << 20, pages / 2));
    ASSERT_GE(at, 0);
    bytes[at + 1000] = static_cast<char>(bytes[at + 1000] ^ 1);
    file.seek(0);
    file.write(bytes);
    file.close();

    EXPECT_EQ(extract(archive, path(QStringLiteral("new/job1"))), 0);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("new"))));

    const QString target = path(QStringLiteral("out"));
    writeFile(target + QStringLiteral("/job1/img/1.bmp"), QByteArrayLiteral("older page"));
    const QMap<QString, QByteArray> before = snapshot(target);
    EXPECT_EQ(extract(archive, target), 0);
    EXPECT_EQ(snapshot(target), before);
}

// A zip_source that yields size zero bytes without holding them in memory.
struct ZeroSource
{
    explicit ZeroSource(zip_uint64_t bytes)
        : size(bytes)
    {
        zip_error_init(&error);
    }
    ~ZeroSource() { zip_error_fini(&error); }

    zip_uint64_t size;
    zip_uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t zeroSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* zero = static_cast<ZeroSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        zero->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min(length, zero->size - zero->offset);
        std::memset(data, 0, n);
        zero->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = zero->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&zero->error, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

TEST_F(ZipWrapTest, ArchivesBeyondTheLimitsAreRefused)
{
    // Eleven entries of 100 MiB of zeros: 1.1 GiB unpacked, about 1 MiB packed. The zeros
    // are deflated once; the other entries copy the packed data of the first.
    {
        const QString seed = path(QStringLiteral("seed.zip"));
        int error = 0;
        zip_t* zip = zip_open(QFile::encodeName(seed).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        ZeroSource zeros(100ull << 20);
        zip_source_t* source = zip_source_function(zip, zeroSourceCallback, &zeros);
        ASSERT_EQ(zip_file_add(zip, "zero.bmp", source, 0), 0);
        zip_set_file_compression(zip, 0, ZIP_CM_DEFLATE, 1);
        ASSERT_EQ(zip_close(zip), 0);

        zip_t* seedZip = zip_open(QFile::encodeName(seed).constData(), ZIP_RDONLY, &error);
        ASSERT_NE(seedZip, nullptr);
        const QString archive = path(QStringLiteral("bomb.zip"));
        zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        for (int i = 0; i < 11; ++i) {
            const std::string name = "job1/zero" + std::to_string(i) + ".bmp";
            ASSERT_GE(zip_file_add(zip, name.c_str(), zip_source_zip(zip, seedZip, 0, 0, 0, 0), 0), 0);
        }
        ASSERT_EQ(zip_close(zip), 0);
        zip_discard(seedZip);

        EXPECT_LT(QFileInfo(archive).size(), 10 << 20);
        EXPECT_EQ(extract(archive, path(QStringLiteral("out"))), 0);
        EXPECT_EQ(errno, EFBIG);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        EXPECT_EQ(
            openReader(archive, ZLIBWRAP_MAX_ENTRIES, ZLIBWRAP_MAX_TOTAL_SIZE, ZLIBWRAP_MAX_TOTAL_SIZE).get(), nullptr);
        EXPECT_EQ(errno, EFBIG);
    }

    // One entry more than allowed (empty folders, so the archive stays small).
    {
        std::vector<RawEntry> entries;
        for (int i = 0; i <= ZLIBWRAP_MAX_ENTRIES; ++i) {
            entries.push_back({ "job1/" + std::to_string(i) + "/", "", 0 });
        }
        const QString archive = path(QStringLiteral("many.zip"));
        ASSERT_TRUE(makeArchive(archive, entries));
        EXPECT_EQ(extract(archive, path(QStringLiteral("out"))), 0);
        EXPECT_EQ(errno, EFBIG);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
        EXPECT_EQ(
            openReader(archive, ZLIBWRAP_MAX_ENTRIES, ZLIBWRAP_MAX_TOTAL_SIZE, ZLIBWRAP_MAX_TOTAL_SIZE).get(), nullptr);
        EXPECT_EQ(errno, EFBIG);
    }
}

// An archive of one file, name, of bytes zeros (deflated: a few hundred KiB for 100 MiB).
bool makeZerosArchive(const QString& path, const char* name, zip_uint64_t bytes)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) {
        return false;
    }
    ZeroSource zeros(bytes);
    zip_source_t* source = zip_source_function(zip, zeroSourceCallback, &zeros);
    if (zip_file_add(zip, name, source, 0) != 0 || zip_set_file_compression(zip, 0, ZIP_CM_DEFLATE, 1) != 0) {
        zip_discard(zip);
        return false;
    }
    return zip_close(zip) == 0;
}

// The bytes this process has handed to write() and its kind, on every thread so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

// Declares another unpacked size for the one entry of a zeros archive, in both its headers.
void redeclareSize(const QString& archive, quint32 actual, quint32 declared)
{
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
    const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_EQ(local, 0);
    ASSERT_GT(central, 0);
    for (const int at : { local + 22, central + 24 }) {
        ASSERT_EQ(qFromLittleEndian<quint32>(bytes.constData() + at), actual) << "no zip64 sizes";
        qToLittleEndian<quint32>(declared, bytes.data() + at);
    }
    file.seek(0);
    file.write(bytes);
}

TEST_F(ZipWrapTest, AFileHoldingMoreThanItDeclaresIsNotWrittenBeyondIt)
{
    // 64 MiB of zeros, declared in both headers as 1 KiB: within every limit the caller set.
    const QString archive = path(QStringLiteral("liar.zip"));
    ASSERT_TRUE(makeZerosArchive(archive, "job1/page.bmp", 64ull << 20));
    ASSERT_NO_FATAL_FAILURE(redeclareSize(archive, 64u << 20, 1024));

    const qint64 before = bytesWritten();
    ASSERT_GE(before, 0);
    EXPECT_EQ(
        ZipExtractWithin(windowsPath(archive).c_str(), windowsPath(path(QStringLiteral("out"))).c_str(), 4, 4096, 4096),
        0);
    EXPECT_LT(bytesWritten() - before, 1 << 20) << "the file was written on past its declared size";
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));
}

// In a child process with a mount namespace of its own: unpacks each archive into a folder
// of its own on a fresh file system of diskBytes, and exits with 0 when exactly those
// expected to fit were unpacked, with 1 + the index of the first that went otherwise, or
// with 77 when no namespace or file system could be made.
struct SpareCase
{
    QString archive;
    bool unpacked;
};

int unpackOnFreshDisks(const QString& mountPoint, unsigned long long diskBytes, const std::vector<SpareCase>& cases)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: root of a user namespace of its own, as the same user outside.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return 77;
        }
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) {
                ::close(fd);
            }
            return written;
        };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return 77;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return 77;
    }
    const QByteArray point = QFile::encodeName(mountPoint);
    const std::string options = "size=" + std::to_string(diskBytes);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (::mount("tavrin-test", point.constData(), "tmpfs", 0, options.c_str()) != 0) {
            return 77;
        }
        const bool unpacked = ZipExtractWithin(windowsPath(cases[i].archive).c_str(),
                                  windowsPath(mountPoint + QStringLiteral("/out")).c_str(),
                                  16,
                                  ~0ull,
                                  ~0ull)
            != 0;
        ::umount2(point.constData(), MNT_DETACH);
        if (unpacked != cases[i].unpacked) {
            return 1 + static_cast<int>(i);
        }
    }
    return 0;
}

TEST_F(ZipWrapTest, AnArchiveLeavesTheSpareFreeOnTheTargetsDisk)
{
    // On an empty disk of 128 MiB: 64 MiB fit beside the 64 MiB spare, a byte more does not;
    // on a disk smaller than the spare, not even a byte does.
    constexpr unsigned long long MiB = 1ull << 20;
    static_assert(ZLIBWRAP_SPARE_BYTES == 64 * MiB, "the cases below are made for a 64 MiB spare");
    const QString fits = path(QStringLiteral("fits.zip"));
    const QString over = path(QStringLiteral("over.zip"));
    const QString tiny = path(QStringLiteral("tiny.zip"));
    ASSERT_TRUE(makeZerosArchive(fits, "job1/page.bmp", 64 * MiB));
    ASSERT_TRUE(makeZerosArchive(over, "job1/page.bmp", 64 * MiB + 1));
    ASSERT_TRUE(makeZerosArchive(tiny, "job1/page.bmp", 1));
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));

    const struct
    {
        unsigned long long diskBytes;
        std::vector<SpareCase> cases;
    } disks[] = {
        { 128 * MiB, { { fits, true }, { over, false } } },
        { 32 * MiB, { { tiny, false } } },
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.diskBytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(unpackOnFreshDisks(disk, d.diskBytes, d.cases));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 77) {
            GTEST_SKIP() << "no mount namespace of its own here";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) - 1 << " went otherwise";
    }
    EXPECT_TRUE(QDir(disk).isEmpty());
}

TEST_F(ZipWrapTest, CallersLimitsHoldForEntriesEachFileAndTheTotal)
{
    // job1/, job1/img/ and three pages of 1000, 3000 and 2000 bytes: 5 entries, 6000 bytes.
    const QString archive = path(QStringLiteral("job.zip"));
    ASSERT_TRUE(makeArchive(archive,
        { { "job1/", "", 0 },
            { "job1/img/", "", 0 },
            { "job1/img/1.bmp", std::string(1000, 'a'), 0 },
            { "job1/img/2.bmp", std::string(3000, 'b'), 0 },
            { "job1/img/3.bmp", std::string(2000, 'c'), 0 } }));
    const struct
    {
        const char* name;
        unsigned long long entries;
        unsigned long long fileBytes;
        unsigned long long totalBytes;
        bool unpacked;
    } cases[] = {
        { "exactly at every limit", 5, 3000, 6000, true },
        { "one entry too many", 4, 3000, 6000, false },
        { "one file a byte too large", 5, 2999, 6000, false },
        { "all files a byte too large", 5, 3000, 5999, false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const QString out = path(QStringLiteral("out-%1").arg(QString::fromLatin1(test.name).replace(' ', '-')));
        const int result = ZipExtractWithin(
            windowsPath(archive).c_str(), windowsPath(out).c_str(), test.entries, test.fileBytes, test.totalBytes);
        const int error = errno;
        EXPECT_EQ(result != 0, test.unpacked);
        EXPECT_EQ(QFileInfo(out + QStringLiteral("/job1/img/2.bmp")).size(), test.unpacked ? 3000 : 0);
        EXPECT_EQ(QFileInfo::exists(out), test.unpacked);
        if (!test.unpacked) {
            EXPECT_EQ(error, EFBIG);
        }

        errno = 0;
        const Reader reader = openReader(archive, test.entries, test.fileBytes, test.totalBytes);
        EXPECT_EQ(reader != nullptr, test.unpacked);
        EXPECT_EQ(reader ? ZipReaderCount(reader.get()) : 0, test.unpacked ? 5u : 0u);
        if (!test.unpacked) {
            EXPECT_EQ(errno, EFBIG);
        }
    }
}

TEST_F(ZipWrapTest, AFailureSaysWhetherItWasTheRoomTheLimitsOrTheArchive)
{
    const QString archive = path(QStringLiteral("job.zip"));
    ASSERT_TRUE(makeArchive(archive, { { "job1/", "", 0 }, { "job1/img/1.bmp", std::string(1000, 'a'), 0 } }));
    const QString damaged = path(QStringLiteral("damaged.zip"));
    writeFile(damaged, QByteArrayLiteral("PK\x03\x04 no archive"));
    // A disk of its own for the target: smaller than the room an unpacking leaves to spare.
    const QString small = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    const ScopedTinyDisk disk(small, 1024 * 1024);
    if (!disk.isMounted()) {
        GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
    }
    const struct
    {
        const char* name;
        QString archive;
        QString target;
        unsigned long long totalBytes;
        int error;
    } cases[] = {
        { "no room", archive, small + QStringLiteral("/out"), 1000, ENOSPC },
        { "over the limits", archive, path(QStringLiteral("out")), 999, EFBIG },
        { "no archive", damaged, path(QStringLiteral("out")), 1000, EINVAL },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        errno = 0;
        const int result = ZipExtractWithin(
            windowsPath(test.archive).c_str(), windowsPath(test.target).c_str(), 5, 1000, test.totalBytes);
        const int error = errno;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, test.error);
        EXPECT_FALSE(QFileInfo::exists(test.target));
    }
}

// What the host reads of a job: every file and folder the unpacking would make, under the same
// names, sorted by their bytes, folders ending "/", and each file's bytes, whole or its head.
TEST_F(ZipWrapTest, ReaderListsAndReadsWhatTheUnpackingWouldMake)
{
    const QString job = path(QStringLiteral("job1"));
    QByteArray large; // 3 MiB of noise and runs, so deflate both stores and compresses
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) {
        large += i % 2 == 0 ? pseudoRandomBytes(50000, static_cast<unsigned>(i)) : QByteArray(40000, char(i));
    }
    const std::map<std::string, QByteArray> files { { "job1/img/1.bmp", large },
        { "job1/img/2.bmp", "page two" },
        { "job1/empty.bin", QByteArray() },
        { "job1/打印文档/第一页.txt", QStringLiteral("页").toUtf8() } };
    for (const auto& file : files) {
        writeFile(job + QLatin1Char('/') + QString::fromStdString(file.first).mid(5), file.second);
    }
    QDir().mkpath(job + QStringLiteral("/deep/a/b"));
    const std::vector<std::string> names { "job1/",
        "job1/deep/",
        "job1/deep/a/",
        "job1/deep/a/b/",
        "job1/empty.bin",
        "job1/img/",
        "job1/img/1.bmp",
        "job1/img/2.bmp",
        "job1/打印文档/",
        "job1/打印文档/第一页.txt" };

    for (const int level : { 1, 0 }) {
        SCOPED_TRACE(level);
        const QString archive = path(QStringLiteral("job1.zip"));
        ASSERT_NE(compress(job, archive, level), 0);
        const Reader reader = openReader(archive);
        ASSERT_NE(reader.get(), nullptr);
        ZipReader* r = reader.get();
        ASSERT_EQ(readerNames(r), names);
        for (unsigned long long i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(ZipReaderFind(r, names[i].c_str()), static_cast<long long>(i));
            const auto file = files.find(names[i]);
            if (file == files.end()) {
                EXPECT_EQ(ZipReaderSize(r, i), 0u);
                char byte = 0;
                errno = 0;
                EXPECT_EQ(ZipReaderRead(r, i, &byte, 1), -1);
                EXPECT_EQ(errno, EINVAL);
            } else {
                EXPECT_EQ(ZipReaderSize(r, i), static_cast<unsigned long long>(file->second.size()));
                EXPECT_EQ(readWhole(r, i), file->second);
            }
        }
        for (const char* absent : { "job1", "job1/deep", "job1/img/3.bmp", "/job1/", "", "job1/img/1.bmp/" }) {
            EXPECT_EQ(ZipReaderFind(r, absent), -1) << absent;
        }

        // The head of the large page, and the whole page into a buffer larger than it.
        const long long page = ZipReaderFind(r, "job1/img/1.bmp");
        QByteArray head(100, '\0');
        EXPECT_EQ(ZipReaderRead(r, page, head.data(), 100), 100);
        EXPECT_EQ(head, large.left(100));
        QByteArray roomy(large.size() + 10, '\0');
        EXPECT_EQ(ZipReaderRead(r, page, roomy.data(), roomy.size()), large.size());
        EXPECT_EQ(roomy.left(large.size()), large);

        const unsigned long long beyond = ZipReaderCount(r);
        EXPECT_EQ(ZipReaderName(r, beyond), nullptr);
        EXPECT_EQ(ZipReaderSize(r, beyond), 0u);
        errno = 0;
        EXPECT_EQ(ZipReaderRead(r, beyond, head.data(), 100), -1);
        EXPECT_EQ(errno, EINVAL);
    }

    // Another program's archive: "\" separators, "." and empty parts, no folder entries for
    // the folders its files imply.
    const QString foreign = path(QStringLiteral("foreign.zip"));
    ASSERT_TRUE(makeArchive(foreign, { { "job1\\img\\1.bmp", "pixels", 0 }, { "./job1//set/", "", 0 } }));
    const Reader reader = openReader(foreign);
    ASSERT_NE(reader.get(), nullptr);
    EXPECT_EQ(
        readerNames(reader.get()), (std::vector<std::string> { "job1/", "job1/img/", "job1/img/1.bmp", "job1/set/" }));
    EXPECT_EQ(readWhole(reader.get(), 2), "pixels");
    ZipReaderClose(nullptr);
}

// Where an entry's stored data begins in the archive, and how many bytes it takes.
void storedDataOf(const QByteArray& bytes, const QString& archive, const char* name, int* at, int* length)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t info;
    ASSERT_EQ(zip_stat(zip, name, 0, &info), 0);
    zip_discard(zip);
    const int nameAt = bytes.indexOf(name); // the local header's copy comes first
    ASSERT_GE(nameAt, 30);
    ASSERT_EQ(bytes.mid(nameAt - 30, 4), QByteArray("PK\x03\x04", 4));
    *at = nameAt + static_cast<int>(std::strlen(name)) + qFromLittleEndian<quint16>(bytes.constData() + nameAt - 2);
    *length = static_cast<int>(info.comp_size);
}

// A file whose data no longer matches its CRC, stored or deflated, opens but fails a whole
// read (its head still reads), while the other files read as they were.
TEST_F(ZipWrapTest, ReaderRefusesAWholeReadOfDamagedData)
{
    const QString job = path(QStringLiteral("job1"));
    const QByteArray page = pseudoRandomBytes(200000, 7) + QByteArray(100000, 'w');
    writeFile(job + QStringLiteral("/img/1.bmp"), page);
    writeFile(job + QStringLiteral("/img/2.bmp"), "intact");
    const QString archive = path(QStringLiteral("job1.zip"));
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(page.constData()), page.size()));
    QByteArray crcBytes(4, '\0');
    qToLittleEndian(crc, crcBytes.data());

    for (const int level : { 0, 1 }) {
        for (const bool crcChanged : { false, true }) {
            SCOPED_TRACE(QStringLiteral("level %1, %2")
                             .arg(level)
                             .arg(crcChanged ? "CRC changed" : "a byte changed")
                             .toStdString());
            ASSERT_NE(compress(job, archive, level), 0);
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            if (crcChanged) {
                QByteArray otherCrc(4, '\0');
                qToLittleEndian(crc ^ 1u, otherCrc.data());
                ASSERT_GE(bytes.count(crcBytes), 2); // the local and the central header
                bytes.replace(crcBytes, otherCrc);
            } else {
                int at = 0;
                int length = 0;
                ASSERT_NO_FATAL_FAILURE(storedDataOf(bytes, archive, "job1/img/1.bmp", &at, &length));
                bytes[at + length / 2] = static_cast<char>(bytes[at + length / 2] ^ 0x10);
            }
            file.seek(0);
            file.write(bytes);
            file.close();

            const Reader reader = openReader(archive);
            ASSERT_NE(reader.get(), nullptr);
            const long long index = ZipReaderFind(reader.get(), "job1/img/1.bmp");
            QByteArray whole(page.size(), '\0');
            errno = 0;
            EXPECT_EQ(ZipReaderRead(reader.get(), index, whole.data(), whole.size()), -1);
            EXPECT_EQ(errno, EINVAL);
            QByteArray head(100, '\0');
            EXPECT_EQ(ZipReaderRead(reader.get(), index, head.data(), head.size()), 100);
            EXPECT_EQ(head, page.left(100));
            EXPECT_EQ(readWhole(reader.get(), ZipReaderFind(reader.get(), "job1/img/2.bmp")), "intact");
        }
    }
}

// A file whose data runs past its declared size, or ends before it, fails a whole read.
TEST_F(ZipWrapTest, ReaderRefusesAFileLongerOrShorterThanDeclared)
{
    const struct
    {
        const char* what;
        quint32 actual;
        quint32 declared;
    } cases[] = {
        { "longer", 64u << 20, 1024 },
        { "shorter", 1024, 1025 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = path(QStringLiteral("liar.zip"));
        ASSERT_TRUE(makeZerosArchive(archive, "job1/page.bmp", c.actual));
        ASSERT_NO_FATAL_FAILURE(redeclareSize(archive, c.actual, c.declared));
        const Reader reader = openReader(archive, 4, 4096, 4096);
        ASSERT_NE(reader.get(), nullptr);
        const long long index = ZipReaderFind(reader.get(), "job1/page.bmp");
        EXPECT_EQ(ZipReaderSize(reader.get(), index), c.declared);
        std::vector<char> buffer(c.declared + 100u);
        errno = 0;
        EXPECT_EQ(ZipReaderRead(reader.get(), index, buffer.data(), buffer.size()), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Pages of a job written for readers on several threads: the same pages, deflated, under
// the same names, with other content when seed differs.
std::vector<QByteArray> writePages(const QString& job, int count, unsigned seed)
{
    std::vector<QByteArray> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(pseudoRandomBytes(60000 + i * 7000, seed + static_cast<unsigned>(i))
            + QByteArray(80000, static_cast<char>(i)));
        writeFile(job + QStringLiteral("/img/%1.bmp").arg(i), pages.back());
    }
    return pages;
}

// Eight threads read every page of one reader at once, whole and in part, twice over; each
// gets every page's own bytes.
TEST_F(ZipWrapTest, ReaderServesManyThreadsAtOnce)
{
    const QString job = path(QStringLiteral("job1"));
    const std::vector<QByteArray> pages = writePages(job, 24, 1);
    const QString archive = path(QStringLiteral("job1.zip"));
    ASSERT_NE(compress(job, archive), 0);
    const Reader reader = openReader(archive);
    ASSERT_NE(reader.get(), nullptr);
    std::vector<long long> indexes;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        indexes.push_back(ZipReaderFind(reader.get(), QStringLiteral("job1/img/%1.bmp").arg(i).toUtf8().constData()));
        ASSERT_GE(indexes.back(), 0);
    }

    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < 2 * pages.size(); ++k) {
                const std::size_t i = (t * 3 + k) % pages.size();
                if (k % 5 == 4) {
                    QByteArray head(1000, '\0');
                    if (ZipReaderRead(reader.get(), indexes[i], head.data(), head.size()) != head.size()
                        || head != pages[i].left(head.size())) {
                        ++wrong;
                    }
                } else if (readWhole(reader.get(), indexes[i]) != pages[i]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A reader opens more handles on the archive by its name while threads read at once; an
// archive put in its place since the opening, with the same names and sizes, is never read as
// the one that was checked: its reads fail instead.
TEST_F(ZipWrapTest, ReaderNeverReadsAnArchiveReplacedUnderItsName)
{
    const std::vector<QByteArray> pages = writePages(path(QStringLiteral("a/job1")), 16, 1);
    const std::vector<QByteArray> others = writePages(path(QStringLiteral("b/job1")), 16, 100);
    const QString archive = path(QStringLiteral("job1.zip"));
    const QString replacement = path(QStringLiteral("other.zip"));
    ASSERT_NE(compress(path(QStringLiteral("a/job1")), archive), 0);
    ASSERT_NE(compress(path(QStringLiteral("b/job1")), replacement), 0);
    const Reader reader = openReader(archive);
    ASSERT_NE(reader.get(), nullptr);
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::rename(replacement, archive));

    std::atomic<int> replaced { 0 };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < pages.size(); ++k) {
                const std::size_t i = (t * 2 + k) % pages.size();
                const QByteArray got = readWhole(reader.get(),
                    ZipReaderFind(reader.get(), QStringLiteral("job1/img/%1.bmp").arg(i).toUtf8().constData()));
                if (got == others[i]) {
                    ++replaced;
                } else if (got != pages[i] && got != "<failed>") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(replaced.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

namespace {

// An archive of one deflated file, written byte by byte around the given deflate stream.
QByteArray oneDeflatedFileArchive(const QByteArray& name, const QByteArray& stream, const QByteArray& content)
{
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(content.constData()),
        static_cast<uInt>(content.size())));
    const auto le16 = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    const auto le32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    // Version, flags, method 8, time and date, CRC, sizes, name length, no extra field.
    const QByteArray common = le16(20) + le16(0) + le16(8) + le16(0) + le16(0x21) + le32(crc)
        + le32(quint32(stream.size())) + le32(quint32(content.size())) + le16(quint16(name.size())) + le16(0);
    const QByteArray local = QByteArray("PK\x03\x04", 4) + common + name + stream;
    const QByteArray central = QByteArray("PK\x01\x02", 4) + le16(20) + common + le16(0) + le16(0) + le16(0)
        + le32(0) + le32(0) + name;
    const QByteArray end = QByteArray("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1)
        + le32(quint32(central.size())) + le32(quint32(local.size())) + le16(0);
    return local + central + end;
}

} // namespace

// A deflate stream that ends after its last byte without a block marked last (zlib's sync flush)
// is one the unpacking takes, so reading the file where it lies takes it too.
TEST_F(ZipWrapTest, ReaderTakesTheDeflateStreamsTheUnpackingTakes)
{
    const QByteArray content = pseudoRandomBytes(70000, 7) + QByteArray(50000, 'x');
    z_stream deflater {};
    ASSERT_EQ(deflateInit2(&deflater, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray stream(int(deflateBound(&deflater, uLong(content.size()))) + 64, '\0');
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    deflater.avail_in = uInt(content.size());
    deflater.next_out = reinterpret_cast<Bytef*>(stream.data());
    deflater.avail_out = uInt(stream.size());
    ASSERT_EQ(deflate(&deflater, Z_SYNC_FLUSH), Z_OK);
    ASSERT_EQ(deflater.avail_in, 0u);
    stream.truncate(int(stream.size() - int(deflater.avail_out)));
    deflateEnd(&deflater);

    const QString archive = path(QStringLiteral("unended.zip"));
    writeFile(archive, oneDeflatedFileArchive("job1/page.bmp", stream, content));
    ASSERT_NE(extract(archive, path(QStringLiteral("out"))), 0);
    QFile unpacked(path(QStringLiteral("out/job1/page.bmp")));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(unpacked.readAll(), content);
    const Reader reader = openReader(archive);
    ASSERT_NE(reader.get(), nullptr);
    EXPECT_EQ(readWhole(reader.get(), static_cast<unsigned long long>(ZipReaderFind(reader.get(), "job1/page.bmp"))),
        content);

    // The same stream with a byte changed reads neither way.
    QByteArray damaged = stream;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
    writeFile(archive, oneDeflatedFileArchive("job1/page.bmp", damaged, content));
    const Reader damagedReader = openReader(archive);
    ASSERT_NE(damagedReader.get(), nullptr);
    EXPECT_EQ(readWhole(damagedReader.get(), static_cast<unsigned long long>(ZipReaderFind(damagedReader.get(), "job1/page.bmp"))),
        QByteArrayLiteral("<failed>"));
}

// Writes the file's entry data as the virtual printer prepares it: the raw deflate stream of its
// bytes (zlib, level 1) with their CRC-32 and sizes, tied to the file's time and inode.
void writeEntryData(const QString& file, const QString& entryData)
{
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray content = in.readAll();
    z_stream stream {};
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray deflated(int(deflateBound(&stream, uLong(content.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    deflated.resize(int(stream.total_out));
    deflateEnd(&stream);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    zipentrydata::Record record;
    record.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    record.size = uint64_t(content.size());
    record.deflatedSize = uint64_t(deflated.size());
    record.mtimeNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    record.inode = uint64_t(info.st_ino);
    QByteArray head(int(zipentrydata::RECORD_BYTES), '\0');
    zipentrydata::encode(record, reinterpret_cast<unsigned char*>(head.data()));
    writeFile(entryData, head + deflated);
}

// An archive assembled from its files' entry data holds what one deflated from the files holds,
// under the same names, without the entry data's folder; a file without entry data, or whose
// data no longer matches it (written again since, another file put in its place, data cut short
// or not of this form), is deflated instead, so the archive always holds the files as they are.
TEST_F(ZipWrapTest, AnArchiveAssembledFromEntryDataHoldsTheFilesAsTheyAre)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& job)> spoil; // what happens to page 2 after its data
        unsigned long long prepared; // of the two pages
    };
    const Case cases[] = {
        { "every page's data matches", [](const QString&) {}, 2 },
        // Written again in place, of the same size, a second later.
        { "the page written again", [](const QString& job) {
             const QString page = job + QStringLiteral("/img/2.bmp");
             struct stat info;
             ::stat(QFile::encodeName(page).constData(), &info);
             writeFile(page, QByteArray(200000, 'x'));
             struct timespec times[2] = { info.st_atim, info.st_mtim };
             times[1].tv_sec += 1;
             ::utimensat(AT_FDCWD, QFile::encodeName(page).constData(), times, 0);
         }, 1 },
        // A new file (the old one kept elsewhere, so its inode is not reused) of the same size
        // and time.
        { "another file in the page's place", [](const QString& job) {
             const QString page = job + QStringLiteral("/img/2.bmp");
             struct stat info;
             ::stat(QFile::encodeName(page).constData(), &info);
             QFile::rename(page, job + QStringLiteral("/../old.bmp"));
             writeFile(page, QByteArray(200000, 'y'));
             const struct timespec times[2] = { info.st_atim, info.st_mtim };
             ::utimensat(AT_FDCWD, QFile::encodeName(page).constData(), times, 0);
         }, 1 },
        { "the data cut short", [](const QString& job) {
             ::truncate(QFile::encodeName(job + QStringLiteral("/.entries/img/2.bmp")).constData(), 60);
         }, 1 },
        { "the data of another form", [](const QString& job) {
             writeFile(job + QStringLiteral("/.entries/img/2.bmp"), QByteArray(100, 'T'));
         }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString job = path(QStringLiteral("src/job"));
        QDir(path(QStringLiteral("src"))).removeRecursively();
        makeJobFolder(job);
        writeEntryData(job + QStringLiteral("/img/1.bmp"), job + QStringLiteral("/.entries/img/1.bmp"));
        writeEntryData(job + QStringLiteral("/img/2.bmp"), job + QStringLiteral("/.entries/img/2.bmp"));
        c.spoil(job);
        QMap<QString, QByteArray> files = snapshot(job);
        for (const QString& name : files.keys()) {
            if (name.startsWith(QStringLiteral(".entries"))) {
                files.remove(name);
            }
        }

        const QString archive = path(QStringLiteral("src/job.zip"));
        unsigned long long packedBytes = 0;
        unsigned long long packedFiles = 0;
        unsigned long long prepared = 0;
        ASSERT_EQ(ZipCompressAssembled(windowsPath(job).c_str(),
                      windowsPath(archive).c_str(),
                      1,
                      ~0ULL,
                      windowsPath(job + QStringLiteral("/.entries")).c_str(),
                      &packedBytes,
                      &packedFiles,
                      &prepared),
            1);
        EXPECT_EQ(prepared, c.prepared);
        EXPECT_EQ(qint64(packedBytes), QFileInfo(archive).size());

        // The same entries as the folder packed without its entry data.
        QDir(job + QStringLiteral("/.entries")).removeRecursively();
        const QString plain = path(QStringLiteral("plain.zip"));
        ASSERT_EQ(compress(job, plain), 1);
        const Reader assembled = openReader(archive);
        const Reader deflated = openReader(plain);
        ASSERT_TRUE(assembled && deflated);
        EXPECT_EQ(readerNames(assembled.get()), readerNames(deflated.get()));
        for (unsigned long long i = 0; i < ZipReaderCount(assembled.get()); ++i) {
            EXPECT_EQ(readWhole(assembled.get(), i), readWhole(deflated.get(), i)) << ZipReaderName(assembled.get(), i);
        }
        const QString target = path(QStringLiteral("out"));
        QDir(target).removeRecursively();
        ASSERT_EQ(extract(archive, target), 1);
        EXPECT_EQ(snapshot(target + QStringLiteral("/job")), files);
        if (c.prepared == 2) {
            expectOtherReadersAccept(archive, int(ZipReaderCount(deflated.get())));
        }
    }
}


// One central directory record of an archive as it stands, for comparing what two writers put in
// the headers.
struct CentralRecord
{
    std::string name;
    unsigned madeBy, needed, flags, method, dosTime, dosDate;
    quint32 crc, size, externalAttributes;
    unsigned extraBytes, commentBytes;
};

// The records of an archive without ZIP64 records or comment; empty when it is not one.
std::vector<CentralRecord> centralRecords(const QString& archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    const auto at = [&](qint64 offset, int width) -> quint32 {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>(bytes.at(int(offset) + i));
        }
        return value;
    };
    const qint64 end = bytes.size() - 22;
    if (end < 0 || at(end, 4) != 0x06054b50) {
        return {};
    }
    std::vector<CentralRecord> records;
    qint64 offset = at(end + 16, 4);
    for (quint32 i = 0; i < at(end + 10, 2); ++i) {
        if (offset + 46 > end || at(offset, 4) != 0x02014b50) {
            return {};
        }
        CentralRecord record;
        record.madeBy = at(offset + 4, 2);
        record.needed = at(offset + 6, 2);
        record.flags = at(offset + 8, 2);
        record.method = at(offset + 10, 2);
        record.dosTime = at(offset + 12, 2);
        record.dosDate = at(offset + 14, 2);
        record.crc = at(offset + 16, 4);
        record.size = at(offset + 24, 4);
        const unsigned nameBytes = at(offset + 28, 2);
        record.extraBytes = at(offset + 30, 2);
        record.commentBytes = at(offset + 32, 2);
        record.externalAttributes = at(offset + 38, 4);
        record.name = bytes.mid(int(offset + 46), int(nameBytes)).toStdString();
        records.push_back(record);
        offset += 46 + nameBytes + record.extraBytes + record.commentBytes;
    }
    return records;
}

// Entry data for every file below the job folder, so that the whole archive is assembled.
void writeEveryFilesEntryData(const QString& job)
{
    QDirIterator files(job, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext()) {
        paths.append(files.next());
    }
    for (const QString& file : paths) {
        ASSERT_NO_FATAL_FAILURE(
            writeEntryData(file, job + QStringLiteral("/.entries/") + QDir(job).relativeFilePath(file)));
    }
}

// The archive assembled from entry data has, entry for entry, the headers libzip writes for the
// same folder: the same order, names (UTF-8 ones marked so), versions, speed hint, modes, times,
// CRCs and sizes, no extra fields; libzip's strictest opening finds its local headers consistent.
TEST_F(ZipWrapTest, AnAssembledArchiveHasTheHeadersLibzipWrites)
{
    const QString job = path(QStringLiteral("src/job"));
    makeJobFolder(job);
    ASSERT_NO_FATAL_FAILURE(writeEveryFilesEntryData(job));
    const QString archive = path(QStringLiteral("src/job.zip"));
    unsigned long long packedBytes = 0;
    unsigned long long packedFiles = 0;
    unsigned long long prepared = 0;
    ASSERT_EQ(ZipCompressAssembled(windowsPath(job).c_str(),
                  windowsPath(archive).c_str(),
                  1,
                  ~0ULL,
                  windowsPath(job + QStringLiteral("/.entries")).c_str(),
                  &packedBytes,
                  &packedFiles,
                  &prepared),
        1);
    EXPECT_EQ(prepared, packedFiles);
    EXPECT_EQ(packedFiles, 7u);
    EXPECT_EQ(qint64(packedBytes), QFileInfo(archive).size());
    ASSERT_TRUE(QDir(job + QStringLiteral("/.entries")).removeRecursively());
    const QString plain = path(QStringLiteral("plain.zip"));
    ASSERT_EQ(compress(job, plain), 1);

    const std::vector<CentralRecord> assembled = centralRecords(archive);
    const std::vector<CentralRecord> deflated = centralRecords(plain);
    ASSERT_EQ(assembled.size(), deflated.size());
    ASSERT_FALSE(assembled.empty());
    for (size_t i = 0; i < assembled.size(); ++i) {
        const CentralRecord& a = assembled[i];
        const CentralRecord& d = deflated[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(a.name, d.name);
        EXPECT_EQ(a.madeBy, d.madeBy);
        EXPECT_EQ(a.needed, d.needed);
        EXPECT_EQ(a.flags, d.flags);
        EXPECT_EQ(a.method, d.method);
        EXPECT_EQ(a.dosDate, d.dosDate);
        // A folder's time is that of the packing; a file's its own.
        if (d.name.back() == '/') {
            EXPECT_NEAR(double(a.dosTime & 0x7FF), double(d.dosTime & 0x7FF), 32 * 2 + 2);
        } else {
            EXPECT_EQ(a.dosTime, d.dosTime);
        }
        EXPECT_EQ(a.crc, d.crc);
        EXPECT_EQ(a.size, d.size);
        EXPECT_EQ(a.externalAttributes, d.externalAttributes);
        EXPECT_EQ(a.extraBytes, d.extraBytes);
        EXPECT_EQ(a.commentBytes, 0u);
    }
    int error = 0;
    zip_t* strict = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(strict, nullptr) << error;
    if (strict != nullptr) {
        zip_discard(strict);
    }
    expectOtherReadersAccept(archive, int(assembled.size()));
}

// The assembled archive counts its bytes exactly as it writes them: under a limit down to its very
// size it is whole, one byte less and it stops, leaving nothing, having counted past the limit.
TEST_F(ZipWrapTest, AnAssembledArchiveStopsAtTheLimitToTheByte)
{
    const QString job = path(QStringLiteral("job"));
    makeJobFolder(job);
    ASSERT_NO_FATAL_FAILURE(writeEveryFilesEntryData(job));
    // One file left to be deflated here: its bytes count as the prepared ones do.
    writeFile(job + QStringLiteral("/mod/late.data"), pseudoRandomBytes(5000, 3));
    const QString archive = path(QStringLiteral("job.zip"));
    const auto pack = [&](unsigned long long limit, unsigned long long* bytes) {
        unsigned long long files = 0;
        unsigned long long prepared = 0;
        return ZipCompressAssembled(windowsPath(job).c_str(),
            windowsPath(archive).c_str(),
            1,
            limit,
            windowsPath(job + QStringLiteral("/.entries")).c_str(),
            bytes,
            &files,
            &prepared);
    };
    unsigned long long whole = 0;
    ASSERT_EQ(pack(~0ULL, &whole), 1);
    ASSERT_EQ(qint64(whole), QFileInfo(archive).size());
    ASSERT_TRUE(QFile::remove(archive));
    for (const long long offset : { -250000LL, -3000LL, -22LL, -1LL, 0LL, 1LL }) {
        const unsigned long long limit = static_cast<unsigned long long>(static_cast<long long>(whole) + offset);
        SCOPED_TRACE(offset);
        unsigned long long bytes = 0;
        const int result = pack(limit, &bytes);
        EXPECT_EQ(result, offset >= 0 ? 1 : 0);
        if (result == 1) {
            EXPECT_EQ(qint64(bytes), QFileInfo(archive).size());
            EXPECT_EQ(bytes, whole);
        } else {
            EXPECT_GT(bytes, limit);
        }
        QFile::remove(archive);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a temporary file is left";
    }
}

// Files may grow to no more than this many bytes while the object lives, as on a disk that fills
// there: a write beyond fails (EFBIG) instead of raising SIGXFSZ.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedHandler);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_saved {};
    void (*m_savedHandler)(int) = nullptr;
    bool m_set = false;
};

// A write of the assembled archive that fails (in a header, in an entry's data copied from its
// file, in the directory at the end; the target's folder missing; a folder in the target's place)
// fails the packing, and nothing is left: no archive, no temporary file.
TEST_F(ZipWrapTest, AnAssembledArchiveThatCannotBeWrittenWholeLeavesNothing)
{
    const QString job = path(QStringLiteral("job"));
    makeJobFolder(job);
    ASSERT_NO_FATAL_FAILURE(writeEveryFilesEntryData(job));
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const auto pack = [&](const QString& archive) {
        unsigned long long bytes = 0;
        unsigned long long files = 0;
        unsigned long long prepared = 0;
        return ZipCompressAssembled(windowsPath(job).c_str(),
            windowsPath(archive).c_str(),
            1,
            ~0ULL,
            windowsPath(job + QStringLiteral("/.entries")).c_str(),
            &bytes,
            &files,
            &prepared);
    };
    ASSERT_EQ(pack(out + QStringLiteral("/job.zip")), 1);
    const qint64 whole = QFileInfo(out + QStringLiteral("/job.zip")).size();
    ASSERT_TRUE(QFile::remove(out + QStringLiteral("/job.zip")));

    for (const qint64 room : { qint64(40), whole / 3, whole - 1 }) {
        SCOPED_TRACE(room);
        {
            const ScopedFileSizeLimit limit { rlim_t(room) };
            ASSERT_TRUE(limit.isSet());
            EXPECT_EQ(pack(out + QStringLiteral("/job.zip")), 0);
        }
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    EXPECT_EQ(pack(path(QStringLiteral("missing/job.zip"))), 0);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/job.zip")));
    EXPECT_EQ(pack(out + QStringLiteral("/job.zip")), 0);
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("job.zip") });
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/job.zip")).isDir());
}

// The content as the raw deflate stream an entry holds, with its CRC.
zipwrap::ArchiveWriter::FileData deflatedData(const QByteArray& content, QByteArray* stream)
{
    z_stream z {};
    deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream->resize(int(deflateBound(&z, uLong(content.size()))) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(stream->data());
    z.avail_out = uInt(stream->size());
    deflate(&z, Z_FINISH);
    stream->resize(int(z.total_out));
    deflateEnd(&z);
    zipwrap::ArchiveWriter::FileData data;
    data.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    data.size = uint64_t(content.size());
    data.dataSize = uint64_t(stream->size());
    data.flags = 4;
    return data;
}

// Sizes, offsets and counts beyond what the classic fields hold go into ZIP64 records, which libzip
// (strictly), the reader, unzip and Python's zipfile read. The limits are lowered to reach every
// such field with a small archive: a large file (both sizes), one that deflates below the limit
// (its size only), one placed beyond the limit (its offset), data from memory and from a file, and
// more entries than the classic count holds.
TEST_F(ZipWrapTest, TheContainerWritersZip64RecordsReadEverywhere)
{
    const QByteArray large = pseudoRandomBytes(3000, 7);
    const QByteArray compressible(5000, 'z');
    const QByteArray small = QByteArrayLiteral("small");
    QByteArray largeStream, compressibleStream, smallStream;
    const auto largeData = deflatedData(large, &largeStream);
    const auto compressibleData = deflatedData(compressible, &compressibleStream);
    const auto smallData = deflatedData(small, &smallStream);
    ASSERT_LT(compressibleStream.size(), 1000);
    const QString streamFile = path(QStringLiteral("large.stream"));
    writeFile(streamFile, QByteArray(10, '-') + largeStream);

    const QString archive = path(QStringLiteral("zip64.zip"));
    {
        zipwrap::ArchiveWriter::Zip64From from;
        from.bytes = 1000;
        from.entries = 4;
        zipwrap::ArchiveWriter writer(from);
        ASSERT_TRUE(writer.open(QFile::encodeName(archive).toStdString()));
        const time_t now = ::time(nullptr);
        // What the writer says each entry and the end add, against the archive it writes.
        std::uint64_t counted = 0;
        const auto count = [&](const char* name, const zipwrap::ArchiveWriter::FileData& data) {
            counted += writer.entryOverhead(name, data.size, data.dataSize) + data.dataSize;
        };
        count("job/", zipwrap::ArchiveWriter::FileData());
        ASSERT_TRUE(writer.addFolder("job/", now, S_IFDIR | 0755));
        count("job/small.txt", smallData);
        ASSERT_TRUE(writer.addFile("job/small.txt", now, S_IFREG | 0644, smallData,
            reinterpret_cast<const unsigned char*>(smallStream.constData())));
        const int fd = ::open(QFile::encodeName(streamFile).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        count("job/large.bin", largeData);
        const bool copied = writer.addFileFrom("job/large.bin", now, S_IFREG | 0644, largeData, fd, 10);
        ::close(fd);
        ASSERT_TRUE(copied);
        count("job/compressible.bin", compressibleData);
        ASSERT_TRUE(writer.addFile("job/compressible.bin", now, S_IFREG | 0644, compressibleData,
            reinterpret_cast<const unsigned char*>(compressibleStream.constData())));
        count("job/后面.txt", smallData);
        ASSERT_TRUE(writer.addFile("job/后面.txt", now, S_IFREG | 0644, smallData,
            reinterpret_cast<const unsigned char*>(smallStream.constData())));
        counted += writer.endBytes();
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(qint64(counted), QFileInfo(archive).size());
    }

    int error = 0;
    zip_t* strict = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(strict, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(strict, 0), 5);
    zip_discard(strict);
    const Reader reader = openReader(archive);
    ASSERT_TRUE(reader);
    const std::map<std::string, QByteArray> expected {
        { "job/small.txt", small }, { "job/large.bin", large }, { "job/compressible.bin", compressible },
        { "job/后面.txt", small } };
    for (const auto& entry : expected) {
        const long long index = ZipReaderFind(reader.get(), entry.first.c_str());
        ASSERT_GE(index, 0) << entry.first;
        EXPECT_EQ(readWhole(reader.get(), static_cast<unsigned long long>(index)), entry.second) << entry.first;
    }
    expectOtherReadersAccept(archive, 5);
}

// At the real limit: more entries than the classic end record counts take the ZIP64 end record,
// and libzip, strictly, and the reader count them all.
TEST_F(ZipWrapTest, AnArchiveOfMoreEntriesThanTheClassicCountReadsEverywhere)
{
    constexpr int FOLDERS = 0xFFFF + 2;
    const QString archive = path(QStringLiteral("many.zip"));
    {
        zipwrap::ArchiveWriter writer;
        ASSERT_TRUE(writer.open(QFile::encodeName(archive).toStdString()));
        const time_t now = ::time(nullptr);
        ASSERT_TRUE(writer.addFolder("job/", now, S_IFDIR | 0755));
        for (int i = 1; i < FOLDERS; ++i) {
            ASSERT_TRUE(writer.addFolder("job/" + std::to_string(i) + "/", now, S_IFDIR | 0755));
        }
        EXPECT_EQ(writer.endBytes(), 22u + 56u + 20u);
        ASSERT_TRUE(writer.finish());
    }
    int error = 0;
    zip_t* strict = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(strict, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(strict, 0), FOLDERS);
    zip_discard(strict);
    const Reader reader = openReader(archive);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ZipReaderCount(reader.get()), unsigned(FOLDERS));
}
