#pragma once

#include <QString>

// The one place where the Windows names of the original design meet their Linux
// counterparts: ".exe" program names, fixed "C:\..." folders and the drive root.
// Every caller that holds a Windows name maps it here; nothing else knows Linux paths.
namespace platform {

// Program names as the rest of the program spells them.
inline const QString MAIN_PROGRAM_EXE = QStringLiteral("Tavrin.exe");
inline const QString WATCHDOG_EXE = QStringLiteral("Tavrin_Zorizuzav.exe");
inline const QString INSTALLER_EXE = QStringLiteral("Dalmiprinter.exe");
inline const QString UPDATER_EXE = QStringLiteral("Ostrafen.exe");

// "Tavrin.exe" -> "Tavrin"; a name without ".exe" (any case) is returned unchanged.
// Only the file name is mapped; a leading folder is kept.
QString programFileName(const QString& windowsName);

// Maps a fixed Windows folder or file path to its Linux counterpart:
//  - "C:/Windows/Temp/..."  -> the system temporary folder
//  - "C:/TVprinter/..."     -> the data folder's "TVprinter/" (dataDir must end in "/")
//  - the drive root "C:/"    -> the home folder
// Backslashes are accepted and the drive letter is case-insensitive. A path that is
// not one of these is returned with backslashes turned into "/". Folders keep their
// trailing "/".
QString linuxPath(const QString& windowsPath, const QString& dataDir = QString());

// The Linux counterpart of the system drive root ("C:/"): the home folder with a trailing "/".
QString driveRoot();

} // namespace platform
