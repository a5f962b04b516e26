#pragma once

#include <QList>
#include <QString>

// The printers installed for this computer's user: the Linux counterpart of the Windows
// spooler's printer enumeration and of the per-user default printer. Behind an interface so
// tests can list printers of their own without touching the machine's print system.
namespace platform {

// One printer queue as the print system reports it.
struct PrinterInfo
{
    QString name; // the queue name
    QString driverName; // the make and model that the printer's driver reports
    bool color = false; // prints in colour unless told otherwise
    bool hasDefaultSettings = false; // the driver reports its settings; others are not usable
    bool isDefault = false; // the user's default printer
};

class PrinterCatalog
{
public:
    virtual ~PrinterCatalog() = default;

    // Every printer of the computer, in the print system's order; empty when the print system
    // cannot be reached. Any thread.
    virtual QList<PrinterInfo> printers() = 0;
    // The user's default printer; empty when there is none. Any thread.
    virtual QString defaultPrinter() = 0;
    // Makes the printer the user's default (a per-user setting: no administrator rights).
    // False when there is no such printer or the setting could not be written. Any thread.
    virtual bool setDefaultPrinter(const QString& name) = 0;
};

PrinterCatalog& printerCatalog();
void setPrinterCatalog(PrinterCatalog* catalog); // not owned; nullptr restores the default

} // namespace platform
