#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

class QImage;

// Writes a PDF of pictures, one page each, whose pictures come already encoded as JPEG
// (EncodeJpeg), so that the pages of a long job are encoded side by side on the threads that
// read them rather than one after another while the document is written. Each page has its
// own size; its picture keeps its proportions and sits in the page's top-left corner. The
// document goes straight to its file: only the page being added is held in memory.
class ImagePdfWriter
{
public:
    // Encodes a page picture as JPEG (quality 94, as Qt's own PDF output does). Empty when it
    // cannot be encoded. Any thread.
    static QByteArray EncodeJpeg(const QImage& image);
    // The colour components of a JPEG (1 grey, 3 colour, 4 CMYK) and its pixels, from its
    // frame header; false when there is none.
    static bool JpegFrame(const QByteArray& jpeg, int* components, QSize* pixels);

    // Starts the document; false when the file cannot be written.
    bool Open(const QString& path);
    // A page of pagePoints (1/72 inch) showing the JPEG scaled into it. False when the JPEG
    // has no frame or the file cannot be written.
    bool AddPage(const QSizeF& pagePoints, const QByteArray& jpeg);
    // Ends the document; false when nothing was added or the file could not be written.
    bool Finish();
    int PageCount() const;

private:
    int NewObject(); // its number, its offset noted
    bool Write(const QByteArray& bytes);

    QFile m_file;
    qint64 m_offset = 0;
    QList<qint64> m_offsets; // object n at m_offsets[n - 1]
    QList<int> m_pages; // page object numbers
    bool m_failed = false;
};
