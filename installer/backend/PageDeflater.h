#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace backend {

// Deflates a job's page images once each, as soon as each is drawn, on threads beside the
// drawing: <page>.bmp of the job folder becomes its archive entry's data, the raw deflate stream
// (level 1, libdeflate) with its CRC-32 and sizes (ZipEntryData.h of the zip library), in
// ENTRY_DATA_FOLDER/<page>.bmp of the job folder, written under a temporary name and renamed, so
// a file there is always whole. The program assembles the archive from it without deflating the
// pages again, and the backend counts the upload limit from the exact bytes each page takes.
//
// Pages are taken from any thread (the render's), deflated on up to min(cores, MAX_THREADS)
// threads, the largest at a time within MEMORY_BUDGET of deflated streams in memory.
class PageDeflater final
{
public:
    // Below the job folder; the program moves each page's data along with the page.
    static constexpr const char* ENTRY_DATA_FOLDER = ".entries";
    static constexpr unsigned MAX_THREADS = 4;
    static constexpr qint64 MEMORY_BUDGET = 512LL * 1024 * 1024;

    // folder: the job folder, with a trailing "/" (its name is the archive's top-level entry).
    // threads 0: one per core up to MAX_THREADS.
    explicit PageDeflater(const QString& folder, unsigned threads = 0);
    // Finishes the pages being deflated and drops those not started (a job refused or failed).
    ~PageDeflater();
    PageDeflater(const PageDeflater&) = delete;
    PageDeflater& operator=(const PageDeflater&) = delete;

    // Takes a page drawn whole, to deflate. A page taken again is deflated again.
    void take(int page);
    // Waits for the pages (each taken before) and gives what each takes in the archive: its
    // deflated stream and its entry's headers; -1 for a page that could not be read. A page whose
    // data could not be written (a full disk) has its bytes all the same, and no data.
    std::vector<qint64> archiveBytes(const std::vector<int>& pages);
    // Waits until every page taken is deflated or failed.
    void finish();
    // What the page's entry takes in the archive beside its data: its local header and central
    // directory record, each with the entry's name "<folder>/img/<page>.bmp".
    qint64 entryHeaderBytes(int page) const;

private:
    void work();
    // Deflates the page into its entry data; its archive bytes, or -1.
    qint64 deflate(int page);

    const QString m_folder;
    const QString m_entryData;
    const QString m_folderName;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_queue; // pages taken, not started
    std::map<int, qint64> m_done; // page: its archive bytes, -1 failed
    std::map<int, int> m_pending; // page: takes not done yet
    qint64 m_inMemory = 0; // of the streams being made
    bool m_stop = false;
    std::atomic<unsigned> m_temporaries { 0 };
    std::vector<std::thread> m_threads;
};

} // namespace backend
