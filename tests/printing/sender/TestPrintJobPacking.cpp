#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <json/json.h>
#include <zip.h>
#include <zlib.h>

#include "DevMode.h"
#include "FolderHelpers.h"
#include "PrintJobLimits.h"
#include "PrintJobPacking.h"
#include "PrintRequestActionDataDriver.h"
#include "ProcessGlobals.h"
#include "ScopedTinyDisk.h"
#include "VirtualPrinterJob.h"
#include "ZipEntryData.h"
#include "ZipLibrary.h"

namespace {

QString buildBinDir()
{
    const QString bin = qEnvironmentVariable("TAVRIN_BUILD_BIN");
    return (bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin) + QLatin1Char('/');
}

// A page: left half red, right half blue, so a crop and a scale give different pixels.
void writePage(const QString& path, int width, int height)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            page.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    ASSERT_TRUE(page.save(path, "BMP"));
}

// Every entry of the archive with its bytes.
std::map<std::string, QByteArray> readArchive(const QString& path)
{
    std::map<std::string, QByteArray> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        QByteArray data(static_cast<int>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file) {
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
        }
        entries[stat.name] = data;
    }
    zip_close(archive);
    return entries;
}

QByteArray int64Le(qint64 value)
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

platform::DEVMODEW devMode(quint16 size, qint16 copies)
{
    platform::DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("netprinter"));
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = size;
    record.dmCopies = copies;
    record.dmPaperSize = platform::DMPAPER_A4;
    record.dmPanningHeight = 0x01020304; // the record's last field, so a cut shows
    return record;
}

Json::Value customPaper(const char* w, const char* h, const char* cutMode)
{
    Json::Value config;
    config["is_customer_paper"] = 1;
    config["customer_paper_w"] = w;
    config["customer_paper_h"] = h;
    config["customer_paper_cut_algin"] = cutMode;
    return config;
}

class PrintJobPackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedAppDir = g_appDir;
        useZipLibraryFrom(buildBinDir());
        m_root = m_dir.path() + QStringLiteral("/netprinter/");
        m_folder = m_root + QStringLiteral("job42");
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    void TearDown() override
    {
        g_appDir = m_savedAppDir;
        ResetZipLibraryForTests();
    }

    void useZipLibraryFrom(const QString& folder)
    {
        g_appDir = folder;
        ResetZipLibraryForTests();
    }

    PrintJobPacking::Job job(int pages, qint16 copies, QSize pageSize = QSize(42, 59))
    {
        for (int i = 1; i <= pages; ++i) {
            writePage(m_folder + QStringLiteral("/%1.bmp").arg(i), pageSize.width(), pageSize.height());
        }
        PrintJobPacking::Job job;
        job.folder = m_folder + QLatin1Char('/');
        job.spoolRoot = m_root;
        job.pageCount = pages;
        job.devMode = devMode(platform::DEVMODEW_SIZE, copies);
        job.printerEmail = QStringLiteral("host@example.org");
        job.printerName = QStringLiteral("办公室打印机");
        job.account = QStringLiteral("me@example.org");
        return job;
    }

    QTemporaryDir m_dir;
    QString m_savedAppDir;
    QString m_root;
    QString m_folder;
};

TEST_F(PrintJobPackingTest, PacksTheJobFolderIntoOneTopLevelFolderBesideItAndDeletesIt)
{
    Json::Value request;
    request["cmd"] = 100;
    request["printer_id"] = 7;
    request["uuid"] = "0123456789abcdef0123456789abcdef";
    Json::Value config;
    config["is_customer_paper"] = 0;
    config["paper"] = "A4";
    QFile extra(m_folder + QStringLiteral("/job.log"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("left by the printer");
    extra.close();

    const PrintJobPacking::Result result = PrintJobPacking::Pack(job(2, 3), config, &request);

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const QString archive = m_root + QStringLiteral("job42.zip");
    EXPECT_EQ(result.archivePath, archive);
    EXPECT_FALSE(QFileInfo::exists(m_folder));
    EXPECT_EQ(request["pageNum"].asInt(), 2);
    EXPECT_EQ(request["totalPage"].asInt(), 2);
    EXPECT_EQ(request["fFilename"].asString(), "Ostrafen打印的文档");
    EXPECT_EQ(request["imgZippath"].asString(), archive.toStdString());
    EXPECT_EQ(request["pDname"].asString(), "办公室打印机");
    EXPECT_EQ(request["fEmail"].asString(), "me@example.org");
    EXPECT_FALSE(request.isMember("printer_config"));

    const std::map<std::string, QByteArray> entries = readArchive(archive);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.first);
    }
    EXPECT_EQ(names,
        (std::vector<std::string>{"job42/", "job42/img/", "job42/img/1.bmp", "job42/img/2.bmp", "job42/job.log",
            "job42/mod/", "job42/mod/data.data", "job42/set/", "job42/set/set.set"}));

    // set.set: GBK, no byte-order mark, the request without "cmd" plus the config.
    const QByteArray settingsBytes = entries.at("job42/set/set.set");
    ASSERT_FALSE(settingsBytes.isEmpty());
    EXPECT_FALSE(settingsBytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(settingsBytes.contains(QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("Ostrafen打印的文档"))));
    Json::Value settings;
    ASSERT_TRUE(Json::Reader().parse(QTextCodec::codecForName("GBK")->toUnicode(settingsBytes).toStdString(), settings));
    EXPECT_FALSE(settings.isMember("cmd"));
    EXPECT_EQ(settings["printer_config"], config);
    EXPECT_EQ(settings["pDname"].asString(), "办公室打印机");
    EXPECT_EQ(settings["totalPage"].asInt(), 2);
    EXPECT_TRUE(settingsBytes.contains("\n   ")) << "styled JSON";

    const platform::DEVMODEW record = devMode(platform::DEVMODEW_SIZE, 3);
    EXPECT_EQ(entries.at("job42/mod/data.data"), int64Le(220) + platform::writeDevMode(record));

    // No custom paper: the pages travel unchanged.
    QImage page;
    ASSERT_TRUE(page.loadFromData(entries.at("job42/img/2.bmp"), "BMP"));
    EXPECT_EQ(page.size(), QSize(42, 59));
    EXPECT_EQ(entries.at("job42/job.log"), QByteArray("left by the printer"));
}

