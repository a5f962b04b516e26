#include "PrintJobPacking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <zlib.h>

#include "FolderHelpers.h"
#include "ImageHandler.h"
#include "BoundedPicture.h"
#include "LogData.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintJobFolder.h"
#include "SYSTEM_KZ.h"
#include "SpoolFolder.h"
#include "SystemCommon.h"
#include "VirtualPrinterJob.h"
#include "ZipEntryData.h"

namespace PrintJobPacking {

QString NoRoomToPackText(qint64 neededBytes)
{
    return QStringLiteral(
        "打印失败：本机磁盘空间不足，无法打包打印数据。此任务需要约 %1 MB 的空间，请清理磁盘后重新打印。")
        .arg(MegabytesUp(neededBytes));
}

const QString START_MESSAGE = QStringLiteral("开始压缩打印数据，如打印页面很多请耐心等待");
const QString FAILURE_MESSAGE
    = QStringLiteral("打印数据获取(压缩)失败-err01，请尝试以管理员权限运行软件或在技术支持群反映问题");
const QString DEFAULT_DOCUMENT_NAME = QStringLiteral("Ostrafen打印的文档");

namespace {

// level 2 (a warning, also on the console) for what is wrong with the program; 1 for the rest.
void log(const QString& text, int level = 2)
{
    LogData::instance()->WriteLog(text, level);
}

// The folder in "/" form without a trailing separator.
QString bareFolder(const QString& folder)
{
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// A config member given as a decimal number in text (or as a number), its fraction cut off;
// 0 when it is neither or out of range.
int configNumber(const Json::Value& config, const char* name)
{
    const Json::Value& value = config[name];
    double number = 0;
    if (value.isString()) {
        bool ok = false;
        number = QString::fromStdString(value.asString()).trimmed().toDouble(&ok);
        if (!ok) {
            return 0;
        }
    } else if (value.isNumeric()) {
        number = value.asDouble();
    }
    return (number > -1e9 && number < 1e9) ? static_cast<int>(number) : 0;
}

// What an archive entry adds beside its deflated data: its local header and its central
// directory record, each with the entry's name (about 40 bytes here).
constexpr qint64 ENTRY_OVERHEAD_BYTES = 30 + 46 + 2 * 64;
// A job whose archive takes at least the limit and this share of it more is refused before it
// is zipped; one closer to the limit is zipped and the archive itself decides, since the pages
// not sampled may deflate better than those that were.
constexpr qint64 ESTIMATE_MARGIN_DIVISOR = 4;

// A 64-bit number scrambled so that its bits owe nothing to those of its neighbours (the
// splitmix64 finaliser).
quint64 scrambled(quint64 value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The folder of the job's page entry data, which stays out of the archive.
QString entryDataFolder(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(ENTRY_DATA_FOLDER);
}

// The bytes of every file below the folder that the archive holds (not its entry data).
qint64 folderBytes(const QString& folder)
{
    const QString entryData = entryDataFolder(folder) + QLatin1Char('/');
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        total += path.startsWith(entryData) ? 0 : files.fileInfo().size();
    }
    return total;
}

std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Runs work on this thread and on threads - 1 more at once, and waits until each has ended.
void runOnThreads(int threads, const std::function<void()>& work)
{
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Removes every file below the folder (hidden ones included) on a few threads at once: giving back
// the pages of large files takes the system longer than writing the archive did, and the files
// are given back side by side. Nothing is followed through a link; the folders stay.
void removeFilesSideBySide(const QString& folder)
{
    std::vector<QByteArray> files;
    QDirIterator found(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        files.push_back(QFile::encodeName(found.next()));
    }
    std::atomic<size_t> next { 0 };
    const auto work = [&]() {
        for (size_t i = next++; i < files.size(); i = next++) {
            ::unlink(files[i].constData());
        }
    };
    const int threads = qBound(1, QThread::idealThreadCount() / 2, qMin(4, int(files.size())));
    runOnThreads(threads, work);
}

// PrintRequestActionDataDriver::CompressPrintImages with the upload limit: the zip library
// stops once the archive passes it (packedBytes then above it), and nothing is left behind.
bool compressWithin(const QString& folder,
    const QString& archivePath,
    qint64 limit,
    unsigned long long* packedBytes,
    unsigned long long* packedFiles)
{
    const std::u16string wideSource = wide(QDir::toNativeSeparators(folder));
    const std::u16string wideArchive = wide(archivePath);
    const std::u16string wideEntryData = wide(QDir::toNativeSeparators(entryDataFolder(folder)));
    const unsigned long long most = static_cast<unsigned long long>(qMax<qint64>(0, limit));
    // The pages the virtual printer deflated as it drew them go in as they are; the rest (all of
    // them from an older virtual printer) is deflated here.
    unsigned long long prepared = 0;
    int result = SYSTEM_KZ::ZipCompressAssembled(
        wideSource.c_str(), wideArchive.c_str(), 1, most, wideEntryData.c_str(), packedBytes, packedFiles, &prepared);
    if (result == -2) {
        // An older zip library: it would pack the entry data too.
        QDir(entryDataFolder(folder)).removeRecursively();
        result = SYSTEM_KZ::ZipCompressWithin(wideSource.c_str(), wideArchive.c_str(), 1, most, packedBytes, packedFiles);
    }
    log(QStringLiteral("ZIP压缩结束 %1 (%2 prepared)").arg(result).arg(prepared), 1);
    if (result <= 0 || !QFileInfo(archivePath).isFile()) {
        QFile::remove(archivePath);
        return false;
    }
    // Every file first, and the hidden entry data's folders, which the folder's clearing would
    // leave behind and the folder with them.
    removeFilesSideBySide(folder);
    QDir(entryDataFolder(folder)).removeRecursively();
    ClearDirectory(folder, false);
    return true;
}

// The zipping that failed after packedBytes of the archive (packedFiles pages) met a full disk
// when the disk of the archive's folder has no more room than that, give or take what the zip
// library had not written yet (its part of the archive is gone again by now). Then the text for
// the user, with what the archive needs: its pages so far spread over the job, else the most its
// pages can take. Empty for any other failure.
QString fullDiskRefusal(const QString& folder,
    const QString& archivePath,
    int pageNum,
    unsigned long long packedBytes,
    unsigned long long packedFiles)
{
    constexpr qint64 UNWRITTEN_BYTES = 1024 * 1024;
    const QStorageInfo disk(QFileInfo(archivePath).absolutePath());
    const qint64 room = disk.isValid() ? disk.bytesAvailable() : -1;
    // Below the upload limit after any failure but the limit's.
    const qint64 packed = qint64(std::min<unsigned long long>(packedBytes, std::numeric_limits<qint64>::max() / 2));
    if (room < 0 || room >= packed + UNWRITTEN_BYTES) {
        return QString();
    }
    const qint64 pages = qMin<qint64>(qint64(packedFiles), pageNum);
    const qint64 needed = pages > 0 && packed > 0 ? qMax(packed, qint64(double(packed) * pageNum / double(pages)))
                                                  : ArchiveBytesAtMost(folder, pageNum);
    return NoRoomToPackText(needed);
}

// The custom paper of the printer's configuration; converts nothing unless both sides are
// above 0 (a zero height would save an empty page).
struct CustomPaper
{
    int w = 0;
    int h = 0;
    bool scale = false;

    bool converts() const { return w > 0 && h > 0; }
};

CustomPaper customPaperOf(const Json::Value& printerConfig)
{
    CustomPaper paper;
    if (printerConfig.isObject() && configNumber(printerConfig, "is_customer_paper") == 1) {
        paper.w = configNumber(printerConfig, "customer_paper_w");
        paper.h = configNumber(printerConfig, "customer_paper_h");
    }
    paper.scale = printerConfig.isObject() && configNumber(printerConfig, "customer_paper_cut_algin") == 1;
    return paper;
}

// The pixels a page of that canvas becomes on the paper (ImageHandler: both sides measured
// against the page's width, which counts as 210), without overflow.
bool convertedFits(const QSize& canvas, const CustomPaper& paper, qint64* width, qint64* height)
{
    *width = qint64(canvas.width()) * paper.w / 210;
    *height = qint64(canvas.width()) * paper.h / 210;
    return std::min(*width, *height) <= MAX_JOB_PAGE_SHORT_SIDE
        && std::max(*width, *height) <= MAX_JOB_PAGE_LONG_SIDE;
}

// The bytes of the raw deflate stream of the file at level 1, as an archive entry holds it; -1
// for a file that is missing, unreadable or larger than MAX_JOB_PAGE_IMAGE_BYTES. The file is
// read and deflated a piece at a time, so a page never lies whole in memory.
qint64 deflatedFileBytes(const QString& path)
{
    QFile file(path);
    if (file.size() > MAX_JOB_PAGE_IMAGE_BYTES || !file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    constexpr int CHUNK_BYTES = 64 * 1024;
    z_stream stream {};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return -1;
    }
    std::vector<unsigned char> in(CHUNK_BYTES);
    std::vector<unsigned char> out(CHUNK_BYTES);
    qint64 total = 0;
    qint64 read = 0;
    int flush = Z_NO_FLUSH;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            const qint64 got = file.read(reinterpret_cast<char*>(in.data()), CHUNK_BYTES);
            read += qMax<qint64>(0, got);
            if (got < 0 || read > MAX_JOB_PAGE_IMAGE_BYTES) {
                deflateEnd(&stream);
                return -1;
            }
            stream.next_in = in.data();
            stream.avail_in = uInt(got);
            flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        }
        stream.next_out = out.data();
        stream.avail_out = CHUNK_BYTES;
        status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            return -1;
        }
        total += CHUNK_BYTES - qint64(stream.avail_out);
    }
    deflateEnd(&stream);
    return total;
}

} // namespace

