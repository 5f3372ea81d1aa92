// Hand-built damaged tags, one row each: what the reader answers, the title it finds and
// the exact warnings and errors it logs. Every row also runs under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/metadataLog.h"
#include "tests/metadata/id3v2/tagBytes.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace testSupport;
using namespace tagBytes;

// a tag header announcing the size of what follows it
bytes tag(unsigned major, unsigned char flags, const bytes& rest)
{
    // The announced size leaves out the 10 header bytes. A version 3 TIT2 frame with "Two" is 10 +
    // 4 = 14 bytes, so the header says 14.
    return B("ID3") + bytes{static_cast<unsigned char>(major), 0, flags} + syncsafe(static_cast<std::uint32_t>(rest.size())) + rest;
}

// The caller picks the size, so it can disagree with the bytes in rest: a smaller one makes a
// frame stick out of the tag, a larger one makes the file end before the tag does.
bytes tagWithSize(unsigned major, unsigned char flags, std::uint32_t size, const bytes& rest)
{
    return B("ID3") + bytes{static_cast<unsigned char>(major), 0, flags} + syncsafe(size) + rest;
}

// a frame whose size field counts the extra fields and the body
bytes frame(unsigned major, const std::string& id, const bytes& extraAndBody, unsigned char format = 0)
{
    const auto size = static_cast<std::uint32_t>(extraAndBody.size());
    // Version 3 frame sizes are plain big-endian numbers, version 4 sizes carry seven bits a byte.
    // The two forms differ from 128 upwards: 200 is 00 00 00 C8 in one and 00 00 01 48 in the
    // other, which the v4SyncsafeSize200 row relies on.
    return B(id) + (major == 3 ? be32(size) : syncsafe(size)) + bytes{0, format} + extraAndBody;
}

bytes text(unsigned major, const std::string& id, const std::string& value)
{
    // The leading 0 is the encoding byte for Latin-1. It counts in the frame size, so "Two" makes
    // a body of 4 bytes and an empty value still one of 1.
    return frame(major, id, bytes{0} + B(value));
}

// The parts must add up to 128 bytes, 3 + 30 + 30 + 30 + 4 + 30 + 1, because an ID3v1 tag is
// located by its distance from the end of the file. For the same reason it has to be the last
// piece of a row.
bytes v1(const std::string& title)
{
    bytes out = B("TAG");
    bytes t = B(title);
    // Pads a short title with zeros and cuts a long one, so the fields behind it keep their
    // positions.
    t.resize(30, 0);
    out = out + t + bytes(30, 0) + bytes(30, 0) + bytes(4, 0) + bytes(30, 0) + bytes{0};
    return out;
}

// Longer than an ID3v1 tag, so in a row that ends with it the last 128 bytes are all 0xFF and
// cannot start with "TAG".
const bytes kAudio(300, 0xFF); // stands for audio frames; never read as a tag

struct malformedCase {
    const char* name;
    bytes file;
    bool found;
    std::string title;                 // TIT2 afterwards; "-" when absent
    std::vector<std::string> problems; // "%P" is the path, "*" any text
};

// googletest finds this overload by argument type and prints the row's name in messages instead of
// a dump of the object's bytes.
void PrintTo(const malformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the first star is a wildcard, and it may stand for nothing. Without a star the two texts
// must be equal.
bool globMatch(const std::string& pattern, const std::string& text)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos)
        return pattern == text;
    const std::string head = pattern.substr(0, star);
    const std::string tail = pattern.substr(star + 1);
    // The length test comes first for two reasons: it keeps the subtraction below from wrapping,
    // and it stops head and tail from sharing characters. "ab*ba" must not match "aba", since 2 +
    // 2 is more than 3.
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string replacePath(std::string pattern, const std::string& path)
{
    // Some expected lines name no file, such as the one for version 2, and come back unchanged.
    const std::size_t at = pattern.find("%P");
    if (at != std::string::npos)
        pattern.replace(at, 2, path);
    return pattern;
}

class malformedTags : public ::testing::TestWithParam<malformedCase> {};

TEST_P(malformedTags, giveTheAnswerTitleAndProblemLines)
{
    const malformedCase& c = GetParam();
    tempFolder folder;
    const std::string path = folder.file("damaged.mp3");
    writeFile(path, c.file);

    channelCapture log(metadataLog());
    metadata md;
    std::uint32_t size = 0, offset = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The answer is stored and checked only after fclose, so no failed check can leave the file
    // open.
    const bool found = readTags(uniString::utf8(path), file, size, offset, md);
    std::fclose(file);

    EXPECT_EQ(found, c.found);
    // Asks for the entry itself, because comparing texts could not tell a missing frame from an
    // empty one.
    if (c.title == "-") {
        EXPECT_FALSE(metadataHas(md, "TIT2"));
    } else {
        EXPECT_EQ(md.getText("TIT2").toStdString(), c.title);
    }
    // A refused tag must leave nothing behind, not even frames that were read before the damage
    // was met.
    if (!found) {
        EXPECT_TRUE(md.empty());
    }

    const auto problems = log.problems();
    // Has to stop the test on a mismatch, since the loop indexes both lists with the same i. Lines
    // are compared in the order they were logged.
    ASSERT_EQ(problems.size(), c.problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const std::string expected = replacePath(c.problems[i], path);
        EXPECT_TRUE(globMatch(expected, problems[i].text)) << problems[i].text << "\n  expected " << expected;
    }
}

