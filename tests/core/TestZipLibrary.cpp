#include <gtest/gtest.h>

#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>

#include "ProcessGlobals.h"
#include "SYSTEM_KZ.h"
#include "ZipLibrary.h"

namespace {

std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// The build's bin folder, where the zip library and the test-only library without its
// exports are built; ctest names it, a direct run finds it beside the test program.
QString buildBinDir()
{
    const QString bin = qEnvironmentVariable("TAVRIN_BUILD_BIN");
    return (bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin) + QLatin1Char('/');
}

// Each test points g_appDir at its own install folder and reloads the library from there.
class ZipLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedAppDir = g_appDir;
        ResetZipLibraryForTests();
        QDir().mkpath(m_dir.path() + QStringLiteral("/job/4f1c9e2ab7d0/img"));
        QFile page(m_dir.path() + QStringLiteral("/job/4f1c9e2ab7d0/img/1.bmp"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("page one");
    }

    void TearDown() override
    {
        g_appDir = m_savedAppDir;
        ResetZipLibraryForTests();
    }

    void useInstallFolder(const QString& folder)
    {
        g_appDir = folder;
        ResetZipLibraryForTests();
    }

    // Windows separators, as the program passes its paths.
    std::u16string path(const QString& relative) const
    {
        QString full = m_dir.path() + QLatin1Char('/') + relative;
        return wide(full.replace(QLatin1Char('/'), QLatin1Char('\\')));
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(m_dir.path() + QLatin1Char('/') + relative); }

    QTemporaryDir m_dir;
    QString m_savedAppDir;
};

TEST_F(ZipLibraryTest, PresentLibraryPacksAndUnpacksThroughBothWrappers)
{
    useInstallFolder(buildBinDir());
    ASSERT_TRUE(QFileInfo::exists(g_appDir + QStringLiteral("libZLibWrapLib.so"))) << g_appDir.toStdString();

    EXPECT_EQ(
        SYSTEM_KZ::ZipCompress(
            path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("job/4f1c9e2ab7d0.zip")).c_str(), 1),
        1);
    EXPECT_EQ(
        CallZipCompress(path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("b.zip")).c_str(), 1), 1);
    EXPECT_TRUE(ZipLibrary()->isLoaded());

    EXPECT_EQ(
        SYSTEM_KZ::ZipExtract(path(QStringLiteral("job/4f1c9e2ab7d0.zip")).c_str(), path(QStringLiteral("x1")).c_str()),
        1);
    EXPECT_EQ(CallZipExtract(path(QStringLiteral("b.zip")).c_str(), path(QStringLiteral("x2")).c_str()), 1);
    EXPECT_TRUE(exists(QStringLiteral("x1/4f1c9e2ab7d0/img/1.bmp")));
    EXPECT_TRUE(exists(QStringLiteral("x2/4f1c9e2ab7d0/img/1.bmp")));

    // The library's own failure comes through unchanged: 0, not the missing-library value.
    EXPECT_EQ(
        SYSTEM_KZ::ZipExtract(path(QStringLiteral("nothere.zip")).c_str(), path(QStringLiteral("x3")).c_str()), 0);
    EXPECT_EQ(
        SYSTEM_KZ::ZipCompress(path(QStringLiteral("nothere")).c_str(), path(QStringLiteral("c.zip")).c_str(), 1), 0);
}

// A folder without the library, and one whose libZLibWrapLib.so loads but lacks both
// exports: the facade's wrappers give -1, the free ones 0, and nothing is packed or unpacked.
TEST_F(ZipLibraryTest, MissingLibraryOrExportGivesEachWrapperItsFailureValue)
{
    const QString emptyFolder = m_dir.path() + QStringLiteral("/install-empty/");
    QDir().mkpath(emptyFolder);
    const QString stubFolder = m_dir.path() + QStringLiteral("/install-stub/");
    QDir().mkpath(stubFolder);
    ASSERT_TRUE(QFile::copy(buildBinDir() + QStringLiteral("libZLibWrapNoExportsStub.so"),
        stubFolder + QStringLiteral("libZLibWrapLib.so")));

    // A real archive, so that a wrong call of an export would show in x/.
    useInstallFolder(buildBinDir());
    ASSERT_EQ(
        CallZipCompress(path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("real.zip")).c_str(), 1),
        1);

    const struct
    {
        const char* what;
        QString folder;
        bool loads;
    } cases[] = {
        { "library missing", emptyFolder, false },
        { "exports missing", stubFolder, true },
    };
    for (const auto& c : cases) {
        useInstallFolder(c.folder);
        EXPECT_EQ(ZipLibrary()->isLoaded(), c.loads) << c.what;
        EXPECT_EQ(SYSTEM_KZ::ZipCompress(
                      path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("new.zip")).c_str(), 1),
            -1)
            << c.what;
        EXPECT_EQ(CallZipCompress(
                      path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("new.zip")).c_str(), 1),
            0)
            << c.what;
        EXPECT_EQ(
            SYSTEM_KZ::ZipExtract(path(QStringLiteral("real.zip")).c_str(), path(QStringLiteral("x")).c_str()), -1)
            << c.what;
        EXPECT_EQ(CallZipExtract(path(QStringLiteral("real.zip")).c_str(), path(QStringLiteral("x")).c_str()), 0)
            << c.what;
        EXPECT_FALSE(exists(QStringLiteral("new.zip"))) << c.what;
        EXPECT_FALSE(exists(QStringLiteral("x"))) << c.what;
    }
}

// The handle is loaded once: a library that appears later is not picked up until a reset.
TEST_F(ZipLibraryTest, FailedLoadIsNotRetried)
{
    const QString folder = m_dir.path() + QStringLiteral("/install/");
    QDir().mkpath(folder);
    useInstallFolder(folder);
    QLibrary* library = ZipLibrary();
    EXPECT_FALSE(library->isLoaded());

    ASSERT_TRUE(
        QFile::copy(buildBinDir() + QStringLiteral("libZLibWrapLib.so"), folder + QStringLiteral("libZLibWrapLib.so")));
    EXPECT_EQ(
        CallZipCompress(path(QStringLiteral("job/4f1c9e2ab7d0")).c_str(), path(QStringLiteral("a.zip")).c_str(), 1), 0);
    EXPECT_EQ(ZipLibrary(), library);
    EXPECT_FALSE(library->isLoaded());
}

} // namespace
