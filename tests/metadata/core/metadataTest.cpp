// The container: order, ownership, deep copies with the encoder stamp, replay gain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/versionInfo.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/core/metaValue.h"
#include "metadata/core/metadata.h"
#include "metadata/core/replayGainText.h"
#include "metadata/metadataLog.h"
#include "tests/support/channelCapture.h"

namespace {

using list = std::vector<uniString::utf8>;

// Sends the strings through id3v2FrameFactory::makeValue, so a test value takes the same route as
// the malformed one at the end, which makes the factory throw. The order of the strings is
// positional: for TXXX the first is the description and the second the text.
void add(metadata& md, const std::string& id, std::initializer_list<const char*> strings)
{
    list l;
    for (const char* s : strings)
        l.emplace_back(s);
    md.addValue(id, id3v2FrameFactory::makeValue(id, l));
}

// every (id, text form) in iteration order
std::vector<std::pair<std::string, std::string>> contents(const metadata& md)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : md)
        out.emplace_back(entry.first, valueToText(entry.second.get()).toStdString());
    return out;
}

// Builds the expected TENC text from versionString(), so most tests follow the current version on
// their own. One test also compares it with a literal, and that literal has to change together
// with the version.
std::string stamp()
{
    return "PELLMOOR KELD/posix(linux x64) v" + versionString().toStdString();
}

TEST(metadataContainer, copyOfEmptyHoldsOnlyTheStamp)
{
    const metadata empty;
    const metadata copy(empty);
    // The source holds nothing, so the single entry is the stamp that copying adds when there is
    // no TENC to copy.
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.begin()->first, "TENC");
    EXPECT_EQ(copy.getText("TENC").toStdString(), stamp());
    EXPECT_EQ(stamp(), "PELLMOOR KELD/posix(linux x64) v2.0.0.48");
    // The stamp goes into the copy alone; stamping the source as well would show up here.
    EXPECT_TRUE(empty.empty());
}

TEST(metadataContainer, existingEncoderIsKeptAndNotStampedAgain)
{
    metadata md;
    add(md, "TENC", {"my encoder"});
    add(md, "TIT2", {"t"});
    const metadata copy = md;
    const metadata copyOfCopy = copy;
    // The second-generation copy is checked too, since a stamp added on each copy would appear as
    // an extra TENC pair in front of TIT2.
    for (const metadata* m : {&copy, &copyOfCopy}) {
        EXPECT_EQ(contents(*m), (std::vector<std::pair<std::string, std::string>>{{"TENC", "my encoder"}, {"TIT2", "t"}}));
    }
}

TEST(metadataContainer, assignmentReplacesAndIsIndependent)
{
    metadata a;
    add(a, "TPE1", {"old"});
    add(a, "TXXX", {"k", "v"});
    {
        // b is changed after the assignment and destroyed before a is read, so values shared
        // between the two containers would give wrong contents or a dangling read.
        metadata b;
        add(b, "TIT2", {"First"});
        add(b, "TIT2", {"Second"});
        add(b, "TALB", {"Album"});
        a = b;
        b.clear();
        add(b, "TIT2", {"changed"});
    }
    // The old TPE1 and TXXX are gone, and the stamp sits at its sorted place between TALB and TIT2
    // rather than at the end. The two TIT2 values keep the order in which they were added.
    EXPECT_EQ(contents(a), (std::vector<std::pair<std::string, std::string>>{
                               {"TALB", "Album"}, {"TENC", stamp()}, {"TIT2", "First"}, {"TIT2", "Second"}}));
    a = a; // self-assignment keeps the contents
    // Three copied values and one stamp make 4. Clearing before copying would leave fewer, and a
    // second stamp would leave 5.
    EXPECT_EQ(a.size(), 4u);
}

