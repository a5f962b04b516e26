#pragma once

#include "PrinterCatalog.h"

#include <mutex>

struct cups_dest_s;

namespace platform {

// The printer catalog of the CUPS client library: the destinations the user's CUPS server
// (and ~/.cups/lpoptions) knows. It owns the lock that keeps two default-printer changes of
// this process from overwriting each other's lpoptions file.
//
// Every call opens a connection of its own to the server CUPS names (CUPS_SERVER,
// client.conf or the local scheduler) and gives up once its time limit is over (CUPS ends its
// current wait up to about two seconds later), so a scheduler that accepts the connection but
// never answers cannot hold the caller: without a limit, the CUPS library waits a minute and
// more per request.
class CupsPrinterCatalog final : public PrinterCatalog
{
public:
    // How long one call may wait for the server in all, unless told otherwise.
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;

    explicit CupsPrinterCatalog(int timeoutMs = DEFAULT_TIMEOUT_MS);
    Q_DISABLE_COPY_MOVE(CupsPrinterCatalog)

    QList<PrinterInfo> printers() override;
    QString defaultPrinter() override;
    // Does what "lpoptions -d" does: marks the printer as default in the user's lpoptions
    // (CUPS chooses the file: ~/.cups/lpoptions, with CUPS 2.4 also for root).
    bool setDefaultPrinter(const QString& name) override;

    // The printers of a destination list as CUPS hands it out. Instances ("name/instance",
    // saved option sets of one queue) are not printers of their own and are left out; a
    // printer counts as default when it or one of its instances is the default destination.
    static QList<PrinterInfo> printersFromDests(int count, const cups_dest_s* dests);

private:
    const int m_timeoutMs;
    std::mutex m_setLock;
};

} // namespace platform
