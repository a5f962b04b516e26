#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;
class FileRoom;
class PrintJobFiles;

// Reads the page images "img/1.bmp" ... "img/<pageCount>.bmp" of a job (PrintJobFiles: in its
// archive or its unpacked folder) ahead on worker threads while the caller uses the pages it
// already has, and hands them over strictly in page order. Each page is either decoded (a
// QImage, for a caller that paints it) or, with Options::encodePage, turned straight from its
// bytes into encoded bytes, of which only the size and the bytes are kept. Only a few pages wait at a time (Options),
// so a long job of large pages does not fill the memory. Only values cross threads; the caller takes the pages on one
// thread of its own. Destroying the reader stops it and joins its threads: they finish the
// page they are reading and read no further.
class PageImageReader
{
public:
    struct Options
    {
        // Pages read or being read that the caller has not taken yet.
        int maxWaitingPages = 3;
        // Bytes of those pages' images (or encoded bytes); a single page larger than that is
        // still read, once every page before it was taken.
        qint64 maxWaitingBytes = 200LL * 1024 * 1024;
        // Worker threads; 0: defaultThreads().
        int threads = 0;
        // Decodes one page image from its bytes (an open, seekable device at its start); a null
        // image when it cannot. Empty: the picture when it fits the largest page
        // (PrintJobFolder::PageFitsLargestPaper, checked before decoding), else a null image.
        // Called on the worker threads, several at once.
        std::function<QImage(QIODevice* page)> decode;
        // When set, pages are not decoded: this turns a page's bytes (as for decode) into its
        // size in pixels and its encoded bytes, false when it cannot (called on the worker
        // threads, several at once), and the pages are taken with
        // takeNext(int*, QSize*, QByteArray*).
        std::function<bool(QIODevice* page, QSize* size, QByteArray* encoded)> encodePage;
    };

    PageImageReader(std::shared_ptr<const PrintJobFiles> files, int pageCount);
    PageImageReader(std::shared_ptr<const PrintJobFiles> files, int pageCount, Options options);
    // The pages of an unpacked job folder.
    PageImageReader(const QString& jobFolder, int pageCount);
    PageImageReader(const QString& jobFolder, int pageCount, Options options);
    ~PageImageReader();
    PageImageReader(const PageImageReader&) = delete;
    PageImageReader& operator=(const PageImageReader&) = delete;

    // The next page in order: its number (from 1) and its image, null when the page's picture
    // cannot be read (or when the reader encodes). Waits until the page is read. False once every
    // page was handed over, after stop(), or at a page whose bytes the job's files could not give
    // (failed()).
    bool takeNext(int* pageNumber, QImage* image);
    // The same for a reader with Options::encodePage: the page's size and bytes as it made
    // them, an empty size and no bytes for a page that could not be read.
    bool takeNext(int* pageNumber, QSize* size, QByteArray* encoded);
    // Stops reading: pages being read are finished and dropped, takeNext returns false. Any
    // thread.
    void stop();
    // Whether the reading ended at a page the job's files hold but could not give whole
    // (PrintJobFiles::damaged): the job is not whole and must not be printed as if it were.
    bool failed();

    // The worker threads a reader starts by default: one per core, at most 4.
    static int defaultThreads();
    // The name each reading thread carries (as /proc and debuggers show it).
    static constexpr const char* THREAD_NAME = "page-reader";

private:
    struct Slot
    {
        bool read = false;
        bool damaged = false; // the page's bytes could not be read from the job's files
        QImage image;
        QSize size; // of an encoded page
        QByteArray encoded;
        qint64 bytes = 0; // counted against maxWaitingBytes until taken
    };

    void readPages();
    // Reads the page into the slot's fields (not yet in the slot); its bytes waiting. room is
    // the reading thread's own room for a page's bytes, kept from page to page.
    qint64 readPage(int pageNumber, Slot* read, FileRoom* room) const;
    // Waits for the next page and hands its slot over.
    bool takeSlot(int* pageNumber, Slot* taken);

    const std::shared_ptr<const PrintJobFiles> m_files;
    const int m_pageCount;
    Options m_options;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots; // one per page, index pageNumber - 1
    int m_nextToClaim = 1; // the next page a worker starts on
    int m_nextToReserve = 1; // pages count against the byte bound in page order
    int m_nextToTake = 1;
    qint64 m_waitingBytes = 0;
    bool m_stopped = false;
    bool m_failed = false;
    std::vector<std::thread> m_threads;
};
