#pragma once

#include <QString>
#include <QStringList>

// Desktop-session autostart entries ("<folder>/<name>.desktop", as freedesktop.org
// defines them): the Linux counterpart of a Run value in the Windows registry.
namespace platform {

class XdgAutostart
{
public:
    // folder empty: $XDG_CONFIG_HOME/autostart
    explicit XdgAutostart(QString folder = QString());

    QString entryPath(const QString& name) const;
    bool hasEntry(const QString& name) const;

    // Writes the entry atomically; false when the folder or the file cannot be written.
    bool writeEntry(const QString& name, const QString& program, const QStringList& arguments);
    // True when the entry is gone afterwards (also when there was none).
    bool removeEntry(const QString& name);

    // The Exec= value as it stands in the file: each argument quoted as desktop entry files
    // require, then escaped as a string value.
    static QString execLine(const QString& program, const QStringList& arguments);

private:
    QString m_folder;
};

} // namespace platform
