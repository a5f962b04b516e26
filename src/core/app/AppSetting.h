#pragma once

#include <memory>
#include <mutex>

#include <QString>

#include "DataCache.h"
#include "MMSCMibSingleton.h"

class QSettings;

// The program's two folders and its three INI files: "tmp.ini" (run-to-run state: start time,
// crash flag, last external command line) and "settings.ini" (last picture-dialog folder) in
// the data folder, and the optional deployment file "config.ini" in the install folder, which
// is read once at creation into the cache group "TV" (read with GetCacheValue("TV", key);
// absent keys read as the empty text).
//
// Folders end with "/". The data folder is the home folder + "/TavrinPrint_Data/", the install
// folder the program's folder + "/". The object lives until the process ends.
//
// The INI accessors serialise on an internal lock; the group "TV" is read through the cache's
// own lock from any thread.
class AppSetting : public MMSCMibSingleton<AppSetting>, public DataCache
{
public:
    // "tmp.ini": write key = text (on disk at once); read a key into out (empty when absent).
    // Both do nothing when the tmp file object is missing.
    void setTmpValue(const QString& key, const QString& text);
    void getTmpValue(const QString& key, QString& out);

    QString dataDir() const { return m_dataDir; }
    QString appDir() const { return m_appDir; }
    QString dialogDefaultPath() const;
    // Stores the folder that contains filePath (not the file) as "paths/dialog_default".
    void setDialogDefaultPath(const QString& filePath);

    // Loads "config.ini" of the install folder into the cache group "TV"; run by the constructor.
    void read_setting_local();

    // "tmp.ini" did not exist when the object was created (an empty file counts as existing).
    bool tmpIniWasNew() const { return m_tmpIniWasNew; }
    // Kept for the settings' shape; always false here.
    bool isVistaOrLater() const { return m_isVistaOrLater; }

protected:
    // Builds the object on explicit folders (each ending with "/"); the singleton passes the
    // real ones. Creates dataDir (with any missing parents) when it does not exist.
    AppSetting(const QString& appDir, const QString& dataDir);
    ~AppSetting() override;

private:
    friend class MMSCMibSingleton<AppSetting>;
    AppSetting();

    bool m_isVistaOrLater = false;
    QString m_dataDir;
    QString m_appDir;
    QString m_dialogDefaultPath;
    std::unique_ptr<QSettings> m_settingsIni;
    std::unique_ptr<QSettings> m_tmpIni;
    bool m_tmpIniWasNew = false;
    mutable std::mutex m_iniLock; // guards the two settings objects and m_dialogDefaultPath
};
