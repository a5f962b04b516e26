// netprinter-send: plays the virtual printer "netprinter" for tests and the demo. It writes
// the page images of one job as 1.bmp .. N.bmp into a new job folder below the spool folder
// and sends the job's datagram, with its DEVMODEW record, to the program on 127.0.0.1.
//
// Copies are rendered as the printer renders them: every copy of every page is an image of
// its own, so a job of P pages and C copies leaves P x C images.
//
// Like the printer, it keeps its socket open until the program answers (30 s at most, less with
// --ack-wait) and says so on stderr when no answer came; the job still counts as sent.
//
// Exit codes: 0 sent, 1 failure (folder, image or socket), 2 bad arguments.

#include <cstdio>
#include <utility>

#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QVector>

#include "DevMode.h"
#include "PrintDatagram.h"
#include "SpoolFolder.h"
#include "VirtualPrinterJob.h"

namespace {

constexpr int MAX_DPI = 600;

struct Job
{
    QString spool;
    int pages = 1;
    int copies = 1;
    int dpi = 150;
    bool letter = false;
    bool landscape = false;
    bool color = true;
    bool duplex = false;
    QString document;
    QString email;
    int printerId = 0;
    int ackWaitMs = virtualprinter::ACK_WAIT_MS;
    QVector<quint16> ports;
    QVector<int> photoPages; // pages drawn as photographs: noise, which hardly deflates
};

void fail(const QString& message)
{
    std::fprintf(stderr, "netprinter-send: %s\n", qUtf8Printable(message));
}

bool readNumber(const QCommandLineParser& parser, const QString& name, int low, int high, int* value)
{
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    if (!ok || number < low || number > high) {
        fail(QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(low).arg(high));
        return false;
    }
    *value = number;
    return true;
}

// Reads the command line into job; false (after a message) on a bad argument.
bool readArguments(const QCommandLineParser& parser, Job* job)
{
    if (!parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
        return false;
    }
    if (!readNumber(parser, QStringLiteral("pages"), 1, PrintDatagram::MaxImages, &job->pages)
        || !readNumber(parser, QStringLiteral("copies"), 1, PrintDatagram::MaxImages, &job->copies)
        || !readNumber(parser, QStringLiteral("dpi"), 36, MAX_DPI, &job->dpi)
        || !readNumber(parser, QStringLiteral("printer-id"), 0, 999999999, &job->printerId)
        || !readNumber(parser, QStringLiteral("ack-wait"), 0, virtualprinter::ACK_WAIT_MS, &job->ackWaitMs)) {
        return false;
    }
    for (const QString& text : parser.values(QStringLiteral("port"))) {
        bool ok = false;
        const int port = text.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            fail(QStringLiteral("--port must be a number from 1 to 65535"));
            return false;
        }
        job->ports.append(quint16(port));
    }
    for (const QString& text : parser.values(QStringLiteral("photo-page"))) {
        bool ok = false;
        const int page = text.toInt(&ok);
        if (!ok || page < 1 || page > job->pages) {
            fail(QStringLiteral("--photo-page must be a page of the job"));
            return false;
        }
        job->photoPages.append(page);
    }
    if (job->pages * job->copies > PrintDatagram::MaxImages) {
        fail(QStringLiteral("pages x copies must be at most %1").arg(PrintDatagram::MaxImages));
        return false;
    }
    const QString paper = parser.value(QStringLiteral("paper")).toLower();
    if (paper != QLatin1String("a4") && paper != QLatin1String("letter")) {
        fail(QStringLiteral("--paper must be a4 or letter"));
        return false;
    }
    if (parser.isSet(QStringLiteral("color")) && parser.isSet(QStringLiteral("mono"))) {
        fail(QStringLiteral("--color and --mono exclude each other"));
        return false;
    }
    job->letter = paper == QLatin1String("letter");
    job->landscape = parser.isSet(QStringLiteral("landscape"));
    job->color = !parser.isSet(QStringLiteral("mono"));
    job->duplex = parser.isSet(QStringLiteral("duplex"));
    job->document = parser.value(QStringLiteral("document"));
    job->email = parser.value(QStringLiteral("email"));
    job->spool = parser.isSet(QStringLiteral("spool")) ? parser.value(QStringLiteral("spool")) : platform::spoolFolder();
    if (job->spool.isEmpty() || job->spool == QLatin1String("/")) {
        fail(QStringLiteral("no spool folder (the user has no home folder)"));
        return false;
    }
    job->spool = platform::spoolFolderKey(QDir(job->spool).absolutePath());
    if (job->ports.isEmpty()) {
        job->ports = {virtualprinter::PRODUCT_PORTS[0], virtualprinter::PRODUCT_PORTS[1]};
    }
    return true;
}

