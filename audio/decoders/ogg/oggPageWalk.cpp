#include "audio/decoders/ogg/oggPageWalk.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t pageHeaderSize = 27;
const char capture[] = {'O', 'g', 'g', 'S'};

// up to count bytes at offset; fewer at the end of the file or on an error
size_t readAt(int fd, uint64_t offset, uint8_t* into, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// the length of the whole page at offset; 0 when none begins there
uint64_t pageLengthAt(int fd, uint64_t offset)
{
    // the header and the longest segment table in one read; near the end of the file it gives less
    uint8_t header[pageHeaderSize + 255];
    const size_t got = readAt(fd, offset, header, sizeof header);
    if (got < pageHeaderSize || std::memcmp(header, capture, 4) != 0 || header[4] != 0)
        return 0;
    const size_t segments = header[26];
    if (got < pageHeaderSize + segments)
        return 0;
    uint64_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += header[pageHeaderSize + i];
    return pageHeaderSize + segments + body;
}

// the offset of the next capture pattern from offset on, within the search limit; 0 when none
uint64_t nextCapture(int fd, uint64_t offset, uint64_t size)
{
    std::vector<uint8_t> window(64u << 10);
    const uint64_t stop = std::min(size, offset + oggPageSearchLimit);
    for (uint64_t at = offset; at < stop;) {
        const size_t got = readAt(fd, at, window.data(), window.size());
        if (got < sizeof capture)
            return 0;
        const auto found = std::search(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(got),
                                       std::begin(capture), std::end(capture));
        if (found != window.begin() + static_cast<std::ptrdiff_t>(got))
            return at + static_cast<uint64_t>(found - window.begin());
        // a pattern cut at the window's end is found by the next window
        at += got - (sizeof capture - 1);
    }
    return 0;
}

} // namespace

uint64_t oggPagesEnd(int fd, uint64_t size)
{
    uint64_t at = 0;
    while (at < size) {
        const uint64_t length = pageLengthAt(fd, at);
        if (length != 0) {
            at += length;
            continue;
        }
        const uint64_t next = nextCapture(fd, at + 1, size);
        if (next == 0)
            return at;
        at = next;
    }
    return size;
}
