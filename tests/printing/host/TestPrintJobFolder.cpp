/*
 * Tests for the job reader: each test lays out a job folder on disk (settings at set/set.set, a
 * record at mod/data.data, pages at img/<n>.bmp) and, through BothWays, packs it into a zip so
 * that every check runs against the folder in place and against the archive, and both must give
 * the same answer. writeFile, devModeFile and writeJob build the folder. zipFiles writes archives
 * entry by entry with libzip for layouts the packer would not make. The tests cover what Read
 * refuses and how it counts pages, the decoded-size bound in CountPages, the settings' encoding,
 * which folder FindJobFolder picks, and how the file readers answer for sizes, bounds and folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QVector>
#include <QtEndian>

#include <zip.h>

#include "DevMode.h"
#include "HostJobSupport.h"
#include "JsonReader.h"
#include "PictureBytes.h"
#include "PrintJobFiles.h"
#include "PrintJobFolder.h"
#include "PrintJobLimits.h"
#include "ZipLibrary.h"

namespace {

// Sizes that writeJob reads as "make no file", "make a folder" or "make a link". They are negative
// so that no real size can be taken for one of them.
constexpr qint64 MISSING = -1;
constexpr qint64 A_FOLDER = -2;
constexpr qint64 A_LINK = -3;

// Creates the parent folders, writes the bytes and then, when size is not negative, resizes the
// file to size. A short write or a failed open returns false. The default of -1 keeps the file at
// exactly the bytes' length.
bool writeFile(const QString& path, const QByteArray& bytes, qint64 size = -1)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        return false;
    }
    // Larger sizes are made sparse: nothing is read of them.
    return size < 0 || file.resize(size);
}

// Only dmSize and dmCopies are set on the record before it is written.
QByteArray devModeFile(qint16 copies)
{
    platform::DEVMODEW record;
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmCopies = copies;
    QByteArray bytes(8, '\0');
    // The 8 zero bytes become the record size as a little-endian 64-bit number, and the serialized
    // record follows them.
    qToLittleEndian<qint64>(platform::DEVMODEW_SIZE, bytes.data());
    return bytes + platform::writeDevMode(record);
}

// Lays out a job folder: the settings (null: no file), the record file of devModeSize bytes
// (MISSING: none) and one entry per page, "img/<n>.bmp" of that size or MISSING / A_FOLDER /
// A_LINK.
bool writeJob(const QString& folder, const QByteArray& settings, qint64 devModeSize, const QVector<qint64>& pages)
{
    // A null array means no set.set at all. A non-null empty array still writes an empty file.
    if (!settings.isNull() && !writeFile(folder + QStringLiteral("/set/set.set"), settings)) {
        return false;
    }
    // The file always starts with the two-copy record and is then resized to devModeSize. A
    // smaller size cuts the record; a larger one pads it with zeros, which is how the "too large"
    // case is made without writing the bytes.
    if (devModeSize != MISSING && !writeFile(folder + QStringLiteral("/mod/data.data"), devModeFile(2), devModeSize)) {
        return false;
    }
    // img is made even when there are no pages, so the "no page" case has an empty img folder
    // rather than none.
    QDir().mkpath(folder + QStringLiteral("/img"));
    for (int i = 0; i < pages.size(); ++i) {
        const QString path = folder + QStringLiteral("/img/%1.bmp").arg(i + 1);
        const qint64 size = pages.at(i);
        // The || chain stops at the first match. MISSING writes nothing and counts as written.
        // A_LINK points the page at set.set. A size of 0 or more makes a zero-filled file of that
        // length.
        const bool written = size == MISSING || (size == A_FOLDER && QDir().mkpath(path))
            || (size == A_LINK && QFile::link(folder + QStringLiteral("/set/set.set"), path))
            || (size >= 0 && writeFile(path, QByteArray(), size));
        if (!written) {
            return false;
        }
    }
    return true;
}

// The job folder's files as the host reads them: where they lie, and packed as the client packs
// them, read from the archive. Empty when packing or opening failed.
struct BothWays
{
    explicit BothWays(const QString& folder)
    {
        // The archive is the folder's path with ".zip" appended, so it lies beside the folder and
        // not inside it.
        const QString archive = folder + QStringLiteral(".zip");
        const std::u16string source = folder.toStdU16String();
        const std::u16string target = archive.toStdU16String();
        // Any result other than 1 leaves ways empty, and the caller's ASSERT_EQ(ways.size(), 2)
        // then fails.
        if (CallZipCompress(source.c_str(), target.c_str(), 1) != 1) {
            return;
        }
        // Looser than the host's own, so the files' bounds are left to what reads them.
        ZipExtractLimits limits;
        // Each file may reach the whole unpacked bound, not only the page bound, so the "a page
        // too large" case of MAX_JOB_PAGE_IMAGE_BYTES + 1 survives opening and is refused by
        // PrintJobFolder itself.
        limits.entries = 2 * MAX_JOB_ARCHIVE_ENTRIES;
        limits.fileBytes = MAX_JOB_UNPACKED_BYTES;
        limits.totalBytes = MAX_JOB_UNPACKED_BYTES;
        std::shared_ptr<const ZipArchiveReader> reader = OpenZipArchiveReader(target.c_str(), limits);
        const std::shared_ptr<const PrintJobFiles> inArchive = PrintJobFiles::InArchive(reader, archive);
        // Both ways are filled only when the archive opened, always in the order folder, then
        // archive.
        if (inArchive) {
            ways = { { "folder", PrintJobFiles::InFolder(folder) }, { "archive", inArchive } };
        }
    }

    QList<QPair<const char*, std::shared_ptr<const PrintJobFiles>>> ways;
};

} // namespace

TEST(PrintJobFolder, EveryFileIsBoundedAndThePagesAreThoseThatCame)
{
    const HostJob::ZipLibraryFromBuild zip;
    // pageNum says 99, yet the count must come from the page files found, as the first case
    // expects.
    const QByteArray settings = R"({"pageNum":99,"fFilename":"x"})";
    // Padding with spaces keeps the settings valid JSON while pushing them past
    // MAX_JOB_SETTINGS_BYTES, so only the size can cause the refusal.
    const QByteArray bigSettings = settings + QByteArray(MAX_JOB_SETTINGS_BYTES, ' ');
    // The whole two-copy record, so data.data is neither cut nor padded.
    const qint64 record = devModeFile(2).size();
    const QVector<qint64> three(3, 10);
    const struct
    {
        const char* what;
        QByteArray settings;
        qint64 devModeSize;
        QVector<qint64> pages;
        int pageCount; // -1: refused
    } cases[] = {
        { "three pages, whatever pageNum says", settings, record, three, 3 },
        { "pages end at the first gap", settings, record, { 10, 10, MISSING, 10 }, 2 },
        { "no data.data: a zeroed record", settings, MISSING, three, 3 },
        { "as many pages as allowed", settings, record, QVector<qint64>(MAX_JOB_PAGES, 0), MAX_JOB_PAGES },
        { "one page too many", settings, record, QVector<qint64>(MAX_JOB_PAGES + 1, 0), -1 },
        { "no page", settings, record, {}, -1 },
        { "page 1 missing", settings, record, { MISSING, 10 }, -1 },
        { "a page too large", settings, record, { 10, MAX_JOB_PAGE_IMAGE_BYTES + 1 }, -1 },
        { "a page that is a folder", settings, record, { 10, A_FOLDER }, -1 },
        { "a page that is a link", settings, record, { A_LINK }, -1 },
        { "no set.set", QByteArray(), record, three, -1 },
        { "set.set too large, though JSON", bigSettings, record, three, -1 },
        { "set.set not JSON", "{\"pageNum\":", record, three, -1 },
        { "set.set not an object", "[1,2]", record, three, -1 },
        { "data.data too large", settings, MAX_JOB_DEVMODE_BYTES + 1, three, -1 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // Each case gets a fresh temporary folder named "job-<n>", at least four characters long,
        // so the name is never too short to be taken as a job folder.
        const QString folder = dir.path() + QStringLiteral("/job-%1").arg(n++);
        ASSERT_TRUE(writeJob(folder, c.settings, c.devModeSize, c.pages));
        const BothWays both(folder);
        ASSERT_EQ(both.ways.size(), 2);
        for (const auto& way : both.ways) {
            SCOPED_TRACE(way.first);
            PrintJobFolder::Contents contents;
            QString error;
            const bool read = PrintJobFolder::Read(*way.second, &contents, &error);
            EXPECT_EQ(read, c.pageCount >= 0) << error.toStdString();
            if (read) {
                EXPECT_EQ(contents.pageCount, c.pageCount);
                EXPECT_EQ(JsonReader::Text(contents.settings, "fFilename"), QStringLiteral("x"));
                // With no data.data the record is zeroed, which shows as 0 copies. Otherwise the 2
                // written by devModeFile must come back.
                EXPECT_EQ(contents.devMode.dmCopies, c.devModeSize == MISSING ? 0 : 2);
            } else {
                EXPECT_FALSE(error.isEmpty());
            }
        }
    }
}

TEST(PrintJobFolder, APageThatWouldDecodeBeyondTheLargestPaperIsRefused)
{
    const HostJob::ZipLibraryFromBuild zip;
    // A3 at 150 dpi, either way up, is the largest page the virtual printer draws.
    const struct
    {
        const char* what;
        QByteArray page;
        bool accepted;
    } cases[] = {
        { "A3 upright", PictureBytes::pngHeader(QSize(1756, 2483)), true },
        { "A3 across", PictureBytes::pngHeader(QSize(2483, 1756)), true },
        { "one pixel wider", PictureBytes::pngHeader(QSize(1757, 2483)), false },
        { "one pixel longer", PictureBytes::pngHeader(QSize(1756, 2484)), false },
        { "a PNG declaring 20000 x 20000", PictureBytes::pngHeader(QSize(20000, 20000)), false },
        { "a GIF reported as 767 x 50", PictureBytes::gif(QSize(32770, 50), QPoint(0, 0), QSize(767, 50)), false },
        { "a GIF reported as 100 x 100", PictureBytes::gif(QSize(65535, 4000), QPoint(0, 0), QSize(100, 100)),
            false },
        { "no picture: left for the printing to skip", QByteArray("BM but not an image"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/job1");
        // Page 1 is 10 zero bytes, which is no picture, and the last case shows such a page is
        // accepted. Page 2 holds each case's bytes.
        ASSERT_TRUE(writeJob(folder, "{}", MISSING, { 10 }));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/img/2.bmp"), c.page));
        const BothWays both(folder);
        ASSERT_EQ(both.ways.size(), 2);
        for (const auto& way : both.ways) {
            SCOPED_TRACE(way.first);
            QString error;
            // An accepted page 2 gives a count of 2. A refused one gives -1 and an error that
            // names "2.bmp".
            EXPECT_EQ(PrintJobFolder::CountPages(*way.second, &error), c.accepted ? 2 : -1);
            EXPECT_EQ(error.contains(QStringLiteral("2.bmp")), !c.accepted) << error.toStdString();
        }
    }
}

TEST(PrintJobFolder, SettingsAreGbkUnlessMarkedOtherwise)
{
    // Non-ASCII text makes the two encodings differ byte for byte, so decoding with the wrong one
    // could not return the same name.
    const QString name = QStringLiteral("季度报告");
    const QString json = QStringLiteral(R"({"fFilename":"%1"})").arg(name);
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(json);
    const QByteArray utf8WithMark = QByteArray("\xEF\xBB\xBF") + json.toUtf8();
    for (const QByteArray& bytes : { gbk, utf8WithMark }) {
        QTemporaryDir dir;
        ASSERT_TRUE(writeJob(dir.path(), bytes, MISSING, { 10 }));
        PrintJobFolder::Contents contents;
        QString error;
        // Here Read is given the folder path directly, without BothWays.
        ASSERT_TRUE(PrintJobFolder::Read(dir.path(), &contents, &error)) << error.toStdString();
        EXPECT_EQ(JsonReader::Text(contents.settings, "fFilename"), name);
    }
}

TEST(PrintJobFolder, TheJobIsTheFirstLongEnoughFolderAndNeverALink)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("abc")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("Zulu-job")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("beta-job")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("Zulu-job"), root + QStringLiteral("Alpha-link")));
    // Alpha-link sorts first but is a link and is skipped. abc is too short. beta-job is chosen
    // over Zulu-job, which would sort first in a case-sensitive byte order.
    EXPECT_EQ(PrintJobFolder::FindJobFolder(dir.path()), root + QStringLiteral("beta-job"));
    // abc holds no subfolder, so no job is found in it.
    EXPECT_TRUE(PrintJobFolder::FindJobFolder(root + QStringLiteral("abc")).isEmpty());

    // Four characters is the shortest name a job folder may have; three is one too few.
    const QString boundary = root + QStringLiteral("boundary/");
    ASSERT_TRUE(QDir().mkpath(boundary + QStringLiteral("abc")));
    EXPECT_TRUE(PrintJobFolder::FindJobFolder(boundary).isEmpty());
    ASSERT_TRUE(QDir().mkpath(boundary + QStringLiteral("zxyw")));
    EXPECT_EQ(PrintJobFolder::FindJobFolder(boundary), boundary + QStringLiteral("zxyw"));
}

TEST(PrintJobFolder, TheFilesAnswerAlikeWhereTheyLieAndInTheirArchive)
{
    const HostJob::ZipLibraryFromBuild zip;
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/job-files");
    QByteArray page(5000, '\0');
    // A byte pattern that varies with position, so a read that returns the wrong span or order of
    // bytes fails the equality checks.
    for (int i = 0; i < page.size(); ++i) {
        page[i] = char((i * 7) ^ (i >> 3));
    }
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/set/set.set"), "{}"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/img/1.bmp"), page));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/img/2.bmp")));
    const BothWays both(folder);
    ASSERT_EQ(both.ways.size(), 2);
    for (const auto& way : both.ways) {
        SCOPED_TRACE(way.first);
        const PrintJobFiles& files = *way.second;
        EXPECT_EQ(files.size(QStringLiteral("img/1.bmp")), page.size());
        // Both the implied img folder and the 2.bmp folder answer NOT_A_FILE, which is distinct
        // from MISSING for 3.bmp.
        EXPECT_EQ(files.size(QStringLiteral("img")), PrintJobFiles::NOT_A_FILE);
        EXPECT_EQ(files.size(QStringLiteral("img/2.bmp")), PrintJobFiles::NOT_A_FILE);
        EXPECT_EQ(files.size(QStringLiteral("img/3.bmp")), PrintJobFiles::MISSING);

        QByteArray bytes;
        // A bound one byte below the file's size fails, while a bound equal to the size succeeds
        // further down, so the bound includes the exact size.
        EXPECT_FALSE(files.readWhole(QStringLiteral("img/1.bmp"), page.size() - 1, &bytes));
        EXPECT_FALSE(files.readWhole(QStringLiteral("img/2.bmp"), page.size(), &bytes));
        EXPECT_FALSE(files.readWhole(QStringLiteral("img/3.bmp"), page.size(), &bytes));
        // None of the three failed reads leaves anything in bytes.
        EXPECT_TRUE(bytes.isEmpty());
        // Over its bound, missing or a folder is no damage.
        EXPECT_FALSE(files.damaged());
        ASSERT_TRUE(files.readWhole(QStringLiteral("img/1.bmp"), page.size(), &bytes));
        EXPECT_EQ(bytes, page);
        ASSERT_TRUE(files.readHead(QStringLiteral("img/1.bmp"), 10, &bytes));
        EXPECT_EQ(bytes, page.left(10));
        // readHead returns at most the bound's number of bytes; a bound past the end gives the
        // whole 5000-byte file.
        ASSERT_TRUE(files.readHead(QStringLiteral("img/1.bmp"), 1 << 20, &bytes));
        EXPECT_EQ(bytes, page);
        EXPECT_FALSE(files.damaged());
    }
}

namespace {

// An archive of these files (name as stored, content), their folders implied, as another
// program may pack a job; false when it could not be written.
bool zipFiles(const QString& path, const QList<QPair<QByteArray, QByteArray>>& files)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& file : files) {
        // With 0 as its last argument libzip does not free the buffer, so each content must stay
        // alive until zip_close, which it does because files outlives this call.
        zip_source_t* source = zip_source_buffer(archive, file.second.constData(), zip_uint64_t(file.second.size()), 0);
        // ZIP_FL_ENC_RAW stores each name exactly as given, so the leading-dot and mixed-case
        // names reach the archive unchanged.
        if (source == nullptr || zip_file_add(archive, file.first.constData(), source, ZIP_FL_ENC_RAW) < 0) {
            // Frees the source zip_file_add did not take, and discards the archive without writing
            // it.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // Nothing is written to disk until zip_close, so its result decides success.
    return zip_close(archive) == 0;
}

} // namespace

// The host reads a job in its archive, or unpacked by a zip library without a reader, from the
// same folder of an archive with several at its top: a hidden (dot) folder, which the unpacked
// folder does not list, is never the job, where it was read in place before every other.
TEST(PrintJobFolder, InPlaceAndUnpackedTheJobIsTheSameFolder)
{
    const HostJob::ZipLibraryFromBuild zip;
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("job.zip"));
    ASSERT_TRUE(zipFiles(archive,
        { { ".aaaa-hidden/set/set.set", "{}" },
            { ".aaaa-hidden/img/1.bmp", "a hidden page" },
            { "abc/img/1.bmp", "a folder name too short" },
            { "Job-real/set/set.set", "{}" },
            { "Job-real/img/1.bmp", "the job's page" },
            { "zulu-job/img/1.bmp", "a later folder" } }));
    const std::u16string archiveName = archive.toStdU16String();
    // The host's own bounds this time, unlike the looser ones in BothWays.
    ZipExtractLimits limits;
    limits.entries = MAX_JOB_ARCHIVE_ENTRIES;
    limits.fileBytes = MAX_JOB_PAGE_IMAGE_BYTES;
    limits.totalBytes = MAX_JOB_UNPACKED_BYTES;

    const std::shared_ptr<const PrintJobFiles> inPlace
        = PrintJobFiles::InArchive(OpenZipArchiveReader(archiveName.c_str(), limits), archive);
    ASSERT_TRUE(inPlace);
    const QString unpackedInto = dir.filePath(QStringLiteral("unpacked"));
    ASSERT_EQ(CallZipExtractWithin(archiveName.c_str(), unpackedInto.toStdU16String().c_str(), limits), 1);
    // The unpacked folder does not list .aaaa-hidden, and abc is too short, so Job-real wins over
    // zulu-job.
    const QString jobFolder = PrintJobFolder::FindJobFolder(unpackedInto);
    EXPECT_EQ(jobFolder.toStdString(), (unpackedInto + QStringLiteral("/Job-real")).toStdString());
    // Read in place, the job is the same Job-real folder, not the hidden one that sorts first.
    EXPECT_EQ(inPlace->where().toStdString(), (archive + QStringLiteral("/Job-real")).toStdString());

    // Both readers must give Job-real's own page rather than the hidden or the later folder's
    // page.
    for (const auto& files : { inPlace, PrintJobFiles::InFolder(jobFolder) }) {
        SCOPED_TRACE(files->where().toStdString());
        QByteArray page;
        ASSERT_TRUE(files->readWhole(QStringLiteral("img/1.bmp"), 100, &page));
        EXPECT_EQ(page.toStdString(), "the job's page");
    }
}
