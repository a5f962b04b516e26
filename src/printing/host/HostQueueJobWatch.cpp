#include "HostQueueJobWatch.h"

#include <utility>

#include <QStringList>

#include "PrintDeviceContext.h"

#include "LogData.h"

namespace {

// What the queue's reasons mean for a job that waits, most telling first. A reason matches
// its keyword with any of the IPP severity suffixes.
struct WaitingCause
{
    const char* keyword;
    const char* text;
};
const WaitingCause WAITING_CAUSES[] = {
    { "media-empty", "主机端打印机缺纸" },
    { "media-needed", "主机端打印机缺纸" },
    { "media-jam", "主机端打印机卡纸" },
    { "toner-empty", "主机端打印机墨粉或墨水用完" },
    { "marker-supply-empty", "主机端打印机墨粉或墨水用完" },
    { "door-open", "主机端打印机的机盖打开" },
    { "cover-open", "主机端打印机的机盖打开" },
    { "offline", "主机端打印机未连接" },
    { "printer-stopped", "主机端打印机已暂停" },
    { "paused", "主机端打印机已暂停" },
    { "job-hold-until-specified", "打印任务在主机端被挂起" },
};
const QString HELD_TEXT = QStringLiteral("打印任务在主机端被挂起");
const QString BUSY_TEXT = QStringLiteral("主机端打印机正忙，打印任务在排队");
const QString STALLED_TEXT = QStringLiteral("主机端打印机没有开始打印");

// The keyword without its severity; empty for a mere report.
QString keywordOf(const QString& reason)
{
    for (const QLatin1String suffix : { QLatin1String("-error"), QLatin1String("-warning") }) {
        if (reason.endsWith(suffix)) {
            return reason.chopped(suffix.size());
        }
    }
    return reason.endsWith(QLatin1String("-report")) ? QString() : reason;
}

// The first cause the reasons name, by the table's order; null when none.
const WaitingCause* causeOf(const QStringList& reasons)
{
    for (const WaitingCause& cause : WAITING_CAUSES) {
        for (const QString& reason : reasons) {
            if (keywordOf(reason) == QLatin1String(cause.keyword)) {
                return &cause;
            }
        }
    }
    return nullptr;
}

// The printer's message as one line of plain text, bounded.
QString plainMessage(const QString& message)
{
    QString plain;
    for (const QChar c : message) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate) {
            continue;
        }
        plain.append(c);
    }
    return plain.trimmed().left(HostQueueJobWatch::MAX_PRINTER_MESSAGE);
}

// Whether a job the queue has not ended waits (rather than prints in its turn). printingMs:
// how long it has been printing without a page done.
bool waits(const platform::QueueJobStatus& status, qint64 watchedMs, qint64 printingMs)
{
    switch (status.state) {
    case platform::QueueJobState::Held:
    case platform::QueueJobState::Stopped:
        return true;
    case platform::QueueJobState::Pending:
        return causeOf(status.reasons) != nullptr || watchedMs >= HostQueueJobWatch::WAITING_NOTICE_AFTER_MS;
    case platform::QueueJobState::Processing:
        // A printer that cannot be reached leaves its job printing, page 0, for good.
        return causeOf(status.reasons) != nullptr || printingMs >= HostQueueJobWatch::WAITING_NOTICE_AFTER_MS;
    default:
        return false;
    }
}

} // namespace

const QString HostQueueJobWatch::REASON_CANCELLED = QStringLiteral("打印任务在主机端被取消");
const QString HostQueueJobWatch::REASON_ABORTED = QStringLiteral("主机端打印机中止了打印任务");
const QString HostQueueJobWatch::REASON_WAITED_TOO_LONG = QStringLiteral("打印任务在主机端等待超过 23 小时，已取消");
const QString HostQueueJobWatch::REASON_LOST = QStringLiteral("主机端的打印队列丢失了打印任务，无法确认是否已打印");

HostQueueJobWatch::HostQueueJobWatch(Handler handler)
    : m_handler(std::move(handler))
{
}

void HostQueueJobWatch::Add(const Job& job)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    for (Job& watched : m_jobs) {
        if (watched.key == job.key) {
            watched = job;
            return;
        }
    }
    m_jobs.append(job);
}

int HostQueueJobWatch::Count() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_jobs.size();
}

