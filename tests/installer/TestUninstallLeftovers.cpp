#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "FakePrinterAdmin.h"
#include "PrivateCupsd.h"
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

// lpoptions files as lp reads them (each row's reading checked against lp by
// OptionsFilesAreReadAsLpReadsThem): what an uninstall that removed the program's queue, the
// queue "netprinter" of the program's driver and "Ärzte(Tavrin打印1)" leaves of them, and the
// default lp names before and after ("" for none).
struct LpReadingCase
{
    const char* what;
    QByteArray before;
    QByteArray after;
    QString lpBefore;
    QString lpAfter;
};

const QString UPPER_A_UMLAUT = QStringLiteral("Ärzte(Tavrin打印1)");
const QString LOWER_A_UMLAUT = QStringLiteral("ärzte(Tavrin打印1)");

const installer::ForgottenQueues LP_READING_QUEUES { { QUEUE, UPPER_A_UMLAUT, QStringLiteral("netprinter") },
    { QStringLiteral("Other"), LOWER_A_UMLAUT } };

std::vector<LpReadingCase> lpReadingCases()
{
    const QByteArray queue = QUEUE.toUtf8();
    const QByteArray lower = LOWER_A_UMLAUT.toUtf8();
    // lp reads the first 8191 bytes of a longer line as a line of their own.
    const QByteArray longLine = "Dest Other o=" + QByteArray(8191 - 13, 'x');
    return {
        { "a carriage return ends a line",
            "Dest Other sides=one-sided\rDefault " + queue + "\n",
            "Dest Other sides=one-sided\r",
            QUEUE,
            QStringLiteral("Other") },
        { "a comment glued to the name",
            "Default " + queue + "#set by Tavrin\nDest Other\n",
            "Dest Other\n",
            QUEUE,
            QStringLiteral("Other") },
        { "names differing beyond ASCII are other queues",
            "Default " + lower + "\n",
            "Default " + lower + "\n",
            LOWER_A_UMLAUT,
            LOWER_A_UMLAUT },
        { "ASCII case of keyword and name, an instance, other spaces; the first default counts",
            " dEfAuLt\vÄRZTE(TAVRIN打印1)/draft\tcopies=2\f\nDefault " + lower + "\n",
            "Default " + lower + "\n",
            UPPER_A_UMLAUT + QStringLiteral("/draft"),
            LOWER_A_UMLAUT },
        { "a vertical tab is part of a name, unless it ends the line",
            "Default " + queue + "\vcopies=2\nDest " + queue + "\f\n",
            "Default " + queue + "\vcopies=2\n",
            QString(),
            QString() },
        { "a queue of the program's driver under another name, in another case",
            "# Default " + queue + "\nDefault NETPRINTER\n",
            "# Default " + queue + "\n",
            QStringLiteral("netprinter"),
            QStringLiteral("Other") },
        { "a NUL ends what lp reads of a line",
            QByteArray("Default ") + queue + QByteArray("\0 junk\nDest Other\n", 18),
            "Dest Other\n",
            QUEUE,
            QStringLiteral("Other") },
        { "a line longer than lp reads at once",
            longLine + "Default " + queue + "\nDefault " + lower + "\n",
            longLine + "Default " + lower + "\n",
            QUEUE,
            LOWER_A_UMLAUT },
        { "a \"#\" after a backslash begins no comment",
            "Default " + queue + "\\#x\n",
            "Default " + queue + "\\#x\n",
            QString(),
            QString() },
    };
}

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

// Each line goes or stays as lp reads it: where it ends, what a comment or a NUL hides, names
// compared in ASCII case only.
TEST(UninstallLeftovers, OptionsLinesGoOrStayAsLpReadsThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lpoptions"));
    for (const LpReadingCase& c : lpReadingCases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.before));
        QString error;
        EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, LP_READING_QUEUES, &error)) << error.toStdString();
        EXPECT_EQ(readFile(path), c.after);
    }
}

namespace {

// The default lp takes from the lpoptions file in home ("" for none), the system's file left
// out.
QString lpDefault(const QString& home, const QString& serverRoot)
{
    QProcess lpstat;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("CUPS_SERVERROOT"), serverRoot);
    lpstat.setProcessEnvironment(environment);
    lpstat.start(QStringLiteral("lpstat"), { QStringLiteral("-d") });
    if (!lpstat.waitForFinished(60000)) {
        return QStringLiteral("(lpstat did not end)");
    }
    const QString said = QString::fromUtf8(lpstat.readAllStandardOutput()).trimmed();
    const QString prefix = QStringLiteral("system default destination: ");
    return said.startsWith(prefix) ? said.mid(prefix.size()) : QString();
}

} // namespace