bool AddDevmodToFile(const QString& folder, const platform::DEVMODEW& devMode)
{
    const QString dir = bareFolder(folder) + QStringLiteral("/mod");
    QDir().mkpath(dir);
    const QByteArray bytes = platform::writeDevMode(devMode);
    const qint64 length = qMin<qint64>(devMode.dmSize, platform::DEVMODEW_SIZE);
    if (!WriteBlobFile(dir + QStringLiteral("/data.data"), bytes.constData(), length)) {
        log(QStringLiteral("@AddDevmodToFile#error001"));
        return false;
    }
    return true;
}

bool AddSettingToFile(const QString& folder, const Json::Value& request, const Json::Value& printerConfig)
{
    const QString dir = bareFolder(folder) + QStringLiteral("/set");
    QDir().mkpath(dir);
    Json::Value settings = request;
    if (settings.isObject()) {
        settings.removeMember("cmd");
    }
    settings["printer_config"] = printerConfig;
    const QString path = dir + QStringLiteral("/set.set");
    // Styled, with the characters themselves rather than \u escapes, so the GBK file holds
    // the names as the printer host's reader expects them.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    SystemCommon::WriteTextFile(path, QString::fromStdString(Json::writeString(builder, settings) + "\n"));
    return QFileInfo::exists(path);
}

