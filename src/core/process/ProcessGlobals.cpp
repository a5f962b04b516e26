#include "ProcessGlobals.h"

#include <mutex>

#include <QLibrary>

QString g_dataDir;
QString g_appDir;

namespace {

std::mutex g_bridgeLibraryMutex;
QLibrary* g_bridgeLibrary = nullptr;

} // namespace

QLibrary* BridgeLibrary()
{
    std::lock_guard<std::mutex> lock(g_bridgeLibraryMutex);
    if (g_bridgeLibrary == nullptr) {
        // Never deleted: a QLibrary destructor does not unload, but the handle must stay valid
        // for bridge calls made while the process shuts down.
        g_bridgeLibrary = new QLibrary(g_appDir + QStringLiteral("libclientbridge.so"));
        g_bridgeLibrary->load();
    }
    return g_bridgeLibrary;
}

void ResetBridgeLibraryForTests()
{
    std::lock_guard<std::mutex> lock(g_bridgeLibraryMutex);
    // The old object is left alone: a caller may still hold it.
    g_bridgeLibrary = nullptr;
}
