// The failure answers: their exact layout, a length that matches the page, and detail texts that cannot
// break out of the page.

#include <gtest/gtest.h>

#include <string>

#include "base/net/http/httpErrorAnswer.h"

namespace {

// The 4 steps over the empty line that ends the head, so the answer has to contain one.
std::string bodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(HttpErrorAnswer, BadRequestLayoutIsExact) {
    // The length is 79 bytes of fixed page and title plus 24 of detail, 103 together.
    EXPECT_EQ(httpBadRequestAnswer("Time shift 99999 refused"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 103\r\n\r\n"
              "<html><head><title>Bad Request</title></head><body>Bad Request<p>Time shift 99999 refused</body></html>");
}

TEST(HttpErrorAnswer, DetailIsEscapedAndTheLengthCountsTheEscapedPage) {
    // Control bytes such as \x01 are dropped. The two answers differ beyond ASCII: the 400 page
    // keeps the UTF-8 bytes, while the 500 page writes the same letter as &#233;.
    const struct {
        std::string answer;
        const char* statusLine;
        const char* detail;
    } cases[] = {
        {httpBadRequestAnswer("a<b>&\"c'"), "HTTP/1.1 400 Bad Request\r\n", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {httpBadRequestAnswer(std::string("x\x01y\xc3\xa9", 5)), "HTTP/1.1 400 Bad Request\r\n", "xy\xc3\xa9"},
        {httpInternalErrorAnswer("</body><script>"), "HTTP/1.1 500 Internal Server Error\r\n",
         "&lt;/body&gt;&lt;script&gt;"},
        {httpInternalErrorAnswer("caf\xc3\xa9\x02"), "HTTP/1.1 500 Internal Server Error\r\n", "caf&#233;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(c.answer.rfind(c.statusLine, 0), 0u);
        const std::string body = bodyOf(c.answer);
        // Measured on the page as sent: each "<" became "&lt;", three bytes longer, so a length
        // taken before escaping would be too small.
        EXPECT_NE(c.answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(body.find(std::string("<p>") + c.detail + "</body></html>"), std::string::npos) << body;
    }
    EXPECT_EQ(bodyOf(httpInternalErrorAnswer("boom")),
              "<html><head><title>Internal Server Error</title></head><body>Internal Server Error<p>boom</body></html>");
}

} // namespace
