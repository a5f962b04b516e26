#pragma once

// Connection and transfer helpers shared by the peervane classes.

#include <cstdint>

namespace peervane {

// Service ports that have no port of their own in the request protocol.
constexpr uint16_t RELAY_PORT = 9016;
constexpr uint16_t FILE_SERVER_PORT = 9017;

// Address of the service named by PEERVANE_SERVER (default 127.0.0.1), 0 when unreadable.
uint32_t serviceAddress();
// Where the service port really listens: PEERVANE_PORT_<port>, else the port itself.
uint16_t mappedPort(uint16_t servicePort);
// Port text such as "9013" to its mapped port; 0 for a text that is not a port.
uint16_t mappedPortFromText(const char* portText);

// A connected UDT stream socket to address:port (already mapped), or -1.
int connectUdt(uint32_t address, uint16_t port);
void closeUdt(int sock);

} // namespace peervane