int ConvertPages(const QString& folder, int pageNum, const Json::Value& printerConfig)
{
    const QString base = bareFolder(folder) + QLatin1Char('/');
    QDir().mkpath(base + QStringLiteral("img"));
    const CustomPaper paper = customPaperOf(printerConfig);
    const QString entryData = entryDataFolder(bareFolder(folder)) + QLatin1Char('/');
    if (QFileInfo(entryData).isDir()) {
        QDir().mkpath(entryData + QStringLiteral("img"));
    }

    int moved = 0;
    for (int i = 1; i <= pageNum; ++i) {
        const QString name = QString::number(i) + QStringLiteral(".bmp");
        const QString source = base + name;
        const QString target = base + QStringLiteral("img/") + name;
        if (!QFileInfo::exists(source)) {
            continue;
        }
        bool saved = false;
        qint64 width = 0;
        qint64 height = 0;
        // Only a page whose converted size is known to fit is converted (CheckCustomPaper
        // refuses the others first): the conversion holds the whole converted page in memory.
        if (paper.converts() && convertedFits(platform::pictureCanvas(source), paper, &width, &height)) {
            ImageHandler image;
            if (image.load(source)) {
                saved = paper.scale ? image.SaveScaled(target, paper.w, paper.h)
                                    : image.SaveCropped(target, paper.w, paper.h);
            }
        }
        // The page's entry data goes where the page goes, and only with the page as drawn.
        const QString sourceData = entryData + name;
        if (saved) {
            QFile::remove(source);
            QFile::remove(sourceData);
            ++moved;
            continue;
        }
        // Unconverted (no custom paper, or the page could not be converted): the page
        // itself goes into img/, so it is never lost.
        QFile::remove(target);
        if (QFile::rename(source, target)) {
            ++moved;
            const QString targetData = entryData + QStringLiteral("img/") + name;
            QFile::remove(targetData);
            if (QFileInfo::exists(sourceData) && !QFile::rename(sourceData, targetData)) {
                QFile::remove(sourceData);
            }
        } else {
            log(QStringLiteral("@PrintJobPacking::ConvertPages#page %1 not moved").arg(i));
        }
    }
    // The images after the last page are its copies (the virtual printer links them to the
    // first copy's): the host prints the copies from the settings record, so they stay out of
    // the archive.
    for (int i = pageNum + 1;; ++i) {
        const QString copy = base + QString::number(i) + QStringLiteral(".bmp");
        const QFileInfo info(copy);
        if (!info.isFile() || info.isSymLink() || !QFile::remove(copy)) {
            break;
        }
        QFile::remove(entryData + QString::number(i) + QStringLiteral(".bmp"));
    }
    return moved;
}

