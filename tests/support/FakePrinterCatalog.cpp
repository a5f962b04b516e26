/*
 * Fakes the printer list for tests and registers itself as the catalog while alive. Every read and
 * change takes one mutex, so worker threads can enumerate while the test edits the list. The
 * default printer is kept as the isDefault flag on entries. Calls to printers() and every default
 * request are recorded for tests to check.
 */
#include "FakePrinterCatalog.h"

#include <mutex>

FakePrinterCatalog::FakePrinterCatalog()
{
    platform::setPrinterCatalog(this);
}

FakePrinterCatalog::~FakePrinterCatalog()
{
    platform::setPrinterCatalog(nullptr);
}

QList<platform::PrinterInfo> FakePrinterCatalog::printers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only printers() counts as an enumeration; defaultPrinter() does not.
    ++m_enumerations;
    return m_printers;
}

QString FakePrinterCatalog::defaultPrinter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const platform::PrinterInfo& info : qAsConst(m_printers)) {
        if (info.isDefault) {
            // The first entry flagged default wins if several are.
            return info.name;
        }
    }
    return QString();
}

bool FakePrinterCatalog::setDefaultPrinter(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the lookup, so requests for unknown names show up too.
    m_defaultRequests.append(name);
    bool found = false;
    for (const platform::PrinterInfo& info : qAsConst(m_printers)) {
        // The whole list is searched first, so an unknown name leaves every flag as it was.
        found = found || info.name == name;
    }
    if (found) {
        for (platform::PrinterInfo& info : m_printers) {
            // Afterwards only the named entry is flagged default.
            info.isDefault = info.name == name;
        }
    }
    return found;
}

void FakePrinterCatalog::setPrinters(const QList<platform::PrinterInfo>& printers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_printers = printers;
}

void FakePrinterCatalog::addPrinter(const platform::PrinterInfo& printer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_printers.append(printer);
}

int FakePrinterCatalog::enumerations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enumerations;
}

QStringList FakePrinterCatalog::defaultRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultRequests;
}

platform::PrinterInfo FakePrinterCatalog::printer(const QString& name, const QString& driverName, bool color)
{
    platform::PrinterInfo info;
    info.name = name;
    info.driverName = driverName;
    info.color = color;
    // Marked as having default settings so the entry counts as usable.
    info.hasDefaultSettings = true;
    return info;
}
