// The print system's set-up as the program sees it: a private scheduler started and stopped, a
// backend folder of the test's own, and the group database of the machine.
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

namespace {

// What the probe answers in a child process whose group database is /etc/group with one more
// line, bound over the real file in a mount namespace of the child's own: bit 0 the user is
// listed in the group, bit 1 this process has it (the child takes the group first). 77 when
// the child cannot have a mount namespace (not root, no user namespaces).
int probeWithGroupLine(const QByteArray& groupLine, const QByteArray& user, const QByteArray& group, gid_t gid)
{
    QTemporaryDir folder;
    QFile original(QStringLiteral("/etc/group"));
    QFile database(folder.path() + QStringLiteral("/group"));
    if (!folder.isValid() || !original.open(QIODevice::ReadOnly) || !database.open(QIODevice::WriteOnly)
        || database.write(original.readAll() + groupLine + '\n') < 0 || !database.flush()) {
        return -1;
    }
    const QByteArray path = QFile::encodeName(database.fileName());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(path.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        if (::setgroups(1, &gid) != 0) {
            ::_exit(77);
        }
        const int member = platform::CupsPrintSetupProbe::userInGroup(user, group) ? 1 : 0;
        const int inProcess = platform::CupsPrintSetupProbe::processHasGroup(group) ? 2 : 0;
        ::_exit(member | inProcess);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

// A printer administrators' group of many members is larger than a first guess at the room its
// entry needs: its members are members all the same.
TEST(CupsPrintSetupProbe, AGroupOfManyMembersIsReadWhole)
{
    gid_t gid = 64000;
    while (::getgrgid(gid) != nullptr) {
        ++gid;
    }
    QByteArray members;
    for (int i = 0; i < 4000; ++i) {
        members += "member" + QByteArray::number(i) + ',';
    }
    const QByteArray line = "manyprinters:x:" + QByteArray::number(gid) + ':' + members + "root";
    ASSERT_GT(line.size(), 32 * 1024);
    const int answer = probeWithGroupLine(line, "root", "manyprinters", gid);
    if (answer == 77) {
        GTEST_SKIP() << "no mount namespace for the child here";
    }
    EXPECT_EQ(answer, 3) << "1: listed in the group, 2: this process has it";
}
