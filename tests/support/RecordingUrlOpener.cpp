/*
 * Records each URL to open and each file to show in its folder, in separate mutex-guarded lists.
 * Both calls answer with the one result last set by setResult. While alive it is the process-wide
 * opener.
 */
#include "RecordingUrlOpener.h"

#include <mutex>

RecordingUrlOpener::RecordingUrlOpener()
{
    platform::setUrlOpener(this);
}

RecordingUrlOpener::~RecordingUrlOpener()
{
    platform::setUrlOpener(nullptr);
}

bool RecordingUrlOpener::openUrl(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openedUrls.append(url);
    return m_result;
}

bool RecordingUrlOpener::showInFolder(const QString& filePath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shownFiles.append(filePath);
    // Uses the same m_result as openUrl, so one setResult governs both calls.
    return m_result;
}

void RecordingUrlOpener::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
}

QList<QUrl> RecordingUrlOpener::openedUrls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedUrls;
}

QStringList RecordingUrlOpener::shownFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shownFiles;
}
