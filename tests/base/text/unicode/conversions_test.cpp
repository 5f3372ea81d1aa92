/*
 * Checks the conversions between code points and UTF-8 or UTF-16 in both directions, with tables
 * of expected encodings and then with a wide sample of code points. The overloads that return a
 * result, assign to a target, take a count or stop at a zero are held against the same expected
 * values, so they cannot drift apart. Byte order marks get special attention: encoders write one
 * on request, while decoders drop them and, in UTF-16, let them switch the byte order. Many
 * comparisons go through hexOf, so a failure shows readable values.
 */
#include <gtest/gtest.h>

#include "base/text/unicode/uniString.h"
#include "tests/base/text/unicode/testBytes.h"

using namespace uniString;

namespace {

// The flag bom asks the encoder for a leading mark; codePoints never contains it, though encoded
// does.
struct utf8Case {
    const char* name;
    utf32 codePoints;
    bool bom;
    utf8 encoded;
};

// Encoding is total; every encoding must also decode back to what went in.
TEST(UnicodeUtf8Conversion, EncodesAndDecodesEveryLength) {
    // The rows sit at the edges where the length changes, and go past Unicode up to the full 32
    // bits. For 0x20AC the bits split into 2, 0x02 and 0x2C, giving E2 82 AC. In the seven-byte
    // form the lead byte FE carries no value bits, and the byte after it holds bits 30 and 31:
    // 0x80000000 >> 30 is 2, hence 82.
    const utf8Case cases[] = {
        {"ascii", points32({0x41}), false, bytes8({0x41})},
        {"two bytes", points32({0xE9}), false, bytes8({0xC3, 0xA9})},
        {"two bytes top", points32({0x7FF}), false, bytes8({0xDF, 0xBF})},
        {"three bytes", points32({0x20AC}), false, bytes8({0xE2, 0x82, 0xAC})},
        {"four bytes", points32({0x1F600}), false, bytes8({0xF0, 0x9F, 0x98, 0x80})},
        {"surrogate passes", points32({0xD800}), false, bytes8({0xED, 0xA0, 0x80})},
        {"beyond unicode", points32({0x110000}), false, bytes8({0xF4, 0x90, 0x80, 0x80})},
        {"five bytes", points32({0x200000}), false, bytes8({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {"six bytes", points32({0x7FFFFFFF}), false, bytes8({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {"seven bytes", points32({0x80000000}), false, bytes8({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80})},
        {"seven bytes top", points32({0xFFFFFFFF}), false, bytes8({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {"nul", points32({0}), false, bytes8({0})},
        {"mixed", points32({0x61, 0xE9, 0x20AC}), false, bytes8({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
        {"empty with mark", points32({}), true, bytes8({0xEF, 0xBB, 0xBF})},
        {"mark then text", points32({0x41}), true, bytes8({0xEF, 0xBB, 0xBF, 0x41})},
        {"empty", points32({}), false, bytes8({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(utf32ToUtf8(c.codePoints, c.bom)), hexOf(c.encoded));

        // Starting from old content shows that the assigning forms replace their target and do not
        // append to it.
        utf8 assigned = "old content";
        utf32ToUtf8(assigned, c.codePoints, c.bom);
        EXPECT_EQ(assigned, c.encoded);

        std::string narrow = "old content";
        utf32ToUtf8(narrow, c.codePoints, c.bom);
        EXPECT_EQ(utf8(narrow), c.encoded);

        // the decoder drops the mark, so the round trip gives the code points alone
        EXPECT_EQ(hexOf(decodeUtf8String(c.encoded, false)), hexOf(c.codePoints));
        // Validation has to accept whatever the encoder can produce, including surrogates and
        // values beyond U+10FFFF.
        EXPECT_NO_THROW(validateUtf8(c.encoded, false));
    }
}

struct decodeCase {
    const char* name;
    utf8 input;
    utf32 expected;
};

// What the decoder accepts beyond the encoder's output.
TEST(UnicodeUtf8Conversion, DecoderAcceptsLooseForms) {
    // Overlong forms are decoded by value: E0 80 AF carries 0, 0 and 0x2F, so it gives a slash. F0
    // 8F BB BF adds up to 0xFEFF and is dropped like the usual three-byte mark, which shows that
    // marks are recognised after decoding and not by their bytes.
    const decodeCase cases[] = {
        {"overlong nul", bytes8({0xC0, 0x80}), points32({0})},
        {"overlong slash", bytes8({0xE0, 0x80, 0xAF}), points32({0x2F})},
        {"mark in the middle", bytes8({0x41, 0xEF, 0xBB, 0xBF, 0x42}), points32({0x41, 0x42})},
        {"overlong mark dropped too", bytes8({0xF0, 0x8F, 0xBB, 0xBF}), points32({})},
        {"only marks", bytes8({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), points32({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(decodeUtf8String(c.input, false)), hexOf(c.expected));
    }
}

// Every raw-pointer form must read the same bytes as the string forms.
TEST(UnicodeUtf8Conversion, AllInputFormsAgree) {
    // One, two and three bytes per character, six in all, so a form that miscounts bytes or treats
    // them as signed gives a different result.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";
    const utf32 expected = points32({0x61, 0xE9, 0x20AC});
    const unsigned char* unsignedBytes = reinterpret_cast<const unsigned char*>(text.c_str());

    EXPECT_EQ(decodeUtf8(text.c_str(), text.size(), false), expected);
    EXPECT_EQ(decodeUtf8(unsignedBytes, text.size(), false), expected);
    EXPECT_EQ(decodeUtf8(text.c_str(), false), expected);
    EXPECT_EQ(decodeUtf8(unsignedBytes, false), expected);
    EXPECT_EQ(decodeUtf8String(text, false), expected);
    EXPECT_EQ(decodeUtf8String(utf8(text), false), expected);

    // The old target is as long as the expected result but differs in value, so leftovers would be
    // noticed.
    utf32 target = points32({1, 2, 3});
    decodeUtf8(target, text.c_str(), text.size(), false);
    EXPECT_EQ(target, expected);
    target = points32({1});
    decodeUtf8(target, unsignedBytes, false);
    EXPECT_EQ(target, expected);

    // a count shorter than the text stops there; a zero byte ends a zero-terminated text
    EXPECT_EQ(decodeUtf8(text.c_str(), 1, false), points32({0x61}));
    EXPECT_EQ(decodeUtf8("ab\0cd", 5, false), points32({0x61, 0x62, 0, 0x63, 0x64}));
    EXPECT_EQ(decodeUtf8("ab\0cd", false), points32({0x61, 0x62}));

    // null and empty inputs give empty results, and assigning forms empty their target
    EXPECT_TRUE(decodeUtf8(static_cast<const char*>(nullptr), false).empty());
    target = points32({7});
    // The cast picks the overload; a bare nullptr would fit the char and the unsigned char form
    // equally well.
    decodeUtf8(target, static_cast<const unsigned char*>(nullptr), false);
    EXPECT_TRUE(target.empty());
    target = points32({7});
    decodeUtf8String(target, utf8(), false);
    EXPECT_TRUE(target.empty());
}

// With order true the units are stored in the host's own byte order; with false the two bytes of
// each unit are exchanged, the mark included.
struct utf16Case {
    const char* name;
    utf32 codePoints;
    bool bom;
    bool order;
    utf16 encoded;
};

// The cast drops what the left shift moves above 16 bits: 0x1234 gives 0x12 | 0x123400, cut to
// 0x3412.
unsigned short swapped(unsigned short u) { return static_cast<unsigned short>((u >> 8) | (u << 8)); }

TEST(UnicodeUtf16Conversion, EncodesAndDecodesBothOrders) {
    // A pair encodes the code point minus 0x10000 in two halves of ten bits. For 0x1F600 that is
    // 0xF600: the upper half 0x3D gives D83D and the lower half 0x200 gives DE00. The lowest and
    // highest pairs are the cases where all twenty bits are zero or one.
    const utf16Case cases[] = {
        {"ascii", points32({0x41}), false, true, units16({0x0041})},
        {"pair", points32({0x1F600}), false, true, units16({0xD83D, 0xDE00})},
        {"highest pair", points32({0x10FFFF}), false, true, units16({0xDBFF, 0xDFFF})},
        {"lowest pair", points32({0x10000}), false, true, units16({0xD800, 0xDC00})},
        {"bmp top", points32({0xFFFD}), false, true, units16({0xFFFD})},
        {"mark", points32({0x41}), true, true, units16({0xFEFF, 0x0041})},
        {"exchanged", points32({0x41}), false, false, units16({0x4100})},
        {"exchanged with mark", points32({0x41}), true, false, units16({0xFFFE, 0x4100})},
        {"exchanged pair", points32({0x1F600}), false, false, units16({0x3DD8, 0x00DE})},
        {"empty with mark", points32({}), true, true, units16({0xFEFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(utf32ToUtf16(c.codePoints, c.bom, c.order)), hexOf(c.encoded));
        utf16 assigned = units16({9, 9, 9});
        utf32ToUtf16(assigned, c.codePoints, c.bom, c.order);
        EXPECT_EQ(assigned, c.encoded);

        // decoding with the encoding's order gives the code points back
        EXPECT_EQ(hexOf(decodeUtf16(c.encoded, c.order, false)), hexOf(c.codePoints));
        // with a mark present, the initial order does not matter
        if (c.bom) {
            // Read in the wrong order, the leading mark appears as FFFE, which makes the decoder
            // switch before it reaches the text.
            EXPECT_EQ(hexOf(decodeUtf16(c.encoded, !c.order, false)), hexOf(c.codePoints));
        }
    }
}

// The last checks cover values that do not fit. 0x110000 minus 0x10000 is 0x100000, whose single
// set bit lies above the twenty a pair can hold, so zero remains and the result equals the pair
// for U+10000.
TEST(UnicodeUtf16Conversion, MarksSwitchOrderAnywhere) {
    // big-endian mark (stored FFFE on this host), then a little-endian mark halfway
    const utf16 mixed = units16({0xFFFE, 0x4100, 0xFEFF, 0x0042, 0xFFFE, 0x4300});
    // Decoding starts in stored order. FFFE switches it, so 4100 reads as 41; FEFF now reads as
    // FFFE and switches back for 0042; the third mark switches again, so 4300 reads as 43.
    EXPECT_EQ(hexOf(decodeUtf16(mixed, true, false)), "41 42 43");

    // the unit after a high surrogate is ordered but never read as a mark
    EXPECT_THROW(decodeUtf16(units16({0xD83D, 0xFEFF}), true, false), badUnicodeData);

    // code points beyond U+10FFFF lose their high bits; surrogate values pass as single units
    EXPECT_EQ(hexOf(utf32ToUtf16(points32({0x110000}), false, true)), "d800 dc00");
    EXPECT_EQ(hexOf(utf32ToUtf16(points32({0xDC00}), false, true)), "dc00");
}

TEST(UnicodeUtf16Conversion, AllInputFormsAgree) {
    // The closing zero ends the text for the forms without a count, including the utf16
    // constructor used below. Counts are in units, not code points: 3 covers the pair and the
    // letter, 2 just the pair.
    const unsigned short raw[] = {0xD83D, 0xDE00, 0x0041, 0};
    const utf32 expected = points32({0x1F600, 0x41});
    EXPECT_EQ(decodeUtf16(raw, 3, true, false), expected);
    EXPECT_EQ(decodeUtf16(raw, true, false), expected);
    EXPECT_EQ(decodeUtf16(utf16(raw), true, false), expected);
    EXPECT_EQ(decodeUtf16(raw, 2, true, false), points32({0x1F600}));

    utf32 target = points32({5});
    decodeUtf16(target, raw, true, false);
    EXPECT_EQ(target, expected);
    target = points32({5});
    decodeUtf16(target, raw, 3, true, false);
    EXPECT_EQ(target, expected);

    // A zero unit is the same in both byte orders, so the terminator needs no exchange.
    const unsigned short exchanged[] = {swapped(0x0041), swapped(0x00E9), 0};
    EXPECT_EQ(decodeUtf16(exchanged, false, false), points32({0x41, 0xE9}));

    target = points32({5});
    decodeUtf16(target, static_cast<const unsigned short*>(nullptr), true, false);
    EXPECT_TRUE(target.empty());
    target = points32({5});
    decodeUtf16(target, utf16(), true, false);
    EXPECT_TRUE(target.empty());
}

// Round trip over a spread of code points through all forms.
TEST(UnicodeRoundTrip, EveryFormPreservesCodePoints) {
    // Takes each value below 0x800 and then steps by 97, which is odd and so runs through all
    // values of the low six bits. 0xFEFF is left out because the decoders would drop it as a mark,
    // and the surrogate range because UTF-16 uses those values to build pairs.
    utf32 sample;
    for (unsigned int c = 0; c < 0x110000; c += (c < 0x800 ? 1 : 97))
        if (c != 0xFEFF && (c < 0xD800 || c > 0xDFFF))
            sample.push_back(c);
    for (bool order : {true, false}) {
        SCOPED_TRACE(order ? "as stored" : "exchanged");
        // The decoder is started in the opposite order on purpose, so the round trip succeeds only
        // if the mark in front corrects it.
        EXPECT_EQ(decodeUtf16(utf32ToUtf16(sample, true, order), !order, false), sample);
    }
    EXPECT_EQ(decodeUtf8String(utf32ToUtf8(sample, true), false), sample);
}

} // namespace
