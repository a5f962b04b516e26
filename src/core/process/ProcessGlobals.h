#pragma once

#include <QString>

class QLibrary;

// Process-wide paths, with "/" separators and a trailing "/". Both are empty until start-up
// sets them (data-folder step and install-folder step); a path built from an empty value is
// relative to the working folder. They are written once at start-up, before worker threads
// run, and only read afterwards.
extern QString g_dataDir; // home folder + "/TavrinPrint_Data/"
extern QString g_appDir; // folder of the program + "/"

// The client bridge library (g_appDir + "libclientbridge.so"), loaded on the first call and
// never unloaded. Always returns the same non-null object; when the library could not be
// loaded, its isLoaded() is false and errorString() says why, and every bridge call is then
// expected to fail. Nothing is reported at load time. Thread-safe; call it only after
// g_appDir has been set, since the path is fixed by the first call.
QLibrary* BridgeLibrary();

// Forgets the loaded handle so the next BridgeLibrary() loads from the current g_appDir
// again. The old library stays in memory. For tests only; not safe while a bridge call runs.
void ResetBridgeLibraryForTests();
