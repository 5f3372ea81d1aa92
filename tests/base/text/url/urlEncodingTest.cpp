/*
 * Checks URL text in both directions: encoding components and query texts, strict and lenient
 * decoding, splitting a query into pairs, and assembling a URL from a urlRecord. Single
 * conversions run as rows of a parameterized test through one common function type. Round trips
 * then show that encoder and decoder agree, and the last tests cover which characters a record may
 * carry into its text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/text/url/urlEncoding.h"

namespace {

// The wrappers below bring functions with other parameter or result types to this signature, so
// that one table can hold them beside urlDecode.
typedef std::string (*encoder)(const std::string&);

std::string component(const std::string& text) { return urlEncodeComponent(uniString::utf8(text)); }
std::string queryText(const std::string& text) { return urlEncodeQueryText(text); }
std::string lenient(const std::string& text) { return urlDecodeLenient(text).toStdString(); }

struct codingCase {
    const char* name;
    encoder code;
    std::string input;
    std::string expected;
};

// Holds no state; it only ties the row type to the parameterized test.
class urlCoding : public ::testing::TestWithParam<codingCase> {};

TEST_P(urlCoding, givesTheExpectedText) {
    const codingCase& c = GetParam();
    // The row name is printed here because the generated test name carries only an index.
    EXPECT_EQ(c.code(c.input), c.expected) << c.name;
}

// Query text leaves bytes above 0x7F alone, while a component escapes them. Strict decoding turns
// '+' into a space and lenient decoding keeps it. In "%%41" the lenient decoder leaves the second
// percent as text too, so the 41 is not decoded. Tests are named by index because the row names
// contain spaces, which a test name cannot; inserting a row renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(
    table, urlCoding,
    ::testing::Values(
        codingCase{"accented e", component, "\xC3\xA9", "%C3%A9"},
        codingCase{"space and bang", component, "a b!", "a%20b%21"},
        codingCase{"unreserved kept", component, "Az09-_.~", "Az09-_.~"},
        codingCase{"component escapes the reserved", component, "/?&=", "%2F%3F%26%3D"},
        codingCase{"query escapes delimiters", queryText, "a&b=c+d#e f", "a%26b%3Dc%2Bd%23e%20f"},
        codingCase{"query keeps utf-8 bytes", queryText, "\xC3\xA9", "\xC3\xA9"},
        codingCase{"query escapes line breaks", queryText, "a\r\nb", "a%0D%0Ab"},
        codingCase{"query escapes NUL, DEL and controls", queryText, std::string("\x00\x1F\x7F", 3), "%00%1F%7F"},
        codingCase{"query keeps marks", queryText, "-_.!~*'()", "-_.!~*'()"},
        codingCase{"strict plus and escape", urlDecode, "a+b%41", "a bA"},
        codingCase{"strict lower-case hex", urlDecode, "%c3%a9", "\xC3\xA9"},
        codingCase{"strict empty", urlDecode, "", ""},
        codingCase{"lenient keeps plus", lenient, "a+b%41", "a+bA"},
        codingCase{"lenient bad hex", lenient, "%zz", "%zz"},
        codingCase{"lenient trailing percent", lenient, "100%", "100%"},
        codingCase{"lenient interrupted escape", lenient, "%%41", "%%41"},
        codingCase{"lenient half escape at end", lenient, "a%4", "a%4"}),
    [](const ::testing::TestParamInfo<codingCase>& info) { return "case" + std::to_string(info.index); });

TEST(urlDecode, reportsWhereAnEscapeIsMalformed) {
    // Positions count from zero and point at the offending character: in "ab%1x" the x is at 4. An
    // escape cut off by the end reports the length of the input, 2 for "%4".
    struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"%4", "Bad data encoding. Incomplete escape sequence at position 2"},
        {"%G1", "Bad data encoding. Expected hex digit at position 1"},
        {"ab%1x", "Bad data encoding. Expected hex digit at position 4"},
        {"%", "Bad data encoding. Incomplete escape sequence at position 1"},
    };
    for (const auto& c : cases) {
        try {
            urlDecode(c.input);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no exception for " << c.input;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message) << c.input;
        }
    }
}

TEST(urlRoundTrip, everyByteSurvivesEncodingAndDecoding) {
    std::string all;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    const uniString::utf8 allBytes(all);
    EXPECT_EQ(urlDecode(urlEncodeComponent(allBytes)), all);
    EXPECT_EQ(urlDecodeLenient(urlEncodeComponent(allBytes)).toStdString(), all);
    // a query text decodes back, '+' included since it is escaped
    EXPECT_EQ(urlDecode(urlEncodeQueryText(all)), all);

    // Keys and values hold the delimiters themselves. They survive only if the query is split
    // before its pieces are decoded; otherwise the escaped '&' in the first key would start a new
    // pair.
    queryParams pairs = {{uniString::utf8("k&=1"), uniString::utf8("v 2+3#")}, {uniString::utf8("\xC3\xA9"), uniString::utf8("x\r\ny")}};
    EXPECT_EQ(parseQuery(urlEncodeQuery(pairs)), pairs);
}

TEST(parseQueryString, splitsPiecesInOrder) {
    typedef std::pair<std::string, std::string> kv;
    // Only the first '=' of a piece separates key from value, so "a=b=c" keeps "b=c". An empty
    // piece between two '&' gives a pair of empty texts, but a trailing '&' adds nothing.
    struct {
        std::string query;
        std::vector<kv> pairs;
    } cases[] = {
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"a", {{"a", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=1&&b", {{"a", "1"}, {"", ""}, {"b", ""}}},
        {"a=1&", {{"a", "1"}}},
        {"", {}},
        {"t=%41+b", {{"t", "A+b"}}},
    };
    for (const auto& c : cases) {
        // The stale pair must be gone afterwards, which shows that the call replaces the old
        // content.
        queryParams params = {{uniString::utf8("stale"), uniString::utf8("x")}};
        parseQueryString(c.query, params);
        // Ends the test on a mismatch, so the loop below cannot index past the shorter list.
        ASSERT_EQ(params.size(), c.pairs.size()) << c.query;
        for (std::size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i].first.toStdString(), c.pairs[i].first) << c.query;
            EXPECT_EQ(params[i].second.toStdString(), c.pairs[i].second) << c.query;
        }
    }
}

TEST(urlRecordText, buildsPathQueryAndAuthority) {
    urlRecord url;
    url.scheme = "http";
    url.host = uniString::utf8("example.org");
    url.path = uniString::utf8("/a b;c");
    EXPECT_EQ(urlPathAndQuery(url), "/a%20b;c");
    EXPECT_EQ(urlAuthority(url), "example.org");
    // A pair with an empty value is written as its key alone, without '=', so the second pair
    // becomes "y".
    url.query = {{uniString::utf8("x"), uniString::utf8("1")}, {uniString::utf8("y"), uniString::utf8("")}};
    EXPECT_EQ(urlPathAndQuery(url), "/a%20b;c?x=1&y");
    // The space is escaped but the colon stays, since it separates user and password. The '@' and
    // the port's ':' appear only when those fields are filled.
    url.userInfo = uniString::utf8("us er:pw");
    url.port = "8000";
    EXPECT_EQ(urlAuthority(url), "us%20er:pw@example.org:8000");
    EXPECT_EQ(urlToString(url), "http://us%20er:pw@example.org:8000/a%20b;c?x=1&y");
}

TEST(urlRecordText, refusesTextThatWouldSplitARequest) {
    // Blanks and control characters in a host are refused with an exception, not escaped.
    const char* badHosts[] = {"evil\r\nHost: x", "a b", "tab\there", "del\x7F"};
    for (const char* host : badHosts) {
        urlRecord url;
        url.host = uniString::utf8(host);
        EXPECT_THROW(urlAuthority(url), std::runtime_error) << host;
    }
    urlRecord url;
    url.host = uniString::utf8("h\xC3\xA9st");
    EXPECT_EQ(urlAuthority(url), "h\xC3\xA9st");
    // The host is still valid here, so the exception must come from the port.
    url.port = "80\r\n";
    EXPECT_THROW(urlAuthority(url), std::runtime_error);
    // the path never carries a raw line break
    urlRecord withPath;
    withPath.path = uniString::utf8("/a\r\nb");
    // A path is escaped where a host would be refused.
    EXPECT_EQ(urlPathAndQuery(withPath), "/a%0D%0Ab");
}

TEST(urlCharClasses, haveTheDocumentedSizes) {
    // The sizes guard against an accidental edit of the sets. Letters and digits make 62; nine
    // marks more give 71, and four give 66.
    EXPECT_EQ(gUrlExcludedOrReserved.size(), 24u);
    EXPECT_EQ(gUrlUnreserved.size(), 71u);
    EXPECT_EQ(gUrlUnreserved3986.size(), 66u);
}

} // namespace
