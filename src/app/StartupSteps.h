#pragma once

#include <QString>
#include <QStringList>

// The steps main() runs before the event loop, each on its own so that main reads as the
// sequence and tests can run a step on folders of their own. Everything here runs on the GUI
// thread before the event loop.

// The command line as main sees it.
struct StartArguments
{
    QStringList arguments; // element 0 is the program path
    bool autoStart = false; // "/autoStart" among the arguments (exact, case-sensitive)
    bool external = false; // element 1 is "/external"
};

// Reads the arguments and writes what they ask for to the debug output.
StartArguments ReadStartArguments(const QStringList& arguments);

// What a refused second start sends the running copy: "show cmd from twins call" + "|" + the
// arguments after the program path joined with "|".
QString TwinShowText(const QStringList& arguments);

// The value of tmp.ini "LastExternalAgrs" for this start: every argument joined with "|" when
// element 1 is "/external", else empty, so that an external request is used only by the start
// it was meant for.
QString LastExternalArgsFor(const StartArguments& start);

// The data folder: homeFolder + "/TavrinPrint_Data", set as g_dataDir (with "/"). When it
// does not exist yet it is created and what older versions kept in the install folder moves
// into it ("LOG_TEXT", "HeadImage", "loadtime.kz", "setting.kz"); a folder that exists is left
// as it is. Either way the folder and everything below it end private to the user (folders
// 0700, files 0600). installFolder has no trailing "/". Always true; a folder that cannot be
// created is only reported on the debug output.
bool change_data_dir(const QString& homeFolder, const QString& installFolder);

// Copies the folder tree; see the source for the exact rules. False at the first failure.
bool copy_dir_recursively(const QString& from, const QString& to, bool overwrite);
// Removes the folder tree; true when it is gone (or was never there).
bool remove_dir_recursively(const QString& path);
// Removes one file, with a console line; an empty path counts as done.
bool delete_file(const QString& path);
bool remove_file(const QString& path);

// Log files of 10485760 bytes or more keep only the 5115 bytes that start 5120 bytes before
// their end. False when the file does not exist, else true (trimmed or not).
bool trim_log_file(const QString& path);

// The updater of a version number (126400 is 1.2.6.4): installFolder (with "/") +
// "TavrinPrint_Updater_" + "1.2.6.4." + "exe".
QString UpdaterFileName(int versionNumber, const QString& installFolder);

// Trims the logs, creates the data folder's sub-folders, removes the updaters of older
// versions from the install folder and empties "Temp_Locals/". Needs g_dataDir and g_appDir.
// Always true.
bool startup_cleanup();

// Says on stderr that a start was refused because this program already runs, and, when the
// start handed its command line to the running copy, that the copy's window was brought forward.
void ReportAlreadyRunning(bool windowBroughtForward);

// Starts the watchdog from the install folder (g_appDir) unless a copy of that watchdog already
// runs for this user. Always 0.
int start_watchdog();

// The modal box of a start refused because another copy runs, with its three buttons.
void show_already_running_box();

// The application font's family: the system's message font, or "宋体" when that is empty.
QString ApplicationFontFamily(const QString& systemFamily);
