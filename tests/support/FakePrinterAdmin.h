#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "PrinterAdmin.h"

// A PrinterAdmin that keeps its ports, drivers and printers in memory and its driver folder on
// disk (a temporary folder, so copied driver files are real files). A test scripts a failure of
// any operation by its name ("addPort", "copyFile", "addDriver", "addPrinter", "enablePrinter")
// with the code it returns. Notices and reports are recorded.
class FakePrinterAdmin final : public platform::PrinterAdmin
{
public:
    struct Printer
    {
        platform::PrinterRecord record;
        bool enabled = false;
    };

    FakePrinterAdmin();
    ~FakePrinterAdmin() override;
    Q_DISABLE_COPY_MOVE(FakePrinterAdmin)

    bool printerExists(const QString& name) override;
    QList<platform::AdminPrinter> printers() override;
    platform::AdminResult listPrinters(QList<platform::AdminPrinter>* list) override;
    platform::AdminResult addPort(const QString& portName) override;
    platform::AdminResult deletePort(const QString& portName) override;
    QString driverDirectory() override;
    platform::AdminResult copyFile(const QString& source, const QString& target) override;
    platform::AdminResult addDriver(const platform::PrinterDriverRecord& driver) override;
    platform::AdminResult deleteDriver(const QString& name) override;
    platform::AdminResult addPrinter(const platform::PrinterRecord& printer) override;
    platform::AdminResult enablePrinter(const QString& name) override;
    platform::AdminResult deletePrinter(const QString& name) override;
    void notify(const QString& title, const QString& text) override;
    bool reportResult(const QString& text) override;

    void failOperation(const QString& operation, int code);
    // Puts a printer with its driver in place, as an earlier install would have.
    void addInstalledPrinter(const QString& name, const QString& driverName);

    QStringList ports;
    QMap<QString, platform::PrinterDriverRecord> drivers;
    QMap<QString, Printer> installed;
    QStringList notices; // "title: text"
    QStringList reports;

private:
    platform::AdminResult scripted(const QString& operation) const;

    QTemporaryDir m_driverFolder;
    QMap<QString, int> m_failures;
};
