#pragma once

#include <json/json.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

namespace platform {
class InstallerReportListener;
struct PrintSetupState;
}

// The printers installed on this computer and the installation of the product's virtual
// network printer. It lists the local printers (name, colour default, driver name) through the
// platform's printer catalog, keeps in its cache the printers a user may share (all except the
// product's own virtual printers), and starts the installer program with the command line that
// names the printer to create. It owns nothing besides its cache.
//
// Every operation may run on any thread: the printer catalog, the process launcher, the cache
// and the log are thread-safe, and the driver touches no SQL. Tray balloon texts leave through
// signal_show_tray_bubble; the UI hub connects to it (queued, since installs run on workers).
// The object lives on the application's main thread, whichever thread creates it.
class LocalPrinter_DataDriver : public QObject, public MMSCMibSingleton<LocalPrinter_DataDriver>, public DataCache
{
    Q_OBJECT

public:
    // Replaces the list with one entry per local printer that reports its default settings:
    // {"printer_name", "color" (1 monochrome, 2 colour), "driver_name" (blanks as "_")}.
    // An unreachable print system gives an empty list.
    void LoadLocalPrinters(Json::Value& list);
    // Enumerates the printers and caches, under ("LocalPrinter_DataDriver", "GetUsefulLocalPrinter"),
    // the array of those whose driver name does not contain "netprinter#" (also when empty).
    void GetUsefulLocalPrinter();
    // Starts the installer for the virtual printer "<name>(Tavrin打印<id>)" and waits for its
    // report on the installer's report socket. True when the installer was started and did not
    // report a failure; false when the name cannot be used, the printer already exists, the
    // installer could not be started or it reported a failure (each with a balloon).
    bool InstallPrinter(const QString& name, int printerId, bool color);
    // Starts the installer for the generic virtual printer "Tavrin网络打印机" (monochrome) or
    // "Tavrin网络打印机(彩色)" (colour). True when the installer was started; false when that
    // printer already exists or the installer could not be started. Shows no balloon; waits for
    // the installer's report and logs a failure. failureCode (may be null) gets what
    // ReportFailureCode makes of the report: 0 also when the printer was there already,
    // REPORT_UNKNOWN when the installer could not be started or sent no report.
    bool AutoInstallPrinter(bool color, int* failureCode = nullptr);
    // Runs InstallPrinter with copies of the arguments on a worker QThread of its own, which
    // deletes itself, and returns at once; when it ends, signal_install_ended tells whether the
    // printer is in place.
    void InstallPrinterAsync(QString name, int printerId, bool color);

    // How long an install waits for the installer's report; 0 does not wait. Any thread.
    static void SetInstallerReportTimeout(int timeoutMs);

    // No report, or one the installer would not send.
    static constexpr int REPORT_UNKNOWN = -1;
    // The installer's report as a code: 0 installed, the failed step's AdminResult code (1, any
    // other error, from an installer that names none), or REPORT_UNKNOWN.
    static int ReportFailureCode(const QByteArray& report);
    // What the user can do about an install that failed with the code, with how to check it is
    // done: for a user who is not root what to ask of an administrator, for root the command to
    // run; empty for a failure the user can do nothing about (the log keeps it). A refusal is
    // told as the scheduler's own rule: it is asked for only once the user is in the group.
    static QString SetupAdvice(int failureCode, bool root);
    // Every step of the set-up that is still missing, one a line in the order they are done,
    // each with how to check it: the scheduler started, the backend installed, the user added
    // to the printer administrators' group in the group database (root needs no group). The
    // scheduler asks that database, so no step is a new sign-in. For a user who is not root the
    // steps are asked of an administrator. Empty when nothing is missing.
    static QString SetupAdvice(const platform::PrintSetupState& state, bool root);
    // Whether the program runs as root.
    static bool RunsAsRoot();

signals:
    // A text for the tray balloon (the hub shows it with its own title); ok is false for a
    // failure. May be emitted from a worker thread.
    void signal_show_tray_bubble(QString text, bool ok = true);
    // An install of InstallPrinterAsync ended: installed is true when the printer is in place
    // (also when it was already), false when it is not. Emitted from the worker thread.
    void signal_install_ended(int printerId, bool installed);

protected:
    LocalPrinter_DataDriver();

private:
    friend class MMSCMibSingleton<LocalPrinter_DataDriver>;

    // Starts the installer with the command line as its one argument; false when it did not start.
    bool StartInstaller(const QString& commandLine, const char* operation);
    bool PrinterExists(const QString& printerName);
    // The installer's report ("netprinter#1" or "netprinter#2#<code>"), logged unless it is a success;
    // empty when none came in time.
    QByteArray ReadInstallerReport(platform::InstallerReportListener& listener, const char* operation);
};
