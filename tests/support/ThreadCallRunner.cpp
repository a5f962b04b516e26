#include "ThreadCallRunner.h"

#include <utility>

#include <QCoreApplication>
#include <QEvent>

namespace {

// Asks the object to run what is pending; it carries no data of its own.
const QEvent::Type RUN_PENDING = static_cast<QEvent::Type>(QEvent::User + 0x5452);

} // namespace

void ThreadCallRunner::runAndWait(std::function<void()> call)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.push_back(std::move(call));
    const std::uint64_t ticket = ++m_queued;
    // Made under the lock, which event() takes before it reads any event.
    QEvent* const runPending = new QEvent(RUN_PENDING);
    lock.unlock();
    QCoreApplication::postEvent(this, runPending);
    lock.lock();
    m_ran.wait(lock, [this, ticket] { return m_finished >= ticket; });
}

bool ThreadCallRunner::event(QEvent* event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (event->type() != RUN_PENDING) {
        lock.unlock();
        return QObject::event(event);
    }
    while (!m_pending.empty()) {
        std::function<void()> call = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        call();
        call = nullptr;
        lock.lock();
        ++m_finished;
        m_ran.notify_all();
    }
    return true;
}
