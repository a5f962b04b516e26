#include "FakePaperSourceProvider.h"

#include <QMutexLocker>

FakePaperSourceProvider::FakePaperSourceProvider()
{
    platform::setPaperSourceProvider(this);
}

FakePaperSourceProvider::~FakePaperSourceProvider()
{
    platform::setPaperSourceProvider(nullptr);
}

std::optional<QList<int>> FakePaperSourceProvider::sources(const QString& printerName)
{
    QMutexLocker locker(&m_mutex);
    m_requests.append(printerName);
    const auto found = m_sources.constFind(printerName);
    if (found == m_sources.constEnd()) {
        return std::nullopt;
    }
    return found.value();
}

void FakePaperSourceProvider::setSources(const QString& printerName, const QList<int>& sources)
{
    QMutexLocker locker(&m_mutex);
    m_sources.insert(printerName, sources);
}

QStringList FakePaperSourceProvider::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}
