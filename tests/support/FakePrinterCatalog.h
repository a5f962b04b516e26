#pragma once

#include <mutex>

#include <QList>
#include <QString>
#include <QStringList>

#include "PrinterCatalog.h"

// A PrinterCatalog with a printer list set by the test; default-printer changes act on that
// list and are recorded. It installs itself as the process-wide catalog for its lifetime.
// Thread-safe, since drivers enumerate from worker threads.
class FakePrinterCatalog final : public platform::PrinterCatalog
{
public:
    FakePrinterCatalog();
    ~FakePrinterCatalog() override;
    Q_DISABLE_COPY_MOVE(FakePrinterCatalog)

    QList<platform::PrinterInfo> printers() override;
    QString defaultPrinter() override;
    bool setDefaultPrinter(const QString& name) override;

    void setPrinters(const QList<platform::PrinterInfo>& printers);
    void addPrinter(const platform::PrinterInfo& printer);
    // Number of printers() calls so far.
    int enumerations() const;
    QStringList defaultRequests() const;

    // A usable printer entry for tests.
    static platform::PrinterInfo printer(const QString& name, const QString& driverName, bool color = false);

private:
    mutable std::mutex m_mutex;
    QList<platform::PrinterInfo> m_printers;
    int m_enumerations = 0;
    QStringList m_defaultRequests;
};
