#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

// What a printed document came out as: its pages and their sizes in points (1/72 inch), as
// pdfinfo reports them. count is -1 when the document could not be read; error says why.
struct PrintedPages
{
    int count = -1;
    QList<QSizeF> sizes;
    QString error;
};

// The pages of a PDF file.
PrintedPages readPdfPages(const QString& pdfFile);

// The pages of the PostScript a file queue of PrivateCupsd wrote: turned into PDF with
// Ghostscript beside it, as the cups-pdf backend does, then read.
PrintedPages readPrintedPostScript(const QString& postScriptFile);

// Page pageNumber (from 1) of a PDF file drawn at a low resolution (20 pixels per inch), with
// pdftoppm; a null image when that fails.
QImage renderPdfPage(const QString& pdfFile, int pageNumber);

// Writes the page images "<jobFolder>/img/1.bmp", "2.bmp", ... of the given pixel sizes, each
// filled with one colour; an invalid size leaves that page's image out. False when one cannot
// be written.
bool writePageImages(const QString& jobFolder, const QList<QSize>& sizes, const QColor& color = Qt::darkBlue);

// A page size in points from millimetres, rounded as pdfinfo shows it.
QSizeF pointsFromMillimetres(double width, double height);
