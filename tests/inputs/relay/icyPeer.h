#pragma once
// tests/peers/icyserver.py on a port of its own choice, ended by its pid when the object goes.

#include <string>
#include <vector>

#include "tests/support/peerProcess.h"

namespace relayTest {

class icyPeer {
public:
    // the server's options (see the script); throws std::runtime_error when it does not start
    explicit icyPeer(const std::vector<std::string>& options);
    ~icyPeer();
    icyPeer(const icyPeer&) = delete;
    icyPeer& operator=(const icyPeer&) = delete;

    int port() const { return m_peer.port; }
    std::string url(const std::string& path = "/live") const;
    // the request texts received so far, in order
    std::vector<std::string> requests() const;

private:
    std::string m_record;
    peerProcess m_peer;
};

} // namespace relayTest
