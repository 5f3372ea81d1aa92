#pragma once
// What one client address may cost a Portle server: at most portleConnectionsPerAddress connections at
// once, and the counted lines of what was refused or turned away (one per minute and cause).

#include <cstdint>
#include <string>

#include "base/net/guard/addressLimit.h"
#include "base/net/guard/countedLine.h"

const std::size_t portleConnectionsPerAddress = 8;

class portleGuards {
public:
    portleGuards();

    bool tryAdmit(const std::string& address) { return m_perAddress.tryAdmit(address); }
    void release(const std::string& address) { m_perAddress.release(address); }

    // a new connection from an address that holds its limit was closed
    void refusedAtLimit(int port, const std::string& address);
    // the server was full: a connection was closed to make room, or the new one was closed
    void turnedAway(int port);

private:
    addressLimit m_perAddress;
    countedLine m_lines;
};
