#include "CupsPrintSetupProbe.h"

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QFileInfo>
#include <QtGlobal>

#include "CupsServerConnection.h"

namespace platform {

namespace {
    const char* const DEFAULT_SERVER_BIN = "/usr/lib/cups";
    const char* const BACKEND_NAME = "/backend/netprinter";
    constexpr int MAX_GROUPS = 65536;
    // Room for one entry of the user or group database (the reentrant calls fill it): a first
    // guess, doubled while the entry does not fit (a group of many members), up to a bound.
    constexpr size_t ENTRY_BUFFER_BYTES = 16384;
    constexpr size_t MAX_ENTRY_BUFFER_BYTES = 16 * 1024 * 1024;

    // Runs lookup(buffer, size) with a buffer that grows while lookup answers ERANGE; the
    // lookup's own answer otherwise, ERANGE past the bound.
    template <typename Lookup>
    int withRoomForEntry(std::vector<char>* buffer, Lookup lookup)
    {
        for (size_t size = ENTRY_BUFFER_BYTES; size <= MAX_ENTRY_BUFFER_BYTES; size *= 2) {
            buffer->resize(size);
            const int error = lookup(buffer->data(), buffer->size());
            if (error != ERANGE) {
                return error;
            }
        }
        return ERANGE;
    }

    // The reentrant forms: the probe runs on a worker thread beside others that may look users up.
    bool userEntry(const QByteArray& name, uid_t uid, QByteArray* userName, gid_t* primary)
    {
        struct passwd entry = {};
        struct passwd* found = nullptr;
        std::vector<char> buffer;
        const int error = withRoomForEntry(&buffer, [&](char* room, size_t size) {
            return name.isEmpty() ? ::getpwuid_r(uid, &entry, room, size, &found)
                                  : ::getpwnam_r(name.constData(), &entry, room, size, &found);
        });
        if (error != 0 || found == nullptr) {
            return false;
        }
        *userName = QByteArray(entry.pw_name);
        *primary = entry.pw_gid;
        return true;
    }

    bool groupId(const QByteArray& group, gid_t* id)
    {
        struct group entry = {};
        struct group* found = nullptr;
        std::vector<char> buffer;
        const int error = withRoomForEntry(&buffer,
            [&](char* room, size_t size) { return ::getgrnam_r(group.constData(), &entry, room, size, &found); });
        if (error != 0 || found == nullptr) {
            return false;
        }
        *id = entry.gr_gid;
        return true;
    }
} // namespace

const QByteArray CupsPrintSetupProbe::ADMIN_GROUP = QByteArrayLiteral("lpadmin");

PrintSetupState CupsPrintSetupProbe::probe()
{
    PrintSetupState state;
    state.schedulerRunning = CupsServerConnection(SCHEDULER_TIMEOUT_MS).http() != nullptr;
    state.backendInstalled = QFileInfo::exists(backendPath());
    QByteArray user;
    gid_t primary = 0;
    if (userEntry(QByteArray(), ::geteuid(), &user, &primary)) {
        state.adminGroupMember = userInGroup(user, ADMIN_GROUP);
        state.userName = QString::fromLocal8Bit(user);
    }
    state.adminGroupInSession = processHasGroup(ADMIN_GROUP);
    return state;
}

QString CupsPrintSetupProbe::backendPath()
{
    const QByteArray serverBin
        = qEnvironmentVariableIsEmpty("CUPS_SERVERBIN") ? QByteArray(DEFAULT_SERVER_BIN) : qgetenv("CUPS_SERVERBIN");
    return QString::fromLocal8Bit(serverBin + BACKEND_NAME);
}

bool CupsPrintSetupProbe::userInGroup(const QByteArray& user, const QByteArray& group)
{
    gid_t wanted = 0;
    QByteArray name;
    gid_t primary = 0;
    if (!groupId(group, &wanted) || !userEntry(user, 0, &name, &primary)) {
        return false;
    }
    // getgrouplist says how many there are when the list is too short.
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(user.constData(), primary, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > MAX_GROUPS) {
            return false;
        }
        groups.resize(static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == wanted) {
            return true;
        }
    }
    return false;
}

bool CupsPrintSetupProbe::processHasGroup(const QByteArray& group)
{
    gid_t wanted = 0;
    if (!groupId(group, &wanted)) {
        return false;
    }
    if (::getegid() == wanted) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace platform
