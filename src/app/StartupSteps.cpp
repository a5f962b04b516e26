/*
 * Carries out the start-up work that comes before the event loop: reading the command line into
 * StartArguments, building the texts handed to an already running copy, setting up the data
 * folder, and housekeeping such as trimming logs, deleting older updaters and emptying a temporary
 * folder. change_data_dir sets the global g_dataDir, which startup_cleanup then reads, so
 * change_data_dir has to run first. The move of older install-folder contents relies on the
 * recursive copy and remove helpers, and a source is deleted only after its copy succeeded. A
 * refused second start is reported either on stderr or in a modal box whose buttons kill the other
 * copy or send it a command.
 */
#include "StartupSteps.h"

#include <cstdio>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

#include "PrivateFiles.h"
#include "ProcessLauncher.h"
#include "WindowsNames.h"

#include "FolderHelpers.h"
#include "ProcessCount.h"
#include "ProcessGlobals.h"
#include "Twins_Process_Caller.h"

#include "KZ_Stting.h"

namespace {

const QString AUTO_START_ARG = QStringLiteral("/autoStart");
const QString EXTERNAL_ARG = QStringLiteral("/external");
const QString QUILLWORK_ARG = QStringLiteral("quillwork");
const QString TWIN_SHOW_TEXT = QStringLiteral("show cmd from twins call");
const QString TWIN_CMD0_TEXT = QStringLiteral("[{\"cmd\":0}]");
const QString DATA_FOLDER_NAME = QStringLiteral("/TavrinPrint_Data");
const QString UPDATER_PREFIX = QStringLiteral("TavrinPrint_Updater_");
const QString DEFAULT_FONT_FAMILY = QStringLiteral("宋体");

constexpr qint64 LOG_TRIM_LIMIT = 10 * 1024 * 1024;
constexpr qint64 LOG_KEEP_FROM_END = 5120;
constexpr qint64 LOG_KEEP_BYTES = 5115;
// Lower bound of the updater search in startup_cleanup, in the same units as a version number
// divided by 100.
constexpr int FIRST_UPDATER_NUMBER = 1000;

// Progress lines of the start-up steps: debug output, which goes to the log file (and to the
// console only when debugging).
void console(const QString& text)
{
    // noquote prints the text as it is, without the quotes and escapes qDebug adds to a QString.
    qDebug().noquote() << text;
}

// The data folder and everything in it are the user's alone, also what an earlier version left
// readable by others.
void keepDataPrivate(const QString& data)
{
    // A failure is only warned about and start-up goes on; the data folder stays usable either
    // way.
    if (!platform::MakeTreePrivate(data)) {
        qWarning().noquote() << QStringLiteral("Some entries below %1 could not be made private to the user").arg(data);
    }
}

} // namespace

StartArguments ReadStartArguments(const QStringList& arguments)
{
    StartArguments start;
    start.arguments = arguments;
    qDebug().noquote() << QStringLiteral("args:") + arguments.join(QLatin1Char(' '));
    // "/autoStart" counts wherever it appears, but the external flag below is set only when
    // "/external" is element 1, whatever the logging branches report.
    if (arguments.contains(AUTO_START_ARG)) {
        start.autoStart = true;
        qDebug() << "args has autoStart";
    } else if (arguments.contains(EXTERNAL_ARG)) {
        qDebug() << "args has external,the call from outside";
        // The quillwork check only writes a debug line and changes no field.
        if (arguments.size() >= 4 && arguments.at(2) == QUILLWORK_ARG) {
            qDebug() << "args has quillwork,the call from quillwork";
        }
    }
    // Set even when "/autoStart" matched first, so both flags can be true together.
    start.external = arguments.size() > 1 && arguments.at(1) == EXTERNAL_ARG;
    return start;
}

QString TwinShowText(const QStringList& arguments)
{
    // With only the program path, mid(1) is empty and the text ends in "|";
    // {"prog","/external","a"} gives "show cmd from twins call|/external|a".
    return TWIN_SHOW_TEXT + QLatin1Char('|') + arguments.mid(1).join(QLatin1Char('|'));
}

