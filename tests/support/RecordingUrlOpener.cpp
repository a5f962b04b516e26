#include "RecordingUrlOpener.h"

#include <QMutexLocker>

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
    QMutexLocker lock(&m_mutex);
    m_openedUrls.append(url);
    return m_result;
}

bool RecordingUrlOpener::showInFolder(const QString& filePath)
{
    QMutexLocker lock(&m_mutex);
    m_shownFiles.append(filePath);
    return m_result;
}

void RecordingUrlOpener::setResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_result = result;
}

QList<QUrl> RecordingUrlOpener::openedUrls() const
{
    QMutexLocker lock(&m_mutex);
    return m_openedUrls;
}

QStringList RecordingUrlOpener::shownFiles() const
{
    QMutexLocker lock(&m_mutex);
    return m_shownFiles;
}
