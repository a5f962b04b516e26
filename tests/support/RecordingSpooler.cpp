/*
 * Fakes a printer spooler: open() logs what was asked, then hands out a RecordingSpoolerPrinter
 * bound to the spooler, but only if the printer was added and opening is not refused. Each printer
 * method appends its name to the spooler's calls list and reads the injected failures from the
 * spooler. One list therefore shows the order across open, the document calls and close, which is
 * logged from the printer's destructor. The write counter lives in the spooler, so it keeps
 * counting across printers opened one after another.
 */
#include "RecordingSpooler.h"

class RecordingSpoolerPrinter final : public platform::SpoolerPrinter
{
public:
    RecordingSpoolerPrinter(RecordingSpooler& spooler, const RecordingSpooler::Printer& printer)
        : m_spooler(spooler)
        , m_printer(printer)
    {
    }
    ~RecordingSpoolerPrinter() override { m_spooler.calls << QStringLiteral("close"); }

    QByteArray storedSettings() override { return m_printer.storedSettings; }
    QByteArray driverDefaults() override { return m_printer.driverDefaults; }

    int startDoc(const QString& documentName, const QString& dataType) override
    {
        m_spooler.calls << QStringLiteral("startDoc");
        m_spooler.documentName = documentName;
        m_spooler.documentDataType = dataType;
        return m_spooler.jobId;
    }
    bool startPage() override
    {
        m_spooler.calls << QStringLiteral("startPage");
        return true;
    }
    qint64 write(const char* data, qint64 length) override
    {
        m_spooler.calls << QStringLiteral("write");
        // The counter is 1-based: with failWriteAt 2, the first write is taken whole and the
        // second returns -1 without storing any bytes.
        const int call = ++m_spooler.m_writes;
        if (call == m_spooler.failWriteAt) {
            return -1;
        }
        // With shortWriteAt 1 and a 5-byte write, only 2 bytes (5/2 rounded down) are stored and
        // reported as taken.
        const qint64 taken = call == m_spooler.shortWriteAt ? length / 2 : length;
        m_spooler.received.append(data, static_cast<int>(taken));
        return taken;
    }
    bool endPage() override
    {
        m_spooler.calls << QStringLiteral("endPage");
        return true;
    }
    bool endDoc() override
    {
        m_spooler.calls << QStringLiteral("endDoc");
        return !m_spooler.refuseEndDoc;
    }
    bool cancelJob(int jobId) override
    {
        m_spooler.calls << QStringLiteral("cancelJob");
        m_spooler.cancelledJob = jobId;
        return true;
    }

private:
    RecordingSpooler& m_spooler;
    RecordingSpooler::Printer m_printer;
};

std::unique_ptr<platform::SpoolerPrinter> RecordingSpooler::open(const QString& printerName,
    const QString& dataType,
    const QByteArray& jobSettings,
    platform::PrinterAccess access,
    QString* error)
{
    calls << QStringLiteral("open");
    openedPrinters << printerName;
    openAccess << access;
    openDataTypes << dataType;
    openJobSettings << jobSettings;
    // Every open is logged above before this check, so refused and unknown printers still show up
    // in calls and the open lists.
    if (refuseOpen || !m_printers.contains(printerName)) {
        if (error != nullptr) {
            *error = QStringLiteral("no printer ") + printerName;
        }
        return nullptr;
    }
    return std::make_unique<RecordingSpoolerPrinter>(*this, m_printers.value(printerName));
}
