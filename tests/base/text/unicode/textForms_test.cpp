/*
 * Checks conversions between UTF-8, Latin-1 bytes and code points: byte-wise building and joining,
 * narrowing to one byte per character, widening bytes to code points, and repairing mixed input
 * into well-formed UTF-8. Fixed tables pin down the exact bytes. The repair is also run on
 * generated noise, where a separate strict checker judges the output because no expected text is
 * known.
 */
#include <gtest/gtest.h>

#include "base/text/unicode/uniString.h"
#include "tests/base/text/unicode/testBytes.h"

using namespace uniString;

namespace {

TEST(UnicodeUtf8Text, ConstructionAndConcatenationAreByteWise) {
    // The explicit count is needed because a zero byte sits inside the literal; without it the
    // string would end after "a".
    const std::string withNul("a\0b\xFF", 4);
    const utf8 fromString(withNul);
    EXPECT_EQ(fromString.size(), 4u);
    EXPECT_EQ(fromString.toStdString(), withNul);
    EXPECT_EQ(static_cast<std::string>(fromString), withNul);
    EXPECT_EQ(utf8("a\0b", 3).size(), 3u);
    EXPECT_EQ(utf8("a\0b").size(), 1u);
    // A null pointer is accepted and gives an empty text.
    EXPECT_TRUE(utf8(static_cast<const char*>(nullptr)).empty());
    EXPECT_STREQ(utf8("caf\xC3\xA9").charPtr(), "caf\xC3\xA9");

    const utf8 right("\xC3\xA9!");
    EXPECT_EQ(("x" + right).toStdString(), "x\xC3\xA9!");
    EXPECT_EQ((utf8("y") + right).toStdString(), "y\xC3\xA9!");
    EXPECT_EQ((std::string("z\xFF") + right).toStdString(), "z\xFF\xC3\xA9!");
    EXPECT_EQ((right + "tail").toStdString(), "\xC3\xA9!tail");
    // the result keeps the utf8 type so further joins stay byte-wise
    const utf8 joined = "[" + right + utf8("]");
    EXPECT_EQ(joined.toStdString(), "[\xC3\xA9!]");
}

struct narrowCase {
    const char* name;
    utf8 input;
    // True keeps the low eight bits of a code point; false keeps only ASCII characters.
    bool keepAll;
    std::string expected;
};

TEST(UnicodeUtf8Narrowing, KeepsLowBitsOrAsciiAndFallsBackToBytes) {
    // The euro sign is U+20AC, so its low eight bits leave AC. Malformed or cut input is not
    // decoded at all: its raw bytes are taken instead, and the ASCII-only setting then filters
    // those, turning E9 41 into "A". A leading byte order mark disappears rather than leaving FF.
    // Split literals such as "\xE9" "A" keep the letter from being read as another hex digit.
    const narrowCase cases[] = {
        {"e acute kept", bytes8({0xC3, 0xA9}), true, "\xE9"},
        {"e acute dropped", bytes8({0xC3, 0xA9}), false, ""},
        {"malformed kept raw", bytes8({0xE9, 0x41}), true, "\xE9" "A"},
        {"malformed ascii only", bytes8({0xE9, 0x41}), false, "A"},
        {"cut sequence falls back", bytes8({0x41, 0xC3}), true, "A\xC3"},
        {"euro keeps low bits", bytes8({0xE2, 0x82, 0xAC, 0x42}), true, "\xAC" "B"},
        {"mark dropped", bytes8({0xEF, 0xBB, 0xBF, 0x42}), true, "B"},
        {"ascii", utf8("plain"), false, "plain"},
        {"empty", utf8(), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(utf8ToNarrow(c.input, c.keepAll)), hexOf(c.expected));
    }
}

TEST(UnicodeLatin1, EveryByteBecomesItsCodePoint) {
    std::string all;
    utf32 expected;
    // Starts at 1 because the same text also goes through the zero-terminated form, which would
    // stop at a zero byte.
    for (unsigned int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        expected.push_back(b);
    }
    // The old content shows that the calls below replace the target rather than append to it.
    utf32 target = points32({9, 9});
    utf32FromLatin1(target, all);
    EXPECT_EQ(target, expected);
    utf32FromLatin1(target, all.c_str());
    EXPECT_EQ(target, expected);
    utf32FromLatin1(target, all.data(), all.size());
    EXPECT_EQ(target, expected);
    utf32FromLatin1(target, reinterpret_cast<const unsigned char*>(all.data()), all.size());
    EXPECT_EQ(target, expected);

    // a counted form keeps zero bytes; the zero-terminated form stops at them
    utf32FromLatin1(target, std::string("a\0\xE9", 3));
    EXPECT_EQ(target, points32({0x61, 0, 0xE9}));
    utf32FromLatin1(target, "\xE9\0z");
    EXPECT_EQ(target, points32({0xE9}));

    target = points32({0x41});
    utf32AppendLatin1(target, "\xE9\xFF");
    EXPECT_EQ(target, points32({0x41, 0xE9, 0xFF}));
    // Appending from a null pointer adds nothing and keeps the three existing points.
    utf32AppendLatin1(target, nullptr);
    EXPECT_EQ(target.size(), 3u);
}

// Strict well-formedness as RFC 3629 defines it, written independently of the code under test.
bool strictlyWellFormed(const utf8& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = text[i];
        // Number of continuation bytes after the lead, so the whole sequence takes n + 1 bytes.
        std::size_t n;
        unsigned int cp;
        if (b < 0x80) { ++i; continue; }
        else if ((b & 0xE0) == 0xC0) { n = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { n = 3; cp = b & 0x07; }
        else return false;
        // i + n is the index of the last byte of the sequence, so it must lie inside the text
        // before the loop reads it.
        if (i + n >= text.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 shifted by six plus
            // 0x29 gives 0xE9.
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        // Indexed by n, the smallest value that needs that many continuation bytes. C0 80 decodes
        // to 0, which is below 0x80, so it is rejected as overlong.
        const unsigned int minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

struct repairCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(UnicodeUtf8Repair, ValidSequencesStayOtherBytesAreLatin1) {
    // A byte outside a valid sequence is read as a Latin-1 character and written as two bytes, E9
    // becoming C3 A9. The bytes of a broken sequence are converted one by one, so the cut E2 82
    // becomes C3 A2 C2 82.
    const repairCase cases[] = {
        {"ascii", "Song 1", "Song 1"},
        {"valid utf8 untouched", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 text", "caf\xE9", "caf\xC3\xA9"},
        {"mixed", "\xC3\xA9/\xE9", "\xC3\xA9/\xC3\xA9"},
        {"lone continuation", "\x80", "\xC2\x80"},
        {"cut sequence", "a\xE2\x82", "a\xC3\xA2\xC2\x82"},
        {"overlong", "\xC0\x80", "\xC3\x80\xC2\x80"},
        {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"beyond unicode", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"byte ff", "\xFF", "\xC3\xBF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(validUtf8OrLatin1(c.input)), hexOf(c.expected));
        EXPECT_EQ(hexOf(validUtf8OrLatin1(utf8(c.input))), hexOf(c.expected));
    }
    // whatever the input, the result is strictly well-formed
    for (unsigned int seed = 1; seed < 300; ++seed) {
        std::string noise;
        // Seeding from the loop counter makes the noise the same on each run, so a failing input
        // can be reproduced.
        unsigned int state = seed;
        for (int k = 0; k < 24; ++k) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23 because the lowest bits of this kind of generator repeat after
            // very few steps. The unsigned multiplication wraps by definition.
            noise.push_back(static_cast<char>((state >> 16) & 0xFF));
        }
        const utf8 repaired = validUtf8OrLatin1(noise);
        EXPECT_TRUE(strictlyWellFormed(repaired)) << hexOf(noise);
    }
}

} // namespace
