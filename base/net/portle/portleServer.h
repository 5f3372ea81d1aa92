#pragma once
// Portle: a small HTTP/1.0 server with one request thread and one bandwidth thread per server.
// Every answer ends with the connection being closed.

#include <cstdint>

#include "base/net/portle/portleTypes.h"

const std::uint32_t portleDefaultIdleTimeoutMillis = 30000;
const std::uint32_t portleDefaultHeadTimeoutMillis = 10000;

// Null when the credentials are too long, the listening socket cannot be made or a thread
// cannot be started. An empty (or null) user or password asks for no credentials. Port 0
// takes a free port, which is then stored in the server's port field.
portleServer* portle_create(int port, int maxConnections, const char* user, const char* password,
                            std::uint64_t pageBufferSize);
// stops both threads and frees the server with everything it owns; returns 1
int portle_destroy(portleServer* server);

// wakes the request thread (from any thread): a connection changed outside its own socket
void portle_wake(portleServer* server);
// whether the server is being destroyed (from any thread)
bool portle_stopSet(const portleServer* server);
// from a page handler: the answer it prepares leaves only after this many milliseconds, without
// holding the request thread
void portle_holdAnswer(portleConnection* connection, std::uint64_t millis);

// the threads of a server (portleRequestThread.cpp, portleBandwidth.cpp)
void* portle_requestThread(void* server);
// starts the bandwidth thread once a page has a rate, or wakes it; the caller holds the mutex
void portle_bandwidthNeeded(portleServer* server);
// ends the bandwidth thread if it runs; the stop flag is set
void portle_stopBandwidth(portleServer* server);

// the steps of the request thread; the caller holds the server mutex
// Reads at most one line, and at most portleReadPerPass bytes of it; a head above
// portleMaxHeadBytes moves the connection to closing.
void portle_readRequest(portleServer* server, portleConnection* connection);
// 1 for a line taken (or ignored), -1 for a request line that is not GET, HEAD or POST
int portle_parseHeaderLine(portleConnection* connection, const char* line);
void portle_sendHeader(portleConnection* connection);
void portle_sendBody(portleConnection* connection);
void portle_sendFile(portleConnection* connection);
// closes the connection's file, if any; the request thread closes the connection at its next pass
void portle_closeWithError(portleConnection* connection);

// a zeroed connection record as accept makes it (no range, reading)
void portle_initConnection(portleConnection* connection, int socket);
std::uint64_t portle_monotonicMillis();
// Portle never treats descriptor 0 as a socket: such a descriptor is moved to another number
int portle_awayFromZero(int descriptor);
