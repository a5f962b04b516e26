#pragma once

// Internals shared by the client bridge library's source files.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ClientBridgeExports.h"
#include "clientcore.h"

namespace bridge {

// Text fields of the library are 1025 bytes: 1024 characters and a NUL.
constexpr int kTextField = 1025;

// Copies at most size - 1 characters of source into destination (always NUL-terminated) and
// returns source's length.
size_t copyBounded(char* destination, const char* source, size_t size);

// The client core library, loaded once (null when it is missing).
void* coreHandle();

// A client core function looked up by name at every call; null when it is missing.
template <typename Fn>
Fn coreFunction(const char* name)
{
    void* handle = coreHandle();
    return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}
#define BRIDGE_CORE(name) ::bridge::coreFunction<decltype(&::name)>(#name)

// This machine's own MAC text, as the login derived it (empty when signed out).
std::string ownMac();
void setOwnMac(const std::string& mac);

// The folder (ending with "/") under whose "LOG_TEXT/" resume records are kept.
std::string appPath();

struct Callbacks
{
    std::atomic<TransferFinishedCallback> finished { nullptr };
    std::atomic<FileReceivedCallback> fileReceived { nullptr };
    std::atomic<TransferSpeedCallback> speed { nullptr };
    std::atomic<TransferFailedCallback> failed { nullptr };
};
Callbacks& callbacks();

// The port that peers listen on for LAN connections.
int lanPort();

// Milliseconds on the monotonic clock.
inline std::int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Starts the idle-connection clean-up thread (connections idle longer than 900 s are closed).
void startIdleCleaner();

// Takes a connection out of the live list, if it is listed, and hands back its ownership;
// an unlisted connection is owned from now on by the result.
std::shared_ptr<KV_Cont_Objet> adoptConnection(KV_Cont_Objet* connection);

} // namespace bridge

// A peer connection: a direct UDT stream (mode 1) or a relay socket of the client core
// library (mode 2). One thread uses it at a time; close() may come from any thread.
struct KV_Cont_Objet
{
    KV_Cont_Objet() = default;
    KV_Cont_Objet(int socketHandle, int socketMode);
    ~KV_Cont_Objet() = default;
    KV_Cont_Objet(const KV_Cont_Objet&) = delete;
    KV_Cont_Objet& operator=(const KV_Cont_Objet&) = delete;

    bool connectTo(const std::string& lan, const std::string& mac, const std::string& type);
    bool connect();
    // Sends every byte (a relay sends whole 1025-byte units).
    bool send(const char* data, int length);
    // Mode 1: one receive of up to capacity bytes; mode 2: ceil(capacity / 1025) units.
    bool recv(char* buffer, int capacity, int* received);
    // Receives exactly length bytes.
    bool recvExact(char* buffer, int length);
    // Sends a 1025-byte handshake message holding text (cut to 1024 characters).
    bool sendMessage(const std::string& text);
    // Receives a 1025-byte handshake message; its text ends at the first NUL.
    bool recvMessage(std::string& text);
    bool close();
    void touch() { lastActive.store(bridge::monotonicMs()); }
    bool isClosed() const { return closed.load(); }

    std::atomic<AcceptCallback> acceptCallback { nullptr };
    std::string lanAddresses;
    std::string peerMac;
    std::string messageType;
    std::atomic<int> mode { 0 };
    std::atomic<int> socket { 0 };
    std::atomic<bool> closed { false };
    std::atomic<std::int64_t> lastActive { bridge::monotonicMs() };

private:
    bool lanConnect();
    bool netHoles();
    bool relaySend(const char* data, int length);
    bool relayRecv(char* buffer, int capacity, int* received);
    bool relayUnit(char* unit, int* reported);
    void dropSocket();
};
