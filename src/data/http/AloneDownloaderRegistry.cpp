/*
 * Keeps the downloaders in a key-to-pointer map guarded by one mutex, and releases each downloader
 * it drops through deleteLater rather than deleting it at once.
 */
#include "AloneDownloaderRegistry.h"

#include <mutex>

#include "AloneDownloaderWithProgress.h"

namespace {

const int WORKERS = 1;
const int TIMEOUT_SECONDS = 130;

} // namespace

AloneDownloaderRegistry::~AloneDownloaderRegistry()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Each downloader is deleted later by the event loop of the thread it belongs to.
    for (AloneDownloaderWithProgress* downloader : qAsConst(m_downloaders)) {
        downloader->deleteLater();
    }
}

AloneDownloaderWithProgress*
AloneDownloaderRegistry::GetOrCreate(const QString& key, const QString& tempFolder, const QString& targetFolder)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (AloneDownloaderWithProgress* existing = m_downloaders.value(key)) {
            return existing;
        }
    }
    // Built without the lock (it starts workers and a timer); a downloader registered under the
    // key meanwhile wins and the new one goes.
    auto* created = new AloneDownloaderWithProgress(tempFolder, targetFolder, true, WORKERS, TIMEOUT_SECONDS);
    std::lock_guard<std::mutex> lock(m_lock);
    if (AloneDownloaderWithProgress* existing = m_downloaders.value(key)) {
        created->deleteLater();
        return existing;
    }
    m_downloaders.insert(key, created);
    return created;
}

void AloneDownloaderRegistry::Insert(const QString& key, AloneDownloaderWithProgress* downloader)
{
    std::lock_guard<std::mutex> lock(m_lock);
    AloneDownloaderWithProgress* previous = m_downloaders.value(key);
    // Registering the pointer that is already under the key releases nothing, so doing so keeps it
    // alive.
    if (previous && previous != downloader) {
        previous->deleteLater();
    }
    m_downloaders.insert(key, downloader);
}

void AloneDownloaderRegistry::Remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // take removes the entry and yields null for an absent key, so nothing is released then.
    if (AloneDownloaderWithProgress* downloader = m_downloaders.take(key)) {
        downloader->deleteLater();
    }
}

bool AloneDownloaderRegistry::ContainsKeyPart(const QString& text) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_downloaders.constBegin(); it != m_downloaders.constEnd(); ++it) {
        // Scans every key under the lock; an empty map gives false.
        if (it.key().contains(text)) {
            return true;
        }
    }
    return false;
}
