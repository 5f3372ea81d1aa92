/*
 * Pins down how parseFrameFields splits a frame body into text fields as directed by a descriptor
 * string, and how the byte codecs behave at their limits. Two tables drive the parser tests: one
 * lists bodies with the fields they must give, the other bodies that must throw. The descriptor
 * letters consume the body from left to right, and an encoding byte read by "e" governs the "s"
 * strings after it. Numbers come back as decimal text and binary data as base64, so each result
 * can be compared as a list of strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/codec/frameFields.h"

namespace {

using bytes = std::vector<unsigned char>;

// Lets a table row mix byte lists with the output of text(), which a single braced list cannot do.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds no terminator; a row that needs one writes the zero itself.
bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

std::vector<std::string> fields(const bytes& body, const char* descriptor)
{
    std::vector<std::string> out;
    for (const auto& f : parseFrameFields(body, descriptor))
        out.push_back(f.toStdString());
    return out;
}

// expected is positional. Fields for which the body has no data left are absent from the end of
// the list, while an empty field ahead of a non-empty one stays as an empty string.
struct fieldCase {
    const char* name;
    const char* descriptor;
    bytes body;
    std::vector<std::string> expected;
};

void PrintTo(const fieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class parseFrameFieldsCases : public ::testing::TestWithParam<fieldCase> {};

TEST_P(parseFrameFieldsCases, givesTheFields)
{
    const fieldCase& c = GetParam();
    EXPECT_EQ(fields(c.body, c.descriptor), c.expected);
}

// Counters are big-endian: {1, 0, 0, 0, 0} is 2^32 = 4294967296, and with nine bytes the leading 1
// is shifted out of 64 bits, leaving 0. In UTF-16 the bytes 34 D8 1E DD form the pair D834 DD1E,
// one character that takes four bytes in UTF-8. A surrogate encoded in UTF-8, ED A0 80, does not
// throw: each byte is taken as a Latin-1 character and becomes two bytes. Encoding 4 passes where
// the descriptor has no "s", since nothing then depends on it.
const fieldCase kFieldCases[] = {
    {"latin1Terminated", "e s", {0x00, 'A', 'B', 'C', 0x00}, {"ABC"}},
    {"latin1Unterminated", "e s", {0x00, 'A', 'B', 'C'}, {"ABC"}},
    {"latin1HighBytesBecomeUtf8", "e s", {0x00, 'C', 'a', 'f', 0xE9}, {"Caf\xC3\xA9"}},
    {"utf16WithLittleEndianMark", "e s", {0x01, 0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0}, {"AB"}},
    {"utf16WithoutMarkIsLittleEndian", "e s", {0x01, 'A', 0, 'B', 0}, {"AB"}},
    {"utf16BigEndian", "e s", {0x02, 0, 'A', 0, 'B'}, {"AB"}},
    {"utf16BigEndianMark", "e s", {0x01, 0xFE, 0xFF, 0, 'A', 0, 0}, {"A"}},
    {"utf16OddLastByteDropped", "e s", {0x01, 'A', 0, 'B'}, {"A"}},
    {"utf16SurrogatePair", "e s", {0x01, 0xFF, 0xFE, 0x34, 0xD8, 0x1E, 0xDD}, {"\xF0\x9D\x84\x9E"}},
    {"utf8ByteOrderMarkDropped", "e s", {0x03, 0xEF, 0xBB, 0xBF, 'A', 0x00}, {"A"}},
    {"utf8MultiByte", "e s", {0x03, 0xE6, 0x9D, 0xB1, 0x00}, {"\xE6\x9D\xB1"}},
    {"utf8SurrogateMadeValid", "e s", {0x03, 'a', 0xED, 0xA0, 0x80}, {"a\xC3\xAD\xC2\xA0\xC2\x80"}},
    {"onlyTheEncodingByte", "e s", {0x00}, {}},
    {"unknownEncodingWithoutStringLetter", "e u b", {0x04, 'x', 0x00, 0x01}, {"x", "AQ=="}},
    {"repeatedStrings", "e s+", {0x00, 'a', 0, 'b', 0, 'c'}, {"a", "b", "c"}},
    {"trailingEmptyStringRemoved", "e s+", {0x00, 'a', 0, 0}, {"a"}},
    {"emptyBeforeNonEmptyStays", "e s s", {0x00, 0, 'v'}, {"", "v"}},
    {"repeatedLatin1Urls", "u+", {'h', 0, 'i', 0}, {"h", "i"}},
    // a repeat keeps only strings with text; the first, positional string stays even when empty
    {"repeatKeepsNoEmptyStrings", "e s+", {0x00, 0, 0, 'a', 0, 0, 0, 'b', 0, 0}, {"", "a", "b"}},
    {"zeroBytesGiveNoUrls", "u+", {0, 0, 0, 0, 0, 0, 'h'}, {"", "h"}},
    {"commentWithLanguage", "e l s s", {0x00, 'e', 'n', 'g', 0x00, 'h', 'i'}, {"eng", "", "hi"}},
    {"commentLanguageOutOfRange", "e l s s", {0x00, 0, 0, 0, 0x00, 'h', 'i'}, {"", "", "hi"}},
    {"commentWithoutText", "e l s s", {0x00, 'e', 'n', 'g', 'd', 0x00}, {"eng", "d"}},
    {"popularimeter", "u c y", {'r', 'a', 't', 'e', 'r', 0, 0x80, 0, 0, 1, 0}, {"rater", "128", "256"}},
    {"popularimeterWithoutCounter", "u c y", {'r', 'a', 't', 'e', 'r', 0, 0x80}, {"rater", "128"}},
    {"counterBeyond32Bits", "y", {1, 0, 0, 0, 0}, {"4294967296"}},
    {"counterWrapsAt64Bits", "y", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {"0"}},
    {"picture", "e u c s b",
     concat({{0x00}, text("image/png"), {0x00, 0x03}, text("cover"), {0x00, 0xDE, 0xAD, 0xBE, 0xEF}}),
     {"image/png", "3", "cover", "3q2+7w=="}},
    {"pictureEndsAfterDescription", "e u c s b", concat({{0x00}, text("image/png"), {0x00, 0x03}, text("d")}),
     {"image/png", "3", "d"}},
    {"latin1LetterIgnoresEncoding", "e u", {0x01, 0xE9, 0x00}, {"\xC3\xA9"}},
    {"emptyBody", "e s", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(metadata, parseFrameFieldsCases, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A body that must make the parser throw a std::runtime_error; the message is compared only where
// the row gives one.
struct failureCase {
    const char* name;
    const char* descriptor;
    bytes body;
    const char* message; // empty: only the type is checked
};

void PrintTo(const failureCase& c, std::ostream* os)
{
    *os << c.name;
}

class parseFrameFieldsFailures : public ::testing::TestWithParam<failureCase> {};

TEST_P(parseFrameFieldsFailures, throws)
{
    const failureCase& c = GetParam();
    try {
        parseFrameFields(c.body, c.descriptor);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        if (*c.message) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Unlike the encoded surrogate in the table above, broken UTF-8 throws: 0x80 cannot start a
// character, and E6 9D needs a third byte but meets the terminator. A UTF-16 surrogate without its
// partner throws too, whether it is a low one at the start or a high one at the end. A language
// needs three bytes, so two are refused rather than padded.
const failureCase kFailureCases[] = {
    {"unknownEncoding", "e s", {0x04, 'A'}, "unknown encoding 4"},
    {"languageCutShort", "e l s s", {0x00, 'e', 'n'}, "not enough data"},
    {"loneLowSurrogate", "e s", {0x01, 0x00, 0xDC, 0, 0}, ""},
    {"highSurrogateLast", "e s", {0x01, 0x34, 0xD8}, ""},
    {"badUtf8Continuation", "e s", {0x03, 0x80, 'A'}, ""},
    {"utf8CutByTerminator", "e s", {0x03, 0xE6, 0x9D, 0x00}, ""},
};

INSTANTIATE_TEST_SUITE_P(metadata, parseFrameFieldsFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(metadataByteCodecs, integersRoundTripAndKnownValues)
{
    // Each byte carries 7 bits, so {0, 0, 2, 1} is 2 * 128 + 1 = 257. Read as plain big-endian it
    // would be 513.
    const unsigned char syncsafe257[4] = {0, 0, 2, 1};
    EXPECT_EQ(readSyncsafe32(syncsafe257), 257u);
    const unsigned char be256[4] = {0, 0, 1, 0};
    EXPECT_EQ(readBE32(be256), 256u);

    unsigned char out[4];
    writeSyncsafe32(257, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0, 0, 2, 1}));
    // Four groups of 7 bits hold 28 bits, so 2^28 is the first value that does not fit. Its high
    // bit is dropped without an error and zero is written; a caller has to check the range
    // beforehand.
    writeSyncsafe32(std::uint64_t(1) << 28, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0, 0, 0, 0}));
    // 127 and 128 lie on either side of the carry into the second byte, and 0x0FFFFFFF is the
    // largest value that survives the round trip.
    for (std::uint32_t v : {0u, 1u, 127u, 128u, 0x0FFFFFFFu}) {
        writeSyncsafe32(v, out);
        EXPECT_EQ(readSyncsafe32(out), v);
        for (unsigned char b : out)
            EXPECT_LT(b, 0x80);
    }
    for (std::uint32_t v : {0u, 0x12345678u, 0xFFFFFFFFu}) {
        writeBE32(v, out);
        EXPECT_EQ(readBE32(out), v);
    }
}

TEST(metadataByteCodecs, boundedLengthsAndDigits)
{
    // Without a zero the result is the limit itself, so the functions need no terminator as long
    // as the limit stays within the buffer.
    const unsigned char noZero[] = {'a', 'b', 'c'};
    EXPECT_EQ(strnlen8(noZero, 3), 3u);
    EXPECT_EQ(strnlen8(noZero, 2), 2u);
    const unsigned char leadingZero[] = {0, 'a'};
    EXPECT_EQ(strnlen8(leadingZero, 2), 0u);
    // A null pointer counts as length 0 even when the limit is not zero.
    EXPECT_EQ(strnlen8(nullptr, 5), 0u);
    // 0x4200 contains a zero byte without being a zero unit. A scan by bytes would stop there,
    // whereas counting whole units gives 2.
    const std::uint16_t units[] = {0x41, 0x4200, 0, 0x43};
    EXPECT_EQ(strnlen16(units, 4), 2u);
    EXPECT_EQ(strnlen16(units, 1), 1u);
    EXPECT_EQ(strnlen16(nullptr, 4), 0u);
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(isDigit(static_cast<unsigned char>(c)), c >= '0' && c <= '9') << c;
}

} // namespace
