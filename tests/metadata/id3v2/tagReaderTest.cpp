// Tags written by an independent writer (mutagen), read back and compared field by field
// with what that writer itself reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/id3v2/tagReader.h"
#include "metadata/metadataLog.h"
#include "tests/metadata/support/valueFields.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace metadataTest;
using namespace testSupport;

using fieldSets = std::map<std::string, std::vector<std::vector<std::string>>>;

// What the script reports about the tag it wrote. The frames have the same shape as the result of
// ourFrames, so the two maps can be compared directly.
struct oracle {
    unsigned size = 0;
    fieldSets frames;
};

// Each line is split at its tabs. "SIZE" sets the size from the second column; any other first
// column is a frame ID and the rest of the line one set of fields, so "TPE1", "a", "b" adds {"a",
// "b"} under TPE1.
oracle parseOracle(const std::string& output)
{
    oracle result;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Pushes a part before it looks for the end, so parts[0] exists for every line and empty
        // columns are kept. The fields of a comment may well be empty, and dropping one would
        // shift the others.
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (parts[0] == "SIZE")
            result.size = static_cast<unsigned>(std::stoul(parts[1]));
        else
            result.frames[parts[0]].push_back(std::vector<std::string>(parts.begin() + 1, parts.end()));
    }
    // Frames that share an ID may be listed in a different order by the two readers. Sorting both
    // sides, here and in ourFrames, takes that order out of the comparison while repeated frames
    // still count.
    for (auto& f : result.frames)
        std::sort(f.second.begin(), f.second.end());
    return result;
}

fieldSets ourFrames(const metadata& md)
{
    fieldSets result;
    // Entries with the same ID gather under one key, so a frame that is lost or read twice shows
    // up as a difference.
    for (const auto& entry : md)
        result[entry.first].push_back(valueFields(entry.second.get()));
    for (auto& f : result)
        std::sort(f.second.begin(), f.second.end());
    return result;
}

// Encoding the MP3 is slow compared with reading it, so it is done once per suite and each test
// works on its own copy. googletest runs the set-up for id3v2Tags as well as for mp3Files, and the
// folder is reset between the two.
class mp3Files : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<tempFolder>();
        const std::string wav = s_folder->file("tone.wav");
        // A fifth of a second of a 440 Hz mono tone. No tag options are passed to lame, since
        // untaggedFileHasNoTag needs plain.mp3 to carry none.
        run("sox -n -r 44100 -c 1 " + quoted(wav) + " synth 0.2 sine 440");
        run("lame --quiet " + quoted(wav) + " " + quoted(s_folder->file("plain.mp3")));
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // a copy of the plain MP3 with the tags the script writes; returns the script's view
    static oracle tagged(const std::string& name, const std::string& arguments)
    {
        const std::string path = s_folder->file(name);
        // The copy has to be in place before the script runs, because the script adds its tags to
        // that file.
        writeFile(path, readBytes(s_folder->file("plain.mp3")));
        const std::string script = sourceDir() + "/tests/metadata/id3v2/makeId3Tags.py";
        return parseOracle(run(std::string(kSystemPython) + " " + quoted(script) + " " + quoted(path) + " " + arguments));
    }

    static bool read(const std::string& name, metadata& md, std::uint32_t& size, std::uint32_t& offset)
    {
        std::FILE* file = std::fopen(s_folder->file(name).c_str(), "rb");
        EXPECT_NE(file, nullptr);
        const bool found = readTags(uniString::utf8(s_folder->file(name)), file, size, offset, md);
        std::fclose(file);
        return found;
    }

    static std::unique_ptr<tempFolder> s_folder;
};

std::unique_ptr<tempFolder> mp3Files::s_folder;

// The version is the number after "2." in ID3v2, and the encoding is the byte in front of a
// frame's text: 0 Latin-1, 1 UTF-16 with a byte order mark, 2 UTF-16 big-endian, 3 UTF-8.
struct tagKind {
    int version;
    int encoding;
};

class id3v2Tags : public mp3Files, public ::testing::WithParamInterface<tagKind> {};

