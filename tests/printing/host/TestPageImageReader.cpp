#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include "BmpKinds.h"
#include "BmpPageEncoder.h"
#include "PageImageReader.h"
#include "PrintJobFolder.h"
#include "PictureBytes.h"

namespace {

constexpr int MISSING = -1;
constexpr int GARBAGE = -2;

// Where a page image lies in a job folder.
QString pagePath(const QString& folder, int page)
{
    return folder + QLatin1Char('/') + PrintJobFolder::PageName(page);
}

// The colour that tells a page image's number.
QRgb pageColour(int page)
{
    return qRgb(page & 0xff, (page >> 8) & 0xff, 0x55);
}

// Writes "<folder>/img/1.bmp" ... "<count>.bmp", each filled with its page's colour, of the size
// sizeOf(page) gives; a page whose width is MISSING is left out, GARBAGE is a file that is no
// image.
template <typename SizeOf>
bool writePages(const QString& folder, int count, SizeOf sizeOf)
{
    QDir().mkpath(folder + QStringLiteral("/img"));
    for (int page = 1; page <= count; ++page) {
        const QString path = pagePath(folder, page);
        const QSize size = sizeOf(page);
        if (size.width() == MISSING) {
            continue;
        }
        if (size.width() == GARBAGE) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("BM but not an image at all") < 0) {
                return false;
            }
            continue;
        }
        QImage image(size, QImage::Format_RGB32);
        image.fill(pageColour(page));
        if (!image.save(path, "BMP")) {
            return false;
        }
    }
    return true;
}

// The threads of this process that bear its own name, as the reader's threads do (a new thread
// inherits its starter's name). Qt's threads name themselves, so the image functions' pool
// threads, which come and go as they like, are not counted.
// The reader's threads alive in this process, known by their name: other threads (Qt's pools,
// the sanitizer's, a scheduler watch of an earlier test) come and go as they like.
int readerThreadsOfThisProcess()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == PageImageReader::THREAD_NAME) {
            ++count;
        }
    }
    return count;
}

// True once no reader thread is left. A joined thread may still be listed for a moment while the
// kernel finishes its exit; one that was not joined stays.
bool readerThreadsEnded()
{
    return QTest::qWaitFor([] { return readerThreadsOfThisProcess() == 0; }, 2000);
}

// A decoder that counts the images it made and how many of them are alive at once: each image
// owns a copy of its pixels that it frees when its last copy goes, whoever holds it.
class CountingDecoder
{
public:
    QImage decode(QIODevice* page)
    {
        const QImage read = QImage::fromData(page->readAll());
        if (read.isNull()) {
            return QImage();
        }
        auto* pixels = new Pixels { new uchar[static_cast<size_t>(read.sizeInBytes())], this };
        std::memcpy(pixels->data, read.constBits(), static_cast<size_t>(read.sizeInBytes()));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_made;
            m_peakAlive = std::max(m_peakAlive, ++m_alive);
        }
        m_changed.notify_all();
        return QImage(pixels->data, read.width(), read.height(), read.bytesPerLine(), read.format(), &release, pixels);
    }

    std::function<QImage(QIODevice*)> function()
    {
        return [this](QIODevice* page) { return decode(page); };
    }

    // Waits until count images were made, however long a busy machine takes to decode them
    // (a reader that never makes them is stopped by the suite's time limit).
    bool waitUntilMade(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_made >= count; });
        return true;
    }

    int made()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_made;
    }

    int alive()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_alive;
    }

    int peakAlive()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_peakAlive;
    }

private:
    struct Pixels
    {
        uchar* data;
        CountingDecoder* owner;
    };

    static void release(void* info)
    {
        auto* pixels = static_cast<Pixels*>(info);
        {
            std::lock_guard<std::mutex> lock(pixels->owner->m_lock);
            --pixels->owner->m_alive;
        }
        delete[] pixels->data;
        delete pixels;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_made = 0;
    int m_alive = 0;
    int m_peakAlive = 0;
};

} // namespace

TEST(PageImageReader, HandsThePagesOverInOrderWithUnreadableOnesInTheirPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 150;
    const std::set<int> missing = { 1, 37, PAGES };
    const std::set<int> garbage = { 38, 90 };
    // A BMP one byte short of its last row: Qt would fill that row from whatever its memory held.
    const std::set<int> cut = { 91 };
    // Widths that differ from page to page make the threads finish their pages out of order.
    ASSERT_TRUE(writePages(folder.path(), PAGES, [&](int page) {
        if (missing.count(page)) {
            return QSize(MISSING, 0);
        }
        return garbage.count(page) ? QSize(GARBAGE, 0) : QSize(4 + (page * 97) % 400, 3 + page % 7);
    }));
    for (const int page : cut) {
        const QString path = pagePath(folder.path(), page);
        ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - 1));
    }

    const struct
    {
        const char* what;
        int threads;
        int maxWaitingPages;
    } cases[] = {
        { "default threads", 0, 3 },
        { "four threads", 4, 4 },
        { "four threads, many waiting", 4, 32 },
        { "one thread", 1, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageImageReader::Options options;
        options.threads = c.threads;
        options.maxWaitingPages = c.maxWaitingPages;
        PageImageReader reader(folder.path(), PAGES, options);
        int expected = 1;
        int page = 0;
        QImage image;
        while (reader.takeNext(&page, &image)) {
            ASSERT_EQ(page, expected);
            const bool unreadable = missing.count(page) || garbage.count(page) || cut.count(page);
            ASSERT_EQ(image.isNull(), unreadable) << page;
            if (!unreadable) {
                ASSERT_EQ(image.pixel(0, 0), pageColour(page)) << page;
            }
            ++expected;
        }
        EXPECT_EQ(expected, PAGES + 1);
        EXPECT_FALSE(reader.takeNext(&page, &image));
    }
}

// A page of every kind of BMP is decoded into its very picture, each pixel from the page's own
// bytes; the same page cut short in its pixels is not decoded at all. One thread reads them, so
// each cut page comes right after a page of the same size, whose freed pixels the general
// decoder put in the rows a cut page lacked.
TEST(PageImageReader, EveryPixelOfAPageComesFromItsOwnBytes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("img"))));
    const QSize size(40, 30);
    const std::vector<BmpKinds::Kind> kinds = BmpKinds::all();
    for (size_t k = 0; k < kinds.size(); ++k) {
        const QByteArray whole = BmpKinds::file(kinds[k], size);
        const int pixelsAt = BmpKinds::pixelsAt(whole);
        const int page = int(2 * k + 1);
        ASSERT_TRUE(PictureBytes::write(pagePath(folder.path(), page), whole));
        ASSERT_TRUE(PictureBytes::write(
            pagePath(folder.path(), page + 1), whole.left(pixelsAt + (whole.size() - pixelsAt) / 2)));
    }

    PageImageReader::Options options;
    options.threads = 1;
    PageImageReader reader(folder.path(), int(2 * kinds.size()), options);
    int page = 0;
    QImage image;
    int taken = 0;
    while (reader.takeNext(&page, &image)) {
        ++taken;
        const BmpKinds::Kind& kind = kinds[size_t((page - 1) / 2)];
        SCOPED_TRACE(std::string(kind.name) + (page % 2 == 0 ? ", cut short" : ", whole"));
        if (page % 2 == 0) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        EXPECT_EQ(image.size(), size);
        if (image.size() != size) {
            continue;
        }
        const QImage picture = BmpKinds::picture(kind, size);
        const QImage decoded = image.convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                differing += decoded.pixel(x, y) != picture.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
    EXPECT_EQ(taken, int(2 * kinds.size()));
    EXPECT_FALSE(reader.failed());
}

