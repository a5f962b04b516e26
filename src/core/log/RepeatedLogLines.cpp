/*
 * Rate-limits log lines per kind: the first line of a kind opens an interval, later lines inside
 * it are only counted, and the count rides on the next admitted line or comes out of Flush. All
 * three methods share the kind table under one mutex.
 */
#include "RepeatedLogLines.h"

#include "MonotonicClock.h"

RepeatedLogLines::RepeatedLogLines(qint64 intervalMs, std::function<qint64()> nowMs)
    : m_intervalMs(intervalMs)
    , m_nowMs(nowMs ? std::move(nowMs) : std::function<qint64()>(monotonicMs))
{
}

QString RepeatedLogLines::CountText(const QString& kind, int suppressed, qint64 sinceMs)
{
    return QStringLiteral("%1 more \"%2\" lines in the last %3 s were not logged")
        .arg(suppressed)
        .arg(kind)
        .arg((sinceMs + 999) / 1000);
}

QString RepeatedLogLines::Admit(const QString& kind, const QString& text)
{
    const qint64 now = m_nowMs();
    std::lock_guard<std::mutex> locker(m_lock);
    auto it = m_kinds.find(kind);
    // Below the interval the line is only counted; at exactly m_intervalMs elapsed it is written
    // again.
    if (it != m_kinds.end() && now - it->startMs < m_intervalMs) {
        ++it->suppressed;
        return QString();
    }
    QString line = text;
    if (it != m_kinds.end() && it->suppressed > 0) {
        line += QStringLiteral(" (") + CountText(kind, it->suppressed, now - it->startMs) + QLatin1Char(')');
    }
    // Replacing the entry starts a new interval at now, with the count back to zero.
    m_kinds.insert(kind, Kind { now, 0 });
    return line;
}

QStringList RepeatedLogLines::Flush()
{
    const qint64 now = m_nowMs();
    QStringList lines;
    std::lock_guard<std::mutex> locker(m_lock);
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        if (now - it->startMs < m_intervalMs) {
            ++it;
            continue;
        }
        if (it->suppressed > 0) {
            lines.append(CountText(it.key(), it->suppressed, now - it->startMs));
        }
        it = m_kinds.erase(it);
    }
    return lines;
}

void RepeatedLogLines::Clear()
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_kinds.clear();
}
