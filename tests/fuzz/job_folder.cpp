// The printer host's reading of an unpacked job archive (PrintJobFolder): "set/set.set",
// "mod/data.data" and the page images of "img/", all written by the sender. Input: byte 0
// holds flags (bit 0: set.set padded with blanks past its bound, bit 1: data.data grown past
// its bound), byte 1 the number n of page entries, the next n bytes one entry each for
// "img/1.bmp", "img/2.bmp", ... (low two bits: 0 nothing, 1 a file of (byte >> 2) bytes,
// 2 a folder, 3 a file grown past the page bound when bit 2 is set, else a link), then the
// bytes of set.set, and after the first "\n--\n" those of data.data (none without it).
//
// Checks: nothing crashes; the job folder is found below the extraction folder; a file over
// its bound is always refused; an accepted job is a JSON object with pages "img/1.bmp" up to
// its count, each a plain file within the bound, the next number absent, and at least one
// page and no more than the page bound.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "JsonReader.h"
#include "PrintJobFolder.h"
#include "PrintJobLimits.h"

namespace {

const QByteArray PART_SEPARATOR = QByteArrayLiteral("\n--\n");

bool writeFile(const QString& path, const QByteArray& bytes, qint64 size = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        return false;
    }
    return size < 0 || file.resize(size);
}

bool isPlainPage(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() <= MAX_JOB_PAGE_IMAGE_BYTES;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const bool bigSettings = (input.at(0) & 1) != 0;
    const bool bigDevMode = (input.at(0) & 2) != 0;
    const int entries = qMin(static_cast<int>(static_cast<quint8>(input.at(1))), input.size() - 2);
    const QByteArray listing = input.mid(2, entries);
    const QByteArray rest = input.mid(2 + entries);
    const int separator = rest.indexOf(PART_SEPARATOR);
    QByteArray settings = separator < 0 ? rest : rest.left(separator);
    const bool hasDevMode = separator >= 0;
    const QByteArray devMode = hasDevMode ? rest.mid(separator + PART_SEPARATOR.size()) : QByteArray();
    if (bigSettings) {
        settings += QByteArray(static_cast<int>(MAX_JOB_SETTINGS_BYTES) + 1 - settings.size(), ' ');
    }

    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString job = dir.path() + QStringLiteral("/job-folder");
    FUZZ_CHECK(QDir().mkpath(job + QStringLiteral("/set")) && QDir().mkpath(job + QStringLiteral("/mod"))
        && QDir().mkpath(job + QStringLiteral("/img")));
    FUZZ_CHECK(writeFile(job + QStringLiteral("/set/set.set"), settings));
    if (hasDevMode || bigDevMode) {
        FUZZ_CHECK(
            writeFile(job + QStringLiteral("/mod/data.data"), devMode, bigDevMode ? MAX_JOB_DEVMODE_BYTES + 1 : -1));
    }
    for (int i = 0; i < listing.size(); ++i) {
        const quint8 entry = static_cast<quint8>(listing.at(i));
        const QString path = job + QStringLiteral("/img/%1.bmp").arg(i + 1);
        switch (entry & 3) {
        case 1:
            FUZZ_CHECK(writeFile(path, QByteArray(entry >> 2, 'B')));
            break;
        case 2:
            FUZZ_CHECK(QDir().mkpath(path));
            break;
        case 3:
            if ((entry & 4) != 0) {
                FUZZ_CHECK(writeFile(path, QByteArray(), MAX_JOB_PAGE_IMAGE_BYTES + 1));
            } else {
                FUZZ_CHECK(QFile::link(job + QStringLiteral("/set/set.set"), path));
            }
            break;
        default:
            break;
        }
    }

    FUZZ_CHECK(PrintJobFolder::FindJobFolder(dir.path()) == job);
    PrintJobFolder::Contents contents;
    QString error;
    const bool read = PrintJobFolder::Read(job, &contents, &error);
    if (bigSettings || bigDevMode) {
        FUZZ_CHECK(!read);
    }
    if (!read) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(JsonReader::IsObject(contents.settings));
    FUZZ_CHECK(contents.pageCount >= 1 && contents.pageCount <= MAX_JOB_PAGES);
    for (int page = 1; page <= contents.pageCount; ++page) {
        FUZZ_CHECK(isPlainPage(job + QStringLiteral("/img/%1.bmp").arg(page)));
    }
    const QFileInfo next(job + QStringLiteral("/img/%1.bmp").arg(contents.pageCount + 1));
    FUZZ_CHECK(!next.exists() && !next.isSymLink());
    return 0;
}
