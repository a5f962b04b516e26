// Test entry point shared by every suite: a private HOME and XDG folders per test
// binary, so nothing a test writes reaches the real user's files, a CUPS client setup that
// cannot reach the machine's scheduler, and an application object so suites can run the
// event loop.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tavrin-test-home-XXXXXX"));
    if (!home.isValid()) {
        return 2;
    }
    const QByteArray root = QFile::encodeName(home.path());
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
    // CUPS: no server until a test starts one of its own (PrivateCupsd points CUPS_SERVER at
    // it), no system-wide client.conf or lpoptions, and no default printer from the caller's
    // environment.
    ::setenv("CUPS_SERVER", (root + "/no-cups-scheduler.sock").constData(), 1);
    ::setenv("CUPS_SERVERROOT", (root + "/cups").constData(), 1);
    // No session bus until a test starts one of its own (PrivateKeyring), so the credential
    // store never reaches the caller's keyring.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").constData(), 1);
    ::unsetenv("PRINTER");
    ::unsetenv("LPDEST");
    // Anything a test writes by a relative path (a log before the data folder is set, the
    // chat library's cache) lands in the private home, not in the checkout.
    QDir::setCurrent(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
