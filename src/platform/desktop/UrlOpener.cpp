#include "UrlOpener.h"

#include <memory>

#include <QByteArray>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include "Overridable.h"

namespace platform {

namespace {

    const QString DESKTOP_OPENER = QStringLiteral("xdg-open");
    // What the opener prints is kept only for the reason of its failure.
    constexpr int OPENER_OUTPUT_MAX_BYTES = 4096;
    constexpr int REASON_MAX_CHARS = 200;

    // The last line the opener printed, as a short plain reason.
    QString lastLine(const QByteArray& output)
    {
        const QList<QByteArray> lines = output.trimmed().split('\n');
        return QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last().trimmed()).left(REASON_MAX_CHARS);
    }

    // xdg-open asks the desktop (or, without one, its list of browsers); its exit code tells whether
    // it found an application. Only its end tells: on a busy machine it may look for browsers for
    // many seconds and then fail, and where it starts a browser in the foreground it ends with the
    // browser. The wait runs on the event loop, never holding up the window.
    void openWithDesktopOpener(const QString& opener, const QUrl& url, const UrlOpener::Opened& done)
    {
        auto* process = new QProcess;
        auto output = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        const auto answer = [done, answered](bool opened, const QString& reason) {
            if (!*answered) {
                *answered = true;
                done(opened, reason);
            }
        };
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process, &QProcess::readyRead, process, [process, output] {
            output->append(process->readAll());
            if (output->size() > OPENER_OUTPUT_MAX_BYTES) {
                output->remove(0, output->size() - OPENER_OUTPUT_MAX_BYTES);
            }
        });
        QObject::connect(process,
            qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
            process,
            [process, output, answer](int exitCode, QProcess::ExitStatus status) {
                output->append(process->readAll());
                if (status == QProcess::NormalExit && exitCode == 0) {
                    answer(true, QString());
                } else {
                    const QString line = lastLine(*output);
                    answer(false,
                        QStringLiteral("xdg-open ended with %1").arg(status == QProcess::NormalExit ? exitCode : -1)
                            + (line.isEmpty() ? QString() : QStringLiteral(": ") + line));
                }
                process->deleteLater();
            });
        QObject::connect(
            process, &QProcess::errorOccurred, process, [process, output, answer](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart) {
                    return;
                }
                answer(false, QStringLiteral("xdg-open could not start: ") + process->errorString());
                process->deleteLater();
            });
        process->start(opener, { url.toString(QUrl::FullyEncoded) });
    }

class DesktopUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    void openUrlChecked(const QUrl& url, Opened done) override
    {
        const QString opener = QStandardPaths::findExecutable(DESKTOP_OPENER);
        if (opener.isEmpty()) {
            UrlOpener::openUrlChecked(url, std::move(done));
            return;
        }
        openWithDesktopOpener(opener, url, done);
    }

    bool showInFolder(const QString& filePath) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
    }
};

} // namespace

void UrlOpener::openUrlChecked(const QUrl& url, Opened done)
{
    const bool opened = openUrl(url);
    done(opened, opened ? QString() : QStringLiteral("no application opens %1").arg(url.toString()));
}

UrlOpener& urlOpener()
{
    return Overridable<UrlOpener, DesktopUrlOpener>::get();
}

void setUrlOpener(UrlOpener* opener)
{
    Overridable<UrlOpener, DesktopUrlOpener>::set(opener);
}

} // namespace platform
