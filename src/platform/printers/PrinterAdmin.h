#pragma once

#include <QList>
#include <QString>

// Administration of the computer's printers: the Linux counterpart of the spooler calls that
// install and remove the virtual printer (port, driver, printer). On Linux the printer is a
// queue of the CUPS scheduler whose device URI names our own backend and whose PPD is ours; the
// "port" is that device URI, and the "driver" is the PPD, with the driver name as its model name
// so the printer list shows it as the printer's driver. Behind an interface so the installer can
// be tested without a scheduler.
namespace platform {

// The outcome of one administration step. The codes are those the installer's messages explain:
// 0 success, 2 a file is missing, 5 access denied, 1722 the print system cannot be reached, any
// other value another error.
struct AdminResult
{
    enum Code {
        Ok = 0,
        FileNotFound = 2,
        AccessDenied = 5,
        ServiceUnavailable = 1722,
        // The print system does not know the virtual printer's port: its backend is not
        // installed (the system's "unknown port").
        BackendMissing = 1796,
        OtherError = 1,
    };

    int code = Ok;
    QString detail; // the print system's own words, for the log and the message

    bool ok() const { return code == Ok; }
    static AdminResult success() { return AdminResult(); }
    static AdminResult failure(int code, const QString& detail)
    {
        AdminResult result;
        result.code = code;
        result.detail = detail;
        return result;
    }
};

// A driver to install: its name and its description file (a PPD), already in driverDirectory().
struct PrinterDriverRecord
{
    QString name;
    QString dataFile; // path of the PPD
};

// A printer to create on a port with an installed driver.
struct PrinterRecord
{
    QString name;
    QString portName;
    QString driverName;
    QString comment;
    bool shared = false;
};

// An installed printer and the name of its driver.
struct AdminPrinter
{
    QString name;
    QString driverName;
};

class PrinterAdmin
{
public:
    virtual ~PrinterAdmin() = default;

    virtual bool printerExists(const QString& name) = 0;
    // Every printer with its driver name; empty when the print system cannot be reached.
    virtual QList<AdminPrinter> printers() = 0;
    // The same list, told apart from a print system that could not be asked: then the list is
    // empty and the result says why (ServiceUnavailable when the scheduler does not answer).
    virtual AdminResult listPrinters(QList<AdminPrinter>* list) = 0;

    // An existing port counts as added.
    virtual AdminResult addPort(const QString& portName) = 0;
    virtual AdminResult deletePort(const QString& portName) = 0;

    // The folder the driver files are copied into before addDriver; created on first use, with
    // a trailing "/". Empty when it cannot be created.
    virtual QString driverDirectory() = 0;
    virtual AdminResult copyFile(const QString& source, const QString& target) = 0;
    virtual AdminResult addDriver(const PrinterDriverRecord& driver) = 0;
    virtual AdminResult deleteDriver(const QString& name) = 0;

    // Creates the printer; it takes no jobs until enablePrinter.
    virtual AdminResult addPrinter(const PrinterRecord& printer) = 0;
    // Lets the printer accept and print jobs.
    virtual AdminResult enablePrinter(const QString& name) = 0;
    virtual AdminResult deletePrinter(const QString& name) = 0;

    // Tells the user about a failed step. Never waits for the user.
    virtual void notify(const QString& title, const QString& text) = 0;
    // Hands the one-line result of an install to whoever waits for it; false when nobody does.
    virtual bool reportResult(const QString& text) = 0;
};

// The name a printer is created under for the name asked for: CUPS takes no blanks, control
// characters, slashes, backslashes, question marks, quotes or "#" in a queue name, so each
// becomes "_". Callers that look for a printer they installed compare with this form.
QString printerQueueName(const QString& name);

PrinterAdmin& printerAdmin();
void setPrinterAdmin(PrinterAdmin* admin); // not owned; nullptr restores the default

} // namespace platform
