/*
 * Runs byte strings through wellFormedUtf8Length and compares the length and code point reported
 * for the sequence at the start. A length of 0 means that no well-formed sequence starts there,
 * which includes empty input.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text/unicode/unicodeWalk.h"

namespace {

// The one checker of UTF-8 that the repair, the escapers and the calendar's text rule share.
TEST(WellFormedUtf8, LengthAndValueOfTheSequenceAtTheStart) {
    // The upper limit is tested from both sides: F4 8F BF BF is U+10FFFF and passes, while F4 90
    // 80 80 is the next value and gives 0.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t length;
        unsigned int value;
    } cases[] = {
        {"ascii", "A", 1, 0x41},
        {"two bytes", "\xC3\xA9", 2, 0xE9},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"overlong two", "\xC0\xAF", 0, 0},
        {"overlong C1", "\xC1\xBF", 0, 0},
        {"overlong three", "\xE0\x80\xAF", 0, 0},
        {"overlong four", "\xF0\x80\x80\xAF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lone continuation", "\x80", 0, 0},
        {"cut short", "\xE2\x82", 0, 0},
        {"bad continuation", "\xE2\x28\xA1", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int value = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(uniString::wellFormedUtf8Length(p, c.bytes.size(), &value), c.length);
        // The value is compared only after a match; for length 0 the table's value is just a
        // filler.
        if (c.length) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace
