#pragma once
// Feeding a relay stream reader from a fuzz input: the bytes go into one end of a socket pair on a
// thread of their own, which then closes it; the reader is stepped on the other end until it fails.
// Every outcome but the peer's close and the expected refusals is a fault.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "base/buffers/lockedRingBuffer.h"
#include "inputs/relay/relayOutlet.h"
#include "inputs/relay/relayStreamReader.h"

namespace relayFuzz {

// a title may hold letters, digits and %XX only; anything else could break a receiver's format
inline bool isEscapedTitle(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            continue;
        if (c != '%' || i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

inline relayOutlet outletInto(lockedRingBuffer& ring)
{
    relayOutlet::binding parts;
    parts.ring = &ring;
    parts.relayIsLive = [] { return true; };
    parts.setTitle = [](const titleRecord& record) {
        if (!isEscapedTitle(record.title.toStdString())) {
            std::fprintf(stderr, "title not escaped: %s\n", record.title.toStdString().c_str());
            __builtin_trap();
        }
    };
    return relayOutlet(std::move(parts));
}

// the failure text that ended the reader; chunked: the reader was made for a chunked body
inline std::string feed(relayStreamReader& reader, const uint8_t* data, std::size_t size, bool chunked = false)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        __builtin_trap();
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::thread server([&] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(ends[0], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(ends[0]);
    });
    std::string failure;
    std::size_t runAgains = 0; // in a row
    // as the relay thread does: a step, then a wait until the socket has more (or its close)
    while (failure.empty()) {
        const relayStepResult r = reader.timeSlice(ends[1]);
        if (r.failed) {
            failure = r.message;
            break;
        }
        // only a chunked body's decoded bytes still held are taken without a wait, at least one a step
        if (!r.wantRead) {
            if (!chunked || ++runAgains > size + 1)
                __builtin_trap(); // a reader that never waits
            continue;
        }
        runAgains = 0;
        // libFuzzer's timer signal cuts a wait short: only a wait that ran its whole length counts
        pollfd readable{ends[1], POLLIN, 0};
        int ready = -1;
        while ((ready = ::poll(&readable, 1, 5000)) < 0 && errno == EINTR) {
        }
        if (ready != 1)
            __builtin_trap(); // the whole input is sent and closed: a reader that waits longer is stuck
    }
    server.join();
    ::close(ends[1]);
    return failure;
}

} // namespace relayFuzz