TEST(PageImageReader, StoppingEarlyReadsNoFurtherAndEndsItsThreads)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 50;
    ASSERT_TRUE(writePages(folder.path(), PAGES, [](int) { return QSize(200, 280); }));

    const struct
    {
        const char* what;
        int pagesTaken;
        bool callStop; // else the reader is only destroyed
        qint64 maxWaitingBytes;
    } cases[] = {
        { "destroyed after page 2", 2, false, 1LL << 30 },
        { "stopped after page 2", 2, true, 1LL << 30 },
        { "destroyed before a page was taken", 0, false, 1LL << 30 },
        { "destroyed while threads wait for the byte bound", 2, false, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(readerThreadsEnded());
        CountingDecoder decoder;
        QElapsedTimer timer;
        {
            PageImageReader::Options options;
            options.threads = 4;
            options.maxWaitingPages = 4;
            options.maxWaitingBytes = c.maxWaitingBytes;
            options.decode = decoder.function();
            PageImageReader reader(folder.path(), PAGES, options);
            int page = 0;
            QImage image;
            for (int i = 0; i < c.pagesTaken; ++i) {
                ASSERT_TRUE(reader.takeNext(&page, &image));
            }
            // Let the threads run into their bounds before they are stopped.
            ASSERT_TRUE(decoder.waitUntilMade(c.maxWaitingBytes > 1 ? c.pagesTaken + options.maxWaitingPages
                                                                   : c.pagesTaken + 1));
            EXPECT_GT(readerThreadsOfThisProcess(), 0) << "the reader's threads carry its name";
            timer.start();
            if (c.callStop) {
                reader.stop();
                EXPECT_FALSE(reader.takeNext(&page, &image));
            }
        }
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_LE(decoder.made(), c.pagesTaken + 4);
        EXPECT_EQ(decoder.alive(), 0); // nothing read ahead is kept
        EXPECT_TRUE(readerThreadsEnded()) << readerThreadsOfThisProcess() << " reader threads left";
    }
}

TEST(PageImageReader, WaitingPagesStayWithinTheBounds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 30;
    // Each page's image takes 100 x 100 x 4 bytes once read.
    ASSERT_TRUE(writePages(folder.path(), PAGES, [](int) { return QSize(100, 100); }));
    constexpr qint64 PAGE_BYTES = 100 * 100 * 4;

    const struct
    {
        const char* what;
        int maxWaitingPages;
        qint64 maxWaitingBytes;
        int ahead; // pages read ahead of the one the caller holds
    } cases[] = {
        { "by pages", 3, 200LL * 1024 * 1024, 3 },
        { "by bytes", 10, PAGE_BYTES * 5 / 2, 2 },
        { "a page larger than the byte bound", 10, PAGE_BYTES / 2, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingDecoder decoder;
        PageImageReader::Options options;
        options.threads = 4;
        options.maxWaitingPages = c.maxWaitingPages;
        options.maxWaitingBytes = c.maxWaitingBytes;
        options.decode = decoder.function();
        PageImageReader reader(folder.path(), PAGES, options);
        int page = 0;
        QImage image;
        for (int expected = 1; expected <= PAGES; ++expected) {
            ASSERT_TRUE(reader.takeNext(&page, &image));
            ASSERT_EQ(page, expected);
            // The reader fills what may wait while the caller holds its page.
            ASSERT_TRUE(decoder.waitUntilMade(std::min(PAGES, page + c.ahead)));
            image = QImage();
        }
        EXPECT_FALSE(reader.takeNext(&page, &image));
        EXPECT_EQ(decoder.peakAlive(), c.ahead + 1);
    }
}

TEST(PageImageReader, APageBeyondTheLargestPaperIsNotDecoded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 4;
    ASSERT_TRUE(writePages(folder.path(), PAGES, [](int) { return QSize(40, 30); }));
    // Reported as 767 x 50, decoded as 32770 x 50; and a header of 20000 x 20000.
    ASSERT_TRUE(PictureBytes::write(
        pagePath(folder.path(), 2), PictureBytes::gif(QSize(32770, 50), QPoint(0, 0), QSize(767, 50))));
    ASSERT_TRUE(PictureBytes::write(pagePath(folder.path(), 3), PictureBytes::pngHeader(QSize(20000, 20000))));

    PageImageReader reader(folder.path(), PAGES);
    int page = 0;
    QImage image;
    for (int expected = 1; expected <= PAGES; ++expected) {
        ASSERT_TRUE(reader.takeNext(&page, &image));
        ASSERT_EQ(page, expected);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), page == 2 || page == 3 ? QSize() : QSize(40, 30)) << page;
    }
}

