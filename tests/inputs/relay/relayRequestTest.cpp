// A relay url read into server, port and path, and refused when it could smuggle header lines.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "inputs/relay/relayRequest.h"

namespace {

TEST(RelayRequest, UrlsGiveServerPortAndPath)
{
    // A missing or empty port gives 8000 and a missing path gives /, but a query directly after
    // the host is kept as the path without a slash. The scheme is matched in either case, spaces
    // around the url are dropped, and a doubled colon still leads to the port.
    const struct {
        const char* url;
        const char* host;
        int32_t port;
        const char* path;
    } cases[] = {
        {"radio.example:8010/live", "radio.example", 8010, "/live"},
        {"radio.example", "radio.example", 8000, "/"},
        {"radio.example?x", "radio.example", 8000, "?x"},
        {"HTTP://radio.example:9/a", "radio.example", 9, "/a"},
        {"  http://radio.example:1/b ", "radio.example", 1, "/b"},
        {"radio.example::8010/x", "radio.example", 8010, "/x"},
        {"radio.example:/x", "radio.example", 8000, "/x"},
        {"http://127.0.0.1:65535", "127.0.0.1", 65535, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const relayRequest request(c.url, 3);
        // url() keeps the text as given, with its spaces and the case of its scheme; text() is
        // built from the parsed parts.
        EXPECT_EQ(request.url(), c.url);
        EXPECT_EQ(request.host(), c.host);
        EXPECT_EQ(request.port(), c.port);
        EXPECT_EQ(request.path(), c.path);
        EXPECT_EQ(request.text(),
                  "http://" + std::string(c.host) + ":" + std::to_string(c.port) + c.path + " (3)");
    }
    EXPECT_EQ(relayRequest("http://127.0.0.1:1/live", 3).text(), "http://127.0.0.1:1/live (3)");
    EXPECT_EQ(relayRequest("radio.example", -2).text(), "http://radio.example:8000/ (-2)");
}

TEST(RelayRequest, UnusableUrlsAreRefused)
{
    // 65536 is the first port refused, as 65535 passes above. The port of twenty nines does not
    // fit 64 bits, so it must be refused without wrapping round to a small number.
    const struct {
        const char* url;
        const char* refusal;
    } cases[] = {
        {"", "Url is empty"},
        {"  ", "Url is empty"},
        {"http://radio.example/live\r\nX-Extra: 1", "Url holds a control character"},
        {"http://radio.example/\tlive", "Url holds a control character"},
        {"http://radio.example/\x7F", "Url holds a control character"},
        {"http://radio.example:65536/", "Url holds a port above 65535"},
        {"http://radio.example:99999999999999999999/", "Url holds a port above 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            relayRequest(c.url, 1);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

TEST(RelayRequest, EqualOnlyWithTheSameUrlTextAndPriority)
{
    // Equality goes by the text, not by the parsed parts: the url with :8000 leads to the same
    // server, port and path, yet counts as another request.
    const relayRequest request("http://radio.example/live", 5);
    EXPECT_EQ(request, relayRequest("http://radio.example/live", 5));
    EXPECT_NE(request, relayRequest("HTTP://radio.example/live", 5)) << "the url is kept as given";
    EXPECT_NE(request, relayRequest("http://radio.example/live", 6));
    EXPECT_NE(request, relayRequest("http://radio.example:8000/live", 5));
}

} // namespace