TEST_F(PrintJobPackingTest, TheArchiveHoldsThePagesWithoutTheirCopiesAndTellsItsSizes)
{
    // Two pages printed three times: the virtual printer links images 3..6 to pages 1 and 2.
    PrintJobPacking::Job copies = job(2, 3);
    for (int image = 3; image <= 6; ++image) {
        const QByteArray page = QFile::encodeName(QStringLiteral("%1/%2.bmp").arg(m_folder).arg((image - 1) % 2 + 1));
        const QByteArray copy = QFile::encodeName(QStringLiteral("%1/%2.bmp").arg(m_folder).arg(image));
        ASSERT_EQ(::link(page.constData(), copy.constData()), 0);
    }
    Json::Value request;
    const PrintJobPacking::Result result = PrintJobPacking::Pack(copies, Json::Value(), &request);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const std::map<std::string, QByteArray> entries = readArchive(result.archivePath);
    qint64 unpacked = 0;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.first.find("job42/3.bmp"), std::string::npos);
        unpacked += entry.second.size();
    }
    EXPECT_EQ(entries.size(), 9u - 1u); // as a two-page job, without an extra file
    EXPECT_EQ(request["unpacked_bytes"].asInt64(), unpacked);
    EXPECT_EQ(request["zip_bytes"].asInt64(), QFileInfo(result.archivePath).size());
}

TEST_F(PrintJobPackingTest, AJobBeyondTheHostsPagesOrTheUploadLimitIsRefusedWithItsReason)
{
    // A page larger than A3 at 150 dpi: refused before anything is zipped.
    {
        PrintJobPacking::Job large = job(2, 1);
        writePage(m_folder + QStringLiteral("/2.bmp"), MAX_JOB_PAGE_SHORT_SIDE + 1, MAX_JOB_PAGE_LONG_SIDE);
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(large, Json::Value(), &request);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.refusal.contains(QStringLiteral("第 2 页"))) << result.refusal.toStdString();
        EXPECT_TRUE(result.refusal.contains(QString::number(MAX_JOB_PAGE_LONG_SIDE))) << result.refusal.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("job42.zip")));
        EXPECT_FALSE(request.isMember("zip_bytes"));
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // An archive over what the print service takes: refused, and no archive is left.
    {
        PrintJobPacking::Job over = job(3, 1);
        over.uploadLimit = 100;
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(over, Json::Value(), &request);
        EXPECT_FALSE(result.ok);
        EXPECT_GT(result.archiveBytes, 100);
        EXPECT_TRUE(result.refusal.contains(QStringLiteral("此文件共 3 页"))) << result.refusal.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("job42.zip")));
    }
    // The limit as the user reads it: never more than it is, whatever its size.
    for (const auto& c : { std::make_pair(MAX_UPLOAD_BYTES, QStringLiteral("最多接收 256 MB")),
             std::make_pair(qint64(2411724), QStringLiteral("最多接收 2.2 MB")),
             std::make_pair(qint64(1), QStringLiteral("最多接收 0.0 MB")),
             std::make_pair(qint64(999999999999999999), QStringLiteral("最多接收 953674316406.2 MB")),
             std::make_pair(std::numeric_limits<qint64>::max() - 1, QStringLiteral("最多接收 8796093022207.9 MB")) }) {
        const QString text = PrintJobPacking::TooLargeForUploadText(3, c.first + 1, c.first);
        EXPECT_TRUE(text.contains(c.second)) << c.first << ": " << text.toStdString();
    }
    // The figures of a refusal the virtual printer sends, at the largest it sends.
    const QString largest = PrintJobPacking::TooLargeForUploadText(2000, 999999999999999999, 999999999999999999, 8);
    EXPECT_TRUE(largest.contains(QStringLiteral("压缩后约 953674316407 MB（由其中 8 页估算），超过打印服务每次最多接收 "
                                                "953674316406.2 MB 的限制")))
        << largest.toStdString();
    EXPECT_FALSE(largest.contains(QLatin1Char('-'))) << largest.toStdString();
    // "About" only for a figure from some of the pages, never from all of them.
    const struct
    {
        int pages;
        int estimatedFrom;
        bool about;
    } figures[] = { { 9, 8, true }, { 8, 8, false }, { 8, 0, false }, { 8, 9, false }, { 300, 299, true } };
    for (const auto& figure : figures) {
        const QString text = PrintJobPacking::TooLargeForUploadText(
            figure.pages, 300 * MEGABYTE, MAX_UPLOAD_BYTES, figure.estimatedFrom);
        EXPECT_EQ(text.contains(QStringLiteral("估算")), figure.about) << text.toStdString();
        EXPECT_TRUE(text.contains(figure.about ? QStringLiteral("压缩后约 300 MB") : QStringLiteral("压缩后 300 MB")))
            << text.toStdString();
    }
    EXPECT_TRUE(PrintJobPacking::CheckPages(m_folder, MAX_JOB_PAGES + 1).contains(QString::number(MAX_JOB_PAGES)));
}

TEST_F(PrintJobPackingTest, AJobOfAsManyPagesAsTheHostPrintsIsPackedWhole)
{
    Json::Value request;
    const PrintJobPacking::Result result
        = PrintJobPacking::Pack(job(MAX_JOB_PAGES, 1, QSize(2, 2)), Json::Value(), &request);
    ASSERT_TRUE(result.ok) << result.refusal.toStdString() << result.error.toStdString();
    EXPECT_TRUE(result.refusal.isEmpty());
    EXPECT_EQ(request["pageNum"].asInt(), MAX_JOB_PAGES);
    int pages = 0;
    for (const auto& entry : readArchive(result.archivePath)) {
        pages += QString::fromStdString(entry.first).startsWith(QLatin1String("job42/img/")) && !entry.second.isEmpty();
    }
    EXPECT_EQ(pages, MAX_JOB_PAGES);
}