QString CheckCustomPaper(const QString& folder, int pageNum, const Json::Value& printerConfig)
{
    const CustomPaper paper = customPaperOf(printerConfig);
    if (!paper.converts()) {
        return QString();
    }
    if (std::min(paper.w, paper.h) > LARGEST_PAPER_SHORT_MM || std::max(paper.w, paper.h) > LARGEST_PAPER_LONG_MM) {
        return QStringLiteral("打印机设置中的自定义纸张为 %1 x %2 毫米，超过最大纸张 A3 的 %3 x %4 毫米，无法打印。"
                              "请在打印机设置中改用不大于 A3 的纸张。")
            .arg(paper.w)
            .arg(paper.h)
            .arg(LARGEST_PAPER_SHORT_MM)
            .arg(LARGEST_PAPER_LONG_MM);
    }
    const QString base = bareFolder(folder) + QLatin1Char('/');
    for (int page = 1; page <= std::min(pageNum, MAX_JOB_PAGES); ++page) {
        const QSize canvas = platform::pictureCanvas(base + QString::number(page) + QStringLiteral(".bmp"));
        qint64 width = 0;
        qint64 height = 0;
        // A page whose size cannot be read is not converted; CheckPages judges it as it is.
        if (canvas.isValid() && !convertedFits(canvas, paper, &width, &height)) {
            return QStringLiteral("此文件第 %1 页按打印机设置中的自定义纸张 %2 x %3 毫米转换后为 %4 x %5 像素，"
                                  "超过最大纸张 A3 在 %6 dpi 下的 %7 x %8 像素，无法打印。")
                .arg(page)
                .arg(paper.w)
                .arg(paper.h)
                .arg(width)
                .arg(height)
                .arg(MAX_JOB_PAGE_DPI)
                .arg(MAX_JOB_PAGE_SHORT_SIDE)
                .arg(MAX_JOB_PAGE_LONG_SIDE);
        }
    }
    return QString();
}

QString CheckPages(const QString& folder, int pageNum)
{
    if (pageNum > MAX_JOB_PAGES) {
        return QStringLiteral("此文件共 %1 页，超过每次打印最多 %2 页的限制，无法打印。请分成几份打印。")
            .arg(pageNum)
            .arg(MAX_JOB_PAGES);
    }
    const QString images = bareFolder(folder) + QStringLiteral("/img/");
    for (int page = 1; page <= pageNum; ++page) {
        const QString path = images + QString::number(page) + QStringLiteral(".bmp");
        const QFileInfo info(path);
        const QSize canvas = platform::pictureCanvas(path);
        if (info.size() > MAX_JOB_PAGE_IMAGE_BYTES
            || (canvas.isValid() && !PrintJobFolder::PageFitsLargestPaper(canvas))) {
            return QStringLiteral("此文件第 %1 页的图像为 %2 x %3 像素，超过最大纸张 A3 在 %4 dpi 下的 %5 x %6 像素，"
                                  "无法打印。")
                .arg(page)
                .arg(canvas.width())
                .arg(canvas.height())
                .arg(MAX_JOB_PAGE_DPI)
                .arg(MAX_JOB_PAGE_SHORT_SIDE)
                .arg(MAX_JOB_PAGE_LONG_SIDE);
        }
    }
    return QString();
}

std::vector<int> EstimateSamplePages(int pageNum)
{
    std::vector<int> pages;
    if (pageNum <= ESTIMATE_SAMPLE_PAGES) {
        return pages;
    }
    // Spread over the whole job, the first and the last among them, so a job whose first pages
    // are photographs and the rest text is not judged by its photographs alone.
    for (int i = 0; i < ESTIMATE_SAMPLE_PAGES; ++i) {
        pages.push_back(1 + int(qint64(i) * (pageNum - 1) / (ESTIMATE_SAMPLE_PAGES - 1)));
    }
    // Gaps that all share a factor p would put every sample on the same page of a document that
    // repeats every p pages (a form of p pages, a chapter opening every p), and a job whose
    // heavy pages recur so would be judged by them alone. Spread evenly, the gaps differ by at
    // most one, so they share a factor only when they are all equal (and at least 2): moving the
    // second sample one page on makes two neighbouring gaps differ by two from the rest's, and
    // no factor is left that all of them share.
    int shared = 0;
    for (size_t i = 1; i < pages.size(); ++i) {
        shared = std::gcd(shared, pages[i] - pages[i - 1]);
    }
    if (shared > 1) {
        ++pages[1];
    }
    return pages;
}

