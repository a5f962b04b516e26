/*
 * Reads a spool file through the reader's device with positioned reads that must return the exact
 * length asked for. open() records the file size, the optional settings block and the header, and
 * puts the walk position m_nextRecord just past the header. next() then moves that position one
 * record at a time. readPayload() and firstDevModeRecord() read through the same device, and
 * firstDevModeRecord() puts the walk position back when it is done. Every failure gives its reason
 * through failWith(), which accepts a null error pointer.
 */
#include "EmfSpool.h"

#include <QIODevice>
#include <QtEndian>

namespace platform {

namespace {

    // Always returns false, so a caller can write "return failWith(...)"; the reason is stored
    // only when the caller passed somewhere to put it.
    bool failWith(QString* error, const QString& reason)
    {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }

    // Succeeds only when the seek works and every requested byte arrives; a partial read counts as
    // failure.
    bool readAt(QIODevice& device, qint64 offset, char* data, qint64 length)
    {
        return device.seek(offset) && device.read(data, length) == length;
    }

} // namespace

quint32 spoolWord(const char* bytes)
{
    return qFromLittleEndian<quint32>(bytes);
}

// Only keeps the reference; nothing is read until open().
EmfSpoolReader::EmfSpoolReader(QIODevice& device)
    : m_device(device)
{
}

bool EmfSpoolReader::open(QString* error)
{
    // Both buffers are cleared first, so a failed open leaves no stale settings or header from an
    // earlier file.
    m_settings.clear();
    m_header.clear();
    m_fileSize = m_device.size();
    char word[4];
    if (!readAt(m_device, 0, word, sizeof word)) {
        return failWith(error, QStringLiteral("the file is too short for a spool file"));
    }

    // A bare spool file starts with its signature; anything else must be a settings length.
    const quint32 first = spoolWord(word);
    if (first != SPLMETA_SIGNATURE) {
        // Example: first = 300 in a 1000-byte file passes, because 4 + 300 = 304 is inside the
        // file; the settings are bytes 4 to 303 and the spool data starts at 304.
        if (first < MIN_JOB_SETTINGS_SIZE || first > MAX_JOB_SETTINGS_SIZE || 4 + qint64(first) > m_fileSize) {
            return failWith(error, QStringLiteral("settings block of %1 bytes out of range").arg(first));
        }
        // The range check above bounds first by MAX_JOB_SETTINGS_SIZE and by the file size, so
        // this allocation is never driven by an unchecked size.
        m_settings.resize(static_cast<int>(first));
        // No seek is needed: the readAt() at offset 0 left the device at byte 4, where the
        // settings bytes begin.
        if (m_device.read(m_settings.data(), first) != first) {
            m_settings.clear();
            return failWith(error, QStringLiteral("settings block cut short"));
        }
        m_spoolStart = 4 + qint64(first);
    } else {
        m_spoolStart = 0;
    }

    char fixed[SPL_HEADER_SIZE];
    if (!readAt(m_device, m_spoolStart, fixed, sizeof fixed)) {
        return failWith(error, QStringLiteral("spool header cut short"));
    }
    // The word at the spool start is checked again, because on the settings path it has not been
    // read yet.
    if (spoolWord(fixed) != SPLMETA_SIGNATURE) {
        return failWith(error, QStringLiteral("no spool signature (0x%1)").arg(spoolWord(fixed), 8, 16, QLatin1Char('0')));
    }
    m_headerSize = spoolWord(fixed + 4);
    // Both size limits are checked before m_header is resized, so a huge size read from the file
    // is refused without allocating.
    if (m_headerSize < SPL_HEADER_SIZE || m_headerSize > MAX_SPL_HEADER_SIZE
        || m_spoolStart + m_headerSize > m_fileSize) {
        return failWith(error, QStringLiteral("spool header size %1 out of range").arg(m_headerSize));
    }
    m_header.resize(static_cast<int>(m_headerSize));
    // The whole header is read again, fixed part included, so that the name offsets in
    // documentName() index m_header from its first byte.
    if (!readAt(m_device, m_spoolStart, m_header.data(), m_headerSize)) {
        m_header.clear();
        return failWith(error, QStringLiteral("spool header cut short"));
    }
    m_nextRecord = m_spoolStart + m_headerSize;
    return true;
}

QString EmfSpoolReader::documentName() const
{
    // This also covers a reader whose open() has not succeeded, where m_header is empty.
    if (m_header.size() < SPL_HEADER_SIZE) {
        return QString();
    }
    // The name offset is the header's third word and is counted from the start of the header.
    const quint32 offset = spoolWord(m_header.constData() + 8);
    if (offset < SPL_HEADER_SIZE || offset >= quint32(m_header.size())) {
        return QString();
    }
    QString name;
    // The i + 1 bound ignores a trailing odd byte; the name stops at the first NUL or at the
    // header's end.
    for (int i = int(offset); i + 1 < m_header.size(); i += 2) {
        const char16_t unit = qFromLittleEndian<quint16>(m_header.constData() + i);
        if (unit == 0) {
            break;
        }
        name.append(QChar(unit));
    }
    return name;
}

EmfSpoolReader::Step EmfSpoolReader::next(EmfSpoolRecord* record, QString* error)
{
    // Reaching exactly the file size ends the walk normally; the format has no end record.
    if (m_nextRecord >= m_fileSize) {
        return Step::End;
    }
    char head[SPOOL_RECORD_HEAD_SIZE];
    // The remaining length is checked before reading, so a few stray bytes after the last record
    // give Error, not End.
    if (m_fileSize - m_nextRecord < SPOOL_RECORD_HEAD_SIZE || !readAt(m_device, m_nextRecord, head, sizeof head)) {
        failWith(error, QStringLiteral("record head at %1 cut short").arg(m_nextRecord));
        return Step::Error;
    }
    EmfSpoolRecord read;
    read.type = spoolWord(head);
    read.size = spoolWord(head + 4);
    read.offset = m_nextRecord;
    // end() is computed in qint64, so a 32-bit size near 0xFFFFFFFF cannot wrap. Example: a head
    // at 100 with size 40 has its payload at 108 and ends at 148.
    if (read.end() > m_fileSize) {
        failWith(error,
            QStringLiteral("record of type %1 at %2 announces %3 bytes past the end of the file")
                .arg(read.type)
                .arg(read.offset)
                .arg(read.size));
        return Step::Error;
    }
    // The position moves on only after both checks pass. After an Error it stays on the bad head,
    // so calling next() again reports the same Error.
    m_nextRecord = read.end();
    *record = read;
    return Step::Record;
}

bool EmfSpoolReader::readPayload(const EmfSpoolRecord& record, qint64 from, char* data, qint64 length)
{
    // The sum is computed in qint64; negative values are refused, so the read stays inside this
    // record's payload.
    if (from < 0 || length < 0 || from + length > record.size) {
        return false;
    }
    return readAt(m_device, record.payloadOffset() + from, data, length);
}

QByteArray EmfSpoolReader::firstDevModeRecord()
{
    // The walk position is saved and put back on every path, so the search does not disturb the
    // caller's use of next().
    const qint64 start = m_nextRecord;
    QByteArray payload;
    EmfSpoolRecord record;
    while (next(&record, nullptr) == Step::Record) {
        // The search stops at the first settings record even when it is too large; in that case
        // the result is empty. It also stops at End or Error, with an empty result.
        if (record.type == EMRI_DEVMODE) {
            // Payload sizes are bounded by the file, but a settings record is never larger than this.
            if (record.size <= MAX_JOB_SETTINGS_SIZE) {
                payload.resize(static_cast<int>(record.size));
                if (!readPayload(record, 0, payload.data(), record.size)) {
                    payload.clear();
                }
            }
            break;
        }
    }
    m_nextRecord = start;
    return payload;
}

} // namespace platform
