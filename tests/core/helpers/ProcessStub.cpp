// A stand-in for the program's processes in tests. Tests copy it under the name they need
// ("Tavrin", a unique name for counting) and start the copy.
//
//   stub --linger         waits until it is killed (a running copy to count, end or watch)
//   stub --send TEXT      sends TEXT as a twin message on the fixed ports and ends
//   stub [other args]     appends one line to $HOME/stub-runs.log and ends:
//                         "pid=<pid> copies=<running copies of this file> codeset=<the character
//                         set of its locale> args=<number of arguments> watchdogs=<running
//                         watchdogs of this folder>"
#include <clocale>
#include <cstring>

#include <langinfo.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "ProcessCount.h"
#include "Twins_Process_Caller.h"
#include "WindowsNames.h"

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--linger") == 0) {
        for (;;) {
            ::pause();
        }
    }
    if (argc > 2 && std::strcmp(argv[1], "--send") == 0) {
        QCoreApplication app(argc, argv);
        SendToTwinProcess(QString::fromUtf8(argv[2]));
        return 0;
    }

    const int copies = RunningCopiesOfThisProgram();
    const int watchdogs = ProcessCount(platform::WATCHDOG_EXE.toStdString()).count();
    QFile log(QDir::homePath() + QStringLiteral("/stub-runs.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return 3;
    }
    std::setlocale(LC_ALL, "");
    const QByteArray line = "pid=" + QByteArray::number(static_cast<qint64>(::getpid()))
        + " copies=" + QByteArray::number(copies) + " codeset=" + QByteArray(::nl_langinfo(CODESET))
        + " args=" + QByteArray::number(argc - 1) + " watchdogs=" + QByteArray::number(watchdogs) + "\n";
    log.write(line);
    return 0;
}
