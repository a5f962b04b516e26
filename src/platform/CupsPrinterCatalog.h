#pragma once

#include <QMutex>

#include "PrinterCatalog.h"

struct cups_dest_s;

namespace platform {

// The printer catalog of the CUPS client library: the destinations the user's CUPS server
// (and ~/.cups/lpoptions) knows. It owns the lock that keeps two default-printer changes of
// this process from overwriting each other's lpoptions file.
class CupsPrinterCatalog final : public PrinterCatalog
{
public:
    CupsPrinterCatalog() = default;
    Q_DISABLE_COPY_MOVE(CupsPrinterCatalog)

    QList<PrinterInfo> printers() override;
    QString defaultPrinter() override;
    // Does what "lpoptions -d" does: marks the printer as default in the user's lpoptions.
    // Run as root, CUPS writes the system-wide lpoptions file instead.
    bool setDefaultPrinter(const QString& name) override;

    // The printers of a destination list as CUPS hands it out. Instances ("name/instance",
    // saved option sets of one queue) are not printers of their own and are left out; a
    // printer counts as default when it or one of its instances is the default destination.
    static QList<PrinterInfo> printersFromDests(int count, const cups_dest_s* dests);

private:
    QMutex m_setLock;
};

} // namespace platform
