/*
 * Tests SplPrintHandler, which reads a spool file, rewrites it into a copy carrying settings
 * merged from the job and the printer, and sends the copy to the printer as one raw job. The file
 * is a settings length, a settings record, then a spool header and its records. RecordingSpooler
 * logs every call, the data types, the access rights and the received bytes, and can be told to
 * fail a write, take half a piece, hand out job id 0 or refuse the end of the document. Files are
 * built with SpoolFileBuilder and the sent bytes read back with EmfSpoolReader. The checks cover
 * record rewriting, settings merging, refusal of broken files before any document starts, and
 * removal of the rewritten copy.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include "DevMode.h"
#include "EmfSpool.h"
#include "RecordingSpooler.h"
#include "SpoolFileBuilder.h"
#include "SplPrintHandler.h"

using platform::DEVMODEW;

namespace {

const QString PRINTER = QStringLiteral("Office");

// Four bytes, little-endian, for building header fields by hand.
QByteArray word(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// One record read back: its type and a copy of its payload.
struct ReadRecord
{
    quint32 type;
    QByteArray payload;
};

// The records of spool data as the reader walks them; fails the test on a bad file.
QList<ReadRecord> recordsOf(QByteArray bytes, QByteArray* header = nullptr)
{
    // The bytes arrive by value, so the buffer reads the function's own copy.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    platform::EmfSpoolReader reader(buffer);
    QString error;
    QList<ReadRecord> records;
    // A file the reader will not open adds a failure with the reader's message and yields no
    // records.
    if (!reader.open(&error)) {
        ADD_FAILURE() << qPrintable(error);
        return records;
    }
    if (header != nullptr) {
        *header = bytes.mid(int(reader.spoolStart()), int(reader.headerSize()));
    }
    platform::EmfSpoolRecord record;
    platform::EmfSpoolReader::Step step;
    while ((step = reader.next(&record, &error)) == platform::EmfSpoolReader::Step::Record) {
        records << ReadRecord { record.type, bytes.mid(int(record.payloadOffset()), int(record.size)) };
    }
    // A walk that stops on anything but End fails the test and shows the reader's error.
    EXPECT_EQ(step, platform::EmfSpoolReader::Step::End) << qPrintable(error);
    return records;
}

QList<quint32> typesOf(const QList<ReadRecord>& records)
{
    QList<quint32> types;
    for (const ReadRecord& record : records) {
        types << record.type;
    }
    return types;
}

// The printer's stored settings: Letter, with a form name and driver data of its own.
QByteArray printerSettings(int driverExtra = 6)
{
    // Letter with length 2794 and Y resolution 600, where only DM_YRESOLUTION is flagged; the
    // driverExtra bytes of 'D' follow the 220 fixed bytes, so the default makes 226.
    DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, PRINTER);
    platform::setDevModeName(record.dmFormName, QStringLiteral("Letter"));
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmDriverExtra = quint16(driverExtra);
    record.dmFields = platform::DM_YRESOLUTION;
    record.dmPaperSize = platform::DMPAPER_LETTER;
    record.dmPaperLength = 2794;
    record.dmYResolution = 600;
    return platform::writeDevMode(record) + QByteArray(driverExtra, 'D');
}

// The job asks for A5 (custom length and width given too), landscape, 3 copies, colour, duplex.
QByteArray jobSettings()
{
    // Starts from the builder's A5 record with 3 copies and form name "A5", then sets the fields
    // the merge tests look for.
    DEVMODEW record = platform::readDevMode(SpoolFileBuilder::settingsRecord(platform::DMPAPER_A5, 3, "A5"));
    record.dmOrientation = platform::DMORIENT_LANDSCAPE;
    record.dmPaperLength = 2100;
    record.dmPaperWidth = 1480;
    record.dmDefaultSource = platform::DMBIN_MANUAL;
    record.dmColor = platform::DMCOLOR_COLOR;
    record.dmDuplex = platform::DMDUP_VERTICAL;
    return platform::writeDevMode(record);
}

class SplPrintHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The office printer gets stored settings and nothing in its second field.
        m_spooler.addPrinter(PRINTER, RecordingSpooler::Printer { printerSettings(), QByteArray() });
    }

    QString writeSpool(const QByteArray& bytes)
    {
        // Every send writes the same name, so leftFiles can check that only the source file
        // remains.
        const QString path = m_dir.filePath(QStringLiteral("00001.SPL"));
        EXPECT_TRUE(SpoolFileBuilder::writeFile(path, bytes));
        return path;
    }

    int send(const QByteArray& bytes, qint64 pieceBytes = SplPrintHandler::TRANSFER_PIECE_BYTES)
    {
        // A new handler per send, with the given piece size for the transfer.
        SplPrintHandler handler(m_spooler, PRINTER, pieceBytes);
        m_error.clear();
        return handler.SendSPLJobToPrinter(writeSpool(bytes), QStringLiteral("report.docx"), &m_error);
    }

    QStringList leftFiles() const { return QDir(m_dir.path()).entryList(QDir::Files); }

    QTemporaryDir m_dir;
    RecordingSpooler m_spooler;
    QString m_error;
};

} // namespace

TEST_F(SplPrintHandlerTest, RewritesRecordsAndSendsTheCopyAsOneRawJob)
{
    const QByteArray page1 = SpoolFileBuilder::emfPage(1);
    const QByteArray page2 = SpoolFileBuilder::emfPage(2, 100);
    // Eight bytes of offset that must be recomputed, then eight bytes that must pass through
    // unchanged.
    const QByteArray staleOffset = QByteArray::fromHex("efbeadde11111111") + QByteArray(8, 'x');
    // Ten records go in: a type-40 record the handler does not send, an offset record after it,
    // and an empty page-data record before a last page.
    const QByteArray spool = SpoolFileBuilder()
                                 .record(platform::EMRI_PS_JOB_DATA, "PSDATA..")
                                 .record(platform::EMRI_DEVMODE, jobSettings())
                                 .record(platform::EMRI_METAFILE_DATA, page1)
                                 .record(40, "unknown record payload that would read as heads")
                                 .record(platform::EMRI_METAFILE_EXT, staleOffset)
                                 .record(platform::EMRI_METAFILE, page2)
                                 .record(platform::EMRI_DEVMODE, jobSettings())
                                 .record(platform::EMRI_METAFILE_DATA, QByteArray())
                                 .record(platform::EMRI_METAFILE_DATA, page1)
                                 .withSettings(jobSettings());
    ASSERT_EQ(send(spool), 0) << qPrintable(m_error);

    // Three opens, the first two closed again before the job's open starts the document.
    EXPECT_EQ(m_spooler.calls,
        QStringList({ "open", "close", "open", "close", "open", "startDoc", "startPage", "write", "endPage", "endDoc",
            "close" }));
    EXPECT_EQ(m_spooler.documentName, QStringLiteral("report.docx"));
    EXPECT_EQ(m_spooler.documentDataType, QStringLiteral("NT EMF 1.008"));
    EXPECT_EQ(m_spooler.openDataTypes.last(), QStringLiteral("NT EMF 1.008"));
    for (platform::PrinterAccess access : m_spooler.openAccess) {
        EXPECT_EQ(access, platform::PrinterAccess::Use);
    }
    EXPECT_EQ(leftFiles(), QStringList({ "00001.SPL" })) << "the rewritten copy is removed";

    QByteArray header;
    const QList<ReadRecord> records = recordsOf(m_spooler.received, &header);
    EXPECT_EQ(header, SpoolFileBuilder().bare().left(header.size()));
    // The unknown record is passed over, the empty page record ends the job.
    ASSERT_EQ(typesOf(records), QList<quint32>({ 20, 3, 12, 13, 1, 3, 12 }));
    EXPECT_EQ(records[2].payload, page1);
    EXPECT_EQ(records[4].payload, page2);
    // 226 settings bytes (220 + 6 of driver data), padded to 228.
    for (int i : { 1, 5 }) {
        ASSERT_EQ(records[i].payload.size(), 228);
        EXPECT_EQ(records[i].payload.right(8), QByteArray("DDDDDD\0\0", 8));
        EXPECT_EQ(platform::readDevMode(records[i].payload).dmCopies, 3);
    }
    // The offset record counts back to its page record over the dropped unknown record.
    EXPECT_EQ(qFromLittleEndian<quint64>(records[3].payload.constData()), quint64(8 + page1.size()));
    EXPECT_EQ(records[3].payload.mid(8), staleOffset.mid(8));
    EXPECT_TRUE(records[6].payload.isEmpty());
}

TEST_F(SplPrintHandlerTest, SettingsLayTheJobOverThePrinter)
{
    // A printer whose settings come only from the second field, with 3 bytes of driver data.
    RecordingSpooler::Printer driverOnly { QByteArray(), printerSettings(3) };
    m_spooler.addPrinter(QStringLiteral("Fresh"), driverOnly);

    for (const QString& name : { PRINTER, QStringLiteral("Fresh") }) {
        SCOPED_TRACE(qPrintable(name));
        SplPrintHandler handler(m_spooler, name);
        // forFile is the merge written into the copy; forOpen is the merge used to open the
        // printer.
        const QByteArray forFile = handler.GetPrinterDevModeW(jobSettings());
        const QByteArray forOpen = handler.GetPrinterJobDevModeW(jobSettings());
        const int extra = name == PRINTER ? 6 : 3;
        // The printer's driver data follows the 220 fixed bytes; the job brings none.
        ASSERT_EQ(forFile.size(), 220 + extra);
        EXPECT_EQ(forFile.right(extra), QByteArray(extra, 'D'));

        const DEVMODEW file = platform::readDevMode(forFile);
        EXPECT_EQ(file.dmPaperSize, platform::DMPAPER_A5);
        EXPECT_EQ(file.dmPaperLength, 2100);
        EXPECT_EQ(file.dmPaperWidth, 1480);
        EXPECT_EQ(file.dmOrientation, platform::DMORIENT_LANDSCAPE);
        EXPECT_EQ(file.dmDefaultSource, platform::DMBIN_MANUAL);
        EXPECT_EQ(file.dmColor, platform::DMCOLOR_COLOR);
        EXPECT_EQ(file.dmDuplex, platform::DMDUP_VERTICAL);
        EXPECT_EQ(file.dmCollate, platform::DMCOLLATE_TRUE);
        EXPECT_EQ(file.dmYResolution, 600) << "fields the job does not set stay the printer's";
        EXPECT_EQ(platform::devModeName(file.dmFormName), QStringLiteral("A5"));
        const quint32 set = platform::DM_ORIENTATION | platform::DM_PAPERSIZE | platform::DM_PAPERLENGTH
            | platform::DM_PAPERWIDTH | platform::DM_DEFAULTSOURCE | platform::DM_COPIES | platform::DM_COLOR
            | platform::DM_DUPLEX | platform::DM_COLLATE;
        // The job's fields, its form name, and the printer's Y resolution flag.
        EXPECT_EQ(file.dmFields, set | platform::DM_FORMNAME | platform::DM_YRESOLUTION);

        // Opening the printer keeps its own form name; everything else is the same.
        const DEVMODEW open = platform::readDevMode(forOpen);
        EXPECT_EQ(platform::devModeName(open.dmFormName), QStringLiteral("Letter"));
        // Without DM_FORMNAME, the open keeps the printer's "Letter".
        EXPECT_EQ(open.dmFields, set | platform::DM_YRESOLUTION);
        EXPECT_EQ(open.dmPaperSize, platform::DMPAPER_A5);
    }

    // No name, job settings short of the form name, a printer without usable settings: none.
    m_spooler.addPrinter(QStringLiteral("Broken"), RecordingSpooler::Printer { printerSettings().left(200), {} });
    SplPrintHandler office(m_spooler, PRINTER);
    // 165 bytes stop before the form name ends, so no merge is made.
    EXPECT_TRUE(office.GetPrinterDevModeW(jobSettings().left(165)).isEmpty());
    EXPECT_TRUE(SplPrintHandler(m_spooler, QString()).GetPrinterDevModeW(jobSettings()).isEmpty());
    EXPECT_TRUE(SplPrintHandler(m_spooler, QStringLiteral("Broken")).GetPrinterDevModeW(jobSettings()).isEmpty());
    // "Gone" was never added to the spooler.
    EXPECT_TRUE(SplPrintHandler(m_spooler, QStringLiteral("Gone")).GetPrinterDevModeW(jobSettings()).isEmpty());
}

TEST_F(SplPrintHandlerTest, BareSpoolFileTakesTheJobSettingsFromItsSettingsRecord)
{
    // A bare file has no leading settings length; the settings record inside becomes the job
    // settings.
    const QByteArray spool = SpoolFileBuilder()
                                 .record(platform::EMRI_DEVMODE, jobSettings())
                                 .page(1)
                                 .bare();
    ASSERT_EQ(send(spool), 0) << qPrintable(m_error);
    const QList<ReadRecord> records = recordsOf(m_spooler.received);
    ASSERT_EQ(typesOf(records), QList<quint32>({ 3, 12 }));
    EXPECT_EQ(platform::readDevMode(records[0].payload).dmPaperSize, platform::DMPAPER_A5);
}

TEST_F(SplPrintHandlerTest, BrokenFilesAreRefusedBeforeAnyJob)
{
    const SpoolFileBuilder good = SpoolFileBuilder().page(1);
    QByteArray wrongSignature = good.withSettings(jobSettings());
    // Skips the 4-byte length and the 220 settings bytes to reach the first byte of the signature.
    wrongSignature[4 + 220] = 0x02;
    QByteArray hugeSettingsLength = good.withSettings(jobSettings());
    // The settings length becomes 0x7fffffff, far past the file.
    hugeSettingsLength.replace(0, 4, QByteArray("\xff\xff\xff\x7f", 4));

    const struct
    {
        const char* name;
        QByteArray file;
    } cases[] = {
        { "wrong signature", wrongSignature },
        { "settings length past the file", hugeSettingsLength },
        { "settings short of the form name", good.withSettings(jobSettings().left(120)) },
        { "header size below 16", SpoolFileBuilder().headerSize(8).page(1).withSettings(jobSettings()) },
        // Taken at its word, this header would end in its own name offsets, which read as an
        // empty page data record: a whole job.
        { "header size below 16 ending in a record",
            word(220) + jobSettings() + word(platform::SPLMETA_SIGNATURE) + word(8) + word(platform::EMRI_METAFILE_DATA)
                + word(0) },
        { "header size past the file", SpoolFileBuilder().headerSize(1 << 20).withSettings(jobSettings()) },
        { "payload past the file",
            SpoolFileBuilder().page(1).recordAnnouncing(12, 4000, "short").withSettings(jobSettings()) },
        { "payload size near 4 GiB",
            SpoolFileBuilder().recordAnnouncing(12, 0xFFFFFFF0u, "x").withSettings(jobSettings()) },
        { "record head cut short", SpoolFileBuilder().page(1).raw("\x0c\0\0").withSettings(jobSettings()) },
        { "page offset record too short",
            SpoolFileBuilder().page(1).record(platform::EMRI_METAFILE_EXT, "1234").withSettings(jobSettings()) },
        { "bare file without settings", good.bare() },
        { "empty file", QByteArray() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_spooler.calls.clear();
        // Each broken file fails with a message, starts no document, and leaves only the source
        // file behind.
        EXPECT_EQ(send(c.file), -1);
        EXPECT_FALSE(m_error.isEmpty());
        EXPECT_FALSE(m_spooler.calls.contains(QStringLiteral("startDoc")));
        EXPECT_EQ(leftFiles(), QStringList({ "00001.SPL" }));
    }
}

TEST_F(SplPrintHandlerTest, HeaderSizesPastTheBoundAreRefusedWhateverTheFileHolds)
{
    // Each file really is as long as its header size says (a sparse file), so only the bound
    // refuses it; sizes of 2 GiB and more once turned negative on the way to the buffer.
    const QString path = m_dir.filePath(QStringLiteral("00001.SPL"));
    for (quint32 size : { platform::MAX_SPL_HEADER_SIZE + 1, 0x80000000u, 0xFFFFFFF0u }) {
        SCOPED_TRACE(size);
        const QByteArray start = SpoolFileBuilder().headerSize(size).withSettings(jobSettings());
        // The file is 4 + 220 + size + 1024 bytes, so the header size always fits inside it.
        ASSERT_TRUE(SpoolFileBuilder::writeSparseFile(path, start, 4 + 220 + qint64(size) + 1024));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        platform::EmfSpoolReader reader(file);
        QString error;
        EXPECT_FALSE(reader.open(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("header size"))) << qPrintable(error);

        m_spooler.calls.clear();
        EXPECT_EQ(SplPrintHandler(m_spooler, PRINTER).SendSPLJobToPrinter(path, QStringLiteral("d"), &m_error), -1);
        // The reader refuses the file before the handler makes any spooler call.
        EXPECT_TRUE(m_spooler.calls.isEmpty());
        EXPECT_EQ(leftFiles(), QStringList({ "00001.SPL" }));
    }

    // A header of the largest size is copied whole.
    SpoolFileBuilder largest;
    // The bare header's length without filler; the raw fill tops it up to exactly
    // MAX_SPL_HEADER_SIZE.
    const int fixedAndNames = largest.bare().size();
    largest.headerSize(platform::MAX_SPL_HEADER_SIZE)
        .raw(QByteArray(int(platform::MAX_SPL_HEADER_SIZE) - fixedAndNames, 'n'))
        .page(1);
    ASSERT_EQ(send(largest.withSettings(jobSettings())), 0) << qPrintable(m_error);
    QByteArray header;
    EXPECT_EQ(typesOf(recordsOf(m_spooler.received, &header)), QList<quint32>({ 12 }));
    EXPECT_EQ(header, largest.bare().left(int(platform::MAX_SPL_HEADER_SIZE)));
}

TEST_F(SplPrintHandlerTest, WriteErrorsOnTheRewrittenCopyFailBeforeAnyJob)
{
    // The copy goes to a device that takes no byte: a small copy fails when it is flushed, a
    // large one at its first direct write.
    const QString full = QStringLiteral("/dev/full");
    if (!QFileInfo::exists(full)) {
        GTEST_SKIP() << "no /dev/full";
    }
    // 60-byte and 300000-byte pages give the small and the large copy.
    for (int pageBytes : { 60, 300000 }) {
        SCOPED_TRACE(pageBytes);
        const QString path = writeSpool(SpoolFileBuilder().page(1, pageBytes).withSettings(jobSettings()));
        const QString copy = path + SplPrintHandler::NEW_FILE_SUFFIX;
        // The copy's path is taken first by a link to /dev/full, so the handler's writes land on a
        // device that takes none.
        ASSERT_TRUE(QFile::link(full, copy));
        m_spooler.calls.clear();
        EXPECT_EQ(SplPrintHandler(m_spooler, PRINTER).SendSPLJobToPrinter(path, QStringLiteral("d"), &m_error), -1);
        EXPECT_FALSE(m_error.isEmpty());
        EXPECT_FALSE(m_spooler.calls.contains(QStringLiteral("startDoc")));
        EXPECT_FALSE(QFileInfo(copy).isSymLink()) << "the failed copy is removed";
        QFile::remove(copy);
    }
}

TEST_F(SplPrintHandlerTest, TransferFailuresCancelTheJobAndStillEndIt)
{
    const QByteArray spool = SpoolFileBuilder().page(1).page(2).page(3).withSettings(jobSettings());
    const QStringList opening { "open", "close", "open", "close", "open", "startDoc", "startPage" };

    // Pieces of 100 bytes: the second write fails.
    m_spooler.failWriteAt = 2;
    EXPECT_EQ(send(spool, 100), -1);
    EXPECT_EQ(m_spooler.calls, opening + QStringList({ "write", "write", "cancelJob", "endPage", "endDoc", "close" }));
    // 7 is the job id the spooler handed out for this job.
    EXPECT_EQ(m_spooler.cancelledJob, 7);
    EXPECT_EQ(leftFiles(), QStringList({ "00001.SPL" }));

    // A printer that takes half a piece is given the rest, so every byte arrives once.
    RecordingSpooler shortWriter;
    shortWriter.addPrinter(PRINTER, RecordingSpooler::Printer { printerSettings(), {} });
    shortWriter.shortWriteAt = 1;
    SplPrintHandler handler(shortWriter, PRINTER, 100);
    ASSERT_EQ(handler.SendSPLJobToPrinter(writeSpool(spool), QStringLiteral("d")), 0);
    // Bytes received match the handler's count, so the half piece was sent again only for its
    // missing part.
    EXPECT_EQ(shortWriter.received.size(), handler.bytesWritten());
    EXPECT_EQ(typesOf(recordsOf(shortWriter.received)), QList<quint32>({ 12, 12, 12 }));

    // No job id: the printer is closed without a page.
    m_spooler = RecordingSpooler();
    m_spooler.addPrinter(PRINTER, RecordingSpooler::Printer { printerSettings(), {} });
    // The spooler gives job id 0, which the handler takes as no job.
    m_spooler.jobId = 0;
    EXPECT_EQ(send(spool), -1);
    EXPECT_EQ(m_spooler.calls, opening.mid(0, 6) + QStringList({ "close" }));

    // A job the print system refuses at its end is a failure.
    m_spooler.jobId = 7;
    // Every step succeeds except the end of the document.
    m_spooler.refuseEndDoc = true;
    m_spooler.calls.clear();
    EXPECT_EQ(send(spool), -1);
    EXPECT_EQ(leftFiles(), QStringList({ "00001.SPL" }));
}

TEST_F(SplPrintHandlerTest, EmptyPrinterNameFailsBeforeAnyPrinterIsOpened)
{
    SplPrintHandler handler(m_spooler, QString());
    EXPECT_EQ(handler.SendSPLJobToPrinter(writeSpool(SpoolFileBuilder().page(1).withSettings(jobSettings())),
                  QStringLiteral("d")),
        -1);
    // The empty name fails before any spooler call.
    EXPECT_TRUE(m_spooler.calls.isEmpty());
}

TEST_F(SplPrintHandlerTest, TestPrintSendsTheSampleToTheVirtualPrinter)
{
    m_spooler.addPrinter(SplPrintHandler::NET_PRINTER_NAME, RecordingSpooler::Printer { printerSettings(), {} });
    const QString sample = writeSpool(SpoolFileBuilder().page(1).withSettings(jobSettings()));
    EXPECT_EQ(SplPrintHandler::TestPrintToNetPrinter(m_spooler, sample), 0);
    // The spooler opened the handler's fixed net printer name.
    EXPECT_EQ(m_spooler.openedPrinters.last(), QStringLiteral("Tavrin网络打印机"));
    EXPECT_EQ(m_spooler.documentName, QStringLiteral("00002.SPL"));
}

TEST_F(SplPrintHandlerTest, RewriteReadsTheSourceFileSetLast)
{
    SplPrintHandler handler(m_spooler, PRINTER);
    const QString copyPath = m_dir.filePath(QStringLiteral("copy.spl"));
    const QByteArray newSettings = printerSettings(0);
    // No source file has been set, so the rewrite fails with a message and makes no file.
    EXPECT_EQ(handler.MakeNewSPLFile(copyPath, newSettings, &m_error), -1);
    EXPECT_FALSE(m_error.isEmpty());
    EXPECT_FALSE(QFile::exists(copyPath));

    QByteArray first = SpoolFileBuilder().record(platform::EMRI_METAFILE_DATA, SpoolFileBuilder::emfPage(1)).bare();
    QByteArray second = SpoolFileBuilder().record(platform::EMRI_METAFILE, SpoolFileBuilder::emfPage(2, 100)).bare();
    QBuffer firstBuffer(&first);
    QBuffer secondBuffer(&second);
    ASSERT_TRUE(firstBuffer.open(QIODevice::ReadOnly) && secondBuffer.open(QIODevice::ReadOnly));
    platform::EmfSpoolReader firstReader(firstBuffer);
    platform::EmfSpoolReader secondReader(secondBuffer);
    ASSERT_TRUE(firstReader.open(nullptr) && secondReader.open(nullptr));

    EXPECT_EQ(handler.SetSourceFile(firstReader), 0);
    ASSERT_EQ(handler.MakeNewSPLFile(copyPath, newSettings, &m_error), 0) << qPrintable(m_error);
    // The count covers every byte written into the copy.
    EXPECT_EQ(handler.bytesWritten(), QFileInfo(copyPath).size());
    EXPECT_GT(handler.bytesWritten(), 0);

    // A new source starts the count afresh, and the next rewrite is made of it alone.
    EXPECT_EQ(handler.SetSourceFile(secondReader), 0);
    EXPECT_EQ(handler.bytesWritten(), 0);
    ASSERT_EQ(handler.MakeNewSPLFile(copyPath, newSettings, &m_error), 0) << qPrintable(m_error);
    QFile copy(copyPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray written = copy.readAll();
    EXPECT_EQ(handler.bytesWritten(), written.size());
    // Only the second source's record type appears in the copy.
    EXPECT_EQ(typesOf(recordsOf(written)), QList<quint32>({ platform::EMRI_METAFILE }));
}
