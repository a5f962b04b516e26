/*
 * Keeps registry-style values in an INI file through QSettings, every access under one
 * process-wide mutex, with one group per view. Key and value names are lowercased and the key's
 * trailing backslashes dropped, so lookups ignore case as the registry does. A write or delete
 * under the Run key in the default view also writes or removes the autostart entry of the same
 * name, and a write whose autostart entry fails is taken back in the INI file. parseRunCommand
 * turns a Windows command line into a program and its arguments for that entry.
 */
#include "FileRegistryStore.h"

#include <mutex>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include "Overridable.h"
#include "WindowsNames.h"

namespace platform {

namespace {

// QSettings gives "/" and "\" in keys a meaning of their own, so key and value names
// are stored percent-encoded.
QString settingsKey(RegistryStore::View view, const QString& key, const QString& name)
{
    // The default view is kept as "view32", the view a 32-bit program sees.
    const QString group = view == RegistryStore::View::Native64 ? QStringLiteral("view64") : QStringLiteral("view32");
    // For example key "SOFTWARE\X\" and name "MyApp" give "software\x|myapp", the same entry as
    // key "software\x"; the percent-encoding then turns the backslash and '|' into escapes.
    QString normalisedKey = key.toLower();
    while (normalisedKey.endsWith(QLatin1Char('\\'))) {
        normalisedKey.chop(1);
    }
    const QString entry = normalisedKey + QLatin1Char('|') + name.toLower();
    return group + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(entry));
}

// Every access to the file goes through this lock: QSettings objects on one file do
// not see each other's unsynchronised writes.
std::mutex& fileMutex()
{
    // One function-local mutex for all stores in the process, whichever file each uses.
    static std::mutex mutex;
    return mutex;
}

} // namespace

FileRegistryStore::FileRegistryStore(QString iniPath, QString autostartFolder)
    : m_iniPath(std::move(iniPath))
    , m_autostart(std::move(autostartFolder))
{
    if (m_iniPath.isEmpty()) {
        // GenericConfigLocation is the user's config folder, $XDG_CONFIG_HOME on Linux.
        m_iniPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/TavrinPrint/registry.ini");
    }
}

bool FileRegistryStore::isRunKey(const QString& key)
{
    // Compared as settingsKey does: case ignored and trailing backslashes dropped. RUN_KEY ends in
    // exactly one backslash, so one chop removes it.
    QString a = key.toLower();
    QString b = RUN_KEY.toLower();
    while (a.endsWith(QLatin1Char('\\'))) {
        a.chop(1);
    }
    b.chop(1);
    return a == b;
}

bool FileRegistryStore::parseRunCommand(const QString& value, QString* program, QStringList* arguments)
{
    // The program path may contain blanks, so it ends at ".exe" when there is one,
    // else at the first blank.
    QString text = value.trimmed();
    QString path;
    QString rest;
    // Quoted form: the path is what lies between the quotes and the arguments follow the closing
    // one; an unclosed quote names no program.
    if (text.startsWith(QLatin1Char('"'))) {
        const int close = text.indexOf(QLatin1Char('"'), 1);
        if (close < 0) {
            return false;
        }
        path = text.mid(1, close - 1);
        rest = text.mid(close + 1);
    } else {
        // For example "C:\Program Files\App.exe /autoStart" ends the path just after ".exe",
        // leaving " /autoStart" as the one argument. With neither ".exe" nor a blank, the whole
        // text is the path.
        const int exe = text.indexOf(QStringLiteral(".exe"), 0, Qt::CaseInsensitive);
        const int end = exe >= 0 ? exe + 4 : text.indexOf(QLatin1Char(' '));
        path = end >= 0 ? text.left(end) : text;
        rest = end >= 0 ? text.mid(end) : QString();
    }
    // An empty value or empty quotes ("") name no program.
    if (path.isEmpty()) {
        return false;
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    *program = programFileName(path);
    *arguments = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return true;
}

bool FileRegistryStore::readValue(View view, const QString& key, const QString& name, QString* value) const
{
    std::lock_guard<std::mutex> lock(fileMutex());
    QSettings settings(m_iniPath, QSettings::IniFormat);
    const QString k = settingsKey(view, key, name);
    // A missing value returns false before *value is touched, as the interface promises.
    if (!settings.contains(k)) {
        return false;
    }
    *value = settings.value(k).toString();
    return true;
}

bool FileRegistryStore::writeValue(View view, const QString& key, const QString& name, const QString& value)
{
    std::lock_guard<std::mutex> lock(fileMutex());
    // The folder may not exist before the first write; reading needs no folder, since a missing
    // file simply holds no values.
    if (!QDir().mkpath(QFileInfo(m_iniPath).absolutePath())) {
        return false;
    }
    QSettings settings(m_iniPath, QSettings::IniFormat);
    const QString k = settingsKey(view, key, name);
    // An invalid QVariant means there was no value, so undoing the write removes the key instead
    // of restoring it.
    const QVariant previous = settings.value(k);
    settings.setValue(k, value);
    settings.sync();
    // Write errors show in status() only after sync().
    if (settings.status() != QSettings::NoError) {
        return false;
    }
    // Only the default view mirrors Run values as autostart entries; Native64 values stay in the
    // INI file alone.
    if (view == View::Default && isRunKey(key)) {
        QString program;
        QStringList arguments;
        if (!parseRunCommand(value, &program, &arguments) || !m_autostart.writeEntry(name, program, arguments)) {
            // The stored value must not claim an autostart that was never set up.
            if (previous.isValid()) {
                settings.setValue(k, previous);
            } else {
                settings.remove(k);
            }
            settings.sync();
            return false;
        }
    }
    return true;
}

bool FileRegistryStore::deleteValue(View view, const QString& key, const QString& name)
{
    std::lock_guard<std::mutex> lock(fileMutex());
    QSettings settings(m_iniPath, QSettings::IniFormat);
    const QString k = settingsKey(view, key, name);
    // Deleting a missing value is false and leaves the autostart folder untouched.
    if (!settings.contains(k)) {
        return false;
    }
    settings.remove(k);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return false;
    }
    if (view == View::Default && isRunKey(key)) {
        // The INI value is already gone; the result is whether the autostart entry could be
        // removed.
        return m_autostart.removeEntry(name);
    }
    return true;
}

RegistryStore& registryStore()
{
    return Overridable<RegistryStore, FileRegistryStore>::get();
}

void setRegistryStore(RegistryStore* store)
{
    Overridable<RegistryStore, FileRegistryStore>::set(store);
}

} // namespace platform
