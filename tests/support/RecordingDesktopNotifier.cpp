/*
 * Records each notice and each requested withdrawal in lists. A notice's callback is answered at
 * once with the availability last set, and a fixed reason when the service is unavailable.
 * Constructor and destructor install and clear the process-wide notifier.
 */
#include "RecordingDesktopNotifier.h"

RecordingDesktopNotifier::RecordingDesktopNotifier()
{
    platform::setDesktopNotifier(this);
}

RecordingDesktopNotifier::~RecordingDesktopNotifier()
{
    platform::setDesktopNotifier(nullptr);
}

void RecordingDesktopNotifier::notify(const platform::DesktopNotifier::Notice& notice, Done done)
{
    m_notices.append(Notice { notice.title, notice.message, notice.msecs, notice.kind });
    if (done) {
        // When available, the reason passed to the callback is an empty string.
        done(m_available, m_available ? QString() : QStringLiteral("no notification service (test)"));
    }
}

void RecordingDesktopNotifier::withdraw(const QString& title, const QString& message)
{
    // Title and message are joined with '|' into one string per withdrawal.
    m_withdrawals << title + QLatin1Char('|') + message;
}

QStringList RecordingDesktopNotifier::withdrawals() const
{
    return m_withdrawals;
}

void RecordingDesktopNotifier::setAvailable(bool available)
{
    m_available = available;
}

QList<RecordingDesktopNotifier::Notice> RecordingDesktopNotifier::notices() const
{
    return m_notices;
}