// Pages that hardly deflate, as photographs: a job far over the limit is refused from a sample
// of its pages before anything is zipped (even without the zip library), naming the limit and
// the pages one upload takes; one a little over it stops zipping at the limit.
TEST_F(PrintJobPackingTest, AJobOverTheUploadLimitIsRefusedBeforeItIsAllZippedSayingWhatFits)
{
    constexpr int PAGES = 20;
    const auto noisyJob = [this](int pages) {
        PrintJobPacking::Job noisy = job(pages, 1);
        quint32 seed = 42;
        for (int i = 1; i <= pages; ++i) {
            QImage page(200, 200, QImage::Format_RGB888);
            for (int y = 0; y < page.height(); ++y) {
                uchar* line = page.scanLine(y);
                for (int x = 0; x < page.width() * 3; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    line[x] = uchar(seed >> 24);
                }
            }
            EXPECT_TRUE(page.save(m_folder + QStringLiteral("/%1.bmp").arg(i), "BMP"));
        }
        return noisy;
    };
    constexpr qint64 PAGE_BYTES = 200 * 200 * 3;

    // Five pages' worth for a job of 160: refused from a spread of its pages, without zipping.
    {
        PrintJobPacking::Job album = noisyJob(8 * PAGES);
        album.uploadLimit = 5 * PAGE_BYTES + PAGE_BYTES / 2;
        useZipLibraryFrom(m_dir.path() + QStringLiteral("/no-library/"));
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(album, Json::Value(), &request);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.refusal.startsWith(QStringLiteral("此文件共 160 页，压缩后约 ")))
            << result.refusal.toStdString();
        EXPECT_TRUE(result.refusal.contains(QStringLiteral("每次最多可发送约 5 页"))) << result.refusal.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("job42.zip")));
        useZipLibraryFrom(buildBinDir());
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // Four pages: too few to estimate; the zipping stops at the page that passes the limit of
    // two pages and a half.
    {
        PrintJobPacking::Job small = noisyJob(4);
        small.uploadLimit = 2 * PAGE_BYTES + PAGE_BYTES / 2;
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(small, Json::Value(), &request);
        EXPECT_FALSE(result.ok);
        EXPECT_GT(result.archiveBytes, small.uploadLimit);
        EXPECT_LT(result.archiveBytes, 4 * PAGE_BYTES);
        EXPECT_TRUE(result.refusal.contains(QStringLiteral("每次最多可发送约 2 页"))) << result.refusal.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("job42.zip")));
        EXPECT_FALSE(request.isMember("zip_bytes"));
    }
    // Pages that do not deflate at all stay within the bound that spares a job the estimate.
    {
        PrintJobPacking::Job noisy = noisyJob(PAGES);
        // The bound reads the pages where packing has put them, below "img/".
        const QString placed = m_dir.path() + QStringLiteral("/placed");
        ASSERT_TRUE(QDir().mkpath(placed + QStringLiteral("/img")));
        for (int page = 1; page <= PAGES; ++page) {
            ASSERT_TRUE(QFile::copy(m_folder + QStringLiteral("/%1.bmp").arg(page),
                placed + QStringLiteral("/img/%1.bmp").arg(page)));
        }
        const qint64 atMost = PrintJobPacking::ArchiveBytesAtMost(placed, PAGES);
        EXPECT_GT(atMost, PAGES * PAGE_BYTES);
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(noisy, Json::Value(), &request);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_GT(result.archiveBytes, PAGES * PAGE_BYTES);
        EXPECT_LE(result.archiveBytes, atMost);
        QFile::remove(result.archivePath);
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // The estimate deflates a sample: nothing for a job no larger than the sample.
    EXPECT_EQ(PrintJobPacking::EstimateArchiveBytes(m_folder, PrintJobPacking::ESTIMATE_SAMPLE_PAGES), 0);
    EXPECT_EQ(PrintJobPacking::PagesThatFit(300, 1446LL << 20, 256LL << 20), 53);
    EXPECT_EQ(PrintJobPacking::PagesThatFit(3, 100, 1000), 3);
    EXPECT_EQ(PrintJobPacking::PagesThatFit(2000, 1LL << 30, std::numeric_limits<qint64>::max()), 2000);
}

// A page of 200 x 200 pixels, white but for its first noiseRows rows of noise: 0 rows deflate to
// almost nothing, as a blank page; a few, as a page of text; all of them, as a photograph.
void writeNoisyPage(const QString& path, int noiseRows, quint32 seed)
{
    QImage page(200, 200, QImage::Format_RGB888);
    page.fill(Qt::white);
    for (int y = 0; y < noiseRows; ++y) {
        uchar* line = page.scanLine(y);
        for (int x = 0; x < page.width() * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            line[x] = uchar(seed >> 24);
        }
    }
    ASSERT_TRUE(page.save(path, "BMP"));
}

