#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FakePrinterAdmin.h"
#include "UninstallLeftovers.h"
#include "VirtualPrinterInstaller.h"

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString QUEUE = QStringLiteral("Tavrin网络打印机");

} // namespace

// Every line about a removed queue goes, whatever its instance or the case of its keyword or
// name; so do those of the program's queues the scheduler no longer has (an earlier uninstall's,
// another user's). A queue of the program's that is still there, a queue whose name only starts
// like a removed one, another program's gone queue and every other line stay as they were.
TEST(UninstallLeftovers, TheGoneQueuesOfTheProgramLeaveTheOptionsFileAndNothingElseDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lpoptions"));
    const QByteArray queue = QUEUE.toUtf8();
    const installer::ForgottenQueues queues { { QUEUE },
        { QStringLiteral("Laser"),
            QStringLiteral("tavrin网络打印机(彩色)"),
            QStringLiteral("Carol_Office(Tavrin打印1003)") } };
    const struct
    {
        const char* what;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        { "the default among other queues' options",
            "Dest Laser sides=two-sided-long-edge\nDefault " + queue + " ColorModel=Gray\nDest Other/draft\n",
            "Dest Laser sides=two-sided-long-edge\nDest Other/draft\n" },
        { "an instance, and the keywords and the name in any case",
            "dest " + queue + "/grey ColorModel=Gray\nDEFAULT TAVRIN网络打印机/grey\nDefault Laser\n",
            "Default Laser\n" },
        { "a queue of the program's still there, in another case",
            "Default " + queue + "(彩色)\nDest Carol_Office(TAVRIN打印1003)\n",
            "Default " + queue + "(彩色)\nDest Carol_Office(TAVRIN打印1003)\n" },
        { "queues of the program's removed before",
            "Dest Bob_s_HP(Tavrin打印7) ColorModel=Gray\nDest Laser\nDefault Alice(tavrin打印12)\n",
            "Dest Laser\n" },
        { "other gone queues, and names that only look like the program's",
            "Dest Gone\nDest (Tavrin打印7)x\nDest Tavrin网络打印机2\nDefault Old(Tavrin打印)\n",
            "Dest Gone\nDest (Tavrin打印7)x\nDest Tavrin网络打印机2\nDefault Old(Tavrin打印)\n" },
        { "no line end at the end", "Dest Laser\nDefault " + queue, "Dest Laser\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.before));
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QString error;
        EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, queues, &error)) << error.toStdString();
        EXPECT_EQ(readFile(path), c.after);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600U);
    }
}

// The file is changed where it is: its group stays (root's system file belongs to the scheduler's
// group), a file left with nothing in it goes, one that is not there stays away, and a link or
// another user's file is not touched.
TEST(UninstallLeftovers, TheOptionsFileIsChangedInPlaceOrRemovedWhenNothingIsLeft)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lpoptions"));
    const QByteArray path8 = QFile::encodeName(path);
    const installer::ForgottenQueues queues { { QUEUE }, {} };
    QString error;

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\nDest Laser\n"));
    struct stat before
    {
    };
    ASSERT_EQ(::stat(path8.constData(), &before), 0);
    const gid_t group = before.st_gid + 1; // any group but the user's own
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path8.constData(), static_cast<uid_t>(-1), group), 0);
    }
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, queues, &error)) << error.toStdString();
    EXPECT_EQ(readFile(path), "Dest Laser\n");
    struct stat after
    {
    };
    ASSERT_EQ(::stat(path8.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (::geteuid() == 0) {
        EXPECT_EQ(after.st_gid, group);
    }

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n\n"));
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, queues, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(missing, queues, &error));
    EXPECT_FALSE(QFileInfo::exists(missing));

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n"));
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(link, queues, &error));
    EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path8.constData(), 4242, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(installer::forgetQueuesInOptionsFile(path, queues, &error));
        EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
    }
    // Opened without waiting for a writer, and refused as no file.
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(pipe, queues, &error));
}

// UNINSTALL takes the removed queues out of the user's options and, as root, the system's, and
// removes the user's spool folder with the program's key and limit in it; a spool folder that is
// a link is reported, and what it points at stays.
TEST(UninstallLeftovers, UninstallLeavesNoDefaultOfARemovedQueueAndNoSpoolFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString serverRoot = folder.filePath(QStringLiteral("cups"));
    const installer::UninstallLeftovers leftovers = installer::leftoversOf(home, true, serverRoot);
    ASSERT_EQ(leftovers.optionsFiles,
        (QStringList { home + QStringLiteral("/.cups/lpoptions"), serverRoot + QStringLiteral("/lpoptions") }));
    ASSERT_TRUE(writeFile(leftovers.optionsFiles.at(0), "Dest Laser duplex\nDefault " + QUEUE.toUtf8() + "\n"));
    ASSERT_TRUE(writeFile(leftovers.optionsFiles.at(1), "Default " + QUEUE.toUtf8() + "\n"));
    for (const char* name : { ".intake-key", ".upload-limit", "job-12/1.bmp" }) {
        ASSERT_TRUE(writeFile(leftovers.spoolFolder + QLatin1String(name), "x"));
    }

    FakePrinterAdmin admin;
    admin.addInstalledPrinter(QUEUE, QStringLiteral("netprinter#TV#driver"));
    admin.addInstalledPrinter(QStringLiteral("Laser"), QStringLiteral("HP LaserJet"));
    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 0);
    EXPECT_EQ(readFile(leftovers.optionsFiles.at(0)), "Dest Laser duplex\n");
    EXPECT_FALSE(QFileInfo::exists(leftovers.optionsFiles.at(1)));
    EXPECT_FALSE(QFileInfo::exists(leftovers.spoolFolder));
    EXPECT_TRUE(QFileInfo::exists(home));

    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/.intake-key"), "x"));
    ASSERT_TRUE(QFile::link(elsewhere, QDir::cleanPath(leftovers.spoolFolder)));
    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 1);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/.intake-key")));
}

// A second UNINSTALL, after one whose write failed or by another user than the one who removed
// the queues, finds no queue to remove and still takes the gone queues of the program out of the
// user's options, so that lp prints again; a queue of the program's that could not be removed
// keeps its lines.
TEST(UninstallLeftovers, ASecondUninstallForgetsTheQueuesAnEarlierOneRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const installer::UninstallLeftovers leftovers
        = installer::leftoversOf(folder.filePath(QStringLiteral("home")), false, QString());
    const QString options = leftovers.optionsFiles.value(0);
    ASSERT_TRUE(writeFile(options,
        "Default TAVRIN网络打印机\nDest Laser duplex\nDest HP(Tavrin打印7) ColorModel=Gray\nDest Kept(Tavrin打印8)\n"));
    FakePrinterAdmin admin;
    admin.addInstalledPrinter(QStringLiteral("Laser"), QStringLiteral("HP LaserJet"));
    admin.addInstalledPrinter(QStringLiteral("Kept(Tavrin打印8)"), QStringLiteral("netprinter#TV#driver8"));
    admin.failOperation(QStringLiteral("deletePrinter"), 5);

    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 1);
    EXPECT_EQ(readFile(options), "Dest Laser duplex\nDest Kept(Tavrin打印8)\n");

    admin.failOperation(QStringLiteral("deletePrinter"), platform::AdminResult::Ok);
    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 0);
    EXPECT_EQ(readFile(options), "Dest Laser duplex\n");
    ASSERT_TRUE(writeFile(options, "Dest Laser duplex\nDefault kept(tavrin打印8)\n"));
    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 0);
    EXPECT_EQ(readFile(options), "Dest Laser duplex\n");
}
