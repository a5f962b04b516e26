#pragma once

#include <functional>

#include <QtGlobal>

class QString;

namespace platform {

// How far a job has come into a printer's queue.
enum class QueueJobStep {
    Created, // the queue made the job; its document is not there yet
    Accepted, // the queue has the whole document: the job is the print system's now
};

// Hears of every queue job that the print devices submit on this thread while the object
// lives: the job's id once the queue created it and again once it accepted the document.
// The watcher runs on the submitting thread, inside the submission, so what it keeps is kept
// before the submission returns. Watches nest: only the innermost one of the thread hears.
class ScopedQueueJobWatch
{
public:
    using Watcher = std::function<void(QueueJobStep step, const QString& printerName, int jobId)>;

    explicit ScopedQueueJobWatch(Watcher watcher);
    ~ScopedQueueJobWatch();
    Q_DISABLE_COPY_MOVE(ScopedQueueJobWatch)

private:
    friend void reportQueueJob(QueueJobStep step, const QString& printerName, int jobId);

    Watcher m_watcher;
    ScopedQueueJobWatch* m_outer;
};

// Tells the thread's watch, if any, of a queue job. Called by the print devices.
void reportQueueJob(QueueJobStep step, const QString& printerName, int jobId);

} // namespace platform
