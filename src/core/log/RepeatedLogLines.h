#pragma once

#include <functional>
#include <mutex>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps a flood of one kind of log line from filling the disk: of each kind, the first line of
// an interval is written and the rest are only counted; the count is written with the first
// line after the interval, or by Flush once the interval is over. Any thread.
class RepeatedLogLines final
{
public:
    static constexpr qint64 DEFAULT_INTERVAL_MS = 60000;

    explicit RepeatedLogLines(qint64 intervalMs = DEFAULT_INTERVAL_MS, std::function<qint64()> nowMs = {});
    Q_DISABLE_COPY_MOVE(RepeatedLogLines)

    // The text to log for one line of the kind: text itself (with the count of the lines left
    // out before it, if any), or an empty text when the line is only counted.
    QString Admit(const QString& kind, const QString& text);
    // The counts of the kinds whose interval is over, one line each, and forgets them.
    QStringList Flush();
    // Forgets every kind and its count.
    void Clear();

private:
    struct Kind
    {
        qint64 startMs = 0;
        int suppressed = 0;
    };

    static QString CountText(const QString& kind, int suppressed, qint64 sinceMs);

    const qint64 m_intervalMs;
    const std::function<qint64()> m_nowMs;
    std::mutex m_lock; // guards m_kinds
    QHash<QString, Kind> m_kinds;
};