TEST(metadataContainer, orderIsByIdThenByAdding)
{
    metadata md;
    add(md, ID3V2::TPE1(), {"artist"});
    add(md, ID3V2::TIT2(), {"First"});
    add(md, ID3V2::TALB(), {"album"});
    add(md, ID3V2::TIT2(), {"Second"});
    // Ids are compared by byte, so "tit2" is a key of its own and sorts after every upper-case id
    // here, 't' being 0x74 and 'T' 0x54.
    add(md, "tit2", {"lower"});
    EXPECT_EQ(contents(md), (std::vector<std::pair<std::string, std::string>>{
                                {"TALB", "album"}, {"TIT2", "First"}, {"TIT2", "Second"}, {"TPE1", "artist"},
                                {"tit2", "lower"}}));
    // With several values under one id, both getText and metadataFind give the one added first.
    EXPECT_EQ(md.getText(ID3V2::TIT2()).toStdString(), "First");
    EXPECT_EQ(valueToText(metadataFind(md, ID3V2::TIT2())).toStdString(), "First");
    EXPECT_FALSE(md.noTitle());

    md.removeValues(ID3V2::TIT2());
    EXPECT_TRUE(md.noTitle());
    EXPECT_FALSE(metadataHas(md, ID3V2::TIT2()));
    EXPECT_EQ(metadataFind(md, ID3V2::TIT2()), nullptr);
    EXPECT_EQ(md.getText(ID3V2::TIT2()).toStdString(), "");
    md.removeValues("ABSENT");
    // Five entries less the two under TIT2 leave TALB, TPE1 and "tit2". Removing an id that is not
    // present changes nothing.
    EXPECT_EQ(md.size(), 3u);
}

TEST(metadataContainer, nullValuesAreTolerated)
{
    metadata md;
    // The cast gives the null a value-pointer type, so the call picks an overload by that type and
    // not by a bare nullptr.
    md.addValue("TIT2", static_cast<metadata::metaValue_base*>(nullptr));
    add(md, "TPE1", {"a"});
    // A null value still occupies its id: metadataHas says true while metadataFind returns null. A
    // null result from metadataFind therefore does not prove that the id is absent.
    EXPECT_TRUE(metadataHas(md, "TIT2"));
    EXPECT_EQ(metadataFind(md, "TIT2"), nullptr);
    EXPECT_EQ(md.getText("TIT2").toStdString(), "");
    const metadata copy = md; // the null value is skipped
    EXPECT_FALSE(metadataHas(copy, "TIT2"));
    EXPECT_EQ(valueToText(nullptr).toStdString(), "");
    EXPECT_EQ(valueToXML("TIT2", nullptr).toStdString(), "");
    EXPECT_EQ(valueToElement("TIT2", nullptr).toStdString(), "");
}

// One set of user texts, added in the order given. When found is false the gain member is not
// used, because the output must then keep its starting value.
struct gainCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> userTexts; // description, text
    bool found;
    double gain;
};

void PrintTo(const gainCase& c, std::ostream* os)
{
    *os << c.name;
}

class replayGain : public ::testing::TestWithParam<gainCase> {};

TEST_P(replayGain, readsTheTrackGain)
{
    const gainCase& c = GetParam();
    metadata md;
    // An unrelated user text comes first, so a reader that looked only at the first TXXX entry
    // would miss the gain.
    add(md, "TXXX", {"replaygain_track_peak", "0.9"});
    for (const auto& ut : c.userTexts)
        add(md, "TXXX", {ut.first.c_str(), ut.second.c_str()});
    // a text list under TXXX is not a user text and is passed over
    md.addValue("TXXX", std::make_unique<textListValue>(list{"replaygain_track_gain", "9"}));
    // 42.0 occurs in no row, so finding it afterwards proves that a failed read left the output
    // parameter alone.
    double gain = 42.0;
    EXPECT_EQ(md.getReplayGain(gain), c.found);
    EXPECT_DOUBLE_EQ(gain, c.found ? c.gain : 42.0);
    EXPECT_EQ(md.hasReplayGain(), c.found);
}

