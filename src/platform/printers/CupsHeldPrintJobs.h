#pragma once

#include <QString>

#include "HeldPrintJobs.h"

namespace platform {

// HeldPrintJobs on the user's CUPS server (the one CUPS names), asked as the user: each call
// is one connection that waits at most timeoutMs.
class CupsHeldPrintJobs final : public HeldPrintJobs
{
public:
    // user: whose jobs; empty for the user CUPS names for this process.
    explicit CupsHeldPrintJobs(const QString& user = QString(), int timeoutMs = 5000);

    bool list(QVector<HeldPrintJob>* jobs, QString* error) override;
    bool release(int jobId, QString* error) override;

private:
    QString m_user;
    int m_timeoutMs;
};

} // namespace platform
