/*
 * Checks that stopping the private scheduler ends its process, removes its folder and restores the
 * client setup it changed: CUPS_SERVER and the user's lpoptions file. Known lpoptions content is
 * written first, so the file can be compared byte for byte after the stop.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CupsPrinterCatalog.h"
#include "PrivateCupsd.h"

TEST(PrivateCupsd, StopsByProcessIdAndPutsTheClientSetupBack)
{
    const QByteArray serverBefore = qgetenv("CUPS_SERVER");
    const QString lpoptions = QDir::homePath() + QStringLiteral("/.cups/lpoptions");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lpoptions).path()));
    {
        QFile file(lpoptions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // While the scheduler runs, this file must be absent; after the stop, it must hold these
        // bytes again.
        file.write("Default Elsewhere\n");
    }

    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        // The skip path removes the file this test wrote.
        QFile::remove(lpoptions);
        return;
    }
    QString error;
    const qint64 pid = cupsd.pid();
    const QString folder = QFileInfo(cupsd.socketPath()).path();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(qgetenv("CUPS_SERVER"), QFile::encodeName(cupsd.socketPath()));
    EXPECT_FALSE(QFile::exists(lpoptions)); // the test starts without a personal default

    ASSERT_TRUE(cupsd.addPdfQueue(QStringLiteral("Queue"), PrivateCupsd::QueueOptions(), &error))
        << error.toStdString();
    platform::CupsPrinterCatalog catalog;
    ASSERT_TRUE(catalog.setDefaultPrinter(QStringLiteral("Queue")));

    cupsd.stop();
    EXPECT_EQ(cupsd.pid(), 0);
    // Signal 0 sends nothing and only checks whether the process exists. A result of -1 with ESRCH
    // means the process has gone.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1); // reaped, so the id is free
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(qgetenv("CUPS_SERVER"), serverBefore);
    // A catalog made before the stop now finds no printers.
    EXPECT_TRUE(catalog.printers().isEmpty()); // this thread no longer talks to it
    QFile file(lpoptions);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Default Elsewhere\n"));
    file.remove();
}
