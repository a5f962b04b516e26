#pragma once

#include <QByteArray>
#include <QFile>
#include <QSizeF>
#include <QString>

// Writes a PostScript (language level 2) document of pictures, one page each, for queues that
// take PostScript: their scheduler prints it as it stands, where a PDF would first be turned
// into PostScript page by page. The pictures come already encoded as JPEG
// (ImagePdfWriter::EncodeJpeg) and are carried as they are, in ASCII85 so that the document
// stays 7-bit text whose lines never start with "%" (a filter reading its structure comments
// sees only ours). Each page has its own size (a page wider than high lies turned on upright
// paper); its picture keeps its proportions and sits in the page's top-left corner, as in
// ImagePdfWriter. The document goes straight to its file.
class ImagePsWriter
{
public:
    // Starts the document; false when the file cannot be written.
    bool Open(const QString& path);
    // A page of pagePoints (1/72 inch) showing the JPEG scaled into it. False when the size is
    // not a finite size above 0, the JPEG has no frame or the file cannot be written.
    bool AddPage(const QSizeF& pagePoints, const QByteArray& jpeg);
    // Ends the document; false when nothing was added or the file could not be written.
    bool Finish();
    int PageCount() const;

    // The bytes in ASCII85, in lines of at most 76 characters, none starting with "%", ended
    // by "~>" on one line.
    static QByteArray Ascii85(const QByteArray& bytes);

private:
    bool Write(const QByteArray& bytes);

    QFile m_file;
    int m_pages = 0;
    QSizeF m_paper; // the paper last asked for
    bool m_failed = false;
};