QString LastExternalArgsFor(const StartArguments& start)
{
    // The join keeps element 0, the program path.
    return start.external ? start.arguments.join(QLatin1Char('|')) : QString();
}

bool change_data_dir(const QString& homeFolder, const QString& installFolder)
{
    const QString data = homeFolder + DATA_FOLDER_NAME;
    console(QStringLiteral("用户目录文件路径为：") + data);
    // g_dataDir is set before the existence check, so it holds the path even when creating the
    // folder fails.
    g_dataDir = data + QLatin1Char('/');
    // A relative home folder is resolved against the working directory here.
    if (QDir().exists(QFileInfo(data).absoluteFilePath())) {
        keepDataPrivate(data);
        return true;
    }
    console(QStringLiteral("文件目录不存在"));
    if (!QDir().mkpath(data)) {
        qDebug() << QStringLiteral("用户配置文件创建失败");
        return true;
    }
    console(QStringLiteral("文件创建成功"));

    // What older versions kept beside the program moves into the new data folder once, on
    // the run that creates it. A source is removed only after its copy succeeded.
    for (const QString& folder : { QStringLiteral("/LOG_TEXT"), QStringLiteral("/HeadImage") }) {
        // A source folder that does not exist gives an empty copy and true, and its removal then
        // only logs a line, so a missing legacy folder ends as an empty folder in the data
        // directory.
        if (copy_dir_recursively(installFolder + folder, data + folder, true)) {
            qDebug() << QStringLiteral("文件夹%1移植成功").arg(folder.mid(1));
            remove_dir_recursively(installFolder + folder);
        }
    }
    for (const QString& file : { QStringLiteral("/loadtime.kz"), QStringLiteral("/setting.kz") }) {
        // QFile::copy does not overwrite; the data folder was created just now, so no target can
        // exist yet.
        if (QFile::copy(installFolder + file, data + file)) {
            qDebug() << QStringLiteral("%1移植成功").arg(file.mid(1));
            delete_file(installFolder + file);
        }
    }
    keepDataPrivate(data);
    return true;
}

bool copy_dir_recursively(const QString& from, const QString& to, bool overwrite)
{
    QDir target(to);
    // mkdir creates only the last level, so the parent of "to" has to exist already.
    if (!target.exists() && !target.mkdir(target.absolutePath())) {
        return false;
    }
    // Hidden entries go along: the source is removed after a successful copy.
    const QFileInfoList entries
        = QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString targetPath = to + QLatin1Char('/') + entry.fileName();
        // Only real folders are descended into; a link, even a link to a folder, is handed to
        // QFile::copy.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!copy_dir_recursively(entry.filePath(), targetPath, overwrite)) {
                return false;
            }
            continue;
        }
        // QFile::copy fails when the target exists, so with overwrite the old file is removed
        // first.
        if (overwrite && QFileInfo::exists(targetPath)) {
            QFile::remove(targetPath);
        }
        if (!QFile::copy(entry.filePath(), targetPath)) {
            return false;
        }
    }
    return true;
}

bool remove_dir_recursively(const QString& path)
{
    QDir folder(path);
    if (!folder.exists()) {
        console(path + QStringLiteral("已经不不存在了"));
        return true;
    }
    bool removed = true;
    // A link is removed as a link: the folder it points to is not ours to empty.
    const QFileInfoList entries
        = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = path + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            // The recursive call comes before "&& removed" so that it still runs after an earlier
            // failure; the walk goes on and the result records any failure.
            removed = remove_dir_recursively(entryPath) && removed;
        } else {
            removed = delete_file(entryPath) && removed;
        }
    }
    // rmdir fails while anything is left inside, so one failed entry also makes this false.
    return folder.rmdir(folder.absolutePath()) && removed;
}

bool delete_file(const QString& path)
{
    console(path + QStringLiteral("开始删除"));
    return remove_file(path);
}

bool remove_file(const QString& path)
{
    if (path.isEmpty()) {
        return true;
    }
    return QFile::remove(path);
}

