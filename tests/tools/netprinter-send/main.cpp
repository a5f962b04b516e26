// netprinter-send: plays the virtual printer "netprinter" for tests and the demo. It writes
// the page images of one job as 1.bmp .. N.bmp into a new job folder below the spool folder
// and sends the job's datagram, with its DEVMODEW record, to the program on 127.0.0.1.
//
// Copies are rendered as the printer renders them: every copy of every page is an image of
// its own, so a job of P pages and C copies leaves P x C images.
//
// Exit codes: 0 sent, 1 failure (folder, image or socket), 2 bad arguments.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QColor>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QUdpSocket>
#include <QVector>

#include "DevMode.h"
#include "PrintDatagram.h"
#include "SpoolFolder.h"

namespace {

const quint16 PRODUCT_PORTS[] = {9383, 13358};
constexpr int MAX_TEXT_BYTES = 1024; // the intake reads no more of the text part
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
    QVector<quint16> ports;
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
        || !readNumber(parser, QStringLiteral("printer-id"), 0, 999999999, &job->printerId)) {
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
        job->ports = {PRODUCT_PORTS[0], PRODUCT_PORTS[1]};
    }
    return true;
}

// Creates the folder for the user only; an existing one is fine.
bool makePrivateFolder(const QString& path, QString* error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    *error = QStringLiteral("cannot create the folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Creates the spool folder when it is missing and a new job folder below it, both for the
// user only; returns the job folder with a trailing "/", or an empty text and the reason.
QString makeJobFolder(const QString& spool, QString* error)
{
    QDir().mkpath(QFileInfo(spool.chopped(1)).path());
    if (!makePrivateFolder(spool.chopped(1), error)) {
        return QString();
    }
    // Job folders are named by the time and the process, so a name is never used again for
    // a later job (the intake drops a job for the same folder as the one before as a
    // duplicate, also once that folder has been packed and removed).
    const QString stamp = QStringLiteral("%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(QCoreApplication::applicationPid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString folder = spool + stamp + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt));
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            if (!platform::isUsableJobFolder(folder, spool)) {
                QDir().rmdir(folder);
                *error = QStringLiteral("the spool folder %1 is not a real folder of this user").arg(spool);
                return QString();
            }
            return folder + QLatin1Char('/');
        }
        if (errno != EEXIST) {
            *error = QStringLiteral("cannot create the job folder %1: %2")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
    }
    *error = QStringLiteral("no free job folder name below %1").arg(spool);
    return QString();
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

platform::DEVMODEW devMode(const Job& job)
{
    platform::DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("netprinter"));
    platform::setDevModeName(record.dmFormName, job.letter ? QStringLiteral("Letter") : QStringLiteral("A4"));
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmFields = platform::DM_ORIENTATION | platform::DM_PAPERSIZE | platform::DM_SCALE | platform::DM_COPIES
        | platform::DM_PRINTQUALITY | platform::DM_COLOR | platform::DM_DUPLEX | platform::DM_YRESOLUTION
        | platform::DM_COLLATE | platform::DM_FORMNAME;
    record.dmOrientation = job.landscape ? platform::DMORIENT_LANDSCAPE : platform::DMORIENT_PORTRAIT;
    record.dmPaperSize = job.letter ? platform::DMPAPER_LETTER : platform::DMPAPER_A4;
    record.dmScale = 100;
    record.dmCopies = qint16(job.copies);
    record.dmPrintQuality = qint16(job.dpi);
    record.dmYResolution = qint16(job.dpi);
    record.dmColor = job.color ? platform::DMCOLOR_COLOR : platform::DMCOLOR_MONOCHROME;
    record.dmDuplex = job.duplex ? platform::DMDUP_VERTICAL : platform::DMDUP_SIMPLEX;
    record.dmCollate = platform::DMCOLLATE_TRUE;
    return record;
}

QByteArray datagram(const Job& job, const QString& jobFolder)
{
    PrintDatagram fields;
    fields.pageImagePath = jobFolder + QStringLiteral("%1.bmp").arg(job.pages * job.copies);
    fields.documentName = job.document;
    fields.email = job.email;
    fields.deviceName = QStringLiteral("netprinter");
    fields.copies = job.copies;
    fields.devMode = platform::writeDevMode(devMode(job));
    fields.devModeLength = fields.devMode.size();
    fields.printerId = job.printerId;
    return writePrintDatagram(fields);
}

int run(const Job& job)
{
    // The text part must reach the intake whole; the record's first byte ends up in it too.
    const QByteArray probe = datagram(job, job.spool + QStringLiteral("0000000000-000/"));
    if (probe.indexOf('\0') > MAX_TEXT_BYTES) {
        fail(QStringLiteral("the datagram's text is longer than %1 bytes (shorten --document or --spool)")
                 .arg(MAX_TEXT_BYTES));
        return 2;
    }
    QString error;
    const QString jobFolder = makeJobFolder(job.spool, &error);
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
    // One socket per port: a refusal reported for the first port must not fail the second.
    const QByteArray bytes = datagram(job, jobFolder);
    for (const quint16 port : job.ports) {
        QUdpSocket socket;
        if (socket.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), port) != bytes.size()) {
            fail(QStringLiteral("cannot send the datagram to 127.0.0.1:%1: %2").arg(port).arg(socket.errorString()));
            return 1;
        }
    }
    std::printf("%s\n", qUtf8Printable(jobFolder));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The printer runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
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
        {QStringLiteral("spool"), QStringLiteral("Spool folder (default ~/.cache/netprinter)."), QStringLiteral("folder")},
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
