/*
 * Reads printed output back through external tools found on PATH: runTool runs one program to its
 * end and gives its standard output, readPdfPages parses pdfinfo's text into a PrintedPages,
 * readPrintedPostScript first converts PostScript into a PDF beside it with Ghostscript and then
 * reads that, and renderPdfPage draws one page to a PNG with pdftoppm and loads it.
 * writePageImages and pointsFromMillimetres make a test's input images and its expected page
 * sizes. Tool failures come back as error text, a count of -1 or a null image.
 */
#include "PrintedPages.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
constexpr int TOOL_TIMEOUT_MS = 60000;

// Runs a tool to its end; its standard output, or an empty text with the reason in *error.
QString runTool(const QString& program, const QStringList& arguments, QString* error)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *error = program + QStringLiteral(" is not installed");
        return QString();
    }
    QProcess tool;
    tool.start(path, arguments);
    // A time-out, a crash and a non-zero exit code all count as failure; the tool is then killed
    // and waited for so it does not outlive the call, and its standard error becomes the reason.
    if (!tool.waitForFinished(TOOL_TIMEOUT_MS) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(tool.readAllStandardError()));
        tool.kill();
        tool.waitForFinished();
        return QString();
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}
} // namespace

PrintedPages readPdfPages(const QString& pdfFile)
{
    PrintedPages pages;
    if (!QFileInfo(pdfFile).isFile()) {
        pages.error = pdfFile + QStringLiteral(" does not exist");
        return pages;
    }
    // Without a page range pdfinfo reports one size only; -f 1 -l 100000 makes it print a "Page N
    // size:" line for every page up to that bound.
    const QString info
        = runTool(QStringLiteral("pdfinfo"), { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("100000"), pdfFile }, &pages.error);
    // An empty answer leaves count at -1; when the tool failed, runTool has already put the reason
    // into error.
    if (info.isEmpty()) {
        return pages;
    }
    const QRegularExpression countLine(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpression sizeLine(QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch count = countLine.match(info);
    if (!count.hasMatch()) {
        pages.error = QStringLiteral("pdfinfo gave no page count: ") + info;
        return pages;
    }
    pages.count = count.captured(1).toInt();
    // Sizes are appended in the order pdfinfo lists the pages, e.g. "Page    1 size: 595.276 x
    // 841.89 pts" gives QSizeF(595.276, 841.89).
    auto sizes = sizeLine.globalMatch(info);
    while (sizes.hasNext()) {
        const QRegularExpressionMatch size = sizes.next();
        pages.sizes.append(QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble()));
    }
    return pages;
}

PrintedPages readPrintedPostScript(const QString& postScriptFile)
{
    PrintedPages pages;
    if (!QFileInfo(postScriptFile).isFile()) {
        pages.error = postScriptFile + QStringLiteral(" does not exist");
        return pages;
    }
    const QString pdf = postScriptFile + QStringLiteral(".pdf");
    // Removing a PDF left by an earlier run means the file read below can only come from this
    // conversion.
    QFile::remove(pdf);
    runTool(QStringLiteral("gs"),
        { QStringLiteral("-q"),
            QStringLiteral("-dNOPAUSE"),
            QStringLiteral("-dBATCH"),
            QStringLiteral("-dSAFER"),
            QStringLiteral("-sDEVICE=pdfwrite"),
            QStringLiteral("-sOutputFile=") + pdf,
            postScriptFile },
        &pages.error);
    // runTool's output is not needed here; the conversion succeeded when error stayed empty.
    if (!pages.error.isEmpty()) {
        return pages;
    }
    return readPdfPages(pdf);
}

QImage renderPdfPage(const QString& pdfFile, int pageNumber)
{
    // For "out.pdf" and page 2 the base is "out.pdf-page2"; -singlefile makes pdftoppm write
    // "out.pdf-page2.png" without its own page suffix.
    const QString base = pdfFile + QStringLiteral("-page%1").arg(pageNumber);
    QString error;
    runTool(QStringLiteral("pdftoppm"),
        { QStringLiteral("-png"),
            QStringLiteral("-r"),
            QStringLiteral("20"),
            QStringLiteral("-f"),
            QString::number(pageNumber),
            QStringLiteral("-l"),
            QString::number(pageNumber),
            QStringLiteral("-singlefile"),
            pdfFile,
            base },
        &error);
    return error.isEmpty() ? QImage(base + QStringLiteral(".png")) : QImage();
}

bool writePageImages(const QString& jobFolder, const QList<QSize>& sizes, const QColor& color)
{
    if (!QDir().mkpath(jobFolder + QStringLiteral("/img"))) {
        return false;
    }
    for (int i = 0; i < sizes.size(); ++i) {
        // Files are numbered by index, so skipped sizes keep the others in place: {valid, invalid,
        // valid} writes 1.bmp and 3.bmp.
        if (!sizes.at(i).isValid()) {
            continue;
        }
        QImage image(sizes.at(i), QImage::Format_RGB32);
        image.fill(color);
        if (!image.save(QStringLiteral("%1/img/%2.bmp").arg(jobFolder).arg(i + 1), "BMP")) {
            return false;
        }
    }
    return true;
}

QSizeF pointsFromMillimetres(double width, double height)
{
    // Points are 72 per inch and an inch is 25.4 mm; A4, 210 x 297 mm, gives 595.28 x 841.89,
    // rounded to 595 x 842.
    return QSizeF(qRound(width * 72 / 25.4), qRound(height * 72 / 25.4));
}
