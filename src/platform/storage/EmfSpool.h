#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

// Reading the Windows EMF spool file format (data type "NT EMF 1.008"): a header whose first
// 32-bit word is 0x00010000 and whose second is the header's size (its 16 fixed bytes plus the
// document and port names), then records of an 8-byte head (32-bit type, 32-bit payload size,
// both little-endian) and the payload. There is no end record: the file ends after the last one.
//
// A job may come with its settings in front: [32-bit length n][n bytes of a DEVMODEW record]
// and then the spool data. Offsets inside the spool data (the header's name offsets, the
// backward page offsets) are relative, so they hold wherever the spool data starts.
//
// Every size read from the file is checked against the file before it is used; nothing is
// allocated from a size the file gives.
namespace platform {

constexpr quint32 SPLMETA_SIGNATURE = 0x00010000;
constexpr int SPL_HEADER_SIZE = 16;
constexpr int SPOOL_RECORD_HEAD_SIZE = 8;

// Record types of the format used here; types up to EMRI_LAST_KNOWN exist, higher ones are
// unknown and passed over by their size.
constexpr quint32 EMRI_METAFILE = 1;
constexpr quint32 EMRI_DEVMODE = 3;
constexpr quint32 EMRI_METAFILE_DATA = 12;
constexpr quint32 EMRI_METAFILE_EXT = 13;
constexpr quint32 EMRI_BW_METAFILE_EXT = 14;
constexpr quint32 EMRI_PS_JOB_DATA = 20;
constexpr quint32 EMRI_LAST_KNOWN = 21;

// A settings block in front of the spool data must reach through dmFormName and holds at most a
// whole record with the largest driver data a record can announce.
constexpr quint32 MIN_JOB_SETTINGS_SIZE = 166;
constexpr quint32 MAX_JOB_SETTINGS_SIZE = 220 + 65535;
// The header holds two short names after its fixed part; a larger one is no spool file.
constexpr quint32 MAX_SPL_HEADER_SIZE = 64 * 1024;

struct EmfSpoolRecord
{
    quint32 type = 0;
    quint32 size = 0; // payload bytes
    qint64 offset = 0; // of the record head, from the start of the file

    qint64 payloadOffset() const { return offset + SPOOL_RECORD_HEAD_SIZE; }
    qint64 end() const { return payloadOffset() + size; }
};

// Walks one spool file on a random-access device that stays open while the reader is used.
// open() reads the settings block (if any) and the header; next() then returns the records
// one by one, each one checked to lie whole inside the file.
class EmfSpoolReader
{
public:
    explicit EmfSpoolReader(QIODevice& device);

    // False with a reason for a file that is neither a spool file nor a settings block followed
    // by one, a settings block or header whose size is out of range (a header of 16 to
    // MAX_SPL_HEADER_SIZE bytes inside the file), or a short read.
    bool open(QString* error);

    // The settings block's bytes; empty for a bare spool file.
    const QByteArray& settingsBlock() const { return m_settings; }
    // Where the spool header starts (0, or 4 + n after a settings block) and its size.
    qint64 spoolStart() const { return m_spoolStart; }
    quint32 headerSize() const { return m_headerSize; }
    // The document name the header names (UTF-16, NUL-terminated); empty when it names none or
    // the name does not lie inside the header.
    QString documentName() const;

    enum class Step { Record, End, Error };
    // The next record's head; End after the last record; Error (with a reason) for a head cut
    // short or a payload reaching past the end of the file.
    Step next(EmfSpoolRecord* record, QString* error);

    // Reads length bytes of the record's payload from its byte from on; false on a range outside
    // the payload or a short read.
    bool readPayload(const EmfSpoolRecord& record, qint64 from, char* data, qint64 length);

    // The payload of the first EMRI_DEVMODE record; empty when there is none or the file is bad.
    // Leaves the walk where next() starts again from the first record.
    QByteArray firstDevModeRecord();

private:
    QIODevice& m_device;
    QByteArray m_settings;
    QByteArray m_header;
    qint64 m_fileSize = 0;
    qint64 m_spoolStart = 0;
    quint32 m_headerSize = 0;
    qint64 m_nextRecord = 0;
};

// Reads a little-endian 32-bit word from bytes at offset (the caller checks the range).
quint32 spoolWord(const char* bytes);

} // namespace platform
