#pragma once
// A 127.0.0.1 TCP port nobody listens on, for tests that must name a port before they listen.

namespace testSupport {

// Ports are taken below the system's range of ephemeral ports, so that no client socket of a test
// running beside it (whose source port comes from that range) holds one, and never twice (nor next to
// one given before) in one process. Another process may still take a port before the test binds, so
// prefer binding port 0 where the code under test allows it. Both throw std::runtime_error when none
// is found.

// A port free on 127.0.0.1.
int freePort();

// A port P such that P and P + 1 are both free on 127.0.0.1, for code that listens on a port and the
// next.
int freePortPair();

// A socket listening on 127.0.0.1 on a port of the system's choice, with the given queue length; the
// port is stored. Throws std::runtime_error when no socket can be had.
int listenOnLoopback(int backlog, int& port);

} // namespace testSupport