std::vector<qint64> DeflatedPageBytes(const QStringList& paths)
{
    std::vector<qint64> bytes(size_t(paths.size()), -1);
    // Each thread takes the next page not yet taken; each page's result has a slot of its own.
    std::mutex lock;
    int next = 0;
    const auto work = [&]() {
        for (;;) {
            int index = 0;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next >= paths.size()) {
                    return;
                }
                index = next++;
            }
            const qint64 deflated = deflatedFileBytes(paths.at(index));
            bytes[size_t(index)] = deflated < 0 ? -1 : deflated + ENTRY_OVERHEAD_BYTES;
        }
    };
    const int threads = qBound(1, QThread::idealThreadCount(), qMax(1, int(paths.size())));
    runOnThreads(threads, work);
    return bytes;
}

qint64 ArchiveBytesFromSamples(const std::vector<qint64>& sampled, int pageNum)
{
    if (sampled.empty() || pageNum <= int(sampled.size())) {
        return 0;
    }
    qint64 total = 0;
    qint64 smallest = std::numeric_limits<qint64>::max();
    for (const qint64 bytes : sampled) {
        if (bytes <= 0) {
            return 0;
        }
        total += bytes;
        smallest = std::min(smallest, bytes);
    }
    return total + smallest * (pageNum - qint64(sampled.size()));
}

std::vector<int> SpreadPages(int pageNum, int count)
{
    std::vector<int> pages;
    if (pageNum <= 0 || count <= 0) {
        return pages;
    }
    count = std::min(count, pageNum);
    // One page in each of count equal stretches of the job, at a place in its stretch drawn from
    // a fixed scramble of the job's length and the stretch's number: it owes nothing to the
    // document, so no period of it lines up with the spread (each page of a period is met about
    // as often as the others, as by pages drawn at random), and a job always has the same spread.
    for (int i = 0; i < count; ++i) {
        const qint64 start = qint64(i) * pageNum / count;
        const qint64 length = qint64(i + 1) * pageNum / count - start;
        const quint64 place = scrambled((quint64(quint32(pageNum)) << 32) | quint32(i)) % quint64(length);
        pages.push_back(1 + int(start + qint64(place)));
    }
    return pages;
}

qint64 ArchiveBytesFromSpread(
    qint64 countedBytes, int countedPages, const std::vector<qint64>& spread, int pageNum, qint64* doubt)
{
    *doubt = 0;
    const int uncounted = pageNum - countedPages;
    if (uncounted <= 0) {
        return countedBytes;
    }
    if (spread.empty()) {
        return 0;
    }
    double sum = 0;
    for (const qint64 bytes : spread) {
        sum += double(bytes);
    }
    const double n = double(spread.size());
    const double mean = sum / n;
    // The variance from the differences of neighbouring spread pages: a page of each stretch of
    // the job is no random sample, and the spread's mean follows how the job changes over its
    // length (a heavy front, a heavy back), which the plain variance would count as doubt, while
    // what differs from one page to the next (a photograph among text, a form's pages) it keeps.
    double squares = 0;
    for (size_t i = 1; i < spread.size(); ++i) {
        const double step = double(spread[i]) - double(spread[i - 1]);
        squares += step * step;
    }
    const double variance = spread.size() > 1 ? squares / (2 * (n - 1)) : mean * mean;
    const double share = double(uncounted) / double(pageNum);
    *doubt = qint64(SPREAD_DOUBT_ERRORS * uncounted * std::sqrt(variance / n * share));
    return countedBytes + qint64(mean * uncounted);
}

bool OverUploadLimitBeyondDoubt(qint64 estimate, qint64 doubt, qint64 uploadLimit)
{
    return estimate - doubt > uploadLimit;
}

bool FarOverUploadLimit(qint64 estimate, qint64 uploadLimit)
{
    return estimate - uploadLimit > uploadLimit / ESTIMATE_MARGIN_DIVISOR;
}

