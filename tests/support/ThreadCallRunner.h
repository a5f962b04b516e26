#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include <QObject>

class QEvent;

// A context object for a test server's thread: runAndWait runs a call on the thread the object
// lives on and returns once it has run. It does what a blocking queued call does, but the call
// and its end pass through a std::mutex, so ThreadSanitizer sees the hand-over both ways (a
// blocking queued call hands over inside Qt, which the sanitizer cannot see).
class ThreadCallRunner final : public QObject
{
public:
    ThreadCallRunner() = default;
    Q_DISABLE_COPY_MOVE(ThreadCallRunner)

    // From any thread but the object's own one, while that thread runs its event loop.
    void runAndWait(std::function<void()> call);

protected:
    bool event(QEvent* event) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<std::function<void()>> m_pending; // guarded by m_mutex
    std::uint64_t m_queued = 0; // guarded by m_mutex
    std::uint64_t m_finished = 0; // guarded by m_mutex
};