// Defined above the table because the rows copy it while they are being initialised, and objects
// in one source file are initialised in the order of their definitions. The same holds for kAudio.
const std::string kBad = "[ID3V2] Very badly formed data in file %P ";

// Rows that end in v1("One") show whether a refused tag falls back to ID3v1; those ending in
// kAudio have nothing to fall back to. Several sizes sit on a limit: lastFrameExactlyFillsTag
// announces 14 bytes for a 14-byte frame, lastFrameOneByteOver only 13. A version 4 extended
// header counts its own size field, 4 + 2 = 6, while version 3 leaves it out, 2 + 4 + 4 = 10. In
// frameSizeWrapsBelowExtraFields the flag 0x80 calls for a 4-byte extra field, more than the frame
// size of 2.
const malformedCase kCases[] = {
    {"notId3", B("XYZ") + kAudio + v1("One"), true, "One", {}},
    {"unsynchronised", tag(3, 0x80, text(3, "TIT2", "Two")) + kAudio + v1("One"), true, "One",
     {"[ID3V2] Unsync not yet supported. File %P"}},
    {"version2", tag(2, 0, text(3, "TIT2", "Two")) + kAudio + v1("One"), true, "One",
     {"[ID3V2] Version 2 not supported"}},
    {"footerFlag", tag(4, 0x10, text(4, "TIT2", "Two")) + kAudio + v1("One"), true, "One", {}},
    {"sizeByteWithTopBit", B("ID3") + bytes{3, 0, 0, 0, 0, 0x80, 0} + kAudio + v1("One"), true, "One", {}},
    {"versionByteFF", B("ID3") + bytes{0xFF, 0, 0, 0, 0, 0, 0} + kAudio, false, "-", {}},
    {"v4ExtendedHeaderTooLarge", tag(4, 0x40, syncsafe(101) + bytes(97, 0) + text(4, "TIT2", "Two")) + v1("One"),
     true, "One", {kBad + "Suspicious extended header size of 101"}},
    {"v4ExtendedHeaderBelowFour", tag(4, 0x40, syncsafe(2) + text(4, "TIT2", "Two")) + v1("One"), true, "One",
     {kBad + "Suspicious extended header size of 2"}},
    {"v3ExtendedHeaderBeyondTag", tag(3, 0x40, be32(1000) + bytes(6, 0)) + v1("One"), true, "One",
     {kBad + "Suspicious extended header size of 1000"}},
    {"v4ExtendedHeaderBeyondTag", tagWithSize(4, 0x40, 5, syncsafe(6) + bytes(2, 0)) + kAudio, false, "-",
     {kBad + "Suspicious extended header size of 6"}},
    {"badFrameId", tag(3, 0, B("T\x01T2") + be32(1) + bytes{0, 0, 0}) + v1("One"), true, "One", {kBad + "Bad frame ID"}},
    {"frameBodyTooLarge", tagWithSize(3, 0, 0x0FFFFFFF, B("TIT2") + be32(10240001) + bytes{0, 0}) + kAudio, false,
     "-", {kBad + "Bad frame size of 10240001"}},
    {"frameSizeWrapsBelowExtraFields", tag(3, 0, B("TIT2") + be32(2) + bytes{0, 0x80, 0, 0}) + kAudio, false, "-",
     {kBad + "Bad frame size of 2"}},
    {"frameLargerThanTagFallsBackToV1", tagWithSize(3, 0, 15, text(3, "TIT2", "Two and more")) + v1("One"), true,
     "One", {}},
    {"frameLargerThanTagWithoutV1", tagWithSize(3, 0, 15, text(3, "TIT2", "Two and more")) + kAudio, false, "-", {}},
    {"lastFrameExactlyFillsTag", tag(3, 0, text(3, "TIT2", "Two")) + kAudio, true, "Two", {}},
    {"lastFrameOneByteOver", tagWithSize(3, 0, 10 + 4 - 1, text(3, "TIT2", "Two")) + kAudio, false, "-", {}},
    {"compressedFrameSkipped",
     tag(3, 0, text(3, "TIT2", "A") + frame(3, "TPE1", be32(100) + bytes{0x78, 0x9C, 1, 2}, 0x80) + text(3, "TALB", "C")) +
         kAudio,
     true, "A", {"TPE1 tag cannot handle compressed frame in file %P"}},
    {"encryptedFrameSkipped",
     tag(4, 0, text(4, "TIT2", "A") + frame(4, "TPE1", bytes{0x80, 1, 2, 3}, 0x04) + text(4, "TALB", "C")) + kAudio,
     true, "A", {"TPE1 tag cannot handle encrypted frame in file %P"}},
    {"unsupportedFrame", tag(4, 0, frame(4, "RVA2", bytes{1, 2, 3}) + text(4, "TIT2", "A")) + kAudio, true, "A",
     {"RVA2 tag not supported in file %P"}},
    {"unclosedGenre", tag(3, 0, text(3, "TCON", "(17") + text(3, "TIT2", "A")) + kAudio, true, "A",
     {"TCON tag fromStringList badly formed TCON data (17 in file %P"}},
    {"unknownEncoding", tag(4, 0, frame(4, "TPE1", bytes{4, 'x'}) + text(4, "TIT2", "A")) + kAudio, true, "A",
     {"TPE1 tag unknown encoding 4 in file %P"}},
    {"badUtf8", tag(4, 0, frame(4, "TPE1", bytes{3, 0x80, 'x'}) + text(4, "TIT2", "A")) + kAudio, true, "A",
     {"TPE1 tag Bad UTF-8* in file %P"}},
    {"loneSurrogate", tag(3, 0, frame(3, "TPE1", bytes{1, 0xFF, 0xFE, 0x00, 0xDC}) + text(3, "TIT2", "A")) + kAudio,
     true, "A", {"TPE1 tag Bad UTF-16* in file %P"}},
    {"commentLanguageCut", tag(4, 0, frame(4, "COMM", bytes{0, 'e', 'n'}) + text(4, "TIT2", "A")) + kAudio, true, "A",
     {"COMM tag not enough data in file %P"}},
    {"badTimestamp", tag(4, 0, text(4, "TDRC", "04") + text(4, "TIT2", "A")) + kAudio, true, "A",
     {"TDRC tag Wrong digit count for year in file %P"}},
    {"v4ExtendedHeaderAccepted", tag(4, 0x40, syncsafe(6) + bytes{1, 0} + text(4, "TIT2", "Two")) + kAudio, true,
     "Two", {}},
    {"v3ExtendedHeaderWithCrc", tag(3, 0x40, be32(10) + bytes{0x80, 0} + be32(0) + be32(0x12345678) + text(3, "TIT2", "Two")) + kAudio,
     true, "Two", {}},
    {"v4DataLengthIndicator", tag(4, 0, frame(4, "TIT2", syncsafe(4) + bytes{0} + B("Two"), 0x01)) + kAudio, true,
     "Two", {}},
    {"v4SyncsafeSize200", tag(4, 0, frame(4, "TIT2", bytes{0} + B(std::string(199, 'x')))) + kAudio, true,
     std::string(199, 'x'), {}},
    {"paddingEndsFrames", tag(3, 0, text(3, "TIT2", "Two") + bytes(2048, 0)) + kAudio, true, "Two", {}},
    {"emptyTextAddsNothing", tag(3, 0, text(3, "TPE1", "") + text(3, "TIT2", "Two")) + kAudio, true, "Two", {}},
    {"tagCutByEndOfFile", tagWithSize(3, 0, 500, text(3, "TIT2", "Two")), true, "Two", {}},
    {"frameCutByEndOfFile", tagWithSize(3, 0, 500, text(3, "TIT2", "Two") + B("TPE1") + be32(100) + bytes{0, 0, 0, 'a'}),
     true, "Two", {"TPE1 tag frame reaches beyond the end of the file in file %P"}},
    {"shortFile", B("ID"), false, "-", {}},
    {"shortFileWithTagText", B("TAG") + bytes(50, 'x'), false, "-", {}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(metadata, malformedTags, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(malformedTagLogLines, showControlBytesOfTheFileNameEscaped)
{
    tempFolder folder;
    // A real newline in the name, so the file system has to accept one.
    const std::string path = folder.file("line\nbreak.mp3");
    writeFile(path, tag(4, 0, frame(4, "RVA2", bytes{1, 2, 3})));

    channelCapture log(metadataLog());
    metadata md;
    std::uint32_t size = 0, offset = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    readTags(uniString::utf8(path), file, size, offset, md);
    std::fclose(file);

    const auto problems = log.problems();
    ASSERT_EQ(problems.size(), 1u);
    // The doubled backslash makes this the four plain characters \x0A rather than a newline. The
    // path is only built for comparison; no file of that name is opened.
    EXPECT_EQ(problems[0].text, "RVA2 tag not supported in file " + folder.file("line\\x0Abreak.mp3"));
}

} // namespace
