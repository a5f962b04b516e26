/*
 * Switches the program's bridge library between the stub library, the build's real library and no
 * library at all. Each load points the global install folder at a new place and resets the cached
 * library, so that BridgeLibrary() loads from there. TearDown restores the saved folder and resets
 * again, so the next test starts with nothing loaded. loadStub resolves the stub's control exports
 * into m_stub, which tests then use to script answers and to read back the arguments the stub
 * recorded.
 */
#include "BridgeStubFixture.h"

#include <QLibrary>
#include <QTest>

#include "ProcessGlobals.h"

namespace {

const int WORKER_WAIT_MS = 5000;

// The reset drops the library loaded from the previous folder; without it, BridgeLibrary() would
// keep returning that library.
void useInstallFolder(const QString& folder)
{
    g_appDir = folder + QLatin1Char('/');
    ResetBridgeLibraryForTests();
}

// QLibrary::resolve gives null for an absent export, so each pointer stays null unless the library
// has that exact name.
template <typename Function>
Function control(QLibrary* library, const char* name)
{
    return reinterpret_cast<Function>(library->resolve(name));
}

} // namespace

std::string decimalText(std::uintptr_t value)
{
    return std::to_string(value);
}

void StubControls::results(const char* name, std::vector<long long> values) const
{
    setResults(name, values.data(), static_cast<int>(values.size()));
}

// Two passes per argument: a call with a null buffer returns the length, and a negative length
// ends the list. The second pass writes into length + 1 bytes to leave room for the terminator,
// which resize then drops.
std::vector<std::string> StubControls::arguments(const char* name, int call) const
{
    std::vector<std::string> all;
    for (int index = 0;; ++index) {
        const int length = argument(name, call, index, nullptr, 0);
        if (length < 0) {
            return all;
        }
        std::string value(static_cast<size_t>(length) + 1, '\0');
        argument(name, call, index, &value[0], length + 1);
        value.resize(static_cast<size_t>(length));
        all.push_back(value);
    }
}

void BridgeStubTest::SetUp()
{
    m_savedAppDir = g_appDir;
}

void BridgeStubTest::TearDown()
{
    // reset is still null if loadStub was never called or failed before resolving it.
    if (m_stub.reset != nullptr) {
        m_stub.reset();
    }
    g_appDir = m_savedAppDir;
    ResetBridgeLibraryForTests();
}

void BridgeStubTest::loadStub()
{
    useInstallFolder(QStringLiteral(TAVRIN_CLIENTBRIDGE_STUB_DIR));
    QLibrary* library = BridgeLibrary();
    ASSERT_TRUE(library->isLoaded()) << library->errorString().toStdString();
    m_stub.reset = control<ClientBridgeStub_Reset_t>(library, "ClientBridgeStub_Reset");
    m_stub.setResults = control<ClientBridgeStub_SetResults_t>(library, "ClientBridgeStub_SetResults");
    m_stub.setReply = control<ClientBridgeStub_SetReply_t>(library, "ClientBridgeStub_SetReply");
    m_stub.callCount = control<ClientBridgeStub_CallCount_t>(library, "ClientBridgeStub_CallCount");
    m_stub.argument = control<ClientBridgeStub_Argument_t>(library, "ClientBridgeStub_Argument");
    ASSERT_TRUE(m_stub.reset && m_stub.setResults && m_stub.setReply && m_stub.callCount && m_stub.argument);
    // Clears what the stub recorded before this test, so every call count starts at 0.
    m_stub.reset();
}

void BridgeStubTest::loadRealLibrary()
{
    // Set before the load, so the real library cannot find its core library.
    setenv("CLIENTBRIDGE_CORE", "/nonexistent/libclientcore.so", 1);
    useInstallFolder(QStringLiteral(TAVRIN_CLIENTBRIDGE_DIR));
    QLibrary* library = BridgeLibrary();
    ASSERT_TRUE(library->isLoaded()) << library->errorString().toStdString();
    // A real library has no stub controls; this tells it apart from the stub folder.
    ASSERT_EQ(library->resolve("ClientBridgeStub_Reset"), nullptr);
}

void BridgeStubTest::loadNoLibrary()
{
    ASSERT_TRUE(m_emptyFolder.isValid());
    useInstallFolder(m_emptyFolder.path());
    ASSERT_FALSE(BridgeLibrary()->isLoaded());
}

bool BridgeStubTest::waitForCall(const char* name) const
{
    // Checks for exactly 1 call, so a second call also keeps it false until the time-out.
    return QTest::qWaitFor([&] { return m_stub.callCount(name) == 1; }, WORKER_WAIT_MS);
}
