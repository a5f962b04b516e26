#pragma once

#include <QList>
#include <QVector>

#include "HeldPrintJobs.h"

// The print scheduler's held jobs as the program sees them, kept in a State the test owns: the
// held jobs of the user's on the virtual printer's queues; a released job leaves the list (it
// prints, or is held again as a new entry).
class FakeHeldPrintJobs final : public platform::HeldPrintJobs
{
public:
    struct State
    {
        QVector<platform::HeldPrintJob> held;
        QList<int> released;
        bool listFails = false;
        int releaseFailures = 0; // the next releases that fail
    };

    explicit FakeHeldPrintJobs(State* state);

    // A job of the virtual printer's queue as the scheduler lists it; its uuid follows from id.
    static platform::HeldPrintJob job(int id, const QString& stateMessage);

    bool list(QVector<platform::HeldPrintJob>* jobs, QString* error) override;
    bool release(int jobId, QString* error) override;

private:
    State* m_state;
};
