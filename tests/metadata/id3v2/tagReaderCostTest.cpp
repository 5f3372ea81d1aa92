// What reading a tag costs: the bytes held at the peak, counted by the binary's own
// operator new, against the size of the tag in the file. Size fields that claim more than
// the file holds must not cost what they claim; large real tags must not cost a multiple.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "metadata/core/metaValue.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/metadataLog.h"
#include "tests/metadata/id3v2/tagBytes.h"
#include "tests/metadata/support/allocationMeter.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace metadataTest;
using namespace testSupport;
using namespace tagBytes;

// what any read may hold besides the tag's own multiple: records, the list, log lines
constexpr std::size_t kBase = 256 * 1024;

struct reading {
    bool found = false;
    std::uint32_t size = 0;
    std::size_t peak = 0;
    std::vector<std::string> problems;
};

reading readFile(const std::string& path, metadata& md)
{
    reading result;
    channelCapture log(metadataLog());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (!file)
        return result;
    std::uint32_t offset = 0;
    {
        const allocationMeter meter;
        result.found = readTags(uniString::utf8(path), file, result.size, offset, md);
        result.peak = meter.peakAbove();
    }
    std::fclose(file);
    for (const auto& line : log.problems())
        result.problems.push_back(line.text);
    return result;
}

struct damagedCase {
    const char* name;
    bytes file;
    std::vector<std::string> problems; // "%P" stands for the path
};

void PrintTo(const damagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class damagedSizes : public ::testing::TestWithParam<damagedCase> {};

TEST_P(damagedSizes, costWhatTheFileHoldsNotWhatTheyClaim)
{
    const damagedCase& c = GetParam();
    tempFolder folder;
    const std::string path = folder.file("damaged.mp3");
    writeFile(path, c.file);

    metadata md;
    const reading r = readFile(path, md);
    EXPECT_TRUE(r.found);
    EXPECT_TRUE(md.empty());
    EXPECT_LE(r.peak, kBase) << "held at the peak for a file of " << c.file.size() << " bytes";
    std::vector<std::string> expected;
    for (std::string line : c.problems) {
        line.replace(line.find("%P"), 2, path);
        expected.push_back(line);
    }
    EXPECT_EQ(r.problems, expected);
}

const damagedCase kDamaged[] = {
    // a frame of the largest allowed size announced in a 20-byte file
    {"frameBeyondTheEndOfTheFile", B("ID3") + bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F} + B("WOAR") + be32(10240000) +
                                       bytes{0, 0},
     {"WOAR tag frame reaches beyond the end of the file in file %P"}},
    // a real body of zero bytes: no string, and not one empty string per byte
    {"urlFrameOfZeroBytes", B("ID3") + bytes{4, 0, 0} + syncsafe(10 + 100000) + B("WOAR") + syncsafe(100000) +
                                bytes{0, 0} + bytes(100000, 0),
     {}},
};

INSTANTIATE_TEST_SUITE_P(metadata, damagedSizes, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

struct largeCase {
    const char* name;
    std::string arguments; // for makeLargeId3Tag.py
    const char* frameId;
    std::size_t minimumText; // bytes of the frame's text form, so nothing was dropped to save memory
};

void PrintTo(const largeCase& c, std::ostream* os)
{
    *os << c.name;
}

class largeTags : public ::testing::TestWithParam<largeCase> {};

TEST_P(largeTags, costAtMostThreeTimesTheirSize)
{
    const largeCase& c = GetParam();
    tempFolder folder;
    const std::string path = folder.file("large.mp3");
    run(std::string(kSystemPython) + " " + quoted(sourceDir() + "/tests/metadata/id3v2/makeLargeId3Tag.py") + " " +
        quoted(path) + " " + c.arguments);

    metadata md;
    const reading r = readFile(path, md);
    ASSERT_TRUE(r.found);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_GE(md.getText(c.frameId).size(), c.minimumText);
    EXPECT_LE(r.peak, 3 * std::size_t(r.size) + kBase) << "held at the peak for a tag of " << r.size << " bytes";
}

const largeCase kLarge[] = {
    {"picture8MB", "picture 8388608", "APIC", 8388608 / 3 * 4},
    {"titleOf1MBLatin1", "title 1048576 0", "TIT2", 1048576},
    {"titleOf1MBUtf16", "title 1048576 1", "TIT2", 1048576},
    {"titleOf1MBUtf8", "title 1048576 3", "TIT2", 1048576},
};

INSTANTIATE_TEST_SUITE_P(metadata, largeTags, ::testing::ValuesIn(kLarge),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(frameFlood, keepsAtMostTheLimitOfValuesAndLogLines)
{
    // ten-byte frames would cost a value and a log line each
    bytes frames;
    const auto append = [&frames](const bytes& frame) { frames.insert(frames.end(), frame.begin(), frame.end()); };
    for (int i = 0; i < 30; ++i)
        append(B("RVA2") + syncsafe(1) + bytes{0, 0, 1});
    for (int i = 0; i < 5000; ++i)
        append(B("TPE1") + syncsafe(2) + bytes{0, 0, 0, 'x'});
    tempFolder folder;
    const std::string path = folder.file("flood.mp3");
    writeFile(path, B("ID3") + bytes{4, 0, 0} + syncsafe(static_cast<std::uint32_t>(frames.size())) + frames);

    metadata md;
    const reading r = readFile(path, md);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(md.size(), kMaxTagValues - 30);
    EXPECT_LE(r.peak, 3 * std::size_t(r.size) + kBase) << "held at the peak for a tag of " << r.size << " bytes";
    ASSERT_EQ(r.problems.size(), 22u);
    EXPECT_EQ(r.problems[0], "RVA2 tag not supported in file " + path);
    EXPECT_EQ(r.problems[20], "[ID3V2] Further frame problems in file " + path + " are not logged");
    EXPECT_EQ(r.problems[21], "[ID3V2] More than 1000 frames in file " + path + ": the rest are not kept");
}

TEST(metadataCopies, shareAPictureInsteadOfCopyingIt)
{
    tempFolder folder;
    const std::string path = folder.file("picture.mp3");
    run(std::string(kSystemPython) + " " + quoted(sourceDir() + "/tests/metadata/id3v2/makeLargeId3Tag.py") + " " +
        quoted(path) + " picture 4194304");
    metadata md;
    ASSERT_TRUE(readFile(path, md).found);

    // a playlist entry, the song record, the title record and a sink each hold a copy
    const allocationMeter meter;
    std::vector<metadata> copies(4, md);
    EXPECT_LE(meter.peakAbove(), kBase);
    for (const metadata& copy : copies)
        EXPECT_EQ(copy.getText("APIC"), md.getText("APIC"));
}

} // namespace
