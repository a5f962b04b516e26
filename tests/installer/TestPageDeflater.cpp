#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <libdeflate.h>

#include "PageDeflater.h"
#include "ZipEntryData.h"

namespace {

// Bytes that deflate to about half: runs and noise, as a page image's rows.
QByteArray pageContent(int page, int size)
{
    std::mt19937 random { unsigned(page) };
    QByteArray bytes(size, '\0');
    for (int at = 0; at < size; ++at) {
        bytes[at] = char((at / 7) % 3 == 0 ? random() & 0xff : page);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The content the page's entry data inflates to, or empty when it is missing or does not match.
QByteArray inflatedEntryData(const QString& folder, int page, size_t size)
{
    QFile file(folder + QStringLiteral(".entries/%1.bmp").arg(page));
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const QByteArray data = file.readAll();
    zipentrydata::Record record;
    if (size_t(data.size()) < zipentrydata::RECORD_BYTES
        || !zipentrydata::decode(reinterpret_cast<const unsigned char*>(data.constData()), &record)
        || record.deflatedSize + zipentrydata::RECORD_BYTES != quint64(data.size()) || record.size != size) {
        return QByteArray();
    }
    QByteArray content(int(size), '\0');
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const libdeflate_result result = libdeflate_deflate_decompress(decompressor,
        data.constData() + zipentrydata::RECORD_BYTES,
        size_t(record.deflatedSize),
        content.data(),
        size,
        nullptr);
    libdeflate_free_decompressor(decompressor);
    const bool crcMatches = record.crc == libdeflate_crc32(0, content.constData(), size);
    return result == LIBDEFLATE_SUCCESS && crcMatches ? content : QByteArray();
}

// Pages drawn on several threads at once (the render's processes), some of them twice, are each
// deflated into whole entry data; a page that cannot be read gives -1 and leaves no data; what
// each takes in the archive is its stream and its entry's headers.
TEST(PageDeflater, PagesTakenFromSeveralThreadsAreEachDeflatedWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("job")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int PAGES = 24;
    constexpr int SIZE = 300 * 1000;
    for (int page = 1; page <= PAGES; ++page) {
        ASSERT_TRUE(writeFile(folder + QStringLiteral("%1.bmp").arg(page), pageContent(page, SIZE)));
    }
    backend::PageDeflater deflater(folder, 3);
    std::vector<std::thread> takers;
    for (int taker = 0; taker < 4; ++taker) {
        takers.emplace_back([&deflater, taker] {
            for (int page = 1 + taker; page <= PAGES; page += 4) {
                deflater.take(page);
                if (page % 5 == 0) {
                    deflater.take(page);
                }
            }
        });
    }
    deflater.take(PAGES + 1); // never drawn
    for (std::thread& taker : takers) {
        taker.join();
    }
    std::vector<int> pages;
    for (int page = 1; page <= PAGES + 1; ++page) {
        pages.push_back(page);
    }
    const std::vector<qint64> bytes = deflater.archiveBytes(pages);
    ASSERT_EQ(bytes.size(), pages.size());
    for (int page = 1; page <= PAGES; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(inflatedEntryData(folder, page, SIZE), pageContent(page, SIZE));
        const qint64 stream = QFileInfo(folder + QStringLiteral(".entries/%1.bmp").arg(page)).size()
            - qint64(zipentrydata::RECORD_BYTES);
        const qint64 name = QStringLiteral("job/img/%1.bmp").arg(page).size();
        EXPECT_EQ(bytes[size_t(page - 1)], stream + 30 + 46 + 2 * name);
    }
    EXPECT_EQ(bytes.back(), -1);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral(".entries/%1.bmp").arg(PAGES + 1)));
    EXPECT_EQ(QDir(folder + QStringLiteral(".entries")).entryList(QDir::Files).size(), PAGES);
}

// A job refused or failed ends its deflater with pages not deflated yet: it ends, and what it
// wrote is whole, with no part of a page's data left behind.
TEST(PageDeflater, EndingEarlyLeavesOnlyWholeEntryData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/");
    constexpr int PAGES = 200;
    constexpr int SIZE = 200 * 1000;
    for (int page = 1; page <= PAGES; ++page) {
        ASSERT_TRUE(writeFile(folder + QStringLiteral("%1.bmp").arg(page), pageContent(page, SIZE)));
    }
    {
        backend::PageDeflater deflater(folder, 1);
        for (int page = 1; page <= PAGES; ++page) {
            deflater.take(page);
        }
    }
    const QStringList written = QDir(folder + QStringLiteral(".entries")).entryList(QDir::Files);
    EXPECT_LE(written.size(), PAGES);
    for (const QString& name : written) {
        ASSERT_TRUE(name.endsWith(QStringLiteral(".bmp"))) << name.toStdString();
        const int page = name.section(QLatin1Char('.'), 0, 0).toInt();
        EXPECT_EQ(inflatedEntryData(folder, page, SIZE), pageContent(page, SIZE)) << name.toStdString();
    }
}

} // namespace
