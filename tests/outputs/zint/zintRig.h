/*
 * Pairs a framed sender with a server on the loopback address. The port given to framedSettings
 * does not matter to a rig, which overwrites it with the one its server reports. The caller starts
 * the sender and feeds the ring.
 */
#pragma once
// One framed sender on its own thread against its own framed test server.

#include <memory>
#include <string>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "base/threads/thread.h"
#include "outputs/zint/zint2Broadcaster.h"
#include "tests/outputs/zint/framedServer.h"

namespace outputsTest {

inline zint2Broadcaster::settings framedSettings(int port, bool version21, const std::string& encoder = "mp3",
                                                 int32_t bitrate = 128000)
{
    zint2Broadcaster::settings s;
    s.serverAddress = uniString::utf8("127.0.0.1");
    s.serverPort = port;
    s.encoderType = uniString::utf8(encoder);
    s.bitrate = bitrate;
    s.version21 = version21;
    return s;
}

struct framedRig {
    framedRig(const std::string& recordDir, const std::vector<std::string>& modes, zint2Broadcaster::settings s,
              const std::string& user = "", const std::string& password = "")
        : server(recordDir, modes, user, password), ring(262144), sender(withPort(s, server.port()), ring)
    {
    }
    static zint2Broadcaster::settings withPort(zint2Broadcaster::settings s, int port)
    {
        s.serverPort = port;
        return s;
    }
    // The order of these members matters: the server must have its port and the ring must exist
    // before the sender is built from them, and the sender is destroyed first.
    framedServer server;
    lockedRingBuffer ring;
    Tthread<zint2Broadcaster> sender;
};

} // namespace outputsTest
