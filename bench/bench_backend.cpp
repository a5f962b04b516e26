// Helper of bench/counted-job and bench/far-over-album: the virtual printer's drawing of a job,
// as the backend runs it, without the scheduler.
//   bench_backend pdf <file> <pages> colour|photo   writes an A4 document: office pages (text
//                                                   and a picture) or full-page photographs
//   bench_backend draw <file> <upload limit>         draws it at 150 dpi in colour into a job
//                                                   folder of its own, as the backend does, and
//                                                   prints "seconds refused|drawn <pages written>
//                                                   <archive bytes counted>"
#include <cstdio>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "JobDrawing.h"
#include "PageRenderer.h"
#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

namespace {

// Draws a 1240 x 1754 RGB page seeded by the page number, so the same number always yields the
// same page. Rows of dark word blocks run every 28 px. Rows strictly between 700 and 1100 are left
// free for a picture of noisy 4 x 4 gradient tiles covering 720..1079.
QImage officePage(int number)
{
    QImage image(1240, 1754, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QRandomGenerator random(static_cast<quint32>(number));
    painter.setPen(Qt::NoPen);
    for (int y = 150; y < 1600; y += 28) {
        if (y > 700 && y < 1100) {
            continue;
        }
        int x = 120;
        // bounded(300) gives 0..299, so each line ends somewhere between x = 821 and 1120. Words
        // are 20..109 px wide with a 9 px gap, and the last word is clipped at the end.
        const int end = 1120 - static_cast<int>(random.bounded(300));
        while (x < end) {
            const int word = 20 + static_cast<int>(random.bounded(90));
            painter.fillRect(x, y, qMin(word, end - x), 14, QColor(20, 20, 20));
            x += word + 9;
        }
    }
    for (int y = 720; y < 1080; y += 4) {
        for (int x = 200; x < 1040; x += 4) {
            // Example: x = 620, y = 900 gives 620*255/1240 = 127 plus 900*128/1754 = 65, so 192.
            // Noise of −12..11 is added and the result is clamped to 0..255.
            const int value = qBound(0, (x * 255 / 1240 + y * 128 / 1754) + int(random.bounded(24)) - 12, 255);
            painter.fillRect(x, y, 4, 4, QColor(value, value * 3 / 4, 255 - value));
        }
    }
    return image;
}

// A photograph: smooth colour fields with fine grain over the whole page, which deflates poorly.
QImage photoPage(int number)
{
    QImage image(620, 877, QImage::Format_RGB888);
    QRandomGenerator random(static_cast<quint32>(number) * 7919u);
    const int phase = int(random.bounded(360));
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(48)) - 24;
            line[3 * x] = uchar(qBound(0, (x + phase) % 256 + grain, 255));
            line[3 * x + 1] = uchar(qBound(0, (y / 2 + phase) % 256 + grain, 255));
            line[3 * x + 2] = uchar(qBound(0, ((x + y) / 3) % 256 + grain, 255));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Five arguments are needed: program, "pdf", file, pages and kind. Any kind other than "photo"
    // gives office pages.
    if (args.size() >= 5 && args.at(1) == QLatin1String("pdf")) {
        QPdfWriter writer(args.at(2));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // At 150 dpi with zero margins, painter coordinates 1240 x 1754 span the whole A4 sheet
        // that each image is drawn into.
        writer.setResolution(150);
        const bool photo = args.at(4) == QLatin1String("photo");
        QPainter painter(&writer);
        const int pages = args.at(3).toInt();
        for (int page = 1; page <= pages; ++page) {
            if (page > 1) {
                writer.newPage();
            }
            painter.drawImage(QRect(0, 0, 1240, 1754), photo ? photoPage(page) : officePage(page));
        }
        // end() reports whether the document was written, and that becomes exit status 0 or 1.
        return painter.end() ? 0 : 1;
    }
    if (args.size() >= 4 && args.at(1) == QLatin1String("draw")) {
        QElapsedTimer timer;
        timer.start();
        backend::PageRenderer renderer;
        QString error;
        // The callback always returns false. On failure, error holds the reason and the program
        // exits 1.
        if (!renderer.open(args.at(2), PrintDatagram::MaxImages, [] { return false; }, &error)) {
            std::fprintf(stderr, "cannot open: %s\n", error.toUtf8().constData());
            return 1;
        }
        // Timing goes to stderr so that stdout carries only the single result line.
        std::fprintf(stderr, "opened in %.3f s\n", double(timer.nsecsElapsed()) / 1e9);
        // The temporary directory and the job folder inside it are removed when dir is destroyed
        // at the end of main.
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/job/");
        QDir().mkpath(folder);
        backend::PageRenderer::Settings look;
        look.dpi = 150;
        look.color = true;
        backend::JobDrawing::Bounds bounds;
        bounds.uploadLimit = args.at(3).toLongLong();
        virtualprinter::JobRefusal refusal;
        bool refused = false;
        backend::PageRenderer::Result result;
        {
            backend::JobDrawing drawing(renderer, look, folder, [] { return false; }, bounds, &refusal);
            result = drawing.draw();
            refused = drawing.refused();
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // A refusal counts as a completed run. Any other result that is not Rendered exits 1.
        if (result != backend::PageRenderer::Result::Rendered && !refused) {
            std::fprintf(stderr, "the drawing failed\n");
            return 1;
        }
        // Pages written are counted as the .bmp files left in the job folder.
        const int written = QDir(folder).entryList({ QStringLiteral("*.bmp") }, QDir::Files).size();
        qint64 archive = 0;
        for (const QFileInfo& data : QDir(folder + QStringLiteral(".entries")).entryInfoList(QDir::Files)) {
            // Each file in ".entries" counts as its size plus a net 76 bytes (−48 + 30 + 46 + 48).
            // A 1000-byte entry therefore counts 1076.
            archive += data.size() - 48 + 30 + 46 + 2 * 24;
        }
        std::printf("%.3f %s %d %lld\n", seconds, refused ? "refused" : "drawn", written,
            static_cast<long long>(refused ? refusal.bytes : archive));
        return 0;
    }
    std::fprintf(stderr, "usage: bench_backend pdf <file> <pages> colour|photo | draw <file> <upload limit>\n");
    // Exit status 2 marks a usage error, apart from the failures that return 1.
    return 2;
}
