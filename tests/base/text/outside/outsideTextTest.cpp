/*
 * Checks the helpers that make outside text fit for logs and display: cutting at a byte limit,
 * escaping bytes for the log and folding control bytes into blanks.
 */
#include "base/text/outside/outsideText.h"

#include <gtest/gtest.h>

TEST(OutsideText, CutNeverSplitsAUtf8Sequence) {
    // Seven bytes: é fills offsets 2 and 3, € offsets 4 to 6. Limit 3 would split é and falls back
    // to 2; limits 5 and 6 fall back to 4.
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC"; // a b é €
    struct Case { std::size_t limit; std::string kept; };
    const Case cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"},
                          {6, "ab\xC3\xA9"}, {7, text}, {100, text}};
    for (const Case& c : cases) EXPECT_EQ(utf8Prefix(text, c.limit), c.kept) << "limit " << c.limit;
}

TEST(OutsideText, LogEscapeShowsControlBytesAndBoundsTheLength) {
    EXPECT_EQ(logEscape(std::string("line1\nline2\rline3\x01\x7F", 19)), "line1\\x0Aline2\\x0Dline3\\x01\\x7F");
    EXPECT_EQ(logEscape("caf\xC3\xA9 ok"), "caf\xC3\xA9 ok");
    EXPECT_EQ(logEscape(std::string(10, 'x'), 4), "xxxx... (6 more bytes)");
    // The input has 1048576 bytes and 1046528 are reported as left out, so this also pins
    // kLogTextLimit to 2048.
    EXPECT_EQ(logEscape(std::string(1 << 20, 'y')).size(), kLogTextLimit + std::string("... (1046528 more bytes)").size());
}


TEST(OutsideText, LogEscapeShowsBytesOutsideWellFormedUtf8) {
    const struct { const char* name; std::string text; std::string shown; } cases[] = {
        {"a lone 0xFF", "night\xFF", "night\\xFF"},
        {"a cut sequence", "a\xE2\x82", "a\\xE2\\x82"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a stray continuation", "\x80x", "\\x80x"},
        {"four bytes kept", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) EXPECT_EQ(logEscape(c.text), c.shown) << c.name;
}

TEST(OutsideText, FoldControlBytesLeavesOneBlankPerRun) {
    // The literal is split because "\x01c" would be read as the single byte 0x1C. CR, LF and tab
    // together give one blank.
    EXPECT_EQ(foldControlBytes(std::string("a\r\n\tb\x01" "c\x7F", 8)), "a b c ");
    EXPECT_EQ(foldControlBytes("plain title"), "plain title");
}
