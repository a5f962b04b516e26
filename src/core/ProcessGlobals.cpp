#include "ProcessGlobals.h"

#include <QLibrary>

QString g_dataDir;
QString g_appDir;

QLibrary* BridgeLibrary()
{
    // Never deleted: a QLibrary destructor does not unload, but the handle must stay valid
    // for bridge calls made while the process shuts down.
    static QLibrary* const library = [] {
        auto* lib = new QLibrary(g_appDir + QStringLiteral("libclientbridge.so"));
        lib->load();
        return lib;
    }();
    return library;
}
