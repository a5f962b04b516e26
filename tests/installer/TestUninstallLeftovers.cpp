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

// Every line about a removed queue goes, whatever its instance or keyword's case; a queue whose
// name only starts like it, and every other line, stay as they were.
TEST(UninstallLeftovers, TheRemovedQueuesLeaveTheOptionsFileAndNothingElseDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lpoptions"));
    const struct
    {
        const char* what;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        { "the default", "Default " + QUEUE.toUtf8() + "\n", "" },
        { "the default among other queues' options",
            "Dest Laser sides=two-sided-long-edge\nDefault " + QUEUE.toUtf8() + " ColorModel=Gray\nDest Other/draft\n",
            "Dest Laser sides=two-sided-long-edge\nDest Other/draft\n" },
        { "an instance and the keywords in any case",
            "dest " + QUEUE.toUtf8() + "/grey ColorModel=Gray\nDEFAULT " + QUEUE.toUtf8() + "/grey\nDefault Laser\n",
            "Default Laser\n" },
        { "a queue whose name starts like it", "Default " + QUEUE.toUtf8() + "(彩色)\n",
            "Default " + QUEUE.toUtf8() + "(彩色)\n" },
        { "no line end at the end", "Dest Laser\nDefault " + QUEUE.toUtf8(), "Dest Laser\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.before));
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QString error;
        EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, { QUEUE }, &error)) << error.toStdString();
        EXPECT_EQ(readFile(path), c.after);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600U);
    }
    // A file that is not there stays away; a link is not followed.
    QString error;
    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(missing, { QUEUE }, &error));
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n"));
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(link, { QUEUE }, &error));
    EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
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
    EXPECT_EQ(readFile(leftovers.optionsFiles.at(1)), "");
    EXPECT_FALSE(QFileInfo::exists(leftovers.spoolFolder));
    EXPECT_TRUE(QFileInfo::exists(home));

    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/.intake-key"), "x"));
    ASSERT_TRUE(QFile::link(elsewhere, QDir::cleanPath(leftovers.spoolFolder)));
    EXPECT_EQ(installer::runInstaller(QStringLiteral("UNINSTALL"), admin, nullptr, &leftovers), 1);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/.intake-key")));
}
