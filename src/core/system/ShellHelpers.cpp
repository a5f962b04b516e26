#include "ShellHelpers.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "UrlOpener.h"

bool OpenUrl(const QString& text)
{
    return OpenQUrl(QUrl(text, QUrl::TolerantMode));
}

bool OpenQUrl(const QUrl& url)
{
    return platform::urlOpener().openUrl(url);
}

bool OpenLocalFile(const QString& path)
{
    // fromLocalFile rather than "file:///" + path: a Linux path already starts with "/",
    // and characters such as "#" or "%" in a file name must not be read as URL syntax.
    return OpenQUrl(QUrl::fromLocalFile(path));
}

bool ShellOpen(const QString& path)
{
    return platform::urlOpener().openUrl(QUrl::fromLocalFile(path));
}

bool ShowFileInExplorer(const std::string& utf8Path)
{
    const QFileInfo file(QString::fromStdString(utf8Path));
    if (!file.exists()) {
        qWarning().noquote() << QStringLiteral("提示: 该文件已不存在") << file.filePath();
        return false;
    }
    return platform::urlOpener().showInFolder(file.absoluteFilePath());
}

bool OpenFolderAndSelect(const QString& path)
{
    QString target = path;
    target.replace(QStringLiteral("//"), QStringLiteral("/"));
    return platform::urlOpener().showInFolder(target);
}

void SleepWithEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    if (QCoreApplication::instance() == nullptr) {
        if (milliseconds > 0) {
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        }
        return;
    }
    // A local loop woken by a precise timer serves the events as they come without
    // spinning; the clock check guards against a timer that fires a little early.
    while (clock.elapsed() < milliseconds) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(milliseconds - clock.elapsed()));
        loop.exec();
    }
}

bool EnableLoadDriverPrivilege()
{
    return true;
}

bool EnumNetworkServers(const NetworkResource* resource, int& count)
{
    Q_UNUSED(resource)
    Q_UNUSED(count)
    return false;
}

bool PrintServerResource(int index, const NetworkResource& resource)
{
    if (!resource.server) {
        return false;
    }
    std::printf("NETRESOURCE[%d] Remotename: %s\n", index, resource.remoteName.toUtf8().constData());
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

int CountNetworkServers()
{
    int count = 0;
    EnumNetworkServers(nullptr, count);
    return count + 1;
}
