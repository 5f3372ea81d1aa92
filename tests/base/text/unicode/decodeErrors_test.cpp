/*
 * Feeds malformed UTF-8 and UTF-16 to the decoders and compares the exact text of the
 * badUnicodeData they throw, in strict and lenient mode. An outcome is reduced to one string, the
 * message or "no error", so a single table column covers both failing and decoding rows. Rows that
 * decode are then decoded a second time to compare the resulting code points. The last tests check
 * what a failing call leaves in its target and how the exception can be caught.
 */
#include <gtest/gtest.h>

#include "base/text/unicode/uniString.h"
#include "tests/base/text/unicode/testBytes.h"

using namespace uniString;

namespace {

const char* const kUtf8Cut = "Bad UTF-8 data. Ending sequence is incomplete";
const char* const kUtf16Cut = "Bad UTF-16 data. Ending sequence is incomplete";

// Discards the decoded text, since only the outcome matters here. Only badUnicodeData is turned
// into text; another exception type would escape and fail the running test.
std::string utf8DecodeError(const utf8& input, bool lenient) {
    try {
        decodeUtf8String(input, lenient);
    } catch (const badUnicodeData& e) {
        return e.what();
    }
    return "no error";
}

std::string utf8ValidateError(const utf8& input, bool lenient) {
    try {
        validateUtf8(input, lenient);
    } catch (const badUnicodeData& e) {
        return e.what();
    }
    return "no error";
}

struct utf8ErrorCase {
    const char* name;
    utf8 input;
    bool lenient;
    const char* error;       // "no error" when it decodes
    utf32 lenientResult;     // checked only without an error
};

TEST(UnicodeUtf8Errors, MalformedInputNamesTheByteAndPosition) {
    // Twenty-six letters put the bad byte at index 26, which the message must print as 1a. The
    // other rows fail at positions below ten, where decimal and hex look the same.
    utf8 longText(0x1A, 'a');
    longText.push_back(0x80);
    // In lenient mode a sequence cut off by the end of input yields the bits gathered so far. For
    // EF BB the lead gives 0xF, shifted left by six is 0x3C0, and the low six bits of BB add 0x3B,
    // so the result is 0x3FB. Leniency covers only that cut: a wrong byte earlier in the text
    // still throws.
    const utf8ErrorCase cases[] = {
        {"continuation first", bytes8({0x80}), false, "Bad UTF-8 code (80) at position 0", {}},
        {"continuation first, lenient", bytes8({0xBF}), true, "Bad UTF-8 code (bf) at position 0", {}},
        {"eight ones", bytes8({0x41, 0x42, 0xFF}), false, "Bad UTF-8 code (ff) at position 2", {}},
        {"bad continuation", bytes8({0xE2, 0x28, 0xA1}), false, "Bad UTF-8 code (28) at position 1", {}},
        {"bad continuation, lenient", bytes8({0xE2, 0x82, 0x41}), true, "Bad UTF-8 code (41) at position 2", {}},
        {"position in hex", longText, false, "Bad UTF-8 code (80) at position 1a", {}},
        {"cut two-byte", bytes8({0xC3}), false, kUtf8Cut, {}},
        {"cut four-byte", bytes8({0x41, 0xF0, 0x9F, 0x98}), false, kUtf8Cut, {}},
        {"cut seven-byte", bytes8({0xFE, 0x80}), false, kUtf8Cut, {}},
        {"cut two-byte, lenient", bytes8({0xC3}), true, "no error", points32({0x03})},
        {"cut three-byte, lenient", bytes8({0x41, 0xE2, 0x82}), true, "no error", points32({0x41, 0x82})},
        {"cut mark, lenient", bytes8({0xEF, 0xBB}), true, "no error", points32({0x3FB})},
        {"error before cut, lenient", bytes8({0x80, 0xC3}), true, "Bad UTF-8 code (80) at position 0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8DecodeError(c.input, c.lenient), c.error);
        // validation walks the same way
        EXPECT_EQ(utf8ValidateError(c.input, c.lenient), c.error);
        // Rows that expect a message leave lenientResult empty without meaning it, so the result
        // is compared only where decoding must succeed.
        if (std::string(c.error) == "no error") {
            EXPECT_EQ(hexOf(decodeUtf8String(c.input, c.lenient)), hexOf(c.lenientResult));
        }
    }
}

struct utf16ErrorCase {
    const char* name;
    utf16 input;
    // True reads the units as stored; false exchanges the two bytes of a unit first. That is why
    // 0x00DC with false is reported as dc00, the value after the exchange.
    bool order;
    bool lenient;
    const char* error;
    utf32 lenientResult;
};

TEST(UnicodeUtf16Errors, MalformedInputNamesTheUnitAndPosition) {
    utf16 longText(0x1A, 0x41);
    longText.push_back(0xDC00);
    // When a high surrogate is followed by the wrong unit, the message names that following unit,
    // so D800 0041 reports 41 at position 1. A high surrogate at the very end is the cut case
    // instead; lenient mode drops it and adds no partial value, unlike the UTF-8 decoder.
    const utf16ErrorCase cases[] = {
        {"low first", units16({0xDC00}), true, false, "Bad UTF-16 code (dc00) at position 0", {}},
        {"low first, lenient", units16({0xDFFF}), true, true, "Bad UTF-16 code (dfff) at position 0", {}},
        {"high then letter", units16({0xD800, 0x0041}), true, false, "Bad UTF-16 code (41) at position 1", {}},
        {"high then high", units16({0xD800, 0xD800}), true, false, "Bad UTF-16 code (d800) at position 1", {}},
        {"position in hex", longText, true, false, "Bad UTF-16 code (dc00) at position 1a", {}},
        {"marks count as positions", units16({0xFEFF, 0xFEFF, 0xDC00}), true, false,
         "Bad UTF-16 code (dc00) at position 2", {}},
        {"exchanged low first", units16({0x00DC}), false, false, "Bad UTF-16 code (dc00) at position 0", {}},
        {"lone high", units16({0xD800}), true, false, kUtf16Cut, {}},
        {"lone high after text", units16({0x41, 0xDBFF}), true, false, kUtf16Cut, {}},
        {"lone high, lenient", units16({0xD800}), true, true, "no error", points32({})},
        {"text then lone high, lenient", units16({0x41, 0xD800}), true, true, "no error", points32({0x41})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = "no error";
        try {
            decodeUtf16(c.input, c.order, c.lenient);
        } catch (const badUnicodeData& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (error == "no error") {
            EXPECT_EQ(hexOf(decodeUtf16(c.input, c.order, c.lenient)), hexOf(c.lenientResult));
        }
    }
}

// A failing assignment must leave the target exactly as it was.
TEST(UnicodeDecodeErrors, FailedAssignmentKeepsTarget) {
    const utf32 before = points32({0x41, 0x42});
    // The valid "ok" comes before the bad byte, so a decoder writing straight into the target
    // would leave those letters behind and be noticed.
    const std::string badUtf8 = "ok\x80";
    // The final zero ends the text for the call without a count; the counted call passes 2 and so
    // does not reach it.
    const unsigned short badUtf16[] = {0x41, 0xDC00, 0};

    utf32 target = before;
    EXPECT_THROW(decodeUtf8(target, badUtf8.c_str(), badUtf8.size(), false), badUnicodeData);
    EXPECT_EQ(target, before);
    EXPECT_THROW(decodeUtf8(target, badUtf8.c_str(), false), badUnicodeData);
    EXPECT_EQ(target, before);
    EXPECT_THROW(decodeUtf8String(target, badUtf8, false), badUnicodeData);
    EXPECT_EQ(target, before);
    // Here the error appears only once the input has run out, which covers a failure raised after
    // the last byte as well as one raised in the middle.
    EXPECT_THROW(decodeUtf8String(target, utf8("\xC3"), false), badUnicodeData);
    EXPECT_EQ(target, before);
    EXPECT_THROW(decodeUtf16(target, badUtf16, 2, true, false), badUnicodeData);
    EXPECT_EQ(target, before);
    EXPECT_THROW(decodeUtf16(target, badUtf16, true, false), badUnicodeData);
    EXPECT_EQ(target, before);
}

TEST(UnicodeDecodeErrors, ExceptionIsARuntimeError) {
    try {
        decodeUtf8String(bytes8({0x80}), false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Catching by the base class reference keeps the thrown object's own type, so the cast can
        // confirm it.
        EXPECT_NE(dynamic_cast<const badUnicodeData*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Bad UTF-8 code (80) at position 0");
    }
}

} // namespace
