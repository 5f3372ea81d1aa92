// The text forms of dates, times and durations, and the check of event names and urls.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "programming/calendar/entries/calendarDates.h"
#include "programming/calendar/entries/calendarText.h"

namespace {

// Runs literal texts through the date, time and duration parsers, the formatters, the date
// comparisons and the text check, and compares raw std::tm fields or exact strings with fixed
// expectations. The two larger tables are walked with a trace per row, so a failure shows the
// input it came from. Each test builds its own records and sets up neither a clock nor a time
// zone, so the tests can run in any order.
struct dateCase {
    const char* text;
    bool parsed;
    // As std::tm stores them, year minus 1900 and month minus 1: 2011/07/09 gives 111, 6, 9.
    // Pieces without digits read as 0, so a/b/c gives -1900, -1, 0.
    int year, mon, mday; // raw fields
};

TEST(calendarDates, parseDateTakesExactlyThreePieces)
{
    const std::vector<dateCase> table = {
        {"2011/07/09", true, 111, 6, 9},
        {"2011//07//09", true, 111, 6, 9},   // empty pieces are dropped
        {" 2011/ +7/-3x", true, 111, 6, -3}, // blanks, signs, trailing junk
        {"a/b/c", true, -1900, -1, 0},
        {"2026/13/01", true, 126, 12, 1},
        {"99999999999/1/1", true, 2147483647 - 1900, 0, 1}, // saturates instead of overflowing
        {"2011/07", false, 0, 0, 0},
        {"2011/07/09/01", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const dateCase& c : table) {
        SCOPED_TRACE(c.text);
        std::tm record{};
        record.tm_hour = 5; // the whole record is cleared either way
        EXPECT_EQ(parseDate(record, c.text), c.parsed);
        EXPECT_EQ(record.tm_year, c.year);
        EXPECT_EQ(record.tm_mon, c.mon);
        EXPECT_EQ(record.tm_mday, c.mday);
        EXPECT_EQ(record.tm_hour, 0);
        // A parsed date carries -1, which leaves the daylight-saving decision to mktime; a refused
        // text leaves the cleared 0.
        EXPECT_EQ(record.tm_isdst, c.parsed ? -1 : 0);
    }
}

TEST(calendarDates, parseTimeOfDayLeavesTheRecordAloneUnlessThreePieces)
{
    std::tm record{};
    record.tm_mday = 4;
    EXPECT_TRUE(parseTimeOfDay(record, "09:05:00"));
    // Packs three fields into one number, 9 * 10000 + 5 * 100 + 0 = 90500, so one comparison
    // covers them all.
    EXPECT_EQ(record.tm_hour * 10000 + record.tm_min * 100 + record.tm_sec, 90500);
    EXPECT_FALSE(parseTimeOfDay(record, "10:30"));
    EXPECT_FALSE(parseTimeOfDay(record, "1:2:3:4"));
    EXPECT_EQ(record.tm_hour * 10000 + record.tm_min * 100 + record.tm_sec, 90500);
    // Hours are not limited to 23, and the empty piece between the colons is dropped, leaving 100,
    // 00 and 07.
    EXPECT_TRUE(parseTimeOfDay(record, "100::00:07"));
    EXPECT_EQ(record.tm_hour, 100);
    EXPECT_EQ(record.tm_sec, 7);
    EXPECT_EQ(record.tm_mday, 4);
}

TEST(calendarDates, writtenFormsAreZeroFilled)
{
    std::tm record{};
    parseDate(record, "11/7/9");
    parseTimeOfDay(record, "9:5:0");
    EXPECT_EQ(formatDate(record), "0011/07/09");
    EXPECT_EQ(formatTimeOfDay(record), "09:05:00");
    // Hours are filled to two characters and never wrap into days: 360000 seconds are 100 hours.
    // The -1 of -3600 already has two characters, so it gets no zero.
    const std::vector<std::pair<int64_t, const char*>> durations = {
        {0, "00:00:00"}, {5400, "01:30:00"}, {360000, "100:00:00"}, {359999, "99:59:59"}, {-3600, "-1:00:00"}};
    for (const auto& d : durations)
        EXPECT_EQ(formatDuration(d.first), d.second) << d.first;
}

TEST(calendarDates, dateComparisonsUseTheRawFields)
{
    std::tm a{}, b{};
    // Month 13 stays as tm_mon 12 instead of becoming January 2027, so it compares as later than
    // December, which is 11.
    parseDate(a, "2026/13/01");
    parseDate(b, "2026/12/31");
    EXPECT_TRUE(dateAfter(a, b));
    EXPECT_FALSE(dateAfter(b, a));
    EXPECT_FALSE(sameDate(a, b));
    parseDate(b, "2026/13/01");
    b.tm_hour = 23;
    EXPECT_TRUE(sameDate(a, b));
    EXPECT_FALSE(dateAfter(a, b));
}

struct textCase {
    std::string text;
    bool accepted;
};

TEST(calendarText, namesMustBeWellFormedUtf8WithoutControlBytes)
{
    // The row with the zero byte passes its length, 8, because a plain literal would end at that
    // byte and leave only an acceptable text.
    const std::vector<textCase> table = {
        {"Night & Day <live> \"quoted\" 'single'", true},
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5", true}, // 2-, 3- and 4-byte forms
        {"del \x7F and next line \xC2\x85", true},                      // XML allows these
        {"\xEF\xBF\xBD", true},                                          // U+FFFD
        {"tab\there", false},
        {"line\nend", false},
        {std::string("nul\0byte", 8), false},
        {"\x1F", false},
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE6\x97", false},          // cut off
        {"\x80 lone", false},         // continuation without a lead
        {"\xEF\xBF\xBE", false},      // U+FFFE
        {"\xEF\xBF\xBF", false},      // U+FFFF
        {"Latin-1 caf\xE9", false},
    };
    for (const textCase& c : table) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isCalendarText(uniString::utf8(c.text)), c.accepted);
    }
}

TEST(calendarText, requireCalendarTextNamesWhatIsWrong)
{
    // Turns both outcomes into a string, so a refusal and an acceptance are compared the same way.
    const auto failure = [](const std::string& text, const char* what) {
        try {
            requireCalendarText(uniString::utf8(text), what);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(failure("", "Playlist name"), "Playlist name cannot be empty");
    EXPECT_EQ(failure("a\tb", "DJ name"), "DJ name must be UTF-8 text without control characters");
    EXPECT_EQ(failure("http://x/\xFF", "Relay url"), "Relay url must be UTF-8 text without control characters");
    EXPECT_EQ(failure("ok", "Relay url"), "accepted");
}

} // namespace
