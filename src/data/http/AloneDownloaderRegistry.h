#pragma once

#include <mutex>

#include <QMap>
#include <QString>

class AloneDownloaderWithProgress;

// The one-file downloaders by key (for example one per model being fetched). Owns them: a
// removed downloader is released with deferred deletion. Any thread; each downloader belongs
// to the thread that created it.
class AloneDownloaderRegistry
{
public:
    AloneDownloaderRegistry() = default;
    ~AloneDownloaderRegistry();
    AloneDownloaderRegistry(const AloneDownloaderRegistry&) = delete;
    AloneDownloaderRegistry& operator=(const AloneDownloaderRegistry&) = delete;

    // The downloader of the key, or a new one (these folders, 1 worker, 130 s) registered under
    // it. Two callers racing for a new key get the same downloader.
    AloneDownloaderWithProgress*
    GetOrCreate(const QString& key, const QString& tempFolder, const QString& targetFolder);
    // Registers the downloader under the key; one registered there before is released.
    void Insert(const QString& key, AloneDownloaderWithProgress* downloader);
    // Takes the key's downloader out and releases it; nothing when there is none.
    void Remove(const QString& key);
    // True when some key contains the text (case-sensitive).
    bool ContainsKeyPart(const QString& text) const;

private:
    mutable std::mutex m_lock;
    QMap<QString, AloneDownloaderWithProgress*> m_downloaders;
};
