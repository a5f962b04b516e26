#pragma once

#include "RegistryStore.h"
#include "XdgAutostart.h"

// Registry values kept in an INI file, one section per view. A value under the Run
// key in the default view is also written as a desktop autostart entry of the same
// name, so the session starts the program at log-in as Windows would at boot.
namespace platform {

class FileRegistryStore final : public RegistryStore
{
public:
    // Empty arguments: $XDG_CONFIG_HOME/TavrinPrint/registry.ini and $XDG_CONFIG_HOME/autostart
    explicit FileRegistryStore(QString iniPath = QString(), QString autostartFolder = QString());

    bool readValue(View view, const QString& key, const QString& name, QString* value) const override;
    bool writeValue(View view, const QString& key, const QString& name, const QString& value) override;
    bool deleteValue(View view, const QString& key, const QString& name) override;

    QString iniPath() const { return m_iniPath; }
    const XdgAutostart& autostart() const { return m_autostart; }

    // Splits a Run value ("\folder\Tavrin.exe /autoStart") into the Linux program path
    // and its arguments. False when the value names no program.
    static bool parseRunCommand(const QString& value, QString* program, QStringList* arguments);

private:
    static bool isRunKey(const QString& key);

    QString m_iniPath;
    XdgAutostart m_autostart;
};

} // namespace platform
