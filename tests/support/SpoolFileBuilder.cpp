/*
 * Assembles spool files as byte strings: the constructor fixes a header, the chaining methods
 * append little-endian records to a buffer in call order, and bare or withSettings join header and
 * records only when asked. The static helpers make EMF page and settings payloads and write bytes
 * to disk.
 */
#include "SpoolFileBuilder.h"

#include <algorithm>

#include <QFile>
#include <QtEndian>

#include "DevMode.h"

namespace {

QByteArray word(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// UTF-16LE with a two-byte terminator, built from each QChar's low byte and then its high byte; an
// empty text gives just the two zeros.
QByteArray utf16z(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes + QByteArray(2, '\0');
}

} // namespace

SpoolFileBuilder::SpoolFileBuilder(const QString& documentName, const QString& portName)
{
    const QByteArray document = utf16z(documentName);
    QByteArray names = document + utf16z(portName);
    // Pads the two names to a multiple of 4: 10 bytes of names get 2 zeros, 12 get none.
    names += QByteArray((4 - names.size() % 4) % 4, '\0');
    // Header words: 0x00010000, the header size (16 fixed bytes plus the names), the offset 16 of
    // the document name, and the offset of the port name right after it.
    m_header = word(0x00010000) + word(16 + names.size()) + word(16) + word(16 + document.size()) + names;
}

SpoolFileBuilder& SpoolFileBuilder::record(quint32 type, const QByteArray& payload)
{
    return recordAnnouncing(type, quint32(payload.size()), payload);
}

SpoolFileBuilder& SpoolFileBuilder::recordAnnouncing(quint32 type, quint32 announcedSize, const QByteArray& payload)
{
    m_records += word(type) + word(announcedSize) + payload;
    return *this;
}

SpoolFileBuilder& SpoolFileBuilder::page(int number, int bodyBytes)
{
    return record(12, emfPage(number, bodyBytes));
}

SpoolFileBuilder& SpoolFileBuilder::raw(const QByteArray& bytes)
{
    m_records += bytes;
    return *this;
}

SpoolFileBuilder& SpoolFileBuilder::headerSize(quint32 size)
{
    // Bytes 4..7 hold the size word the constructor wrote.
    m_header.replace(4, 4, word(size));
    return *this;
}

QByteArray SpoolFileBuilder::bare() const
{
    return m_header + m_records;
}

QByteArray SpoolFileBuilder::withSettings(const QByteArray& settings) const
{
    return word(quint32(settings.size())) + settings + bare();
}

QByteArray SpoolFileBuilder::emfPage(int number, int bodyBytes)
{
    // The fixed fields take 52 bytes; the rest of the 88-byte header is filled with the page
    // number's byte so pages differ, and the body repeats a letter that cycles from 'a' every 26
    // pages.
    QByteArray header = word(1) + word(88) + QByteArray(32, '\0') + " EMF" + word(0x10000) + word(0);
    header += QByteArray(88 - header.size(), char(number));
    QByteArray body(bodyBytes, char('a' + number % 26));
    // The end record: type 14, 20 bytes.
    return header + body + word(14) + word(20) + QByteArray(12, '\0');
}

QByteArray SpoolFileBuilder::settingsRecord(qint16 paperSize, qint16 copies, const QString& formName, int driverExtra)
{
    platform::DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("job printer"));
    platform::setDevModeName(record.dmFormName, formName);
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmDriverExtra = quint16(driverExtra);
    record.dmPaperSize = paperSize;
    record.dmCopies = copies;
    QByteArray extra;
    for (int i = 0; i < driverExtra; ++i) {
        extra += char(0x80 + i % 64);
    }
    return platform::writeDevMode(record) + extra;
}

bool SpoolFileBuilder::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool SpoolFileBuilder::writeSparseFile(const QString& path, const QByteArray& bytes, qint64 totalSize)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.resize(std::max<qint64>(totalSize, bytes.size()));
}
