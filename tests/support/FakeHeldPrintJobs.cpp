/*
 * Stands in for the print scheduler using a State that the test owns and may change between calls.
 * list copies the held jobs, or fails when listFails is set. release first uses up any injected
 * failures. It then records the id and drops the first held job with that id.
 */
#include "FakeHeldPrintJobs.h"

FakeHeldPrintJobs::FakeHeldPrintJobs(State* state)
    : m_state(state)
{
}

platform::HeldPrintJob FakeHeldPrintJobs::job(int id, const QString& stateMessage)
{
    platform::HeldPrintJob job;
    job.id = id;
    job.queue = QStringLiteral("Tavrin_Virtual");
    job.stateMessage = stateMessage;
    // The id fills the uuid's last group, padded to 12 decimal digits, so id 7 ends in
    // 000000000007.
    job.uuid = QStringLiteral("urn:uuid:00000000-0000-0000-0000-%1").arg(id, 12, 10, QLatin1Char('0'));
    return job;
}

bool FakeHeldPrintJobs::list(QVector<platform::HeldPrintJob>* jobs, QString* error)
{
    if (m_state->listFails) {
        *error = QStringLiteral("the print scheduler cannot be reached");
        return false;
    }
    *jobs = m_state->held;
    return true;
}

bool FakeHeldPrintJobs::release(int jobId, QString* error)
{
    // Each failing call uses up one of releaseFailures, so 2 fails the next two releases and lets
    // the third through. A failed release neither records the id nor changes held.
    if (m_state->releaseFailures > 0) {
        --m_state->releaseFailures;
        *error = QStringLiteral("server-error-busy");
        return false;
    }
    m_state->released.append(jobId);
    for (int i = 0; i < m_state->held.size(); ++i) {
        if (m_state->held[i].id == jobId) {
            m_state->held.remove(i);
            break;
        }
    }
    return true;
}