qint64 EstimateArchiveBytes(const QString& folder, int pageNum)
{
    const QString images = bareFolder(folder) + QStringLiteral("/img/");
    QStringList paths;
    for (const int page : EstimateSamplePages(pageNum)) {
        paths.append(images + QString::number(page) + QStringLiteral(".bmp"));
    }
    return ArchiveBytesFromSamples(DeflatedPageBytes(paths), pageNum);
}

qint64 EstimateArchiveBytesFromSpread(const QString& folder, int pageNum, qint64* doubt, int* spreadPages)
{
    *doubt = 0;
    *spreadPages = 0;
    const qint64 pageFiles = qMax<qint64>(1, ArchiveBytesAtMost(folder, pageNum) / qMax(1, pageNum));
    const int count = int(qMin<qint64>(pageNum / SPREAD_SHARE_DIVISOR, SPREAD_BYTES / pageFiles));
    if (count < MIN_SPREAD_PAGES) {
        return 0;
    }
    const QString images = bareFolder(folder) + QStringLiteral("/img/");
    QStringList paths;
    for (const int page : SpreadPages(pageNum, count)) {
        paths.append(images + QString::number(page) + QStringLiteral(".bmp"));
    }
    const std::vector<qint64> spread = DeflatedPageBytes(paths);
    qint64 counted = 0;
    for (const qint64 bytes : spread) {
        if (bytes < 0) {
            return 0;
        }
        counted += bytes;
    }
    *spreadPages = int(spread.size());
    return ArchiveBytesFromSpread(counted, int(spread.size()), spread, pageNum, doubt);
}

qint64 ArchiveBytesAtMost(qint64 pageFileBytes)
{
    // zlib's deflateBound is the size plus about a 4000th and 13 bytes.
    return pageFileBytes + pageFileBytes / 1000 + 64 + ENTRY_OVERHEAD_BYTES;
}

qint64 ArchiveBytesAtMost(const QString& folder, int pageNum)
{
    const QString images = bareFolder(folder) + QStringLiteral("/img/");
    qint64 bytes = 0;
    for (int page = 1; page <= pageNum; ++page) {
        bytes += ArchiveBytesAtMost(QFileInfo(images + QString::number(page) + QStringLiteral(".bmp")).size());
    }
    return bytes;
}

qint64 PreparedPageBytes(const QString& folder, int pageNum)
{
    const QString base = bareFolder(folder);
    const QString images = base + QStringLiteral("/img/");
    const QString entryData = entryDataFolder(base) + QStringLiteral("/img/");
    const qint64 folderName = QDir(base).dirName().toUtf8().size();
    qint64 bytes = 0;
    for (int page = 1; page <= pageNum; ++page) {
        const QString name = QString::number(page) + QStringLiteral(".bmp");
        QFile data(entryData + name);
        unsigned char head[zipentrydata::RECORD_BYTES];
        zipentrydata::Record record;
        struct stat image;
        if (!data.open(QIODevice::ReadOnly)
            || data.read(reinterpret_cast<char*>(head), qint64(sizeof head)) != qint64(sizeof head)
            || !zipentrydata::decode(head, &record)
            || record.deflatedSize + zipentrydata::RECORD_BYTES != quint64(data.size())
            || ::stat(QFile::encodeName(images + name).constData(), &image) != 0
            || record.size != quint64(image.st_size) || record.inode != quint64(image.st_ino)
            || record.mtimeNs != qint64(image.st_mtim.tv_sec) * 1000000000 + image.st_mtim.tv_nsec) {
            return -1;
        }
        // The entry's local header and central directory record, each with its name.
        bytes += qint64(record.deflatedSize) + 30 + 46 + 2 * (folderName + 5 + name.size());
    }
    return bytes;
}

int PagesThatFit(int pageNum, qint64 archiveBytes, qint64 uploadLimit)
{
    if (archiveBytes <= 0 || pageNum <= 0) {
        return pageNum;
    }
    // In floating point: a limit from config.ini may be as large as a qint64 holds.
    return int(qMin<double>(pageNum, double(qMax<qint64>(0, uploadLimit)) * pageNum / double(archiveBytes)));
}