const gainCase kGainCases[] = {
    {"upperCase", {{"REPLAYGAIN_TRACK_GAIN", "-3.10 dB"}}, true, -3.1},
    {"lowerCase", {{"replaygain_track_gain", "-6.52 db"}}, true, -6.52},
    {"earlierWins", {{"REPLAYGAIN_TRACK_GAIN", "1.5 dB"}, {"replaygain_track_gain", "-2 dB"}}, true, 1.5},
    {"mixedCaseNotTaken", {{"Replaygain_Track_Gain", "-3 dB"}}, false, 0.0},
    {"albumGainNotTaken", {{"replaygain_album_gain", "-3 dB"}}, false, 0.0},
    {"notANumberIsNoGain", {{"replaygain_track_gain", "abc"}}, false, 0.0},
    {"anUnreadableFirstIsNoGainWhateverFollows", {{"REPLAYGAIN_TRACK_GAIN", "nan"}, {"replaygain_track_gain", "-2 dB"}},
     false, 0.0},
    {"leadingBlanksAndSign", {{"replaygain_track_gain", "  +4.25dB"}}, true, 4.25},
    {"none", {}, false, 0.0},
};

// Every form taggers write, and the texts that are no number although a lenient reading gives one.
TEST(replayGainText, acceptsTheTaggersFormsAndNothingElse)
{
    // Blanks around the text and a dB unit in either case are allowed, but nothing else may be
    // left over: "-1.5e1 dB" gives -15, while "2.5e", "-6.52 dBFS" and "6 6" fail. "1e400" has a
    // valid form but is beyond the range of a double.
    const struct {
        const char* text;
        bool read;
        double gain;
    } cases[] = {
        {"-6.52 dB", true, -6.52}, {"-6.52 db", true, -6.52}, {"+4.25dB", true, 4.25}, {"-6.52", true, -6.52},
        {"  -0.5 DB  ", true, -0.5}, {"6", true, 6.0}, {".5 dB", true, 0.5}, {"3.", true, 3.0},
        {"-1.5e1 dB", true, -15.0}, {"2E-1", true, 0.2}, {"0 dB", true, 0.0},
        {"", false, 0}, {"dB", false, 0}, {"abc", false, 0}, {"inf", false, 0}, {"-inf dB", false, 0},
        {"nan", false, 0}, {"infinity", false, 0}, {"0x10", false, 0}, {"-6,52 dB", false, 0}, {"2.5e", false, 0},
        {"1e400", false, 0}, {"--6", false, 0}, {"+-6", false, 0}, {".", false, 0}, {"-6.52 dB x", false, 0},
        {"-6.52 dBFS", false, 0}, {"6 6", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double gain = 42.0;
        EXPECT_EQ(parseReplayGain(c.text, gain), c.read);
        EXPECT_DOUBLE_EQ(gain, c.read ? c.gain : 42.0);
    }
}

TEST(replayGainText, anUnreadableGainIsOneWarningNamingTheFile)
{
    const struct {
        const char* text;
        int warnings;
    } cases[] = {{"0x10", 1}, {"-3 dB", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        metadata md;
        add(md, "TXXX", {"REPLAYGAIN_TRACK_GAIN", c.text});
        // Opened after the value is added and closed at the end of each round, so it holds only
        // the lines of one warnOfUnreadableGain call.
        testSupport::channelCapture log{metadataLog()};
        warnOfUnreadableGain(md, uniString::utf8("/music/a song.flac"));
        int found = 0;
        // Counts a line only if it is a warning and holds both the path and the unreadable text.
        for (const testSupport::logLine& line : log.lines())
            found += line.type == 'W' && line.text.find("/music/a song.flac") != std::string::npos &&
                     line.text.find(c.text) != std::string::npos;
        EXPECT_EQ(found, c.warnings);
        EXPECT_EQ(log.lines().size(), static_cast<size_t>(c.warnings));
    }
    // A container without any gain is as silent as one with a readable gain.
    metadata none;
    testSupport::channelCapture log{metadataLog()};
    warnOfUnreadableGain(none, uniString::utf8("/music/b.mp3"));
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(metadata, replayGain, ::testing::ValuesIn(kGainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(metadataContainer, malformedValueThrowsFromTheFactoryWithoutLeaking)
{
    // The exception leaves makeValue before it returns, so the caller gets no value to release,
    // even though an ordinary string precedes the malformed one.
    EXPECT_THROW(id3v2FrameFactory::makeValue("TCON", list{"Rock", "(17"}), std::runtime_error);
}

} // namespace
