#pragma once

#include <memory>

#include <QMap>
#include <QStringList>

#include "PrinterAdmin.h"

class QTemporaryDir;

namespace platform {

// PrinterAdmin on the CUPS scheduler the user's CUPS settings name (CUPS_SERVER included),
// through CUPS's own administration program lpadmin. The port "netprinter port" is the device
// URI "netprinter:/" of our backend; a driver is a PPD whose model name is rewritten to the
// driver's name; a printer is a queue that is not shared and takes jobs only from authenticated
// local users (the "authenticated" operation policy), so the user name its jobs carry is real.
// The driver folder is a temporary folder of this object: the scheduler keeps its own copy of a
// queue's PPD.
class CupsPrinterAdmin final : public PrinterAdmin
{
public:
    // The device URI of the virtual printer's port and the policy of its queues.
    static const QString DEVICE_URI;
    static const QString OPERATION_POLICY;
    // The code for lpadmin's words (run in the C locale): AccessDenied, ServiceUnavailable,
    // BackendMissing (the scheduler has no backend for the device URI's scheme) or OtherError.
    static int codeForMessage(const QString& message);

    CupsPrinterAdmin();
    ~CupsPrinterAdmin() override;
    Q_DISABLE_COPY_MOVE(CupsPrinterAdmin)

    bool printerExists(const QString& name) override;
    QList<AdminPrinter> printers() override;
    AdminResult listPrinters(QList<AdminPrinter>* list) override;
    AdminResult addPort(const QString& portName) override;
    AdminResult deletePort(const QString& portName) override;
    QString driverDirectory() override;
    AdminResult copyFile(const QString& source, const QString& target) override;
    AdminResult addDriver(const PrinterDriverRecord& driver) override;
    AdminResult deleteDriver(const QString& name) override;
    AdminResult addPrinter(const PrinterRecord& printer) override;
    AdminResult enablePrinter(const QString& name) override;
    AdminResult deletePrinter(const QString& name) override;
    void notify(const QString& title, const QString& text) override;
    bool reportResult(const QString& text) override;

private:
    AdminResult runAdmin(const QStringList& arguments);

    std::unique_ptr<QTemporaryDir> m_driverFolder;
    QMap<QString, QString> m_ports; // port name -> device URI
    QMap<QString, QString> m_drivers; // driver name -> PPD
};

} // namespace platform