bool trim_log_file(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        return false;
    }
    if (file.size() < LOG_TRIM_LIMIT) {
        return true;
    }
    // A file that cannot be opened or seeked is left at full size and still counts as true.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(file.size() - LOG_KEEP_FROM_END)) {
        return true;
    }
    const QByteArray kept = file.read(LOG_KEEP_BYTES);
    file.close();
    // The short log replaces the long one in one step, so a crash keeps one of the two.
    QSaveFile trimmed(path);
    if (trimmed.open(QIODevice::WriteOnly)) {
        trimmed.write(kept);
        // If the write failed, commit fails as well and the old file stays untouched.
        trimmed.commit();
    }
    return true;
}

QString UpdaterFileName(int versionNumber, const QString& installFolder)
{
    QString dotted = QString::number(versionNumber / 100);
    for (int position : { 1, 3, 5, 7 }) {
        if (position <= dotted.size()) {
            dotted.insert(position, QLatin1Char('.'));
        }
    }
    return installFolder + UPDATER_PREFIX + dotted + QStringLiteral("exe");
}

bool startup_cleanup()
{
    const KZ_Stting record;
    for (const QString& log :
        { record.testLogFile, record.logFile, record.errorFile, record.printerListFile, record.pipelineListFile }) {
        trim_log_file(log);
    }
    // Non-recursive mkdir; the parent folders must already exist.
    QDir().mkdir(record.logDir);
    QDir().mkdir(record.headImageDir);
    record.makePictureFolders();

    // The updaters of older versions; the current one stays.
    const int current = record.versionNumber / 100;
    // Every lower number is tried: at version 126400, current is 1264, so the 264 names from 1000
    // to 1263 are checked.
    for (int number = FIRST_UPDATER_NUMBER; number < current; ++number) {
        const QString updater = UpdaterFileName(number * 100, g_appDir);
        if (QFileInfo::exists(updater)) {
            QFile::remove(updater);
        }
    }

    const QString jobFolder = g_dataDir + QStringLiteral("Temp_Locals/");
    if (QFileInfo(jobFolder).isDir()) {
        ClearDirectory(jobFolder, true);
    }
    return true;
}

void ReportAlreadyRunning(bool windowBroughtForward)
{
    const QString text = windowBroughtForward
        ? QStringLiteral("Tavrin is already running; its window was brought forward.")
        : QStringLiteral("Tavrin is already running.");
    // Written straight to stderr, so the line goes around the Qt message routing and never reaches
    // the log file.
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

int start_watchdog()
{
    if (ProcessCount(platform::WATCHDOG_EXE.toStdString(), g_appDir).count() == 0) {
        // Started detached with no arguments, only when the count is zero.
        platform::processLauncher().startDetached(g_appDir + platform::WATCHDOG_EXE, {});
    }
    return 0;
}

void show_already_running_box()
{
    QMessageBox box(QMessageBox::Warning,
        QStringLiteral("提醒："),
        QStringLiteral("该软件已经启动，你可以在桌面右下脚找到软件图标，\n也可以用快捷键ALT+F1呼出软件界面。"));
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* forceClose = box.addButton(QStringLiteral("强行关闭程序"), QMessageBox::ActionRole);
    QPushButton* bringUp = box.addButton(QStringLiteral("呼出程序"), QMessageBox::ActionRole);
    box.exec();
    // "确定", or closing the box any other way, matches neither button and does nothing.
    if (box.clickedButton() == forceClose) {
        KillProcessByName(platform::MAIN_PROGRAM_EXE);
    } else if (box.clickedButton() == bringUp) {
        SendToTwinProcess(TWIN_CMD0_TEXT);
    }
}

QString ApplicationFontFamily(const QString& systemFamily)
{
    // simplified() makes a whitespace-only name count as empty; a non-empty name is returned
    // unchanged, not simplified.
    return systemFamily.simplified().isEmpty() ? DEFAULT_FONT_FAMILY : systemFamily;
}
