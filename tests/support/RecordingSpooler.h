#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include "Spooler.h"

// A spooler with printers of the test's choosing that records every call in order ("open",
// "startDoc", "startPage", "write", "cancelJob", "endPage", "endDoc", "close"), what each open
// asked for and the bytes each document received. Failures are injected per call.
class RecordingSpooler final : public platform::Spooler
{
public:
    struct Printer
    {
        QByteArray storedSettings; // empty: the printer stores none
        QByteArray driverDefaults; // empty: the driver gives none
    };

    void addPrinter(const QString& name, const Printer& printer) { m_printers.insert(name, printer); }

    // Injected failures.
    bool refuseOpen = false;
    int jobId = 7; // 0 makes startDoc fail
    int failWriteAt = 0; // 1-based write call that fails; 0 none
    int shortWriteAt = 0; // 1-based write call that takes only half its bytes; 0 none
    bool refuseEndDoc = false;

    // What happened.
    QStringList calls;
    QStringList openedPrinters;
    QList<platform::PrinterAccess> openAccess;
    QStringList openDataTypes;
    QList<QByteArray> openJobSettings;
    QString documentName;
    QString documentDataType;
    QByteArray received;
    int cancelledJob = 0;

    std::unique_ptr<platform::SpoolerPrinter> open(const QString& printerName,
        const QString& dataType,
        const QByteArray& jobSettings,
        platform::PrinterAccess access,
        QString* error) override;

private:
    friend class RecordingSpoolerPrinter;
    QMap<QString, Printer> m_printers;
    int m_writes = 0;
};