// The page's entry data as the virtual printer leaves it beside the page: the raw deflate stream
// (here at zlib's level 9, so that it differs from what the zip library makes at level 1) with
// its CRC-32 and sizes, tied to the page file. Returns the stream.
QByteArray writeEntryData(const QString& folder, int page)
{
    QFile in(folder + QStringLiteral("/%1.bmp").arg(page));
    if (!in.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const QByteArray content = in.readAll();
    QByteArray stream(int(compressBound(uLong(content.size()))) + 64, '\0');
    z_stream z {};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = uInt(stream.size());
    const int status = deflate(&z, Z_FINISH);
    stream.resize(int(z.total_out));
    deflateEnd(&z);
    struct stat info;
    if (status != Z_STREAM_END || ::stat(QFile::encodeName(in.fileName()).constData(), &info) != 0) {
        return QByteArray();
    }
    zipentrydata::Record record;
    record.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    record.size = uint64_t(content.size());
    record.deflatedSize = uint64_t(stream.size());
    record.mtimeNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    record.inode = uint64_t(info.st_ino);
    QByteArray head(int(zipentrydata::RECORD_BYTES), '\0');
    zipentrydata::encode(record, reinterpret_cast<unsigned char*>(head.data()));
    QDir().mkpath(folder + QStringLiteral("/.entries"));
    QFile out(folder + QStringLiteral("/.entries/%1.bmp").arg(page));
    if (!out.open(QIODevice::WriteOnly) || out.write(head + stream) != head.size() + stream.size()) {
        return QByteArray();
    }
    return stream;
}

// A job is refused before zipping only when a spread of its pages leaves no real doubt that it
// passes the limit; its samples (every page not sampled counted at the smallest sample's size)
// only tell whether to take the spread. Any job closer to the limit, or too short for a spread, is
// zipped and its archive decides, also one whose unsampled pages deflate better than the samples.
TEST_F(PrintJobPackingTest, AJobIsRefusedUnzippedOnlyWhenASpreadOfItsPagesLeavesNoDoubt)
{
    constexpr int PHOTO = 200;
    constexpr int TEXT = 3;
    constexpr int BLANK = 0;
    const auto text = [](int, int) { return TEXT; };
    const auto photo = [](int, int) { return PHOTO; };
    enum class End { Packed, RefusedUnzipped, RefusedZipping };
    struct Case
    {
        const char* name;
        int pages;
        std::function<int(int page, int pages)> rows; // noise rows of each page
        qint64 limit; // 0: the job's pages deflated, at 99 % of the limit
        End end;
    };
    const std::vector<int> sampled = PrintJobPacking::EstimateSamplePages(20);
    // Photographs, but for a quarter of the pages, text in four sections, each in the middle of
    // every other gap between the samples: the samples see photographs alone and put the job at
    // 132 % of the limit.
    const auto textBetweenTheSamples = [](int page, int pages) {
        const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(pages);
        const int section = pages / 16;
        for (size_t gap = 0; gap + 1 < samples.size(); gap += 2) {
            const int first = (samples[gap] + samples[gap + 1] - section) / 2;
            if (page >= first && page < first + section) {
                return TEXT;
            }
        }
        return PHOTO;
    };
    const Case cases[] = {
        // Photographs first and last, text between: 60 pages fit in four photographs' worth.
        { "photo cover and back",
            60,
            [](int page, int pages) { return page == 1 || page == pages ? PHOTO : TEXT; },
            4 * 120000,
            End::Packed },
        // The first eight pages photographs: not all of the job is an album.
        { "photographs first", 20, [](int page, int) { return page <= 8 ? PHOTO : TEXT; }, 1100000, End::Packed },
        // Every sampled page a little text, the others blank: at least 8% over the limit as
        // far as the sample tells, yet it fits.
        { "blank pages between the samples",
            20,
            [sampled](int page, int) {
                return std::find(sampled.begin(), sampled.end(), page) != sampled.end() ? 13 : BLANK;
            },
            150000,
            End::Packed },
        { "a quarter text between the samples, 80 pages", 80, textBetweenTheSamples, 0, End::Packed },
        { "a quarter text between the samples, 160 pages", 160, textBetweenTheSamples, 0, End::Packed },
        // Text throughout, twice the limit: too short for a spread, refused as it is zipped.
        { "text twice over", 40, text, 20 * 2000, End::RefusedZipping },
        { "album of 20", 20, photo, 5 * 120000 + 60000, End::RefusedZipping },
        // An album of 160 photographs for five: refused from its spread of 40 pages.
        { "album of 160", 160, photo, 5 * 120000 + 60000, End::RefusedUnzipped },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/img")));
        PrintJobPacking::Job job = this->job(0, 1);
        job.pageCount = test.pages;
        job.uploadLimit = test.limit;
        QStringList pages;
        for (int page = 1; page <= test.pages; ++page) {
            pages.append(m_folder + QStringLiteral("/%1.bmp").arg(page));
            ASSERT_NO_FATAL_FAILURE(writeNoisyPage(pages.back(), test.rows(page, test.pages), quint32(page)));
        }
        if (test.limit == 0) {
            const std::vector<qint64> bytes = PrintJobPacking::DeflatedPageBytes(pages);
            // The pages, and a few kilobytes for the settings, the record and the folders.
            job.uploadLimit = qint64(double(std::accumulate(bytes.begin(), bytes.end(), qint64(8192))) / 0.99);
        }
        // A refusal before zipping needs no zip library.
        if (test.end == End::RefusedUnzipped) {
            useZipLibraryFrom(m_dir.path() + QStringLiteral("/no-library/"));
        }
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(job, Json::Value(), &request);
        useZipLibraryFrom(buildBinDir());
        EXPECT_EQ(result.ok, test.end == End::Packed) << result.error.toStdString();
        if (test.end == End::Packed) {
            EXPECT_LE(result.archiveBytes, job.uploadLimit);
        } else {
            EXPECT_TRUE(result.refusal.contains(QStringLiteral("压缩后约"))) << result.refusal.toStdString();
            EXPECT_EQ(result.archiveBytes > job.uploadLimit, test.end == End::RefusedZipping);
        }
        if (test.end == End::RefusedUnzipped) {
            EXPECT_TRUE(result.refusal.contains(QStringLiteral("（由其中 %1 页估算）").arg(test.pages / 4)))
                << result.refusal.toStdString();
        }
        QFile::remove(m_root + QStringLiteral("job42.zip"));
    }
}

TEST(PrintJobPackingEstimate, TheEstimateCountsUnsampledPagesAtTheSmallestSample)
{
    struct Case
    {
        std::vector<qint64> sampled;
        int pages;
        qint64 estimate;
    };
    const Case cases[] = {
        { { 100, 50, 70 }, 10, 220 + 7 * 50 },
        { { 100, 50, 70 }, 3, 0 }, // nothing left to estimate
        { {}, 10, 0 },
        { { 100, -1, 70 }, 10, 0 }, // a page that could not be read
    };
    for (const Case& test : cases) {
        EXPECT_EQ(PrintJobPacking::ArchiveBytesFromSamples(test.sampled, test.pages), test.estimate) << test.pages;
    }
    EXPECT_FALSE(PrintJobPacking::FarOverUploadLimit(125, 100));
    EXPECT_TRUE(PrintJobPacking::FarOverUploadLimit(126, 100));
    EXPECT_EQ(
        PrintJobPacking::EstimateSamplePages(2000), (std::vector<int> { 1, 286, 572, 857, 1143, 1428, 1714, 2000 }));
    EXPECT_TRUE(PrintJobPacking::EstimateSamplePages(PrintJobPacking::ESTIMATE_SAMPLE_PAGES).empty());
}

// A document that repeats every so many pages (a form, a chapter that opens with a dense page)
// never has only its heavy pages sampled: for no job and no period do all samples fall on the
// same page of the period. So a job of light text pages whose every 37th page is dense (1,296
// pages, an archive of about 249 MB under a 256 MiB limit) is not refused from samples that all
// fell on its dense pages (an estimate of 363 MB).
TEST(PrintJobPackingEstimate, APeriodicDocumentIsNotJudgedByItsHeavyPagesAlone)
{
    for (int pages = PrintJobPacking::ESTIMATE_SAMPLE_PAGES + 1; pages <= MAX_JOB_PAGES; ++pages) {
        const std::vector<int> sampled = PrintJobPacking::EstimateSamplePages(pages);
        ASSERT_EQ(sampled.size(), size_t(PrintJobPacking::ESTIMATE_SAMPLE_PAGES));
        ASSERT_EQ(sampled.front(), 1);
        ASSERT_EQ(sampled.back(), pages);
        ASSERT_TRUE(std::is_sorted(sampled.begin(), sampled.end()));
        ASSERT_EQ(std::adjacent_find(sampled.begin(), sampled.end()), sampled.end()) << pages;
        for (int period = 2; period <= pages; ++period) {
            const bool onePlace = std::all_of(
                sampled.begin(), sampled.end(), [&](int page) { return page % period == sampled.front() % period; });
            ASSERT_FALSE(onePlace) << pages << " pages, period " << period;
        }
    }
    constexpr int PAGES = 1296;
    constexpr qint64 DENSE = 280000;
    constexpr qint64 LIGHT = 190000;
    const auto bytesOf = [](int page) { return page % 37 == 1 ? DENSE : LIGHT; };
    qint64 archive = 0;
    for (int page = 1; page <= PAGES; ++page) {
        archive += bytesOf(page);
    }
    ASSERT_LT(archive, MAX_UPLOAD_BYTES);
    std::vector<qint64> sampled;
    for (const int page : PrintJobPacking::EstimateSamplePages(PAGES)) {
        sampled.push_back(bytesOf(page));
    }
    EXPECT_FALSE(PrintJobPacking::FarOverUploadLimit(
        PrintJobPacking::ArchiveBytesFromSamples(sampled, PAGES), MAX_UPLOAD_BYTES));
}

// The spread a job near the limit is counted from: one page in each stretch of the job, in order,
// and lined up with no period of the document: each page of any period from 2 to 37 is met about
// as often as the others (as pages drawn at random meet them), never only some of them, as a
// spread a fixed number of pages apart meets only some pages of a period of that many or twice.
TEST(PrintJobPackingEstimate, ASpreadOfPagesMeetsEveryPageOfAPeriodAboutAsOften)
{
    for (const int pages : { 1, 7, 40, 170, 400, 999, 1200, 1296, 2000, 5000 }) {
        for (const int count : { 1, 30, 169, 300, 507, pages / 4, pages / 3, pages }) {
            if (count < 1 || count > pages) {
                continue;
            }
            const std::vector<int> spread = PrintJobPacking::SpreadPages(pages, count);
            ASSERT_EQ(spread.size(), size_t(count)) << pages;
            for (int i = 0; i < count; ++i) {
                ASSERT_GT(spread[size_t(i)], qint64(i) * pages / count) << pages << " pages, " << count << " spread";
                ASSERT_LE(spread[size_t(i)], qint64(i + 1) * pages / count) << pages << " pages, " << count;
            }
            ASSERT_EQ(PrintJobPacking::SpreadPages(pages, count), spread);
            for (int period = 2; period <= 37 && count <= pages / 2; ++period) {
                std::vector<int> met(size_t(period), 0);
                for (const int page : spread) {
                    ++met[size_t(page % period)];
                }
                const double each = double(count) / period;
                for (int place = 0; place < period; ++place) {
                    EXPECT_LE(std::abs(met[size_t(place)] - each), 4 * std::sqrt(each) + 3)
                        << pages << " pages, " << count << " spread, period " << period << ", place " << place;
                    if (each >= 10) {
                        EXPECT_GT(met[size_t(place)], 0) << pages << " pages, " << count << ", period " << period;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(PrintJobPacking::SpreadPages(0, 5).empty());
}

// Every page not counted at the spread's mean. The doubt comes from neighbouring spread pages'
// differences: pages that alternate leave more of it than the same pages in two runs (a job
// whose front is heavier than its back, which a spread over the whole job follows), and it
// shrinks as more of the job is counted.
TEST(PrintJobPackingEstimate, TheSpreadsEstimateSaysHowMuchDoubtItLeaves)
{
    qint64 doubt = -1;
    EXPECT_EQ(PrintJobPacking::ArchiveBytesFromSpread(5000, 10, {}, 10, &doubt), 5000);
    EXPECT_EQ(doubt, 0);
    EXPECT_EQ(PrintJobPacking::ArchiveBytesFromSpread(3000, 20, { 100, 100, 100, 100 }, 100, &doubt), 3000 + 80 * 100);
    EXPECT_EQ(doubt, 0);
    EXPECT_EQ(PrintJobPacking::ArchiveBytesFromSpread(3000, 20, {}, 100, &doubt), 0);
    const std::vector<qint64> alternating { 50, 150, 50, 150, 50, 150, 50, 150 };
    const qint64 varied = PrintJobPacking::ArchiveBytesFromSpread(3000, 20, alternating, 100, &doubt);
    EXPECT_EQ(varied, 3000 + 80 * 100);
    // SPREAD_DOUBT_ERRORS standard errors of 80 pages' total from 8 whose neighbours differ by
    // 100 (a variance of 100^2 / 2), 80 of the 100 pages uncounted.
    EXPECT_NEAR(double(doubt),
        PrintJobPacking::SPREAD_DOUBT_ERRORS * 80 * std::sqrt(100.0 * 100 / 2 / 8 * 0.8),
        2.0);
    qint64 inRuns = 0;
    EXPECT_EQ(PrintJobPacking::ArchiveBytesFromSpread(3000, 20, { 50, 50, 50, 50, 150, 150, 150, 150 }, 100, &inRuns),
        varied);
    EXPECT_LT(inRuns * 2, doubt);
    qint64 lessDoubt = 0;
    PrintJobPacking::ArchiveBytesFromSpread(9000, 60, alternating, 100, &lessDoubt);
    EXPECT_LT(lessDoubt, doubt);
    // Refused only past the limit by more than the doubt.
    EXPECT_FALSE(PrintJobPacking::OverUploadLimitBeyondDoubt(1100, 100, 1000));
    EXPECT_TRUE(PrintJobPacking::OverUploadLimitBeyondDoubt(1101, 100, 1000));
}

// The pages are deflated on several threads; each result is its own page's.
TEST(PrintJobPackingEstimate, PagesDeflatedSideBySideEachGetTheirOwnSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    std::vector<qint64> alone;
    for (int page = 0; page < 24; ++page) {
        const QString path = dir.filePath(QStringLiteral("%1.bmp").arg(page));
        ASSERT_NO_FATAL_FAILURE(writeNoisyPage(path, page * 8, quint32(page)));
        paths.append(path);
        alone.push_back(PrintJobPacking::DeflatedPageBytes({ path }).at(0));
    }
    paths.append(dir.filePath(QStringLiteral("missing.bmp")));
    alone.push_back(-1);
    EXPECT_EQ(PrintJobPacking::DeflatedPageBytes(paths), alone);
    EXPECT_LT(alone.at(0) * 20, alone.at(23));
    // Read a piece at a time, each page deflates to what zlib makes of it whole (without
    // qCompress's 10 bytes of length, header and checksum), with the same entry headers beside.
    std::vector<qint64> entries;
    for (int page = 0; page < 24; ++page) {
        QFile file(paths.at(page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        entries.push_back(alone.at(size_t(page)) - (qCompress(file.readAll(), 1).size() - 10));
    }
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entries.front()), 24) << entries.back();
}

// A custom paper larger than A3, or one that would make a page larger than the host reads, is
// refused before any page is converted, naming the printer's setting with its figures; papers
// up to A3 either way up are taken.
TEST_F(PrintJobPackingTest, ACustomPaperBeyondTheLargestIsRefusedBeforeAnyPageIsConverted)
{
    const struct
    {
        const char* name;
        Json::Value config;
        QSize secondPage;
        QString named; // empty: taken
    } cases[] = {
        { "60000 mm high", customPaper("210", "60000", "0"), QSize(42, 59), QStringLiteral("210 x 60000 毫米") },
        { "wider than A3", customPaper("300", "300", "1"), QSize(42, 59), QStringLiteral("300 x 300 毫米") },
        // An A4 paper, but a landscape A3 page image cut to it is longer than any page.
        { "page too wide for the paper",
            customPaper("210", "297", "0"),
            QSize(MAX_JOB_PAGE_LONG_SIDE, MAX_JOB_PAGE_SHORT_SIDE),
            QStringLiteral("第 2 页") },
        { "A3", customPaper("297", "420", "0"), QSize(42, 59), QString() },
        { "A3 landscape", customPaper("420", "297", "1"), QSize(42, 59), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ClearDirectory(m_folder, true));
        PrintJobPacking::Job paper = job(2, 1);
        writePage(m_folder + QStringLiteral("/2.bmp"), c.secondPage.width(), c.secondPage.height());
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(paper, c.config, &request);
        if (c.named.isEmpty()) {
            EXPECT_TRUE(result.ok) << result.error.toStdString();
            QFile::remove(m_root + QStringLiteral("job42.zip"));
            ASSERT_TRUE(QDir().mkpath(m_folder));
            continue;
        }
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.refusal.contains(QStringLiteral("打印机设置中的自定义纸张")))
            << result.refusal.toStdString();
        EXPECT_TRUE(result.refusal.contains(c.named)) << result.refusal.toStdString();
        EXPECT_FALSE(result.refusal.contains(QStringLiteral("-1"))) << result.refusal.toStdString();
        // Nothing was converted: both pages are where the virtual printer left them.
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/1.bmp")));
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/2.bmp")));
        EXPECT_FALSE(QFileInfo::exists(m_folder + QStringLiteral("/img/1.bmp")));
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("job42.zip")));
    }
}

TEST(PrintJobPackingSetting, TheUploadLimitIsAPositiveNumberOfBytesOrTheServicesOwn)
{
    const std::vector<std::pair<QString, qint64>> cases { { QString(), MAX_UPLOAD_BYTES },
        { QStringLiteral("3000000"), 3000000 },
        { QStringLiteral(" 4096\n"), 4096 },
        { QStringLiteral("0"), MAX_UPLOAD_BYTES },
        { QStringLiteral("-5"), MAX_UPLOAD_BYTES },
        { QStringLiteral("2M"), MAX_UPLOAD_BYTES },
        { QStringLiteral("99999999999999999999"), MAX_UPLOAD_BYTES },
        // 19 digits: as large as the virtual printer reads back, which is no limit in practice.
        { QStringLiteral("9223372036854775807"), 999999999999999999 } };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintJobPacking::UploadLimitFromSetting(c.first), c.second) << c.first.toStdString();
    }
}

// Whatever limit config.ini names, the virtual printer reads back the limit the program goes by:
// one it could not read would turn its early refusal off.
TEST(PrintJobPackingSetting, TheVirtualPrinterReadsBackTheLimitTheProgramGoesBy)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/netprinter/");
    for (const QString& setting : { QStringLiteral("268435456"),
             QStringLiteral("999999999999999999"),
             QStringLiteral("1000000000000000000"),
             QStringLiteral("9223372036854775807") }) {
        const qint64 limit = PrintJobPacking::UploadLimitFromSetting(setting);
        QString error;
        ASSERT_TRUE(virtualprinter::writeUploadLimit(spool, limit, &error)) << error.toStdString();
        EXPECT_EQ(virtualprinter::readUploadLimit(spool), limit) << setting.toStdString();
    }
    // A limit that would not read back is not written.
    QString error;
    EXPECT_FALSE(virtualprinter::writeUploadLimit(spool, virtualprinter::MAX_FIGURE + 1, &error));
    EXPECT_EQ(virtualprinter::readUploadLimit(spool), virtualprinter::MAX_FIGURE);
}