// The table above as lp reads it, on a scheduler that has every queue it names: before the
// uninstall lp's default is the line's queue, after it the default lp falls back on.
TEST(UninstallLeftovers, OptionsFilesAreReadAsLpReadsThem)
{
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    for (const QString& queue :
        { QStringLiteral("Other"), QUEUE, UPPER_A_UMLAUT, LOWER_A_UMLAUT, QStringLiteral("netprinter") }) {
        QString error;
        ASSERT_TRUE(cupsd.addPdfQueue(queue, PrivateCupsd::QueueOptions(), &error)) << error.toStdString();
    }
    QString lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"));
    if (lpadmin.isEmpty()) {
        lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"), { QStringLiteral("/usr/sbin") });
    }
    ASSERT_EQ(QProcess::execute(lpadmin, { QStringLiteral("-d"), QStringLiteral("Other") }), 0);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString serverRoot = folder.filePath(QStringLiteral("etc"));
    ASSERT_TRUE(QDir().mkpath(serverRoot));
    const QString path = home + QStringLiteral("/.cups/lpoptions");
    for (const LpReadingCase& c : lpReadingCases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.before));
        EXPECT_EQ(lpDefault(home, serverRoot), c.lpBefore);
        QString error;
        EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, LP_READING_QUEUES, &error)) << error.toStdString();
        EXPECT_EQ(lpDefault(home, serverRoot), c.lpAfter);
    }
}

// The new file takes the old one's place with its group (root's system file belongs to the
// scheduler's group) and mode, and nothing else is left beside it; a file left with nothing in
// it goes, one that is not there stays away. A file or folder that is a link, another user's
// file, and a file larger than any lpoptions file are not touched.
TEST(UninstallLeftovers, TheOptionsFileIsReplacedWholeOrRemovedWhenNothingIsLeft)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lpoptions"));
    const QByteArray path8 = QFile::encodeName(path);
    const installer::ForgottenQueues queues { { QUEUE }, {} };
    QString error;

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\nDest Laser\n"));
    ASSERT_EQ(::chmod(path8.constData(), 0640), 0);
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
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (::geteuid() == 0) {
        EXPECT_EQ(after.st_gid, group);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("lpoptions") });

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n\n"));
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(path, queues, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(installer::forgetQueuesInOptionsFile(missing, queues, &error));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(
        installer::forgetQueuesInOptionsFile(folder.filePath(QStringLiteral("none/lpoptions")), queues, &error));

    ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n"));
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(link, queues, &error));
    EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
    // A folder that is a link (a user's ~/.cups pointing at another's folder) is not followed.
    const QString linkedFolder = folder.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(folder.path(), linkedFolder));
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(linkedFolder + QStringLiteral("/lpoptions"), queues, &error));
    EXPECT_TRUE(error.contains(linkedFolder)) << error.toStdString();
    EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path8.constData(), 4242, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(installer::forgetQueuesInOptionsFile(path, queues, &error));
        EXPECT_EQ(readFile(path), "Default " + QUEUE.toUtf8() + "\n");
        ASSERT_EQ(::chown(path8.constData(), 0, static_cast<gid_t>(-1)), 0);
    }
    // Opened without waiting for a writer, and refused as no file.
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_FALSE(installer::forgetQueuesInOptionsFile(pipe, queues, &error));

    // Up to 1 MiB is read (lines of NULs are no lines of a queue); one byte more is refused
    // before it is read, as is a file of gigabytes (holes, no disk used).
    const struct
    {
        qint64 size;
        bool read;
    } sizes[] = { { 1024 * 1024, true }, { 1024 * 1024 + 1, false }, { qint64(3) << 30, false } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.size);
        ASSERT_TRUE(writeFile(path, "Default " + QUEUE.toUtf8() + "\n"));
        ASSERT_EQ(::truncate(path8.constData(), static_cast<off_t>(size.size)), 0);
        error.clear();
        EXPECT_EQ(installer::forgetQueuesInOptionsFile(path, queues, &error), size.read) << error.toStdString();
        const qint64 line = ("Default " + QUEUE.toUtf8() + "\n").size();
        EXPECT_EQ(QFileInfo(path).size(), size.read ? size.size - line : size.size);
        EXPECT_EQ(error.contains(QStringLiteral("larger than")), !size.read) << error.toStdString();
    }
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