void HostQueueJobWatch::Poll(qint64 nowMs)
{
    const std::lock_guard<std::mutex> polling(m_pollLock);
    QList<Job> jobs;
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        jobs = m_jobs;
    }
    platform::PrintDevices& devices = platform::printDevices();
    for (const Job& seen : qAsConst(jobs)) {
        const platform::QueueJobStatus status = devices.queueJobStatus(QueueJobOf(seen));
        Outcome outcome = Outcome::Failed;
        QString reason;
        // Printing without a further page done (or while its printer cannot be reached) counts
        // from the first look that saw it so. The queue counts a page once its filters passed it
        // on, which may be before the printer took any: a count that no longer grows is no
        // progress either.
        const bool printing = status.state == platform::QueueJobState::Processing;
        const bool progressed = status.impressions != seen.impressions
            && !status.reasons.contains(QStringLiteral("connecting-to-device"));
        const qint64 printingSince = !printing        ? 0
            : seen.printingSinceMs > 0 && !progressed ? seen.printingSinceMs
                                                      : nowMs;
        switch (status.state) {
        case platform::QueueJobState::Completed:
            outcome = Outcome::Printed;
            break;
        case platform::QueueJobState::Gone:
            // Whether its paper came out cannot be known: never counted printed.
            reason = REASON_LOST;
            break;
        case platform::QueueJobState::Canceled:
            reason = REASON_CANCELLED;
            break;
        case platform::QueueJobState::Aborted:
            reason = REASON_ABORTED;
            break;
        default:
            if (nowMs - seen.acceptedAtMs >= LIMIT_MS) {
                // Nothing is left waiting on the queue for a job its sender was told failed.
                QString error;
                if (!devices.cancelQueueJob(seen.queueJob, &error)) {
                    LogData::instance()->WriteLog(
                        QStringLiteral("@HostQueueJobWatch::Poll#cannot cancel queue job %1 of %2: %3")
                            .arg(seen.queueJob)
                            .arg(seen.uuid, error),
                        2);
                }
                reason = REASON_WAITED_TOO_LONG;
            } else if (!seen.waitingTold
                && waits(status, nowMs - seen.acceptedAtMs, printing ? nowMs - printingSince : 0)) {
                outcome = Outcome::Waiting;
                reason = WaitingReason(status);
            } else {
                if (printingSince != seen.printingSinceMs || status.impressions != seen.impressions) {
                    const std::lock_guard<std::mutex> locker(m_lock);
                    for (Job& watched : m_jobs) {
                        if (watched.key == seen.key && watched.queueJob == seen.queueJob) {
                            watched.printingSinceMs = printingSince;
                            watched.impressions = status.impressions;
                        }
                    }
                }
                continue;
            }
        }
        Job job;
        {
            const std::lock_guard<std::mutex> locker(m_lock);
            int at = 0;
            while (at < m_jobs.size() && (m_jobs.at(at).key != seen.key || m_jobs.at(at).queueJob != seen.queueJob)) {
                ++at;
            }
            if (at == m_jobs.size()) {
                continue;
            }
            if (outcome == Outcome::Waiting) {
                m_jobs[at].waitingTold = true;
                job = m_jobs.at(at);
            } else {
                job = m_jobs.takeAt(at);
            }
        }
        if (outcome != Outcome::Waiting) {
            devices.unfollowQueueJob(QueueJobOf(job));
        }
        m_handler(job, outcome, reason);
    }
}

platform::QueueJobRef HostQueueJobWatch::QueueJobOf(const Job& job)
{
    platform::QueueJobRef ref;
    ref.id = job.queueJob;
    ref.uuid = job.queueJobUuid;
    ref.subscription = job.subscription;
    return ref;
}

QString HostQueueJobWatch::WaitingReason(const platform::QueueJobStatus& status)
{
    const WaitingCause* cause = causeOf(status.reasons);
    QString text = cause != nullptr                           ? QString::fromUtf8(cause->text)
        : status.state == platform::QueueJobState::Held       ? HELD_TEXT
        : status.state == platform::QueueJobState::Processing ? STALLED_TEXT
                                                              : BUSY_TEXT;
    const QString message = plainMessage(status.message);
    if (!message.isEmpty()) {
        text += QStringLiteral("（") + message + QStringLiteral("）");
    }
    return text;
}
