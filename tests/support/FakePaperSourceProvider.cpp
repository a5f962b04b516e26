/*
 * Answers paper-source queries per printer name from a map the test fills. It records every name
 * asked for, in order, whether found or not, and registers itself as the platform provider while
 * it lives. A printer with no entry yields nullopt, which differs from an entry holding an empty
 * list.
 */
#include "FakePaperSourceProvider.h"

#include <mutex>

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
    std::lock_guard<std::mutex> locker(m_mutex);
    m_requests.append(printerName);
    const auto found = m_sources.constFind(printerName);
    if (found == m_sources.constEnd()) {
        return std::nullopt;
    }
    return found.value();
}

void FakePaperSourceProvider::setSources(const QString& printerName, const QList<int>& sources)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sources.insert(printerName, sources);
}

QStringList FakePaperSourceProvider::requests() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_requests;
}
