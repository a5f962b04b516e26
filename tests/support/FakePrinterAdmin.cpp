/*
 * Stands in for the system's printer administration. Ports, drivers and printers live in public
 * members that tests read or seed. Copied driver files land in a real temporary folder. Most
 * operations first ask scripted(), so a failure set with failOperation() makes the operation
 * return that code and change nothing. Otherwise the operation checks what a real install would
 * need, such as a driver file on disk before addDriver() and a known driver before addPrinter(),
 * so the order of steps matters as it would on a real system.
 */
#include "FakePrinterAdmin.h"

#include <QFile>

FakePrinterAdmin::FakePrinterAdmin() = default;
FakePrinterAdmin::~FakePrinterAdmin() = default;

bool FakePrinterAdmin::printerExists(const QString& name)
{
    // Looks only at the in-memory printers; no scripted failure applies here.
    return installed.contains(name);
}

QList<platform::AdminPrinter> FakePrinterAdmin::printers()
{
    QList<platform::AdminPrinter> list;
    for (const Printer& printer : installed) {
        // The enabled flag is not part of the listed entry.
        list.append(platform::AdminPrinter { printer.record.name, printer.record.driverName });
    }
    return list;
}

// "listPrinters" fails like any scripted operation, with the list empty.
platform::AdminResult FakePrinterAdmin::listPrinters(QList<platform::AdminPrinter>* list)
{
    const platform::AdminResult result = scripted(QStringLiteral("listPrinters"));
    *list = result.ok() ? printers() : QList<platform::AdminPrinter>();
    return result;
}

platform::AdminResult FakePrinterAdmin::addPort(const QString& portName)
{
    const platform::AdminResult result = scripted(QStringLiteral("addPort"));
    // A port that is already there is not added twice, yet the call still reports success.
    if (result.ok() && !ports.contains(portName)) {
        ports.append(portName);
    }
    return result;
}

platform::AdminResult FakePrinterAdmin::deletePort(const QString& portName)
{
    // Never scripted and never fails, even for a port that was not there.
    ports.removeAll(portName);
    return platform::AdminResult::success();
}

QString FakePrinterAdmin::driverDirectory()
{
    // The trailing slash lets callers append a file name directly; the folder goes away with this
    // object.
    return m_driverFolder.path() + QLatin1Char('/');
}

platform::AdminResult FakePrinterAdmin::copyFile(const QString& source, const QString& target)
{
    platform::AdminResult result = scripted(QStringLiteral("copyFile"));
    if (!result.ok()) {
        return result;
    }
    // QFile::copy() does not overwrite an existing file, so the target is removed first to let a
    // second install replace it.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        // Any copy failure is reported as FileNotFound naming the source, whatever its real cause.
        return platform::AdminResult::failure(platform::AdminResult::FileNotFound, source);
    }
    return result;
}

platform::AdminResult FakePrinterAdmin::addDriver(const platform::PrinterDriverRecord& driver)
{
    platform::AdminResult result = scripted(QStringLiteral("addDriver"));
    // The data file must exist on disk, so a driver file has to be copied in before addDriver()
    // succeeds.
    if (result.ok() && !QFile::exists(driver.dataFile)) {
        result = platform::AdminResult::failure(platform::AdminResult::FileNotFound, driver.dataFile);
    }
    if (result.ok()) {
        // A driver of the same name is replaced.
        drivers.insert(driver.name, driver);
    }
    return result;
}

platform::AdminResult FakePrinterAdmin::deleteDriver(const QString& name)
{
    drivers.remove(name);
    return platform::AdminResult::success();
}

platform::AdminResult FakePrinterAdmin::addPrinter(const platform::PrinterRecord& printer)
{
    platform::AdminResult result = scripted(QStringLiteral("addPrinter"));
    // A scripted failure wins over these checks; then an empty or taken name fails before an
    // unknown driver does.
    if (result.ok() && (printer.name.isEmpty() || installed.contains(printer.name))) {
        result = platform::AdminResult::failure(platform::AdminResult::OtherError, QStringLiteral("bad printer name"));
    } else if (result.ok() && !drivers.contains(printer.driverName)) {
        result = platform::AdminResult::failure(platform::AdminResult::OtherError, QStringLiteral("unknown driver"));
    }
    if (result.ok()) {
        // New printers start disabled until enablePrinter() succeeds for them.
        installed.insert(printer.name, Printer { printer, false });
    }
    return result;
}

platform::AdminResult FakePrinterAdmin::enablePrinter(const QString& name)
{
    platform::AdminResult result = scripted(QStringLiteral("enablePrinter"));
    if (result.ok() && !installed.contains(name)) {
        result = platform::AdminResult::failure(platform::AdminResult::OtherError, QStringLiteral("no such printer"));
    }
    if (result.ok()) {
        installed[name].enabled = true;
    }
    return result;
}

platform::AdminResult FakePrinterAdmin::deletePrinter(const QString& name)
{
    const platform::AdminResult result = scripted(QStringLiteral("deletePrinter"));
    if (result.ok()) {
        // Removing a name that is not installed still succeeds.
        installed.remove(name);
    }
    return result;
}

void FakePrinterAdmin::notify(const QString& title, const QString& text)
{
    notices.append(title + QStringLiteral(": ") + text);
}

bool FakePrinterAdmin::reportResult(const QString& text)
{
    reports.append(text);
    // Always reports the result as delivered.
    return true;
}

void FakePrinterAdmin::failOperation(const QString& operation, int code)
{
    // A later call for the same operation replaces its code; the failure holds for every following
    // call.
    m_failures.insert(operation, code);
}

void FakePrinterAdmin::addInstalledPrinter(const QString& name, const QString& driverName)
{
    platform::PrinterRecord record;
    record.name = name;
    record.driverName = driverName;
    installed.insert(name, Printer { record, true });
    // The driver record has an empty data file and replaces any driver of that name.
    drivers.insert(driverName, platform::PrinterDriverRecord { driverName, QString() });
}

platform::AdminResult FakePrinterAdmin::scripted(const QString& operation) const
{
    // An unscripted operation succeeds; a scripted one fails with its code and a text such as
    // "addPort failed (scripted)".
    const auto failure = m_failures.constFind(operation);
    if (failure == m_failures.constEnd()) {
        return platform::AdminResult::success();
    }
    return platform::AdminResult::failure(failure.value(), QStringLiteral("%1 failed (scripted)").arg(operation));
}
