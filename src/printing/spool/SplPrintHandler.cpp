/*
 * Resends a Windows EMF spool file to a named printer, with the printer's own settings merged with
 * the job's. SendSPLJobToPrinter opens the file with EmfSpoolReader, takes the job's settings
 * block or else its first device-mode record, and builds new settings with printerSettings.
 * MakeNewSPLFile then writes a copy beside the source with the header copied and each device-mode
 * record replaced, and transfer streams that copy to the spooler in pieces before it is removed.
 * SetSourceFile must come before MakeNewSPLFile, which reads through m_source; m_target and
 * m_bytesWritten are shared by the write helpers and give the page offsets their positions.
 */
#include "SplPrintHandler.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QtEndian>

#include "DevMode.h"
#include "EmfSpool.h"
#include "Spooler.h"

using platform::EmfSpoolReader;
using platform::EmfSpoolRecord;

// The spool data type, passed both when the printer is opened for the job and when the document is
// started.
const QString SplPrintHandler::SPOOL_DATA_TYPE = QStringLiteral("NT EMF 1.008");
// Appended to the source path, e.g. "job.spl" becomes "job.spl.new.spl".
const QString SplPrintHandler::NEW_FILE_SUFFIX = QStringLiteral(".new.spl");
const QString SplPrintHandler::NET_PRINTER_NAME = QStringLiteral("Tavrin网络打印机");
const QString SplPrintHandler::SAMPLE_DOCUMENT_NAME = QStringLiteral("00002.SPL");
const QString SplPrintHandler::SAMPLE_SPOOL_FILE = QStringLiteral("etc/xp00003.SPL");

namespace {

// Upper bound of the buffer copyPayload uses; smaller records get a buffer of exactly their own
// size.
constexpr qint64 COPY_CHUNK_BYTES = 64 * 1024;
// A page offset record holds a 64-bit distance back to its page's data record.
constexpr quint32 PAGE_OFFSET_BYTES = 8;

// Writes the reason only when the caller gave a place for it, and returns false so that a failure
// can end a bool expression.
bool failWith(QString* error, const QString& reason)
{
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

// The int form of failWith, for the methods whose result is 0 or -1.
int failed(QString* error, const QString& reason)
{
    failWith(error, reason);
    return -1;
}

} // namespace

SplPrintHandler::SplPrintHandler(platform::Spooler& spooler, const QString& printerName, qint64 transferPieceBytes)
    : m_spooler(spooler)
    , m_printerName(printerName)
    , m_pieceBytes(std::max<qint64>(1, transferPieceBytes))
{
}

int SplPrintHandler::SendSPLJobToPrinter(const QString& splPath, const QString& docName, QString* error)
{
    if (m_printerName.isEmpty()) {
        return failed(error, QStringLiteral("no printer name"));
    }
    QFile source(splPath);
    if (!source.open(QIODevice::ReadOnly)) {
        return failed(error, QStringLiteral("cannot open %1: %2").arg(splPath, source.errorString()));
    }
    EmfSpoolReader reader(source);
    QString reason;
    if (!reader.open(&reason)) {
        return failed(error, splPath + QStringLiteral(": ") + reason);
    }
    const QByteArray jobSettings
        = reader.settingsBlock().isEmpty() ? reader.firstDevModeRecord() : reader.settingsBlock();
    // Settings shorter than the fields printerSettings reads are rejected before the printer is
    // asked.
    if (jobSettings.size() < int(platform::MIN_JOB_SETTINGS_SIZE)) {
        return failed(error, splPath + QStringLiteral(": no job settings"));
    }

    const QByteArray newSettings = GetPrinterDevModeW(jobSettings, error);
    if (newSettings.isEmpty()) {
        // printerSettings has already set error when it returns nothing.
        return -1;
    }
    const QString targetPath = splPath + NEW_FILE_SUFFIX;
    // Points m_source at the reader, which lives only inside this method, and resets the target
    // and the byte count.
    SetSourceFile(reader);
    const int made = MakeNewSPLFile(targetPath, newSettings, error);
    // The reader ends with this call.
    m_source = nullptr;
    if (made != 0) {
        return -1;
    }

    // The rewritten copy exists only for this send.
    QFile rewritten(targetPath);
    int result = -1;
    if (!rewritten.open(QIODevice::ReadOnly)) {
        failWith(error, QStringLiteral("cannot read back %1: %2").arg(targetPath, rewritten.errorString()));
    } else {
        // The printer is opened with the job settings that lack the form name
        // (GetPrinterJobDevModeW), while the copy itself carries the settings that include it.
        result = transfer(rewritten, docName, GetPrinterJobDevModeW(jobSettings), error);
        rewritten.close();
    }
    // Once the copy was made, it is removed whether or not the transfer succeeded.
    QFile::remove(targetPath);
    return result;
}

int SplPrintHandler::transfer(QFile& rewritten, const QString& docName, const QByteArray& openSettings, QString* error)
{
    QString reason;
    std::unique_ptr<platform::SpoolerPrinter> printer
        = m_spooler.open(m_printerName, SPOOL_DATA_TYPE, openSettings, platform::PrinterAccess::Use, &reason);
    if (printer == nullptr) {
        return failed(error, QStringLiteral("cannot open printer %1: %2").arg(m_printerName, reason));
    }
    const int jobId = printer->startDoc(docName, SPOOL_DATA_TYPE);
    // A job id of 0 means no document was started, so no page or document is ended.
    if (jobId == 0) {
        return failed(error, QStringLiteral("printer %1 started no job").arg(m_printerName));
    }

    // Every piece goes over whole; a printer that takes nothing more, a failed call or a short
    // read of the copy cancels the job, which still ends its page and document as started.
    bool ok = printer->startPage();
    if (!ok) {
        failWith(error, QStringLiteral("printer %1 started no page").arg(m_printerName));
    }
    // The buffer has the piece size, but no more than the file's size and at least one byte, e.g.
    // a piece size of 4096 and a 300-byte file give 300 bytes.
    std::vector<char> piece(static_cast<size_t>(std::min(m_pieceBytes, std::max<qint64>(1, rewritten.size()))));
    qint64 left = rewritten.size();
    while (ok && left > 0) {
        const qint64 length = std::min<qint64>(left, qint64(piece.size()));
        if (rewritten.read(piece.data(), length) != length) {
            ok = failWith(error, QStringLiteral("rewritten file cut short"));
            break;
        }
        // The printer may take only part of a piece; the rest is offered again until all of it has
        // gone.
        for (qint64 done = 0; done < length;) {
            const qint64 taken = printer->write(piece.data() + done, length - done);
            if (taken <= 0) {
                ok = failWith(error, QStringLiteral("printer %1 took no more data").arg(m_printerName));
                break;
            }
            done += taken;
        }
        left -= length;
    }
    if (!ok) {
        // The job is cancelled first; endPage and endDoc still run after it.
        printer->cancelJob(jobId);
    }
    printer->endPage();
    // An endDoc failure is reported only when nothing failed before, so the first reason stays in
    // error.
    if (!printer->endDoc() && ok) {
        ok = failWith(error, QStringLiteral("printer %1 refused the job").arg(m_printerName));
    }
    return ok ? 0 : -1;
}

int SplPrintHandler::SetSourceFile(EmfSpoolReader& source)
{
    m_source = &source;
    // Closes a target left open by an earlier run.
    if (m_target.isOpen()) {
        m_target.close();
    }
    m_target.setFileName(QString());
    m_bytesWritten = 0;
    return 0;
}

int SplPrintHandler::MakeNewSPLFile(const QString& targetPath, const QByteArray& newSettings, QString* error)
{
    if (m_source == nullptr) {
        return failed(error, QStringLiteral("no spool file to read"));
    }
    EmfSpoolReader& reader = *m_source;
    m_target.setFileName(targetPath);
    m_bytesWritten = 0;
    // Truncate overwrites a copy left over from an earlier send.
    if (!m_target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return failed(error, QStringLiteral("cannot write %1: %2").arg(targetPath, m_target.errorString()));
    }
    // The records are copied only when the header was copied.
    bool ok = MakeSPLHeader(reader, error) && CopySPLRecords(reader, newSettings, error);
    // A flush failure is reported only when everything else succeeded, so an earlier reason is
    // kept.
    if (!m_target.flush() && ok) {
        ok = failWith(error, QStringLiteral("cannot write %1: %2").arg(targetPath, m_target.errorString()));
    }
    m_target.close();
    if (!ok) {
        // A failed copy is removed, so no half-written file remains.
        QFile::remove(targetPath);
        return -1;
    }
    return 0;
}

bool SplPrintHandler::Read(EmfSpoolReader& reader, const EmfSpoolRecord& record, qint64 from, char* data, qint64 length)
{
    return reader.readPayload(record, from, data, length);
}

bool SplPrintHandler::Write(const char* data, qint64 length)
{
    // Counts the bytes actually written, even after a short write, so m_bytesWritten follows the
    // file's real length.
    const qint64 written = m_target.write(data, length);
    if (written > 0) {
        m_bytesWritten += written;
    }
    return written == length;
}

bool SplPrintHandler::writeHead(quint32 type, quint32 size)
{
    char head[platform::SPOOL_RECORD_HEAD_SIZE];
    // A record head is the type and then the size, each as 32-bit little-endian.
    qToLittleEndian(type, head);
    qToLittleEndian(size, head + 4);
    return Write(head, sizeof head);
}

bool SplPrintHandler::MakeSPLHeader(EmfSpoolReader& reader, QString* error)
{
    // The header with its names is copied as it is: its offsets count from its own start.
    EmfSpoolRecord whole;
    // whole describes the header to copyPayload as a record whose offset is one record head before
    // spoolStart and whose size is headerSize.
    whole.offset = reader.spoolStart() - platform::SPOOL_RECORD_HEAD_SIZE;
    whole.size = reader.headerSize();
    if (!copyPayload(reader, whole, 0)) {
        return failWith(error, QStringLiteral("cannot copy the spool header"));
    }
    return true;
}

bool SplPrintHandler::copyPayload(EmfSpoolReader& reader, const EmfSpoolRecord& record, qint64 from)
{
    // The buffer holds up to 64 KiB and at least 1 byte; a 100-byte record uses 100 bytes.
    std::vector<char> chunk(static_cast<size_t>(std::min<qint64>(COPY_CHUNK_BYTES, std::max<qint64>(1, record.size))));
    // from skips leading payload bytes, such as the 8-byte distance that the caller writes itself.
    for (qint64 at = from; at < record.size;) {
        const qint64 length = std::min<qint64>(record.size - at, qint64(chunk.size()));
        if (!Read(reader, record, at, chunk.data(), length) || !Write(chunk.data(), length)) {
            return false;
        }
        at += length;
    }
    return true;
}

bool SplPrintHandler::CopySPLRecords(EmfSpoolReader& reader, const QByteArray& newSettings, QString* error)
{
    // Page offset records count back from themselves to their page's data record, so the
    // distance is taken again in the new file, where replaced settings records shift it.
    qint64 mark = 0;
    const quint32 settingsSize = quint32(newSettings.size());
    // Rounded up to a multiple of 4: 221 bytes give 224, followed by 3 zero bytes of padding.
    const quint32 paddedSettingsSize = (settingsSize + 3) & ~3u;
    const QByteArray padding(int(paddedSettingsSize - settingsSize), '\0');

    EmfSpoolRecord record;
    QString reason;
    for (;;) {
        const EmfSpoolReader::Step step = reader.next(&record, &reason);
        if (step == EmfSpoolReader::Step::End) {
            return true;
        }
        if (step == EmfSpoolReader::Step::Error) {
            return failWith(error, reason);
        }
        bool ok = true;
        switch (record.type) {
        case platform::EMRI_DEVMODE:
            // With empty new settings the device-mode record is left out of the copy.
            if (settingsSize > 0) {
                ok = writeHead(record.type, paddedSettingsSize) && Write(newSettings.constData(), settingsSize)
                    && Write(padding.constData(), padding.size());
            }
            break;
        case platform::EMRI_METAFILE_DATA:
            // The mark is the new file's position of this record's head, taken before the head is
            // written.
            mark = m_bytesWritten;
            if (record.size == 0) {
                // An empty page data record ends the job.
                return writeHead(record.type, 0) || failWith(error, QStringLiteral("cannot write the new file"));
            }
            ok = writeHead(record.type, record.size) && copyPayload(reader, record, 0);
            break;
        case platform::EMRI_METAFILE_EXT:
        case platform::EMRI_BW_METAFILE_EXT: {
            // The record must hold at least the distance that is rewritten into it.
            if (record.size < PAGE_OFFSET_BYTES) {
                return failWith(error, QStringLiteral("page offset record of %1 bytes").arg(record.size));
            }
            char distance[PAGE_OFFSET_BYTES];
            // The distance from the page's data record to this record in the new file, e.g. a data
            // record written at 1000 and this one at 5200 give 4200.
            qToLittleEndian(quint64(m_bytesWritten - mark), distance);
            ok = writeHead(record.type, record.size) && Write(distance, sizeof distance)
                && copyPayload(reader, record, PAGE_OFFSET_BYTES);
            break;
        }
        case platform::EMRI_METAFILE:
        case platform::EMRI_PS_JOB_DATA:
            // These records also set the mark that later page offset records count back to.
            mark = m_bytesWritten;
            ok = writeHead(record.type, record.size) && copyPayload(reader, record, 0);
            break;
        default:
            // Records of unknown types are passed over by their size.
            if (record.type <= platform::EMRI_LAST_KNOWN) {
                ok = writeHead(record.type, record.size) && copyPayload(reader, record, 0);
            }
            break;
        }
        if (!ok) {
            // The reported offset is the record's position in the source file.
            return failWith(error, QStringLiteral("cannot copy the record at %1").arg(record.offset));
        }
    }
}

QByteArray SplPrintHandler::GetPrinterDevModeW(const QByteArray& jobSettings, QString* error)
{
    return printerSettings(jobSettings, true, error);
}

QByteArray SplPrintHandler::GetPrinterJobDevModeW(const QByteArray& jobSettings, QString* error)
{
    return printerSettings(jobSettings, false, error);
}

QByteArray SplPrintHandler::printerSettings(const QByteArray& jobSettings, bool forRewrite, QString* error)
{
    // Both callers pass the same job settings, and each call opens the printer again.
    if (m_printerName.isEmpty() || jobSettings.size() < int(platform::MIN_JOB_SETTINGS_SIZE)) {
        failWith(error, QStringLiteral("no printer name or job settings"));
        return QByteArray();
    }
    QString reason;
    std::unique_ptr<platform::SpoolerPrinter> printer
        = m_spooler.open(m_printerName, QString(), QByteArray(), platform::PrinterAccess::Use, &reason);
    if (printer == nullptr) {
        failWith(error, QStringLiteral("cannot open printer %1: %2").arg(m_printerName, reason));
        return QByteArray();
    }
    QByteArray stored = printer->storedSettings();
    // A printer with no stored settings falls back to its driver's defaults.
    if (stored.isEmpty()) {
        stored = printer->driverDefaults();
    }

    // The record must reach through the form name and hold its own driver data.
    platform::DEVMODEW settings = platform::readDevMode(stored);
    const int publicSize = settings.dmSize;
    const int total = settings.dmSize + settings.dmDriverExtra;
    // Example: dmSize 220 with dmDriverExtra 1000 needs at least 1220 bytes in stored.
    if (publicSize < int(platform::MIN_JOB_SETTINGS_SIZE) || total > stored.size()) {
        failWith(error, QStringLiteral("printer %1 gives no usable settings").arg(m_printerName));
        return QByteArray();
    }

    const platform::DEVMODEW job = platform::readDevMode(jobSettings);
    settings.dmOrientation = job.dmOrientation;
    settings.dmPaperSize = job.dmPaperSize;
    settings.dmPaperLength = job.dmPaperLength;
    settings.dmPaperWidth = job.dmPaperWidth;
    settings.dmDefaultSource = job.dmDefaultSource;
    settings.dmCopies = job.dmCopies;
    settings.dmColor = job.dmColor;
    settings.dmDuplex = job.dmDuplex;
    // Collation is always switched on, whatever the job asked for.
    settings.dmCollate = platform::DMCOLLATE_TRUE;
    settings.dmFields |= platform::DM_ORIENTATION | platform::DM_PAPERSIZE | platform::DM_PAPERLENGTH
        | platform::DM_PAPERWIDTH | platform::DM_DEFAULTSOURCE | platform::DM_COPIES | platform::DM_COLOR
        | platform::DM_DUPLEX | platform::DM_COLLATE;
    // Only the settings for the rewritten copy take the job's form name; the settings for opening
    // the printer keep the printer's own.
    if (forRewrite) {
        std::copy(std::begin(job.dmFormName), std::end(job.dmFormName), std::begin(settings.dmFormName));
        settings.dmFields |= platform::DM_FORMNAME;
    }

    // The public part is written back as far as the record has one; driver data stays as it is.
    QByteArray record = stored.left(total);
    // A record whose public part is shorter than a full DEVMODEW gets only that many bytes written
    // back, so its driver data is left untouched.
    const int publicBytes = std::min(publicSize, platform::DEVMODEW_SIZE);
    record.replace(0, publicBytes, platform::writeDevMode(settings).left(publicBytes));
    return record;
}

int SplPrintHandler::TestSendSampleSPL(const QString& samplePath, QString* error)
{
    // The sample document name becomes the job's name; the file given is sent like any other.
    return SendSPLJobToPrinter(samplePath, SAMPLE_DOCUMENT_NAME, error);
}

int SplPrintHandler::TestPrintToNetPrinter(platform::Spooler& spooler, const QString& samplePath, QString* error)
{
    // A handler of its own for the fixed network printer name, made without a piece size argument.
    SplPrintHandler handler(spooler, NET_PRINTER_NAME);
    return handler.TestSendSampleSPL(samplePath, error);
}
