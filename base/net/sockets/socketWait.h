#pragma once
// Sleeping until a socket is ready: poll() on the socket and on an event that a stop of the process
// sets, so a stop ends the wait at once and nothing polls on a timer.

#include <cstdint>

namespace socketWait {

enum class result { ready, timedOut, stopped, failed };

// events as for poll() (POLLIN, POLLOUT); ms -1 waits without a limit. ready also when the socket
// reports an error or a hang-up: the next call on it tells which.
result until(int socket, short events, int ms);

} // namespace socketWait
