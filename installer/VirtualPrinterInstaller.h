#pragma once

#include <QString>
#include <QStringList>

#include "InstallCommand.h"
#include "SpoolExport.h"
#include "UninstallLeftovers.h"

namespace platform {
class PrinterAdmin;
struct AdminPrinter;
} // namespace platform

namespace installer {

// Installs and removes the virtual printer through the printer administration layer: the port
// "netprinter port", the driver "netprinter" + suffix from the PPD in "<source root>/driver/"
// (DOZIRAZ.ppd for colour, mono_DOZIRAZ.ppd for monochrome), and the printer itself, which then
// accepts jobs. An install always ends with one report, "netprinter#1" when the printer is there
// (also when it already was) and otherwise "netprinter#2#" with the code of the first failed step
// (an AdminResult code, 87 for a bad command line); every failed step tells the user once.
class VirtualPrinterInstaller
{
public:
    static const QString PORT_NAME;
    static const QString DRIVER_PREFIX;
    static const QString DRIVER_FOLDER;
    static const QString COLOR_PPD;
    static const QString MONO_PPD;
    static const QString PRINTER_COMMENT;
    static const QString NOTICE_TITLE;
    // Fields longer than this are refused.
    static constexpr int MAX_FIELD_CHARS = 259;
    static constexpr int MAX_DRIVER_NAME_CHARS = 255;

    explicit VirtualPrinterInstaller(platform::PrinterAdmin& admin);

    // Returns the report it wrote.
    QString installPrinter(const InstallParameters& parameters);
    // Removes every printer whose driver is ours ("netprinter" or "netprinter#..."), its driver,
    // and the port. Returns the names of the printers it removed; those that could not be
    // removed, with the print system's reason, go to failed (may be null). When the print system
    // cannot list its printers nothing is removed, and listError (may be null) says why. The
    // printers still there afterwards go to remaining (may be null).
    QStringList
    uninstallPrinter(QStringList* failed = nullptr, QString* listError = nullptr, QStringList* remaining = nullptr);

    // What UNINSTALL says: one line per queue removed or not removed, or that there was none.
    static QString uninstallReport(const QStringList& removed, const QStringList& failed);

    // The text of the message for a failed step: the step, the error number, a hint for it and
    // where to ask for help, then the print system's own words when there are any.
    static QString installErrorText(const QString& step, int code, const QString& detail);

private:
    bool installDriver(const InstallParameters& parameters, const QString& driverName);
    bool addPrinter(const InstallParameters& parameters, const QString& driverName);
    // Deletes the printer and its driver; false, with why in failed, when the printer stays.
    bool deletePrinter(const platform::AdminPrinter& printer, QStringList* failed);
    QString finish(bool installed);
    void showInstallError(const QString& step, int code, const QString& detail);
    // Keeps the code of the first failed step for the report.
    void noteFailure(int code);

    platform::PrinterAdmin& m_admin;
    int m_failureCode = 0;
};

// Parses the command line and runs the verb. Returns the process's exit code: 0, or 1 when an
// install did not leave the printer in place or an uninstall left a queue or a leftover. A spool
// export runs only with an environment; an uninstall removes the leftovers when given, those of
// the queues it removed and of every other queue of the program's that is gone.
int runInstaller(const QString& commandLine,
    platform::PrinterAdmin& admin,
    const SpoolExportEnvironment* exportEnvironment = nullptr,
    const UninstallLeftovers* leftovers = nullptr);

} // namespace installer
