// The print system's set-up as the program sees it: a private scheduler started and stopped, a
// backend folder of the test's own, and the group database of the machine.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cups/cups.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CupsPrintSetupProbe.h"
#include "PrivateCupsd.h"

namespace {

// Points CUPS_SERVERBIN at a folder of the test's own while it lives.
class ServerBinHere final
{
public:
    ServerBinHere()
        : m_saved(qgetenv("CUPS_SERVERBIN"))
        , m_wasSet(qEnvironmentVariableIsSet("CUPS_SERVERBIN"))
    {
        qputenv("CUPS_SERVERBIN", QFile::encodeName(m_folder.path()));
    }
    ~ServerBinHere()
    {
        if (m_wasSet) {
            qputenv("CUPS_SERVERBIN", m_saved);
        } else {
            qunsetenv("CUPS_SERVERBIN");
        }
    }
    Q_DISABLE_COPY_MOVE(ServerBinHere)

    bool installBackend()
    {
        QFile backend(m_folder.path() + QStringLiteral("/backend/netprinter"));
        return QDir(m_folder.path()).mkpath(QStringLiteral("backend")) && backend.open(QIODevice::WriteOnly);
    }

private:
    QTemporaryDir m_folder;
    const QByteArray m_saved;
    const bool m_wasSet;
};

} // namespace

TEST(CupsPrintSetupProbe, SeesTheSchedulerAndTheBackendAsTheyAreNow)
{
    ServerBinHere serverBin;
    PrivateCupsd cupsd;
    if (!cupsd.startOrSkip()) {
        return;
    }
    platform::CupsPrintSetupProbe probe;
    platform::PrintSetupState state = probe.probe();
    EXPECT_TRUE(state.schedulerRunning);
    EXPECT_FALSE(state.backendInstalled);

    ASSERT_TRUE(serverBin.installBackend());
    EXPECT_TRUE(probe.probe().backendInstalled);
    // Stopped while the program runs: seen at the next look, within the probe's wait.
    const QByteArray socket = QFile::encodeName(cupsd.socketPath());
    cupsd.stop();
    cupsSetServer(socket.constData());
    state = probe.probe();
    cupsSetServer(nullptr);
    EXPECT_FALSE(state.schedulerRunning);
    EXPECT_TRUE(state.backendInstalled);
}

TEST(CupsPrintSetupProbe, ReadsTheGroupDatabaseAndThisProcesssGroups)
{
    // Every user is in its own primary group; nobody is in a group that does not exist.
    EXPECT_TRUE(platform::CupsPrintSetupProbe::userInGroup("root", "root"));
    EXPECT_FALSE(platform::CupsPrintSetupProbe::userInGroup("root", "no-such-group-here"));
    EXPECT_FALSE(platform::CupsPrintSetupProbe::userInGroup("no-such-user-here", "root"));
    EXPECT_FALSE(platform::CupsPrintSetupProbe::processHasGroup("no-such-group-here"));
    // This process has its own group.
    const struct group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(platform::CupsPrintSetupProbe::processHasGroup(QByteArray(own->gr_name)));
    // The probe names the user it looked at.
    platform::CupsPrintSetupProbe probe;
    EXPECT_FALSE(probe.probe().userName.isEmpty());
}
