#pragma once

#include <QString>
#include <QVector>

namespace platform {

// One job the print scheduler keeps held until someone releases it.
struct HeldPrintJob
{
    int id = 0;
    QString queue;
    // The message the queue's backend left with the job (why it waits).
    QString stateMessage;
    // The job's uuid as the scheduler gives it ("urn:uuid:..."); empty when it gives none.
    QString uuid;
};

// The jobs of one local user that wait held on the virtual printer's queues, and their release.
class HeldPrintJobs
{
public:
    virtual ~HeldPrintJobs() = default;

    // The user's jobs held until released (not until a time) on queues whose device is the
    // virtual printer's backend ("netprinter:"). False with the reason when the scheduler could
    // not be asked.
    virtual bool list(QVector<HeldPrintJob>* jobs, QString* error) = 0;
    // Releases one job of the user's: the scheduler starts it again. False with the reason.
    virtual bool release(int jobId, QString* error) = 0;
};

// The process's HeldPrintJobs: CupsHeldPrintJobs for the user CUPS names, unless a test put a
// fake in its place.
HeldPrintJobs& heldPrintJobs();
void setHeldPrintJobs(HeldPrintJobs* jobs); // not owned; nullptr restores the default

} // namespace platform
