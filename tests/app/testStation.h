#pragma once
// A station configuration of its own for a test: every file in the test's folder, and the one
// endpoint aimed at a free 127.0.0.1 port where nothing listens.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace testStationDetail {
// binds 127.0.0.1:port (0 picks one) and gives the bound port, or 0; the socket is closed again
inline int bindLocal(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(where);
    int bound = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0)
        bound = ntohs(where.sin_port);
    ::close(s);
    return bound;
}
} // namespace testStationDetail

// A port that was free a moment ago, and the one above it too (a version-1 sender uses port + 1);
// nothing listens on them afterwards.
inline int freeLocalPort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = testStationDetail::bindLocal(0);
        if (port > 0 && port < 65535 && testStationDetail::bindLocal(port + 1) == port + 1) return port;
    }
    return 0;
}

// writes NAME in the folder: logging into logfile, the calendar in the folder, then the extra lines
inline std::string writeStation(testSupport::tempFolder& folder, const std::string& name, const std::string& logfile,
                                const std::string& extra = "") {
    const std::string path = folder.file(name);
    testSupport::writeFile(path, "log=1\nscreenlog=0\nlogfile=" + logfile + "\ncalendarfile=" + folder.file("calendar.xml") +
                             "\nserverip_1=127.0.0.1\nserverport_1=" + std::to_string(freeLocalPort()) + "\n" + extra);
    return path;
}