// One page image: the paper at the job's resolution, white, with a frame and the page number.
QImage pageImage(const Job& job, int page, int copy)
{
    // Paper sizes in tenths of a millimetre.
    const int widthMm10 = job.letter ? 2159 : 2100;
    const int heightMm10 = job.letter ? 2794 : 2970;
    int width = qRound(widthMm10 * job.dpi / 254.0);
    int height = qRound(heightMm10 * job.dpi / 254.0);
    if (job.landscape) {
        std::swap(width, height);
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (job.photoPages.contains(page)) {
        // The same noise for every copy of the page.
        quint32 seed = quint32(page);
        for (int y = 0; y < height; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                line[x] = 0xff000000u | (seed >> 8);
            }
        }
    }
    image.setDotsPerMeterX(qRound(job.dpi / 0.0254));
    image.setDotsPerMeterY(qRound(job.dpi / 0.0254));
    QPainter painter(&image);
    const int margin = job.dpi / 2;
    painter.setPen(QPen(job.color ? QColor(0, 80, 200) : QColor(Qt::black), qMax(1, job.dpi / 50)));
    painter.drawRect(margin, margin, width - 2 * margin, height - 2 * margin);
    if (job.color) {
        painter.fillRect(margin, margin, width - 2 * margin, job.dpi / 3, QColor(220, 40, 40));
    }
    QFont font;
    font.setPixelSize(qMax(8, job.dpi * 2));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(page));
    font.setPixelSize(qMax(6, job.dpi / 6));
    painter.setFont(font);
    const QString caption = QStringLiteral("%1 - page %2 of %3, copy %4 of %5")
                                .arg(job.document)
                                .arg(page)
                                .arg(job.pages)
                                .arg(copy)
                                .arg(job.copies);
    painter.drawText(QRect(margin, height - 2 * margin, width - 2 * margin, margin), Qt::AlignCenter, caption);
    painter.end();
    return job.color ? image : image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_Indexed8);
}

virtualprinter::JobSettings jobSettings(const Job& job)
{
    virtualprinter::JobSettings settings;
    settings.paperSize = job.letter ? platform::DMPAPER_LETTER : platform::DMPAPER_A4;
    settings.formName = job.letter ? QStringLiteral("Letter") : QStringLiteral("A4");
    settings.landscape = job.landscape;
    settings.color = job.color;
    settings.duplex = job.duplex ? platform::DMDUP_VERTICAL : platform::DMDUP_SIMPLEX;
    settings.copies = job.copies;
    settings.dpi = job.dpi;
    settings.document = job.document;
    settings.email = job.email;
    settings.printerId = job.printerId;
    return settings;
}

