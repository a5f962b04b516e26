#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "DevMode.h"
#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

// netprinter-send, the virtual printer's stand-in, run as a process against a private spool
// folder and a socket on a free loopback port.
namespace {

struct SendResult
{
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray datagram; // what the program's socket read, when it answered
    qint64 elapsedMs = 0;
    qint64 afterAnswerMs = -1; // from the answer to the end, when the program answered
};

// Runs netprinter-send; with program, that socket plays the program: it reads the job's
// datagram and answers it as the program does.
SendResult sendJob(const QStringList& arguments, QUdpSocket* program = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    // As from a root shell without a login session: no runtime folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TAVRIN_NETPRINTER_SEND), arguments);
    SendResult run;
    QElapsedTimer sinceAnswer;
    if (program != nullptr && (program->hasPendingDatagrams() || program->waitForReadyRead(30000))) {
        const QNetworkDatagram datagram = program->receiveDatagram();
        run.datagram = datagram.data();
        QByteArray key;
        QByteArray secret;
        virtualprinter::senderTokenOf(run.datagram, &key, &secret);
        program->writeDatagram(
            virtualprinter::answerFor(secret), datagram.senderAddress(), quint16(datagram.senderPort()));
        sinceAnswer.start();
    }
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.elapsedMs = clock.elapsed();
    run.afterAnswerMs = sinceAnswer.isValid() ? sinceAnswer.elapsed() : -1;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

TEST(NetprinterSend, WritesTheImagesAndSendsAJobTheIntakeAccepts)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/spool");
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));

    const SendResult run = sendJob({QStringLiteral("--spool"), spool, QStringLiteral("--port"),
        QString::number(receiver.localPort()), QStringLiteral("--pages"), QStringLiteral("3"),
        QStringLiteral("--copies"), QStringLiteral("2"), QStringLiteral("--dpi"), QStringLiteral("50"),
        QStringLiteral("--paper"), QStringLiteral("letter"), QStringLiteral("--landscape"), QStringLiteral("--mono"),
        QStringLiteral("--duplex"), QStringLiteral("--document"), QStringLiteral("Bericht #3 – Entwurf"),
        QStringLiteral("--email"), QStringLiteral("alice@example.com"), QStringLiteral("--printer-id"),
        QStringLiteral("12")}, &receiver);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // It ends as soon as the program answered (not after its wait for an answer, however
    // slowly a busy machine rendered the pages), without a warning.
    EXPECT_GE(run.afterAnswerMs, 0);
    EXPECT_LT(run.afterAnswerMs, 20000);
    EXPECT_FALSE(run.err.contains(QStringLiteral("no answer"))) << run.err.toStdString();
    // Nothing the user would have to act on: Qt's note on the missing runtime folder included.
    EXPECT_EQ(run.err, QString());

    const PrintDatagram job = parsePrintDatagram(run.datagram, spool);
    ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
    EXPECT_EQ(job.spoolFolder, run.out);
    EXPECT_EQ(job.imageCount, 6);
    EXPECT_EQ(job.documentName, QString::fromUtf8("Bericht ＃3 – Entwurf"));
    EXPECT_EQ(job.email, QStringLiteral("alice@example.com"));
    EXPECT_EQ(job.copies, 2);
    EXPECT_EQ(job.printerId, 12);

    const platform::DEVMODEW record = platform::readDevMode(job.devMode);
    EXPECT_EQ(job.devModeLength, platform::DEVMODEW_SIZE);
    EXPECT_EQ(platform::devModeName(record.dmDeviceName), QStringLiteral("netprinter"));
    EXPECT_EQ(record.dmSize, platform::DEVMODEW_SIZE);
    EXPECT_EQ(record.dmCopies, 2);
    EXPECT_EQ(record.dmPaperSize, platform::DMPAPER_LETTER);
    EXPECT_EQ(record.dmOrientation, platform::DMORIENT_LANDSCAPE);
    EXPECT_EQ(record.dmColor, platform::DMCOLOR_MONOCHROME);
    EXPECT_EQ(record.dmDuplex, platform::DMDUP_VERTICAL);
    EXPECT_EQ(record.dmYResolution, 50);
    EXPECT_EQ(printPageCount(job.imageCount, record.dmCopies), 3);

    // Both folders are the user's alone; the images are the landscape letter pages at 50 dpi.
    EXPECT_EQ(modeOf(spool), 0700);
    EXPECT_EQ(modeOf(job.spoolFolder), 0700);
    EXPECT_EQ(QDir(job.spoolFolder).entryList(QDir::Files).size(), 6);
    for (int i = 1; i <= 6; ++i) {
        const QImage image(job.spoolFolder + QStringLiteral("%1.bmp").arg(i), "BMP");
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), QSize(550, 425)) << i;
    }

    // A second job gets a folder of its own. Nobody answers it: after the wait it warns and
    // still counts as sent.
    const SendResult second = sendJob({QStringLiteral("--spool"), spool, QStringLiteral("--port"),
        QString::number(receiver.localPort()), QStringLiteral("--dpi"), QStringLiteral("36"),
        QStringLiteral("--ack-wait"), QStringLiteral("300")});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_GE(second.elapsedMs, 300);
    EXPECT_TRUE(second.err.contains(QStringLiteral("no answer"))) << second.err.toStdString();
    ASSERT_TRUE(receiver.hasPendingDatagrams() || receiver.waitForReadyRead(5000));
    EXPECT_EQ(parsePrintDatagram(receiver.receiveDatagram().data(), spool).spoolFolder, second.out);
    EXPECT_NE(second.out, run.out);
    EXPECT_TRUE(QFile::exists(second.out + QStringLiteral("1.bmp")));
}

TEST(NetprinterSend, RefusesBadArgumentsWithoutWritingOrSending)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/spool");
    QFile plainFile(temp.path() + QStringLiteral("/file"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QString port = QString::number(receiver.localPort());

    const struct {
        QStringList arguments;
        QString spool;
        int exitCode;
    } cases[] = {
        {{QStringLiteral("--pages"), QStringLiteral("0")}, spool, 2},
        {{QStringLiteral("--pages"), QStringLiteral("x")}, spool, 2},
        {{QStringLiteral("--pages"), QStringLiteral("1000"), QStringLiteral("--copies"), QStringLiteral("3")}, spool, 2},
        {{QStringLiteral("--paper"), QStringLiteral("a3")}, spool, 2},
        {{QStringLiteral("--color"), QStringLiteral("--mono")}, spool, 2},
        {{QStringLiteral("--dpi"), QStringLiteral("5000")}, spool, 2},
        {{QStringLiteral("--document"), QString(1100, QLatin1Char('d'))}, spool, 2},
        {{QStringLiteral("--bogus")}, spool, 2},
        {{QStringLiteral("--port"), QStringLiteral("0")}, spool, 2},
        {{QStringLiteral("--ack-wait"), QStringLiteral("30001")}, spool, 2},
        {{}, plainFile.fileName(), 1}, // the spool folder cannot be made
    };
    for (const auto& c : cases) {
        const SendResult run = sendJob(QStringList{QStringLiteral("--spool"), c.spool, QStringLiteral("--port"), port}
            + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("netprinter-send: "))) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(spool)) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(receiver.waitForReadyRead(200));
}
