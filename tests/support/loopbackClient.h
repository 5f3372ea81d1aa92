#pragma once
// A TCP client socket to 127.0.0.1, from another loopback address when one is given (127.0.0.2, …
// stand for other clients).

namespace testSupport {

// The connected socket, or -1 when it cannot be made. nonBlocking: a socket still connecting is
// given as it is.
int loopbackClient(int port, const char* source = nullptr, bool nonBlocking = false);

} // namespace testSupport
