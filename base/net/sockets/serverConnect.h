#pragma once
// The one way to open a TCP connection to a server: a dotted address or a host name (looked up
// through socketOps::resolve), a non-blocking connect that never waits longer than its limit and
// ends at once when the stop flag is set.

#include <cstdint>
#include <functional>
#include <string>

namespace serverConnect {

enum class outcome { connected, unresolved, refused, stopped, noSocket };

struct result {
    outcome what = outcome::refused;
    int socket = -1;  // the connected socket, non-blocking, for outcome::connected only
    int error = 0;    // errno of the failure
};

// the IPv4 address in network byte order; false when the name cannot be resolved
bool resolveIPv4(const std::string& host, uint32_t& address);
// the same as a dotted quad; empty when the name cannot be resolved
std::string resolveIPv4(const std::string& host);

// the socket is left in non-blocking mode. With an abandon test, the wait is cut into pieces of at
// most a second and ends as outcome::stopped once the test says so (a caller whose work went away).
result connectTo(const std::string& host, uint16_t port, int timeoutSeconds,
                 const std::function<bool()>& abandon = {});

} // namespace serverConnect
