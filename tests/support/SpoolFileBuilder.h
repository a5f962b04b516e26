#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Builds EMF spool files for tests: a header with document and port names, then records of
// chosen types and payloads, in the order added. A record may announce a size other than its
// payload's, to make broken files.
class SpoolFileBuilder
{
public:
    explicit SpoolFileBuilder(const QString& documentName = QStringLiteral("report.docx"),
        const QString& portName = QStringLiteral("netprinter port"));

    SpoolFileBuilder& record(quint32 type, const QByteArray& payload);
    SpoolFileBuilder& recordAnnouncing(quint32 type, quint32 announcedSize, const QByteArray& payload);
    // A page data record whose payload is an EMF page (see emfPage()).
    SpoolFileBuilder& page(int number, int bodyBytes = 60);
    // Bytes appended as they are (a cut record head, say).
    SpoolFileBuilder& raw(const QByteArray& bytes);
    // Overrides the header's size field.
    SpoolFileBuilder& headerSize(quint32 size);

    // The spool data alone.
    QByteArray bare() const;
    // [32-bit length][settings][spool data].
    QByteArray withSettings(const QByteArray& settings) const;

    // An EMF page: an EMF header record (type 1, 88 bytes, " EMF" 40 bytes in) holding the page
    // number, then bodyBytes bytes of drawing records and an end record.
    static QByteArray emfPage(int number, int bodyBytes = 60);
    // A 220-byte settings record with driverExtra bytes of driver data after it.
    static QByteArray settingsRecord(qint16 paperSize, qint16 copies, const QString& formName, int driverExtra = 0);

    static bool writeFile(const QString& path, const QByteArray& bytes);
    // Writes bytes and extends the file to totalSize with a hole (no disk space, reads as
    // zeros), to give files as large as the sizes their fields announce.
    static bool writeSparseFile(const QString& path, const QByteArray& bytes, qint64 totalSize);

private:
    QByteArray m_header;
    QByteArray m_records;
};