int run(const Job& job)
{
    // The text part must reach the intake whole; the record's first byte ends up in it too.
    virtualprinter::JobSettings settings = jobSettings(job);
    // As the backend does, with the program's intake key from the spool folder; without one
    // (no program ran with this spool folder) a key of its own, which no program takes.
    QString keyError;
    const QString intakeKey = virtualprinter::readIntakeKey(job.spool, &keyError);
    settings.senderToken = virtualprinter::senderToken(intakeKey.isEmpty() ? virtualprinter::newSecret() : intakeKey);
    const int imageCount = job.pages * job.copies;
    if (!virtualprinter::fitsTextLimit(
            virtualprinter::jobDatagram(
                settings, job.spool + virtualprinter::longestJobFolderName() + QLatin1Char('/'), imageCount))) {
        fail(QStringLiteral("the datagram's text is longer than %1 bytes (shorten --document or --spool)")
                 .arg(virtualprinter::MAX_TEXT_BYTES));
        return 2;
    }
    QString error;
    const QString jobFolder = virtualprinter::makeJobFolder(job.spool, &error);
    if (jobFolder.isEmpty()) {
        fail(error);
        return 1;
    }
    int index = 0;
    for (int copy = 1; copy <= job.copies; ++copy) {
        for (int page = 1; page <= job.pages; ++page) {
            const QString file = jobFolder + QStringLiteral("%1.bmp").arg(++index);
            if (!pageImage(job, page, copy).save(file, "BMP")) {
                fail(QStringLiteral("cannot write the page image %1").arg(file));
                QDir(jobFolder).removeRecursively(); // no half job for the intake to find
                return 1;
            }
        }
    }
    // A stand-in sends to every port it is given, whoever holds it: tests play other users too.
    const virtualprinter::SendResult sent
        = virtualprinter::sendJobDatagram(virtualprinter::jobDatagram(settings, jobFolder, imageCount),
            job.ports,
            &error,
            job.ackWaitMs,
            virtualprinter::AckSourceCheck(),
            [](const QVector<quint16>& ports) { return ports; });
    if (sent == virtualprinter::SendResult::Failed) {
        fail(error);
        return 1;
    }
    if (sent == virtualprinter::SendResult::Unacknowledged) {
        fail(QStringLiteral("warning: no answer from the program within %1 ms").arg(job.ackWaitMs));
    } else if (sent == virtualprinter::SendResult::WaitsForDefaultPrinter) {
        fail(QStringLiteral("warning: the program did not send the job: ") + virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    } else if (sent == virtualprinter::SendResult::PrinterGone) {
        fail(QStringLiteral("warning: the program did not send the job: ") + virtualprinter::PRINTER_GONE_MESSAGE);
    }
    std::printf("%s\n", qUtf8Printable(jobFolder));
    return 0;
}

QtMessageHandler s_qtHandler = nullptr;

// Qt's messages as Qt prints them, less its note on a missing runtime folder.
void dropRuntimeFolderNote(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (s_qtHandler != nullptr) {
        s_qtHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // The printer runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Run from a shell without a login session, Qt notes that it falls back to a runtime folder
    // of its own; the tool keeps nothing there, so the note is not the user's concern.
    s_qtHandler = qInstallMessageHandler(&dropRuntimeFolderNote);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the virtual printer: writes a job's page images into a new job folder below the spool folder\n"
        "and sends its datagram to 127.0.0.1. Prints the job folder on success."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("pages"), QStringLiteral("Number of pages (default 1)."), QStringLiteral("n")},
        {QStringLiteral("copies"), QStringLiteral("Copies; each copy of a page is an image (default 1)."), QStringLiteral("n")},
        {QStringLiteral("dpi"), QStringLiteral("Resolution of the page images (default 150)."), QStringLiteral("dpi")},
        {QStringLiteral("paper"), QStringLiteral("a4 or letter (default a4)."), QStringLiteral("paper"), QStringLiteral("a4")},
        {QStringLiteral("landscape"), QStringLiteral("Landscape pages.")},
        {QStringLiteral("color"), QStringLiteral("Colour pages (the default).")},
        {QStringLiteral("mono"), QStringLiteral("Grey pages.")},
        {QStringLiteral("duplex"), QStringLiteral("Both sides (long edge).")},
        {QStringLiteral("document"), QStringLiteral("Document name."), QStringLiteral("name"), QStringLiteral("Test page")},
        {QStringLiteral("email"), QStringLiteral("E-mail field of the datagram."), QStringLiteral("email")},
        {QStringLiteral("printer-id"), QStringLiteral("Service id of the target printer; 0 is the default printer."), QStringLiteral("id")},
        {QStringLiteral("port"), QStringLiteral("Send to this port; may be given more than once (default 9383 and 13358)."), QStringLiteral("port")},
        {QStringLiteral("ack-wait"), QStringLiteral("Milliseconds to wait for the program's answer (default and most 30000)."), QStringLiteral("ms")},
        {QStringLiteral("spool"), QStringLiteral("Spool folder (default ~/.cache/netprinter)."), QStringLiteral("folder")},
        {QStringLiteral("photo-page"), QStringLiteral("Draw this page as a photograph (noise, which hardly deflates); may be given more than once."), QStringLiteral("page")},
    });
    if (!parser.parse(app.arguments())) {
        fail(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    Job job;
    if (!readArguments(parser, &job)) {
        return 2;
    }
    return run(job);
}