QString TooLargeForUploadText(int pageNum, qint64 archiveBytes, qint64 uploadLimit, int estimatedFrom)
{
    // A limit of whole megabytes as such, any other rounded down to a tenth, so that the limit
    // never reads as more than it is; in whole numbers, exact for any limit.
    const qint64 limitBytes = qMax<qint64>(0, uploadLimit);
    const qint64 tenths = limitBytes / MEGABYTE * 10 + limitBytes % MEGABYTE * 10 / MEGABYTE;
    const QString limit = limitBytes % MEGABYTE == 0 ? QString::number(limitBytes / MEGABYTE)
                                                     : QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
    const int fit = PagesThatFit(pageNum, archiveBytes, uploadLimit);
    const QString split = fit > 0 ? QStringLiteral("每次最多可发送约 %1 页，请分成几份打印。").arg(fit)
                                  : QStringLiteral("请缩小页面或降低图像质量后再打印。");
    const bool estimated = estimatedFrom > 0 && estimatedFrom < pageNum;
    return QStringLiteral("此文件共 %1 页，压缩后%2 %3 MB%4，超过打印服务每次最多接收 %5 MB 的限制，无法发送。")
               .arg(pageNum)
               .arg(estimated ? QStringLiteral("约") : QString())
               .arg(MegabytesUp(archiveBytes))
               .arg(estimated ? QStringLiteral("（由其中 %1 页估算）").arg(estimatedFrom) : QString())
               .arg(limit)
        + split;
}

qint64 UploadLimitFromSetting(const QString& text)
{
    bool isNumber = false;
    const qint64 bytes = text.trimmed().toLongLong(&isNumber);
    // Beyond the largest figure the virtual printer reads back, a limit is no limit in practice
    // (no disk holds such an archive): it is taken as that figure, so both read the same limit.
    return isNumber && bytes > 0 ? qMin(bytes, virtualprinter::MAX_FIGURE) : MAX_UPLOAD_BYTES;
}

namespace {

// Ends the packing with a refusal for the user, which is also its error.
void refuseWith(Result* result, const QString& refusal)
{
    result->refusal = refusal;
    result->error = refusal;
    log(QStringLiteral("@PrintJobPacking::Pack#") + refusal, 1);
}

// The job's figures, in the result and in the request.
Result describe(const Job& job, Json::Value* request)
{
    Result result;
    result.documentName = job.documentName.isEmpty() ? DEFAULT_DOCUMENT_NAME : job.documentName;
    result.pageNum = job.pageCount;
    result.totalPage
        = (job.pageCount == 1 && job.devMode.dmCopies > 1) ? static_cast<int>(job.devMode.dmCopies) : job.pageCount;
    result.archivePath = QDir::toNativeSeparators(bareFolder(job.folder) + QStringLiteral(".zip"));
    Json::Value& out = *request;
    out["pageNum"] = result.pageNum;
    out["totalPage"] = result.totalPage;
    out["pEmail"] = job.printerEmail.toStdString();
    out["pDname"] = job.printerName.toStdString();
    out["fFilename"] = result.documentName.toStdString();
    out["imgZippath"] = result.archivePath.toStdString();
    out["fEmail"] = job.account.toStdString();
    return result;
}

// The record, then the pages converted for the paper: false, with the refusal, for a paper or
// pages beyond what the printer host reads (the paper before any page is converted).
bool preparePages(const QString& folder, const Job& job, const Json::Value& printerConfig, Result* result)
{
    if (!AddDevmodToFile(folder, job.devMode)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::PackCompressPrintRequestFile#add devmod file fail."));
    }
    QString refusal = CheckCustomPaper(folder, result->pageNum, printerConfig);
    if (refusal.isEmpty()) {
        ConvertPages(folder, result->pageNum, printerConfig);
        refusal = CheckPages(folder, result->pageNum);
    }
    if (!refusal.isEmpty()) {
        refuseWith(result, refusal);
        return false;
    }
    return true;
}

// A job far beyond the upload limit is refused from some of its pages rather than after
// zipping a limit's worth: when its samples say it may be far beyond it, a spread of its pages
// that leaves no real doubt. One whose pages could not be that far beyond it however badly
// they deflate is not sampled; any other is zipped, and the zipping stops at the limit.
bool fitsBeforeZipping(const QString& folder, const Job& job, Result* result)
{
    if (!FarOverUploadLimit(ArchiveBytesAtMost(folder, result->pageNum), job.uploadLimit)
        || !FarOverUploadLimit(EstimateArchiveBytes(folder, result->pageNum), job.uploadLimit)) {
        return true;
    }
    qint64 doubt = 0;
    int spreadPages = 0;
    const qint64 estimate = EstimateArchiveBytesFromSpread(folder, result->pageNum, &doubt, &spreadPages);
    if (spreadPages == 0 || !OverUploadLimitBeyondDoubt(estimate, doubt, job.uploadLimit)) {
        return true;
    }
    refuseWith(result, TooLargeForUploadText(result->pageNum, estimate, job.uploadLimit, spreadPages));
    return false;
}

// Zips the job folder within the upload limit: false, with the reason, for an archive over it,
// a disk that filled meanwhile or the zip library's failure.
bool zip(const QString& folder, const Job& job, Result* result)
{
    // The zipping stops as soon as the archive passes the limit; what it packed until then
    // estimates the whole.
    unsigned long long packedBytes = 0;
    unsigned long long packedFiles = 0;
    if (!compressWithin(folder, result->archivePath, job.uploadLimit, &packedBytes, &packedFiles)) {
        if (packedBytes > static_cast<unsigned long long>(job.uploadLimit)) {
            const qint64 pages = qMax<qint64>(1, qMin<qint64>(qint64(packedFiles), result->pageNum));
            const qint64 whole
                = qMax(qint64(packedBytes), qint64(double(packedBytes) * result->pageNum / double(pages)));
            result->archiveBytes = qint64(packedBytes);
            refuseWith(result, TooLargeForUploadText(result->pageNum, whole, job.uploadLimit, int(pages)));
            return false;
        }
        // A full disk is the user's to clear, told as such; anything else is the program's.
        result->refusal = fullDiskRefusal(folder, result->archivePath, result->pageNum, packedBytes, packedFiles);
        result->error = result->refusal.isEmpty() ? QStringLiteral("打印压缩失败-err01") : result->refusal;
        log(QStringLiteral("@PrintJobPacking::Pack#") + result->error);
        return false;
    }
    result->archiveBytes = QFileInfo(result->archivePath).size();
    if (result->archiveBytes > job.uploadLimit) {
        QFile::remove(result->archivePath);
        refuseWith(result, TooLargeForUploadText(result->pageNum, result->archiveBytes, job.uploadLimit));
        return false;
    }
    return true;
}

} // namespace

