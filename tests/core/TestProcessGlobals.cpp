#include <gtest/gtest.h>

#include <QLibrary>
#include <QTemporaryDir>

#include "ProcessGlobals.h"

// The bridge library is loaded once, from the install folder the first call finds.
TEST(ProcessGlobals, MissingBridgeLibraryGivesAnUnloadedHandleOnce)
{
    QTemporaryDir installDir;
    ASSERT_TRUE(installDir.isValid());
    const QString savedAppDir = g_appDir;
    g_appDir = installDir.path() + QLatin1Char('/');
    ResetBridgeLibraryForTests();

    QLibrary* library = BridgeLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(library->isLoaded());
    EXPECT_FALSE(library->errorString().isEmpty());
    EXPECT_EQ(library->resolve("anything"), nullptr);
    // Later calls neither retry nor hand out a new object.
    EXPECT_EQ(BridgeLibrary(), library);

    g_appDir = savedAppDir;
    ResetBridgeLibraryForTests();
}
