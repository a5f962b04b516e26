#pragma once

#include "Spooler.h"

namespace platform {

// Raw jobs on CUPS queues. A document is one job of format application/vnd.cups-raw, whose
// bytes the queue hands to its device unfiltered; the data type asked for is not sent (no
// queue of this system reads it). CUPS keeps no settings record with a queue, so a printer has
// no stored settings and its driver defaults are made from the queue's defaults: paper, copies,
// colour mode and sides, with no driver data.
//
// Each open printer has a connection of its own to the user's CUPS server, which gives up once
// the time given at open is over.
class CupsSpooler final : public Spooler
{
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;

    explicit CupsSpooler(int timeoutMs = DEFAULT_TIMEOUT_MS);
    Q_DISABLE_COPY_MOVE(CupsSpooler)

    std::unique_ptr<SpoolerPrinter> open(const QString& printerName,
        const QString& dataType,
        const QByteArray& jobSettings,
        PrinterAccess access,
        QString* error) override;

private:
    const int m_timeoutMs;
};

} // namespace platform