Result Pack(const Job& job, const Json::Value& printerConfig, Json::Value* request)
{
    Result result = describe(job, request);
    const QString folder = bareFolder(job.folder);
    // Only a real job folder of the user straight below the spool folder is packed and
    // later deleted; nothing is followed through a link.
    if (!platform::isUsableJobFolder(folder, job.spoolRoot)) {
        result.error = QStringLiteral("not a job folder: ") + folder;
        log(QStringLiteral("@PrintJobPacking::Pack#") + result.error);
        return result;
    }
    if (!preparePages(folder, job, printerConfig, &result)) {
        return result;
    }
    // Pages the virtual printer deflated as it drew them tell the archive's bytes exactly before
    // it is written; without them (an older virtual printer) a job far over the limit is judged
    // from some of its pages.
    const qint64 prepared = PreparedPageBytes(folder, result.pageNum);
    if (prepared > job.uploadLimit) {
        refuseWith(&result, TooLargeForUploadText(result.pageNum, prepared, job.uploadLimit));
        return result;
    }
    if (prepared < 0 && !fitsBeforeZipping(folder, job, &result)) {
        return result;
    }
    if (!AddSettingToFile(folder, *request, printerConfig)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::PackCompressPrintRequestFile#add setting file fail."));
    }
    result.unpackedBytes = folderBytes(folder);
    if (!zip(folder, job, &result)) {
        return result;
    }
    (*request)["unpacked_bytes"] = Json::Int64(result.unpackedBytes);
    (*request)["zip_bytes"] = Json::Int64(result.archiveBytes);
    result.ok = true;
    return result;
}

} // namespace PrintJobPacking

bool PrintRequestActionDataDriver::CompressPrintImages(const QByteArray& sourceFolder,
    const QByteArray& archivePath,
    const QString& jobFolder)
{
    // Whole paths always: a path cut short would name another folder or file.
    const QString archive = QString::fromUtf8(archivePath);
    const std::u16string wideSource = PrintJobPacking::wide(QString::fromUtf8(sourceFolder));
    const std::u16string wideArchive = PrintJobPacking::wide(archive);
    const int result = SYSTEM_KZ::ZipCompress(wideSource.c_str(), wideArchive.c_str(), 1);
    PrintJobPacking::log(QStringLiteral("ZIP压缩结束 %1").arg(result), 1);
    if (result <= 0 || !QFileInfo(archive).isFile()) {
        QFile::remove(archive);
        return false;
    }
    ClearDirectory(jobFolder, false);
    return true;
}
