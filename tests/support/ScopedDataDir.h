#pragma once

#include <QString>
#include <QTemporaryDir>

#include "ProcessGlobals.h"

// Points the process's data folder (g_dataDir) at a fresh temporary folder for as long as
// the object lives and puts the previous value back afterwards. Header-only: it is for
// test binaries that link the core library, which defines g_dataDir.
class ScopedDataDir
{
public:
    ScopedDataDir()
        : m_saved(g_dataDir)
    {
        g_dataDir = m_dir.path() + QLatin1Char('/');
    }
    ~ScopedDataDir() { g_dataDir = m_saved; }
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The folder, with a trailing "/" like g_dataDir.
    QString path() const { return m_dir.path() + QLatin1Char('/'); }

private:
    QTemporaryDir m_dir;
    QString m_saved;
};
