// Reading and parsing the request of a Portle connection.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "base/net/portle/httpDate.h"
#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portleServer.h"

namespace {

// One place of the line buffer stays free for the terminator, which is written after every stored
// byte.
const int kMaxLineCharacters = portleLineSize - 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// Case is ignored, so "range:" matches "Range:" and "get " counts as a GET. A line shorter than
// the keyword differs at its terminator, so the comparison stops there.
bool startsWith(const char* line, const char* keyword) { return strncasecmp(line, keyword, std::strlen(keyword)) == 0; }

// up to 10 digits; false when more follow or the value does not fit a signed 32-bit number
bool readPosition(const char*& p, std::int32_t& value, std::int32_t missing) {
    // Ten digits can reach 9999999999, which would overflow 32 bits but fits here, so the limit
    // can be tested after the loop.
    std::uint64_t number = 0;
    int digits = 0;
    while (digits < 10 && *p >= '0' && *p <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
        ++digits;
    }
    // The limit counts digits, not value: an eleventh digit is refused even when the leading ones
    // are zeros.
    if (*p >= '0' && *p <= '9') return false;
    if (number > 0x7fffffffu) return false;
    value = digits ? static_cast<std::int32_t>(number) : missing;
    return true;
}

// Takes one range and stores it only once the whole value has parsed. "bytes=500-" gives first 500
// and last -1; "bytes=-200" gives first -2 and last 200. A list such as "bytes=0-99,200-299" stops
// at the comma and is ignored, as if no range had been sent. The unit before the equals sign is
// not looked at.
void parseRange(portleConnection* c, const char* value) {
    const char* equals = std::strchr(value, '=');
    if (!equals || !std::strchr(equals, '-')) return;
    const char* p = skipBlanks(equals + 1);
    std::int32_t first = 0;
    std::int32_t last = 0;
    if (!readPosition(p, first, -2)) return;
    p = skipBlanks(p);
    if (*p != '-') return;
    p = skipBlanks(p + 1);
    if (!readPosition(p, last, -1)) return;
    p = skipBlanks(p);
    if (*p != '\0') return;
    // A lone "-" names neither end, so it sets no range.
    if (first == -2 && last == -1) return;
    c->flags |= portleFlagRange;
    c->rangeFirst = first;
    c->rangeLast = last;
}

int parseRequestLine(portleConnection* c, const char* line) {
    std::size_t methodLength = 0;
    if (startsWith(line, "GET ")) {
        methodLength = 4;
    } else if (startsWith(line, "HEAD ")) {
        methodLength = 5;
        c->flags |= portleFlagHead;
    } else if (startsWith(line, "POST ")) {
        methodLength = 5;
        c->flags |= portleFlagPost;
    } else {
        return -1;
    }
    const char* start = line + methodLength;
    std::size_t length = 0;
    while (start[length] && start[length] != ' ') ++length;
    // A longer target is cut to fit, not refused. Whatever follows the space after it, such as the
    // HTTP version, is ignored.
    if (length > sizeof(c->target) - 1) length = sizeof(c->target) - 1;
    std::memcpy(c->target, start, length);
    c->target[length] = '\0';
    return 1;
}

} // namespace

// Until requestLineSeen is set, the line is taken as the request line. portle_readRequest sets
// that field after a success, so a caller feeding lines itself must do the same.
int portle_parseHeaderLine(portleConnection* c, const char* line) {
    if (!c->requestLineSeen) return parseRequestLine(c, line);
    if (startsWith(line, "Authorization: Basic ")) {
        const char* value = skipBlanks(line + 21);
        std::strncpy(c->credentials, value, sizeof(c->credentials) - 1);
        // strncpy leaves out the terminator when the value fills the field.
        c->credentials[sizeof(c->credentials) - 1] = '\0';
    } else if (startsWith(line, "Range:")) {
        parseRange(c, skipBlanks(line + 6));
    } else if (startsWith(line, "If-Modified-Since:")) {
        c->ifModifiedSince = parseHttpDate(skipBlanks(line + 18));
        c->flags |= portleFlagIfModifiedSince;
    } else if (startsWith(line, "If-Unmodified-Since:")) {
        c->ifUnmodifiedSince = parseHttpDate(skipBlanks(line + 20));
        c->flags |= portleFlagIfUnmodifiedSince;
    }
    return 1;
}

void portle_readRequest(portleServer* server, portleConnection* c) {
    // A look first, so that no byte after the line end is taken from the socket: one line, and
    // at most one piece of a line, per pass, and the server lock is never held for long.
    char bytes[portleReadPerPass];
    ssize_t seen;
    do {
        seen = ::recv(c->socket, bytes, sizeof(bytes), MSG_PEEK);
    } while (seen < 0 && errno == EINTR);
    if (seen < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) portle_closeWithError(c);
        return;
    }
    // The peer has ended its side before the head was complete, so no request can follow.
    if (seen == 0) {
        portle_closeWithError(c);
        return;
    }
    // With "GET / HTTP/1.0\r\nHost" waiting, 20 bytes are seen and 16 are wanted. Without a line
    // end, everything seen is taken and the line goes on at a later pass, since its text and
    // length are kept in the connection.
    std::size_t wanted = 0;
    while (wanted < static_cast<std::size_t>(seen) && bytes[wanted] != '\n') ++wanted;
    if (wanted < static_cast<std::size_t>(seen)) ++wanted; // the line end itself
    ssize_t got;
    do {
        got = ::recv(c->socket, bytes, wanted, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) portle_closeWithError(c);
        return;
    }
    c->lastProgressMillis = portle_monotonicMillis();
    // Skipped bytes and line ends count too, so a single endless line also runs into the limit.
    c->headBytes += static_cast<int>(got);
    if (c->headBytes > portleMaxHeadBytes) {
        portle_closeWithError(c);
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char byte = bytes[i];
        // Carriage returns are dropped wherever they stand, so lines ending in a bare line feed
        // work as well.
        if (byte == '\r') continue;
        if (byte != '\n') {
            // a line over the limit keeps its start; the rest up to its end is skipped
            if (c->lineLength >= kMaxLineCharacters) {
                c->discardingLine = 1;
            } else if (!c->discardingLine) {
                c->line[c->lineLength++] = byte;
                c->line[c->lineLength] = '\0';
            }
            continue;
        }
        c->discardingLine = 0;
        const int length = c->lineLength;
        c->lineLength = 0;
        // An empty line ends the head, but only after a request line; before one it is answered
        // with 400.
        if (length == 0) {
            if (!c->requestLineSeen) {
                portle_errorAnswer(server, c, 400);
            } else {
                c->state = portleReady;
            }
            return;
        }
        if (portle_parseHeaderLine(c, c->line) == -1) {
            portle_errorAnswer(server, c, 400);
            return;
        }
        c->line[0] = '\0';
        c->requestLineSeen = 1;
        // The request line is counted too, so a head must have fewer than portleMaxLines lines
        // before its empty one.
        if (++c->lineCount >= portleMaxLines) portle_errorAnswer(server, c, 400);
        return;
    }
}
