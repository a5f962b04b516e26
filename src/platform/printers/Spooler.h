#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Raw spool jobs on a named printer: the stand-in for the Windows spooler's job calls. A
// printer is opened with the rights asked for, hands out its job settings, and takes one
// document of raw bytes at a time, which the print system passes to the device unchanged.
namespace platform {

// What an open printer may be used for. Reading settings and printing need only Use; the
// rights to administer a printer are never needed for either.
enum class PrinterAccess {
    Use,
    Administer,
};

// One open printer; destroying it closes it. Not thread-safe: one thread uses it at a time.
class SpoolerPrinter
{
public:
    virtual ~SpoolerPrinter() = default;

    // The settings stored with the printer (a DEVMODEW record and its driver data); empty when
    // the printer stores none.
    virtual QByteArray storedSettings() = 0;
    // The driver's default settings; empty when the driver gives none.
    virtual QByteArray driverDefaults() = 0;

    // Starts a document; the job id, or 0 on failure.
    virtual int startDoc(const QString& documentName, const QString& dataType) = 0;
    virtual bool startPage() = 0;
    // Passes bytes to the started document; the count taken (possibly fewer than given), or -1
    // on failure.
    virtual qint64 write(const char* data, qint64 length) = 0;
    virtual bool endPage() = 0;
    // Hands the document to the printer; false when the print system refused it.
    virtual bool endDoc() = 0;
    // Cancels the job (started or handed over); false when it could not be cancelled.
    virtual bool cancelJob(int jobId) = 0;
};

class Spooler
{
public:
    virtual ~Spooler() = default;

    // Opens the printer. dataType and jobSettings (may be empty) are the defaults of the jobs
    // the handle starts. Null with a reason when there is no such printer or it cannot be reached.
    virtual std::unique_ptr<SpoolerPrinter> open(const QString& printerName,
        const QString& dataType,
        const QByteArray& jobSettings,
        PrinterAccess access,
        QString* error)
        = 0;
};

} // namespace platform
