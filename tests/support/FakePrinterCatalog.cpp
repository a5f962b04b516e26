#include "FakePrinterCatalog.h"

#include <QMutexLocker>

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
    QMutexLocker lock(&m_mutex);
    ++m_enumerations;
    return m_printers;
}

QString FakePrinterCatalog::defaultPrinter()
{
    QMutexLocker lock(&m_mutex);
    for (const platform::PrinterInfo& info : qAsConst(m_printers)) {
        if (info.isDefault) {
            return info.name;
        }
    }
    return QString();
}

bool FakePrinterCatalog::setDefaultPrinter(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    m_defaultRequests.append(name);
    bool found = false;
    for (const platform::PrinterInfo& info : qAsConst(m_printers)) {
        found = found || info.name == name;
    }
    if (found) {
        for (platform::PrinterInfo& info : m_printers) {
            info.isDefault = info.name == name;
        }
    }
    return found;
}

void FakePrinterCatalog::setPrinters(const QList<platform::PrinterInfo>& printers)
{
    QMutexLocker lock(&m_mutex);
    m_printers = printers;
}

void FakePrinterCatalog::addPrinter(const platform::PrinterInfo& printer)
{
    QMutexLocker lock(&m_mutex);
    m_printers.append(printer);
}

int FakePrinterCatalog::enumerations() const
{
    QMutexLocker lock(&m_mutex);
    return m_enumerations;
}

QStringList FakePrinterCatalog::defaultRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaultRequests;
}

platform::PrinterInfo FakePrinterCatalog::printer(const QString& name, const QString& driverName, bool color)
{
    platform::PrinterInfo info;
    info.name = name;
    info.driverName = driverName;
    info.color = color;
    info.hasDefaultSettings = true;
    return info;
}
