// An EMF spool file as it arrives from outside: read by the spool-file handler (with or without
// the job settings in front) and by the installer's page export. The input is written to a
// file and walked, rewritten with a fixed settings record and paged.
//
// A spool file's sizes are 32-bit fields, far past what an input can hold: the file is made as
// long as the header size it announces says (up to 4 GiB, a hole that reads as zeros and takes
// no disk), so the reader meets huge header sizes backed by a file of that length.
//
// Checks: every record the reader returns lies inside the file, after the previous one; the
// rewritten copy reads back as a spool file whose records all have known types, whose settings
// records hold the new record padded to 4 bytes, and whose copy never grows past the input by
// more than the replaced settings records; every page lies inside the file, in order.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "EmfSpool.h"
#include "FuzzSupport.h"
#include "SplPrintHandler.h"
#include "SpoolExport.h"
#include "Spooler.h"

namespace {

class NoSpooler final : public platform::Spooler
{
public:
    std::unique_ptr<platform::SpoolerPrinter> open(const QString&,
        const QString&,
        const QByteArray&,
        platform::PrinterAccess,
        QString*) override
    {
        return nullptr;
    }
};

// 222 bytes: the new settings record, padded to 224 in the copy.
const QByteArray NEW_SETTINGS = QByteArray(68, '\0') + QByteArray("\xdc\x00\x02\x00", 4) + QByteArray(150, 'S');

// The length the file is given: the input, or as far as the header size announced at the
// spool data's start (after a settings block, when the first word is a settings length) reaches.
qint64 announcedLength(const QByteArray& input)
{
    const auto wordAt = [&input](qint64 at) -> qint64 {
        return at + 4 <= input.size() ? qint64(platform::spoolWord(input.constData() + at)) : -1;
    };
    const qint64 first = wordAt(0);
    const qint64 spoolStart = first == platform::SPLMETA_SIGNATURE || first < 0 ? 0 : 4 + first;
    const qint64 headerSize = wordAt(spoolStart + 4);
    return std::max<qint64>(input.size(), headerSize < 0 ? 0 : spoolStart + headerSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString sourcePath = folder.filePath(QStringLiteral("input.SPL"));
    const QString copyPath = folder.filePath(QStringLiteral("copy.spl"));
    const qint64 fileSize = announcedLength(input);
    {
        QFile source(sourcePath);
        FUZZ_CHECK(source.open(QIODevice::WriteOnly | QIODevice::Truncate) && source.write(input) == input.size()
            && source.resize(fileSize));
    }

    QFile source(sourcePath);
    FUZZ_CHECK(source.open(QIODevice::ReadOnly));
    platform::EmfSpoolReader reader(source);
    if (reader.open(nullptr)) {
        FUZZ_CHECK(reader.headerSize() <= platform::MAX_SPL_HEADER_SIZE);
        FUZZ_CHECK(reader.spoolStart() + reader.headerSize() <= fileSize);
        qint64 previousEnd = reader.spoolStart() + reader.headerSize();
        qint64 settingsRecords = 0;
        platform::EmfSpoolRecord record;
        while (reader.next(&record, nullptr) == platform::EmfSpoolReader::Step::Record) {
            FUZZ_CHECK(record.offset == previousEnd && record.end() <= fileSize);
            previousEnd = record.end();
            settingsRecords += record.type == platform::EMRI_DEVMODE ? 1 : 0;
        }
        const QByteArray devMode = reader.firstDevModeRecord();
        FUZZ_CHECK(devMode.isEmpty() || settingsRecords > 0);

        // The rewrite starts from the first record again.
        platform::EmfSpoolReader again(source);
        FUZZ_CHECK(again.open(nullptr));
        NoSpooler spooler;
        SplPrintHandler handler(spooler, QStringLiteral("fuzz"));
        handler.SetSourceFile(again);
        if (handler.MakeNewSPLFile(copyPath, NEW_SETTINGS) == 0) {
            QFile copy(copyPath);
            FUZZ_CHECK(copy.open(QIODevice::ReadOnly));
            FUZZ_CHECK(copy.size() == handler.bytesWritten());
            FUZZ_CHECK(copy.size() <= fileSize - reader.spoolStart() + settingsRecords * 224);
            platform::EmfSpoolReader written(copy);
            FUZZ_CHECK(written.open(nullptr) && written.settingsBlock().isEmpty());
            platform::EmfSpoolRecord copied;
            platform::EmfSpoolReader::Step step;
            while ((step = written.next(&copied, nullptr)) == platform::EmfSpoolReader::Step::Record) {
                FUZZ_CHECK(copied.type <= platform::EMRI_LAST_KNOWN);
                FUZZ_CHECK(copied.type != platform::EMRI_DEVMODE || copied.size == 224);
            }
            FUZZ_CHECK(step == platform::EmfSpoolReader::Step::End);
        } else {
            FUZZ_CHECK(!QFile::exists(copyPath));
        }
    }

    qint64 previousEnd = 0;
    for (const installer::SpoolPage& page : installer::readSpoolPages(sourcePath)) {
        FUZZ_CHECK(page.offset >= previousEnd && page.size >= 44 && page.offset + page.size <= fileSize);
        previousEnd = page.offset + page.size;
    }
    return 0;
}
