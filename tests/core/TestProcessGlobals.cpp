#include <gtest/gtest.h>

#include <QLibrary>
#include <QTemporaryDir>

#include "ProcessGlobals.h"

// The bridge library is loaded once per process, so this is the only test that may call
// BridgeLibrary(): it fixes the path to a folder without the library.
TEST(ProcessGlobals, MissingBridgeLibraryGivesAnUnloadedHandleOnce)
{
    QTemporaryDir installDir;
    ASSERT_TRUE(installDir.isValid());
    const QString savedAppDir = g_appDir;
    g_appDir = installDir.path() + QLatin1Char('/');

    QLibrary* library = BridgeLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(library->isLoaded());
    EXPECT_FALSE(library->errorString().isEmpty());
    EXPECT_EQ(library->resolve("anything"), nullptr);
    // Later calls neither retry nor hand out a new object.
    EXPECT_EQ(BridgeLibrary(), library);

    g_appDir = savedAppDir;
}