TEST_F(PrintJobPackingTest, ASinglePageCountsItsCopies)
{
    Json::Value request;
    PrintJobPacking::Job single = job(1, 3);
    single.documentName = QStringLiteral("Report #3.docx");
    const PrintJobPacking::Result result = PrintJobPacking::Pack(single, Json::Value(), &request);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(request["pageNum"].asInt(), 1);
    EXPECT_EQ(request["totalPage"].asInt(), 3);
    EXPECT_EQ(request["fFilename"].asString(), "Report #3.docx");
}

// The DEVMODE file carries the first dmSize bytes, at most the record's 220.
TEST_F(PrintJobPackingTest, DevModeFileHoldsTheRecordUpToItsSize)
{
    for (const int size : {220, 300, 100, 0}) {
        const platform::DEVMODEW record = devMode(static_cast<quint16>(size), 1);
        ASSERT_TRUE(PrintJobPacking::AddDevmodToFile(m_folder, record));
        QFile file(m_folder + QStringLiteral("/mod/data.data"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const int length = qMin(size, 220);
        EXPECT_EQ(file.readAll(), int64Le(length) + platform::writeDevMode(record).left(length)) << size;
    }
}

struct ConversionCase
{
    const char* name;
    Json::Value config;
    QSize size; // of img/1.bmp
    bool blueAt150; // the pixel (150, 10): blue only when the page was scaled down
};

// Pages 420 pixels wide stand for A4 pages at a fifth of 2100 pixels: 100 x 150 cuts the
// top-left 200 x 300 pixels, or scales to 200 wide first.
TEST_F(PrintJobPackingTest, ConvertsPagesForTheCustomPaper)
{
    Json::Value noCustom;
    noCustom["is_customer_paper"] = 0;
    noCustom["customer_paper_w"] = "100";
    noCustom["customer_paper_h"] = "150";
    Json::Value numericPaper;
    numericPaper["is_customer_paper"] = "1";
    numericPaper["customer_paper_w"] = 100;
    numericPaper["customer_paper_h"] = 150.0;
    numericPaper["customer_paper_cut_algin"] = 0;
    const ConversionCase cases[] = {
        {"cut", customPaper("100", "150", "0"), QSize(200, 300), false},
        {"scale", customPaper("100", "150", "1"), QSize(200, 300), true},
        {"no custom paper", noCustom, QSize(420, 594), false},
        {"zero height", customPaper("100", "0", "0"), QSize(420, 594), false},
        {"height not a number", customPaper("100", "abc", "1"), QSize(420, 594), false},
        {"no config", Json::Value(), QSize(420, 594), false},
        {"fractional sizes", customPaper("100.7", "150.2", "1.0"), QSize(200, 300), true},
        {"numbers, not texts", numericPaper, QSize(200, 300), false},
        {"width out of range", customPaper("1e300", "150", "0"), QSize(420, 594), false},
    };
    for (const ConversionCase& c : cases) {
        ASSERT_TRUE(ClearDirectory(m_folder, true));
        writePage(m_folder + QStringLiteral("/1.bmp"), 420, 594);
        EXPECT_EQ(PrintJobPacking::ConvertPages(m_folder, 1, c.config), 1) << c.name;
        EXPECT_FALSE(QFileInfo::exists(m_folder + QStringLiteral("/1.bmp"))) << c.name;
        QImage page(m_folder + QStringLiteral("/img/1.bmp"));
        EXPECT_EQ(page.size(), c.size) << c.name;
        EXPECT_EQ(QColor(page.pixel(150, 10)) == QColor(Qt::blue), c.blueAt150) << c.name;
        EXPECT_EQ(QColor(page.pixel(10, 10)), QColor(Qt::red)) << c.name;
    }
}

// A page that cannot be read as an image still travels, unchanged.
TEST_F(PrintJobPackingTest, KeepsAPageThatCannotBeConverted)
{
    QFile broken(m_folder + QStringLiteral("/1.bmp"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    broken.close();
    EXPECT_EQ(PrintJobPacking::ConvertPages(m_folder, 1, customPaper("100", "150", "0")), 1);
    QFile moved(m_folder + QStringLiteral("/img/1.bmp"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("not an image"));
}

// Without a good archive the job fails and its folder stays with every page.
TEST_F(PrintJobPackingTest, AZipFailureKeepsTheJobFolder)
{
    QTemporaryDir noLibrary;
    ASSERT_TRUE(noLibrary.isValid());
    const QString archive = m_root + QStringLiteral("job42.zip");
    const struct
    {
        const char* name;
        QString appDir;
        bool archiveIsFolder; // the library runs and fails (0)
    } cases[] = {
        {"library missing", noLibrary.path() + QLatin1Char('/'), false},
        {"library fails", buildBinDir(), true},
    };
    for (const auto& c : cases) {
        useZipLibraryFrom(c.appDir);
        if (c.archiveIsFolder) {
            ASSERT_TRUE(QDir().mkpath(archive));
        }
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(job(2, 1), Json::Value(), &request);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(QFileInfo(archive).isFile()) << c.name;
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/img/1.bmp"))) << c.name;
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/img/2.bmp"))) << c.name;
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/set/set.set"))) << c.name;
        QDir(archive).removeRecursively();
    }
}

// The spool folder's disk holds the pages but fills while they are zipped: the user hears that
// the disk is full and how much room the job needs, not a failure of the program's; nothing of
// the archive is left and the pages stay. Alike whether the pages are deflated here or their
// entry data, deflated as they were drawn, goes into the archive as it is.
TEST_F(PrintJobPackingTest, ADiskThatFillsWhileTheJobIsZippedIsToldAsAFullDiskWithTheRoomNeeded)
{
    struct Case
    {
        const char* name;
        bool entryData;
        qint64 diskBytes; // room for the pages (and their entry data), not for the archive too
    };
    const Case cases[] = {
        { "pages deflated here", false, 3 * 1024 * 1024 },
        { "pages deflated as they were drawn", true, 5 * 1024 * 1024 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedTinyDisk disk(m_root, c.diskBytes);
        if (!disk.isMounted()) {
            GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
        }
        ASSERT_TRUE(QDir().mkpath(m_folder));
        // Pages of noise, which deflate to no less: about 1.9 MB, and as much again for the archive.
        constexpr int PAGES = 16;
        qint64 pageBytes = 0;
        for (int i = 1; i <= PAGES; ++i) {
            const QString page = m_folder + QStringLiteral("/%1.bmp").arg(i);
            ASSERT_NO_FATAL_FAILURE(writeNoisyPage(page, 200, quint32(i)));
            pageBytes += QFileInfo(page).size();
            if (c.entryData) {
                ASSERT_FALSE(writeEntryData(m_folder, i).isEmpty());
            }
        }
        PrintJobPacking::Job noisy = job(0, 1);
        noisy.pageCount = PAGES;
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(noisy, Json::Value(), &request);

        EXPECT_FALSE(result.ok);
        const QRegularExpressionMatch needed
            = QRegularExpression(QStringLiteral("需要约 (\\d+) MB")).match(result.refusal);
        ASSERT_TRUE(needed.hasMatch()) << result.refusal.toStdString();
        const qint64 megabytes = needed.captured(1).toLongLong();
        EXPECT_EQ(result.refusal, PrintJobPacking::NoRoomToPackText(megabytes * MEGABYTE));
        EXPECT_GE(megabytes, MegabytesUp(pageBytes) - 1);
        EXPECT_LE(megabytes, 2 * MegabytesUp(pageBytes));
        EXPECT_EQ(QDir(m_root).entryList(QDir::Files | QDir::Hidden), QStringList()) << "an archive is left";
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/img/%1.bmp").arg(PAGES)));
    }
}

// The disk holds every page of the archive but not its last bytes, the zip library's last buffer
// (the archive's directory and end record): that is still a full disk, and the room the job
// needs is the whole archive's. Alike with the pages' entry data deflated as they were drawn.
TEST_F(PrintJobPackingTest, ADiskThatFillsOnTheArchivesLastBytesIsToldAsAFullDisk)
{
    for (const bool entryData : { false, true }) {
        SCOPED_TRACE(entryData ? "pages deflated as they were drawn" : "pages deflated here");
        const ScopedTinyDisk disk(m_root, 8 * 1024 * 1024);
        if (!disk.isMounted()) {
            GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
        }
        constexpr int PAGES = 16;
        constexpr qint64 BLOCK = 4096; // the small file system's page
        // The job's pages, with its settings and record already there, so that packing takes no
        // more room before it zips.
        const auto placeJob = [this, entryData]() {
            ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/set")));
            ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/mod")));
            ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/img")));
            for (const char* file : { "/set/set.set", "/mod/data.data" }) {
                QFile placeholder(m_folder + QLatin1String(file));
                ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
                ASSERT_EQ(placeholder.write("-"), 1);
            }
            for (int i = 1; i <= PAGES; ++i) {
                ASSERT_NO_FATAL_FAILURE(writeNoisyPage(m_folder + QStringLiteral("/%1.bmp").arg(i), 100, quint32(i)));
                if (entryData) {
                    ASSERT_FALSE(writeEntryData(m_folder, i).isEmpty());
                }
            }
        };
        PrintJobPacking::Job noisy = job(0, 1);
        noisy.pageCount = PAGES;
        // Packed once with room to spare: the archive's size.
        ASSERT_NO_FATAL_FAILURE(placeJob());
        Json::Value request;
        const PrintJobPacking::Result roomy = PrintJobPacking::Pack(noisy, Json::Value(), &request);
        ASSERT_TRUE(roomy.ok) << roomy.error.toStdString();
        const qint64 archive = roomy.archiveBytes;
        ASSERT_TRUE(QFile::remove(roomy.archivePath));

        // Again, with room for all of the archive but its last block.
        ASSERT_NO_FATAL_FAILURE(placeJob());
        const qint64 free = QStorageInfo(m_root).bytesAvailable();
        const qint64 wanted = (archive + BLOCK - 1) / BLOCK * BLOCK - BLOCK;
        ASSERT_GT(free, wanted);
        QFile filler(m_root + QStringLiteral("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(int(free - wanted), 'x')), free - wanted);
        filler.close();
        ASSERT_EQ(QStorageInfo(m_root).bytesAvailable(), wanted);
        ASSERT_LT(archive - wanted, BLOCK + 1);

        Json::Value again;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(noisy, Json::Value(), &again);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.refusal, PrintJobPacking::NoRoomToPackText(archive)) << result.refusal.toStdString();
        EXPECT_EQ(result.error, result.refusal);
        EXPECT_EQ(QDir(m_root).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("filler") })
            << "an archive is left";
        EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/img/%1.bmp").arg(PAGES)));
    }
}

// The zip step on its own: the folder goes into the archive under its own name, and only a
// good archive lets the folder go.
TEST_F(PrintJobPackingTest, CompressPrintImagesDeletesTheFolderOnlyForAGoodArchive)
{
    writePage(m_folder + QStringLiteral("/1.bmp"), 42, 59);
    const QString archive = m_root + QStringLiteral("job42.zip");
    // A folder in the archive's place: the library runs and fails.
    ASSERT_TRUE(QDir().mkpath(archive));
    EXPECT_FALSE(PrintRequestActionDataDriver::CompressPrintImages(m_folder.toUtf8(), archive.toUtf8(), m_folder));
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/1.bmp")));
    ASSERT_TRUE(QDir(archive).removeRecursively());

    ASSERT_TRUE(PrintRequestActionDataDriver::CompressPrintImages(m_folder.toUtf8(), archive.toUtf8(), m_folder));
    EXPECT_FALSE(QFileInfo::exists(m_folder));
    const std::map<std::string, QByteArray> entries = readArchive(archive);
    EXPECT_EQ(entries.count("job42/1.bmp"), 1u);
}

// A folder that is not a job folder of the spool folder is neither packed nor deleted.
TEST_F(PrintJobPackingTest, RefusesAFolderOutsideTheSpoolFolder)
{
    const QString other = m_dir.path() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(other));
    writePage(other + QStringLiteral("/1.bmp"), 42, 59);
    for (const QString& folder : {other, m_root, m_root + QStringLiteral("job42/../../Documents")}) {
        PrintJobPacking::Job outside = job(1, 1);
        outside.folder = folder;
        Json::Value request;
        EXPECT_FALSE(PrintJobPacking::Pack(outside, Json::Value(), &request).ok) << folder.toStdString();
        EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/1.bmp")));
        EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral(".zip")));
    }
}

// The stored (still deflated) bytes of each file entry of the archive.
std::map<std::string, QByteArray> storedData(const QString& path)
{
    std::map<std::string, QByteArray> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray data(int(stat.comp_size), '\0');
        if (zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), ZIP_FL_COMPRESSED)) {
            zip_fread(file, data.data(), stat.comp_size);
            zip_fclose(file);
        }
        entries[stat.name] = stat.comp_method == ZIP_CM_DEFLATE ? data : QByteArray("<not deflated>");
    }
    zip_close(archive);
    return entries;
}

