#pragma once
// The framed test server (tests/peers/framedserver.py) as a child process, and what it recorded.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/outputs/support/outputsTestSupport.h"

namespace outputsTest {

class framedServer {
public:
    // modes are the server's --mode values, such as "barenak=1002"
    framedServer(const std::string& recordDir, const std::vector<std::string>& modes, const std::string& user = "",
                 const std::string& password = "");
    ~framedServer() { stop(); }
    framedServer(const framedServer&) = delete;
    framedServer& operator=(const framedServer&) = delete;

    int port() const { return m_peer.port; }
    void stop() { stopPeer(m_peer); }

    struct frame {
        int connection;
        double at;
        uint16_t type;
        std::size_t length;
        std::string payload; // of requests only
    };
    struct document {
        int connection;
        double at;
        uint16_t type;
        int parts;
        std::string text;
        std::string path;
    };
    struct file {
        int connection;
        double at;
        std::string kind;
        uint64_t length;
        std::string bytes;
    };
    struct login {
        int connection;
        std::string version, streamId, user, password;
        bool accepted;
    };
    struct arrival {
        int connection;
        uint64_t offset;
        uint64_t length;
        double at;
    };
    std::vector<frame> frames() const;
    std::vector<arrival> arrivals() const;
    // audio bytes of one connection that arrived in [from, to)
    uint64_t audioBetween(int connection, double from, double to) const;
    std::vector<document> documents() const;
    std::vector<file> files() const;
    std::vector<login> logins() const;
    std::string audio() const;
    int connections() const;

private:
    std::string m_dir;
    peerProcess m_peer;
};

} // namespace outputsTest
