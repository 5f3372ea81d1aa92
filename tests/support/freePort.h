#pragma once
// A 127.0.0.1 TCP port nobody listens on, for tests that must name a port before they listen.

namespace testSupport {

// Asks the system for an unused port and releases it again; another process may still take it
// before the test binds, so prefer binding port 0 where the code under test allows it. Throws
// std::runtime_error when no socket can be had.
int freePort();

// A port P such that P and P + 1 are both free on 127.0.0.1, for code that listens on a port and the
// next. Taken below the system's range of ephemeral ports, so that no client socket of a test running
// beside it (whose source port comes from that range) holds P + 1. Throws std::runtime_error when
// none is found.
int freePortPair();

// A socket listening on 127.0.0.1 on a port of the system's choice, with the given queue length; the
// port is stored. Throws std::runtime_error when no socket can be had.
int listenOnLoopback(int backlog, int& port);

} // namespace testSupport
