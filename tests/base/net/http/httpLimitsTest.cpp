// Each limit on what one client may cost, exactly at its boundary and one byte past it, while a
// second client is served; the bounds are measured as the bytes the connection held.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/base/net/http/testHttpServer.h"

namespace {

using namespace httpTest;

const std::string kHello = contentAnswer("text/plain", "hello");
const std::size_t kHeadBound = kHttpMaxHeadBytes + kHttpReceiveBytes;
const std::size_t kRequestBound = kHttpMaxHeadBytes + static_cast<std::size_t>(kHttpMaxBodyBytes) + kHttpReceiveBytes;

struct limitCase {
    const char* name;
    std::string request;
    int status;            // 200: the content answer; else the refusal's status, then a close
    std::size_t heldBound; // the most the connection may have held
};

void PrintTo(const limitCase& c, std::ostream* out) { *out << c.name; }

std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%zX", value);
    return text;
}

// a head of exactly that many counted bytes: request line, one header entry, the empty line
std::string headOf(std::size_t counted) {
    const std::string line = "GET /content HTTP/1.1\r\n";
    const std::size_t fixed = line.size() + std::string("X-Pad: \r\n\r\n").size() + kHttpEntryBytes;
    return line + "X-Pad: " + std::string(counted - fixed, 'p') + "\r\n\r\n";
}

std::string bodyByLength(std::size_t length) {
    return "POST /content HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
}

// one chunk and the last chunk whose encoding counts exactly that many bytes; an extension of
// `extra` bytes makes it more
std::string chunkedOf(std::size_t counted, std::size_t extra) {
    // size line, data, its line end, and "0" with its line end
    std::size_t data = counted - 2 - 2 - 3 - 6;
    const std::string sizeText = hex(data);
    if (sizeText.size() != 6) return std::string(); // the sum above assumed six digits
    return "POST /content HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + sizeText + std::string(extra, ';') + "\r\n" +
           std::string(data, 'c') + "\r\n0\r\n\r\n";
}

// many one-byte chunks whose size lines carry long extensions
std::string extensionFlood(int chunks) {
    std::string text = "POST /content HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "1;" + std::string(60000, 'e') + "\r\nz\r\n";
    for (int i = 0; i < chunks; ++i) text += chunk;
    return text + "0\r\n\r\n";
}

// header lines of one name inside the head limit, then a body near its limit
std::string manyHeaderLines() {
    std::string text = "POST /content HTTP/1.1\r\n";
    for (int i = 0; i < 13000; ++i) text += "a:\r\n";
    const std::size_t length = static_cast<std::size_t>(kHttpMaxBodyBytes) - 1;
    return text + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b');
}

class httpLimits : public ::testing::TestWithParam<limitCase> {};

TEST_P(httpLimits, holdBeforeAnyAuthenticationAndServeTheOthers) {
    const limitCase& c = GetParam();
    ASSERT_FALSE(c.request.empty());
    testServer server;
    rawClient big(server.port());
    ASSERT_TRUE(big.connected());
    // half now, the second client meanwhile, then the rest
    const std::size_t half = c.request.size() / 2;
    // a refusing server may close before all of it is sent
    bool sent = big.send(c.request.substr(0, half));
    {
        rawClient other(server.port());
        ASSERT_TRUE(other.send("GET /content HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(other.readAll(10000), kHello);
        EXPECT_TRUE(other.closed());
    }
    sent = sent && big.send(c.request.substr(half));
    if (c.status == 200) {
        ASSERT_TRUE(sent);
        EXPECT_EQ(big.readAnswer(20000), kHello);
    } else {
        const std::string answer = big.readAll(20000);
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ") << answer;
        EXPECT_TRUE(big.closed());
    }
    EXPECT_LE(server.peakConnectionBytes(), c.heldBound);
}

const std::size_t kBody = static_cast<std::size_t>(kHttpMaxBodyBytes);

INSTANTIATE_TEST_SUITE_P(
    table, httpLimits,
    ::testing::Values(limitCase{"head at the limit", headOf(kHttpMaxHeadBytes), 200, kHeadBound},
                      limitCase{"head one byte past", headOf(kHttpMaxHeadBytes + 1), 431, kHeadBound},
                      limitCase{"body by length at the limit", bodyByLength(kBody), 200, kRequestBound},
                      limitCase{"body by length one byte past", bodyByLength(kBody + 1), 413, kHeadBound},
                      limitCase{"chunked body at the limit", chunkedOf(kBody, 0), 200, kRequestBound},
                      limitCase{"chunked body one byte past", chunkedOf(kBody, 1), 413, kRequestBound},
                      // counted by their size lines, not by their one byte of data
                      limitCase{"chunk extensions", extensionFlood(400), 413, kHeadBound + 4096},
                      // consumed lines are dropped, so the body is held once
                      limitCase{"many header lines", manyHeaderLines(), 200, kRequestBound}),
    [](const ::testing::TestParamInfo<limitCase>& info) { return "case" + std::to_string(info.index); });

} // namespace