TEST_P(id3v2Tags, matchTheIndependentReader)
{
    const tagKind kind = GetParam();
    const std::string name = "v2" + std::to_string(kind.version) + "e" + std::to_string(kind.encoding) + ".mp3";
    const oracle expected = tagged(name, "v2 " + std::to_string(kind.version) + " " + std::to_string(kind.encoding));
    // With no frames from the script there would be nothing to compare against, so the test stops
    // here.
    ASSERT_FALSE(expected.frames.empty());

    channelCapture log(metadataLog());
    metadata md;
    // The offset starts at 99 so that the 0 expected below can only come from the reader.
    std::uint32_t size = 0, offset = 99;
    ASSERT_TRUE(read(name, md, size, offset));
    EXPECT_EQ(size, expected.size);
    EXPECT_EQ(offset, 0u);

    fieldSets ours = ourFrames(md);
    // the date frames each version lacks are derived from those it has
    if (kind.version == 3) {
        // These are checked by value and then removed, because the map comparison below is exact
        // and the script's view has no such entries.
        EXPECT_EQ(md.getText("TDRC").toStdString(), "2004-06-05T12:30:00");
        EXPECT_EQ(md.getText("TDOR").toStdString(), "1987");
        ours.erase("TDRC");
        ours.erase("TDOR");
    } else {
        EXPECT_EQ(md.getText("TYER").toStdString(), "1999");
        ours.erase("TYER");
    }
    EXPECT_EQ(ours, expected.frames);

    double gain = 0;
    EXPECT_TRUE(md.getReplayGain(gain));
    EXPECT_DOUBLE_EQ(gain, -3.2);
    EXPECT_TRUE(log.problems().empty());
}

// Encodings 2 and 3 were introduced with version 2.4, so version 3 is paired with 0 and 1 only.
INSTANTIATE_TEST_SUITE_P(metadata, id3v2Tags,
                         ::testing::Values(tagKind{3, 0}, tagKind{3, 1}, tagKind{4, 0}, tagKind{4, 1}, tagKind{4, 2},
                                           tagKind{4, 3}),
                         [](const auto& info) {
                             return "v2" + std::to_string(info.param.version) + "encoding" +
                                    std::to_string(info.param.encoding);
                         });

TEST_F(mp3Files, id3v1OnlyFile)
{
    const oracle expected = tagged("v1.mp3", "v1");
    metadata md;
    std::uint32_t size = 0, offset = 0;
    ASSERT_TRUE(read("v1.mp3", md, size, offset));
    EXPECT_EQ(size, 128u);
    // An ID3v1 tag is the last 128 bytes of the file, so its offset is the file's size less 128.
    EXPECT_EQ(offset, readBytes(s_folder->file("v1.mp3")).size() - 128);

    EXPECT_EQ(md.getText("TIT2").toStdString(), expected.frames.at("TIT2")[0][0]); // Latin-1 byte read as such
    EXPECT_EQ(md.getText("TPE1").toStdString(), expected.frames.at("TPE1")[0][0]);
    EXPECT_EQ(md.getText("TALB").toStdString(), expected.frames.at("TALB")[0][0]);
    // mutagen presents the ID3v1 year as TDRC, while the reader files it under TYER.
    EXPECT_EQ(md.getText("TYER").toStdString(), expected.frames.at("TDRC")[0][0]);
    EXPECT_EQ(md.getText("TCON").toStdString(), expected.frames.at("TCON")[0][0]);
    // ID3v1 has no language or description, so the reader's first two fields are empty. Only the
    // last field of the script's view is compared.
    EXPECT_EQ(valueFields(metadataFind(md, "COMM")),
              (std::vector<std::string>{"", "", expected.frames.at("COMM")[0].back()}));
    // Ties the script's view to a literal, so an empty comment on both sides could not pass.
    EXPECT_EQ(expected.frames.at("COMM")[0].back(), "v1 comment");
}

// a real tag cut at every few bytes: the reader answers without crashing or reading past the end
TEST_F(mp3Files, truncatedTagsNeverBreakTheReader)
{
    tagged("full.mp3", "v2 4 1");
    const std::vector<unsigned char> full = readBytes(s_folder->file("full.mp3"));
    channelCapture log(metadataLog());
    // Lengths run 0, 23, 46 up to 7199 at most, from an empty file through cuts at many different
    // places inside headers and bodies.
    for (std::size_t length = 0; length < 7200 && length < full.size(); length += 23) {
        writeFile(s_folder->file("cut.mp3"), std::vector<unsigned char>(full.begin(), full.begin() + length));
        metadata md;
        std::uint32_t size = 0, offset = 0;
        // Either answer is accepted for a cut tag, but a refusal must leave the metadata empty.
        if (!read("cut.mp3", md, size, offset)) {
            EXPECT_TRUE(md.empty()) << length;
        }
    }
}

TEST_F(mp3Files, untaggedFileHasNoTag)
{
    channelCapture log(metadataLog());
    metadata md;
    std::uint32_t size = 0, offset = 0;
    EXPECT_FALSE(read("plain.mp3", md, size, offset));
    EXPECT_TRUE(md.empty());
    // Checks every captured line, not just the problems: a file without a tag is normal and must
    // log nothing at all.
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
