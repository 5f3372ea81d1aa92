/*
 * Checks that reading and writing HTTP dates gives one fixed instant its right value under
 * different process time zones. The first test runs a table of readable and unreadable texts once
 * per zone, where an unreadable date must give 0. The second writes the instant as text and reads
 * it back. The last repeats bad dates and counts the complaints captured from standard output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/net/portle/httpDate.h"
#include "tests/support/timeZone.h"

namespace {

const std::time_t kInstant = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

} // namespace

TEST(httpDate, parsesTheSameInstantInEveryProcessZone) {
    struct row {
        const char* text;
        std::time_t expected;
    };
    // An offset is the zone's lead over GMT, so it is taken off: 08:49:37 +0100 is 07:49:37 GMT,
    // 3600 seconds earlier, while -0230 adds 9000.
    const row rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kInstant},
        {"Sun, 06 Nov 1994 08:49:37 UTC", kInstant},
        {"Sun, 06 Nov 1994 08:49:37 +0100", kInstant - 3600},
        {"Sun, 06 Nov 1994 08:49:37 -0230", kInstant + 9000},
        {"Sun, 06 Nov 1994 03:49:37 EST", kInstant},
        {"Sun, 06 Nov 1994 00:49:37 PST", kInstant},
        {"Wed, 15 Jul 2026 12:00:00 EDT", 1784131200},
        {"Sun, 06 Nov 1994 08:49:37 CET", 0},
        {"Sun, 06 Nov 1994 08-49-37 GMT", 0},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", 0},
        {"Sun, 06 Nov 1994", 0},
        {"no date at all", 0},
        {"", 0},
    };
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        testSupport::timeZone inZone(zone);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(zone) + " / " + r.text);
            EXPECT_EQ(parseHttpDate(r.text), r.expected);
        }
    }
}

TEST(httpDate, formatsInGmtAndInTheLocalZone) {
    char text[httpDateBufferSize];
    EXPECT_STREQ(formatHttpDate(kInstant, text, true), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate(text), kInstant);
    testSupport::timeZone inZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_STREQ(formatHttpDate(kInstant, text, false), "Sun, 06 Nov 1994 09:49:37 CET");
}

// every request may carry a bad date: the complaint must not become a line per request
TEST(httpDate, complainsAboutBadDatesAtMostOnceAMinute) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(parseHttpDate("Sun, 06 Foo 1994 08:49:37 GMT"), 0);
        EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT extra"), kInstant);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = printed.find(what); at != std::string::npos; at = printed.find(what, at + 1)) ++n;
        return n;
    };
    // This is an upper bound, not an exact count: bad dates read by an earlier test in the same
    // process may have used up this minute's line, leaving none here.
    EXPECT_LE(count("Invalid Date format!"), 1u);
    EXPECT_LE(count("Parsing error converting Date !"), 1u);
}
