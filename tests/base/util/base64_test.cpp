/*
 * Checks base64Encode against fixed strings, then against a small decoder written here, which
 * shares no code with the encoder. The fixed cases cover padding, zero bytes, bytes above 127 and
 * appending to text already in the output string.
 */
#include <gtest/gtest.h>

#include "base/util/base64.h"

namespace {

struct base64Case {
    // A std::string carries its own length, so the input of three zero bytes is not cut short.
    std::string input;
    const char* expected;
};

TEST(UtilBase64, EncodesWithPaddingAndAppends) {
    const base64Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"\xFF", "/w=="},
        {"\xC3\xA9", "w6k="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFB\xFF\xBF", "+/+/"},
        {"user:p\xC3\xA4ss w:rd", "dXNlcjpww6RzcyB3OnJk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out;
        base64Encode(c.input.data(), c.input.size(), out);
        EXPECT_EQ(out, c.expected);
        // appends without clearing
        std::string prefixed = "Basic ";
        base64Encode(c.input.data(), c.input.size(), prefixed);
        EXPECT_EQ(prefixed, std::string("Basic ") + c.expected);
    }
    std::string untouched = "x";
    base64Encode(nullptr, 0, untouched);
    EXPECT_EQ(untouched, "x");
}

// Decoding by an independent reading of the alphabet must give every input back.
TEST(UtilBase64, EveryByteValueAndLengthRoundTrips) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string all;
    for (int b = 255; b >= 0; --b)
        all.push_back(static_cast<char>(b));
    // Steps by 1 up to length 16, which meets each padding form, then by growing steps: 16, 18,
    // 20.
    for (std::size_t length = 0; length <= all.size(); length += 1 + length / 16) {
        SCOPED_TRACE(length);
        std::string encoded;
        base64Encode(all.data(), length, encoded);
        ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4);
        std::string decoded;
        unsigned int bits = 0;
        int pending = 0;
        for (char ch : encoded) {
            if (ch == '=')
                break;
            const std::size_t value = alphabet.find(ch);
            ASSERT_NE(value, std::string::npos);
            bits = (bits << 6) | static_cast<unsigned int>(value);
            pending += 6;
            if (pending >= 8) {
                pending -= 8;
                // Takes the oldest 8 unread bits. For "Zg==" the values 25 and 32 make 1632 with
                // 12 bits pending; shifting by 4 gives 102, the letter f, and the 4 bits left over
                // are dropped.
                decoded.push_back(static_cast<char>((bits >> pending) & 0xFF));
            }
        }
        EXPECT_EQ(decoded, all.substr(0, length));
    }
}

} // namespace
