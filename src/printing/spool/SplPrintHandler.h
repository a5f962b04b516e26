#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace platform {
class EmfSpoolReader;
class Spooler;
struct EmfSpoolRecord;
}

// Replays an EMF spool file on a named printer. The job's settings come in front of the spool
// data ([32-bit length n][n bytes of a DEVMODEW record][spool data]) or, for a bare spool file,
// from its first settings record. The handler writes a copy of the spool data next to the file
// ("<path>.new.spl") in which every settings record is replaced by the printer's own settings
// with the job's choices laid over them, sends that copy to the printer as one raw job of data
// type "NT EMF 1.008" and deletes it again. The spool file itself is never changed.
//
// One handler serves one send at a time on the calling thread, which the file and spooler calls
// block. Every failure gives -1 and a reason; nothing is sent from a file that failed to read.
class SplPrintHandler final
{
public:
    static const QString SPOOL_DATA_TYPE;
    static const QString NEW_FILE_SUFFIX;
    // The printer and document name of the fixed test print.
    static const QString NET_PRINTER_NAME;
    static const QString SAMPLE_DOCUMENT_NAME;
    // The test print's sample spool file, relative to the install folder; no installation
    // carries one.
    static const QString SAMPLE_SPOOL_FILE;
    // The rewritten file reaches the printer in pieces of at most this many bytes.
    static constexpr qint64 TRANSFER_PIECE_BYTES = 10485760;

    // The spooler is not owned and must outlive the handler.
    SplPrintHandler(platform::Spooler& spooler,
        const QString& printerName,
        qint64 transferPieceBytes = TRANSFER_PIECE_BYTES);
    Q_DISABLE_COPY_MOVE(SplPrintHandler)

    // Rewrites the spool file and sends the copy to the printer under the document name.
    int SendSPLJobToPrinter(const QString& splPath, const QString& docName, QString* error = nullptr);

    // Makes the open reader the spool file the next rewrite reads, and forgets the rewritten
    // file and its byte count. The reader is not owned: it must stay alive until the rewrite is
    // done, or until another source is set. Returns 0.
    int SetSourceFile(platform::EmfSpoolReader& source);
    // Writes the spool data of the source file (SetSourceFile) to targetPath with every
    // settings record replaced by newSettings; a partial file is removed again on failure.
    // -1 without a source file.
    int MakeNewSPLFile(const QString& targetPath, const QByteArray& newSettings, QString* error = nullptr);

    // The settings record for the rewritten file: the printer's settings (or its driver's
    // defaults when it stores none) with the job's orientation, paper (size, length and width,
    // form name), paper source, copies, colour and duplex laid over them, collation on, and the
    // dmFields bit of each of these set. Empty when the printer name or the job settings are
    // missing or too short, or the printer gives no usable settings.
    QByteArray GetPrinterDevModeW(const QByteArray& jobSettings, QString* error = nullptr);
    // The same for opening the printer, except that the form name stays the printer's.
    QByteArray GetPrinterJobDevModeW(const QByteArray& jobSettings, QString* error = nullptr);

    // The test print: sends the sample spool file at samplePath as "00002.SPL".
    int TestSendSampleSPL(const QString& samplePath, QString* error = nullptr);
    // The test print on the virtual printer "Tavrin网络打印机".
    static int TestPrintToNetPrinter(platform::Spooler& spooler, const QString& samplePath, QString* error = nullptr);

    // Bytes written to the rewritten file by the last rewrite.
    qint64 bytesWritten() const { return m_bytesWritten; }

private:
    QByteArray printerSettings(const QByteArray& jobSettings, bool forRewrite, QString* error);
    // Reads length bytes of the record's payload from its byte from on: the one place the
    // handler reads the source, each range checked against the record by the reader.
    bool Read(platform::EmfSpoolReader& reader,
        const platform::EmfSpoolRecord& record,
        qint64 from,
        char* data,
        qint64 length);
    bool Write(const char* data, qint64 length);
    bool MakeSPLHeader(platform::EmfSpoolReader& reader, QString* error);
    bool CopySPLRecords(platform::EmfSpoolReader& reader, const QByteArray& newSettings, QString* error);
    bool copyPayload(platform::EmfSpoolReader& reader, const platform::EmfSpoolRecord& record, qint64 from);
    bool writeHead(quint32 type, quint32 size);
    int transfer(QFile& rewritten, const QString& docName, const QByteArray& openSettings, QString* error);

    platform::Spooler& m_spooler;
    const QString m_printerName;
    const qint64 m_pieceBytes;
    platform::EmfSpoolReader* m_source = nullptr; // not owned; see SetSourceFile
    QFile m_target;
    qint64 m_bytesWritten = 0;
};