// The pages the virtual printer deflated as it drew them go into the archive as they are, under
// the names and with the method as ever, the entry data itself staying out; a page converted for
// a custom paper, a job folder without entry data (an older virtual printer) and an older zip
// library deflate the pages here, and every archive holds the same pages and entries.
TEST_F(PrintJobPackingTest, PagesDeflatedAsTheyWereDrawnAreAssembledNotDeflatedAgain)
{
    const QString older = m_dir.path() + QStringLiteral("/older/");
    ASSERT_TRUE(QDir().mkpath(older));
    ASSERT_TRUE(QFile::copy(buildBinDir() + QStringLiteral("libZLibWrapOlderLib.so"),
        older + QStringLiteral("libZLibWrapLib.so")));
    struct Case
    {
        const char* name;
        bool entryData;
        Json::Value config;
        QString library;
        bool assembled;
    };
    const Case cases[] = {
        { "entry data of every page", true, Json::Value(), buildBinDir(), true },
        { "no entry data", false, Json::Value(), buildBinDir(), false },
        { "pages converted for a custom paper", true, customPaper("100", "100", "1"), buildBinDir(), false },
        { "an older zip library", true, Json::Value(), older, false },
    };
    std::map<std::string, QByteArray> firstEntries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useZipLibraryFrom(c.library);
        QDir(m_folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_folder));
        PrintJobPacking::Job twoPages = job(2, 1, QSize(300, 400));
        std::vector<QByteArray> streams;
        if (c.entryData) {
            for (int page = 1; page <= 2; ++page) {
                streams.push_back(writeEntryData(m_folder, page));
                ASSERT_FALSE(streams.back().isEmpty());
            }
        }
        Json::Value request;
        const PrintJobPacking::Result result = PrintJobPacking::Pack(twoPages, c.config, &request);
        ASSERT_TRUE(result.ok) << result.error.toStdString();

        // Nothing of the job is left beside its archive, its pages' entry data neither.
        EXPECT_FALSE(QFileInfo::exists(m_folder));
        const std::map<std::string, QByteArray> entries = readArchive(result.archivePath);
        std::vector<std::string> names;
        qint64 unpacked = 0;
        for (const auto& entry : entries) {
            names.push_back(entry.first);
            unpacked += entry.second.size();
        }
        EXPECT_EQ(names,
            (std::vector<std::string> { "job42/", "job42/img/", "job42/img/1.bmp", "job42/img/2.bmp", "job42/mod/",
                "job42/mod/data.data", "job42/set/", "job42/set/set.set" }));
        EXPECT_EQ(request["unpacked_bytes"].asInt64(), unpacked);
        const std::map<std::string, QByteArray> stored = storedData(result.archivePath);
        for (int page = 1; page <= 2; ++page) {
            const std::string name = "job42/img/" + std::to_string(page) + ".bmp";
            EXPECT_NE(stored.at(name), QByteArray("<not deflated>"));
            if (c.entryData) {
                EXPECT_EQ(stored.at(name) == streams[size_t(page - 1)], c.assembled) << name;
            }
        }
        if (c.config.isNull()) {
            if (firstEntries.empty()) {
                firstEntries = entries;
            }
            EXPECT_EQ(entries.at("job42/img/1.bmp"), firstEntries.at("job42/img/1.bmp"));
            EXPECT_EQ(entries.at("job42/img/2.bmp"), firstEntries.at("job42/img/2.bmp"));
        }
        QFile::remove(result.archivePath);
    }
}

// Pages deflated as they were drawn tell the archive's size before it is written: a job over the
// limit is refused with its exact size, nothing zipped and its pages kept.
TEST_F(PrintJobPackingTest, PagesDeflatedAsTheyWereDrawnRefuseAJobOverTheLimitWithItsExactSize)
{
    constexpr int PAGES = 6;
    PrintJobPacking::Job pages = job(PAGES, 1, QSize(300, 400));
    qint64 streams = 0;
    for (int page = 1; page <= PAGES; ++page) {
        streams += writeEntryData(m_folder, page).size();
    }
    ASSERT_GT(streams, 0);
    pages.uploadLimit = streams / 2;
    Json::Value request;
    const PrintJobPacking::Result result = PrintJobPacking::Pack(pages, Json::Value(), &request);
    EXPECT_FALSE(result.ok);
    const qint64 exact = PrintJobPacking::PreparedPageBytes(m_folder, PAGES);
    EXPECT_GT(exact, streams);
    EXPECT_EQ(result.refusal, PrintJobPacking::TooLargeForUploadText(PAGES, exact, pages.uploadLimit));
    EXPECT_FALSE(QFileInfo::exists(result.archivePath));
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/img/%1.bmp").arg(PAGES)));
}

} // namespace