TEST(PageImageReader, TheByteBoundCountsWhatTheDecoderFills)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 10;
    const QSize canvas(2480, 1700);
    QDir().mkpath(folder.path() + QStringLiteral("/img"));
    for (int page = 1; page <= PAGES; ++page) {
        ASSERT_TRUE(PictureBytes::write(
            pagePath(folder.path(), page), PictureBytes::gif(canvas, QPoint(0, 0), QSize(10, 10))));
    }
    // Qt reports a size far smaller than the one it decodes.
    ASSERT_EQ(QImageReader(pagePath(folder.path(), 1)).size(), QSize(10, 1700));
    ASSERT_EQ(QImage(pagePath(folder.path(), 1)).size(), canvas);

    CountingDecoder decoder;
    PageImageReader::Options options;
    options.threads = 4;
    options.maxWaitingPages = PAGES;
    options.maxWaitingBytes = qint64(canvas.width()) * canvas.height() * 4 * 5 / 2;
    options.decode = decoder.function();
    PageImageReader reader(folder.path(), PAGES, options);
    int page = 0;
    QImage image;
    for (int expected = 1; expected <= PAGES; ++expected) {
        ASSERT_TRUE(reader.takeNext(&page, &image));
        ASSERT_EQ(page, expected);
        ASSERT_TRUE(decoder.waitUntilMade(std::min(PAGES, page + 2)));
        image = QImage();
    }
    // Two pages of the bound wait while the caller holds its own.
    EXPECT_EQ(decoder.peakAlive(), 3);
}

// A reader that encodes hands over each page's size and JPEG in order, an unreadable page as
// an empty size with no bytes, and never a decoded image.
TEST(PageImageReader, AnEncodingReaderHandsOverSizesAndJpegsOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int PAGES = 40;
    const std::set<int> missing = { 1, 17 };
    const std::set<int> garbage = { 18, PAGES };
    const auto sizeOf = [](int page) { return QSize(3 + (page * 37) % 90, 2 + page % 9); };
    ASSERT_TRUE(writePages(folder.path(), PAGES, [&](int page) {
        if (missing.count(page)) {
            return QSize(MISSING, 0);
        }
        return garbage.count(page) ? QSize(GARBAGE, 0) : sizeOf(page);
    }));

    PageImageReader::Options options;
    options.threads = 4;
    options.maxWaitingPages = 8;
    options.decode = [](QIODevice*) {
        ADD_FAILURE() << "an encoding reader decoded a page";
        return QImage();
    };
    options.encodePage = [](QIODevice* page, QSize* size, QByteArray* jpeg) {
        QString error;
        return BmpPageEncoder::encodePage(page, false, size, jpeg, &error);
    };
    PageImageReader reader(folder.path(), PAGES, options);
    int expected = 1;
    int page = 0;
    QSize size;
    QByteArray jpeg;
    while (reader.takeNext(&page, &size, &jpeg)) {
        ASSERT_EQ(page, expected);
        if (missing.count(page) || garbage.count(page)) {
            EXPECT_FALSE(size.isValid()) << page;
            EXPECT_TRUE(jpeg.isEmpty()) << page;
        } else {
            EXPECT_EQ(size, sizeOf(page));
            const QImage decoded = QImage::fromData(jpeg, "JPEG");
            ASSERT_EQ(decoded.size(), sizeOf(page)) << page;
            const QColor seen = decoded.pixelColor(0, 0);
            const QColor wanted(pageColour(page));
            EXPECT_LE(qAbs(seen.red() - wanted.red()) + qAbs(seen.green() - wanted.green())
                    + qAbs(seen.blue() - wanted.blue()),
                12)
                << page;
        }
        ++expected;
    }
    EXPECT_EQ(expected, PAGES + 1);
}
