// Helper of bench/packaging.
//   bench_packaging pages <folder> <count>   writes count A4 pages at 150 dpi as 24-bit BMPs
//   bench_packaging deflate <job folder>     deflates its pages into their entry data, as the
//                                            virtual printer does while it draws them
//   bench_packaging pack <job folder> [cut]  packs the job folder (no custom paper, or a
//                                            100 x 150 custom paper cut from each page) and
//                                            prints the seconds it took
#include <cstdio>
#include <cstring>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <json/json.h>

#include "PageDeflater.h"
#include "PrintJobPacking.h"
#include "ProcessGlobals.h"

namespace {

// A text page: margins, lines of words of varying length, a grey-scale picture block with
// some noise, as a rasterised office document looks.
QImage page(int number)
{
    const int width = 1240; // A4 at 150 dpi
    const int height = 1754;
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QRandomGenerator random(static_cast<quint32>(number));
    painter.setPen(Qt::NoPen);
    for (int y = 150; y < height - 150; y += 28) {
        if (y > 700 && y < 1100) {
            continue; // the picture goes here
        }
        int x = 120;
        const int end = width - 120 - static_cast<int>(random.bounded(300));
        while (x < end) {
            const int word = 20 + static_cast<int>(random.bounded(90));
            painter.fillRect(x, y, qMin(word, end - x), 14, QColor(20, 20, 20));
            x += word + 9;
        }
    }
    painter.end();
    for (int y = 720; y < 1080; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 200; x < 1040; ++x) {
            const int base = (x * 255 / width + y * 128 / height) & 0xff;
            const int value = qBound(0, base + static_cast<int>(random.bounded(24)) - 12, 255);
            line[3 * x] = static_cast<uchar>(value);
            line[3 * x + 1] = static_cast<uchar>(value * 3 / 4);
            line[3 * x + 2] = static_cast<uchar>(255 - value);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Only drawing the pages needs the GUI's start; the packing is timed as a whole process too.
    const bool drawing = argc >= 2 && std::strcmp(argv[1], "pages") == 0;
    std::unique_ptr<QCoreApplication> app(drawing ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    const QStringList args = app->arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("pages")) {
        QDir().mkpath(args.at(2));
        const int count = args.at(3).toInt();
        for (int i = 1; i <= count; ++i) {
            if (!page(i).save(args.at(2) + QStringLiteral("/%1.bmp").arg(i), "BMP")) {
                std::fprintf(stderr, "cannot write page %d\n", i);
                return 1;
            }
        }
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("deflate")) {
        const QString folder = args.at(2) + QLatin1Char('/');
        backend::PageDeflater deflater(folder);
        const int pages = QDir(folder).entryList({ QStringLiteral("*.bmp") }, QDir::Files).size();
        for (int page = 1; page <= pages; ++page) {
            deflater.take(page);
        }
        deflater.finish();
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("pack")) {
        g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        const QFileInfo folder(args.at(2));
        // The log goes beside the spool folder, which the script removes.
        g_dataDir = QFileInfo(folder.absolutePath()).absolutePath() + QLatin1Char('/');
        PrintJobPacking::Job job;
        job.folder = folder.absoluteFilePath();
        job.spoolRoot = folder.absolutePath();
        job.pageCount = QDir(job.folder).entryList({QStringLiteral("*.bmp")}, QDir::Files).size();
        job.devMode.dmSize = 220;
        job.devMode.dmCopies = 1;
        job.printerEmail = QStringLiteral("host@example.org");
        job.printerName = QStringLiteral("bench");
        job.account = QStringLiteral("me@example.org");
        Json::Value config;
        config["is_customer_paper"] = 0;
        if (args.size() >= 4 && args.at(3) == QLatin1String("cut")) {
            config["is_customer_paper"] = 1;
            config["customer_paper_w"] = "100";
            config["customer_paper_h"] = "150";
            config["customer_paper_cut_algin"] = "0";
        }
        Json::Value request;
        request["printer_id"] = 1;
        QElapsedTimer timer;
        timer.start();
        const PrintJobPacking::Result result = PrintJobPacking::Pack(job, config, &request);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!result.ok) {
            std::fprintf(stderr, "packing failed: %s\n", result.error.toUtf8().constData());
            return 1;
        }
        std::printf("%.3f\n", seconds);
        return 0;
    }
    std::fprintf(stderr, "usage: bench_packaging pages <folder> <count> | pack <job folder> [cut]\n");
    return 2;
}
