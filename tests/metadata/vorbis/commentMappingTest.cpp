// Vorbis comments onto ID3v2 frames: a table of comment sequences with the frames and
// warnings they give, and a real Ogg Vorbis file read through vorbisfile.
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <sstream>
#include <string>
#include <vector>

#include "metadata/metadataLog.h"
#include "metadata/vorbis/commentMapState.h"
#include "metadata/vorbis/oggComments.h"
#include "tests/metadata/support/valueFields.h"
#include "tests/support/channelCapture.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace metadataTest;
using namespace testSupport;

// One frame in comparable form: its id and the strings valueFields gives for it. The order of the
// fields counts in the comparison.
struct frameLine {
    std::string id;
    std::vector<std::string> fields;
    bool operator==(const frameLine& o) const { return id == o.id && fields == o.fields; }
};

// googletest prints frames with this when a comparison fails. Each field has its own brackets, as
// in TRCK [3/12], so an empty field shows as [] and cannot be missed.
std::ostream& operator<<(std::ostream& os, const frameLine& f)
{
    os << f.id;
    for (const auto& x : f.fields)
        os << " [" << x << "]";
    return os;
}

// Keeps the iteration order and repeated ids, so a test that compares the result also checks the
// order of frames such as two TPE1 entries.
std::vector<frameLine> framesOf(const metadata& md)
{
    std::vector<frameLine> out;
    for (const auto& entry : md)
        out.push_back({entry.first, valueFields(entry.second.get())});
    return out;
}

// One row of the table: the comments go in one by one in the order given, and an empty frames or
// warnings list demands that there are none.
struct mappingCase {
    const char* name;
    std::vector<std::string> comments;
    std::vector<frameLine> frames;     // after finishCommentMapping, in iteration order
    std::vector<std::string> warnings; // exact texts
};

// googletest finds this by argument type and uses it to print the parameter; without it the row
// would be shown as raw bytes.
void PrintTo(const mappingCase& c, std::ostream* os)
{
    *os << c.name;
}

class commentMapping : public ::testing::TestWithParam<mappingCase> {};

TEST_P(commentMapping, givesFramesAndWarnings)
{
    const mappingCase& c = GetParam();
    channelCapture log(metadataLog());
    // The state links comments that belong together, such as a track number and its total, so each
    // row starts with a fresh one.
    commentMapState state;
    metadata md;
    for (const auto& line : c.comments)
        mapComment(state, md, uniString::utf8(line), "[OGG]");
    // Has to come before the frames are read: rows such as discAloneAtFinish expect a frame for a
    // comment whose partner never came.
    finishCommentMapping(state, md);
    EXPECT_EQ(framesOf(md), c.frames);
    std::vector<std::string> warnings;
    // Only the texts are compared, in the order logged; an unexpected warning or error fails the
    // row as much as a missing one.
    for (const auto& line : log.problems())
        warnings.push_back(line.text);
    EXPECT_EQ(warnings, c.warnings);
}

// Pairs are listed in both orders because the result must not depend on it: TRACKNUMBER=3 and
// TOTALTRACKS=12 give "3/12" either way, while a total alone gives no frame. Out-of-range numbers
// are clamped, as with the track number that ends at 2147483647, the largest 32-bit int. COMM and
// USLT rows have a single field, where a comment_t or unsyncLyrics_t value would give three. Cover
// art data stays in its base64 form.
const mappingCase kMappingCases[] = {
    {"keyUpperCasedValueKept", {"title=Song"}, {{"TIT2", {"Song"}}}, {}},
    {"trackThenTotal", {"TRACKNUMBER=3", "TOTALTRACKS=12"}, {{"TRCK", {"3/12"}}}, {}},
    {"totalThenTrack", {"TOTALTRACKS=12", "TRACKNUMBER=3"}, {{"TRCK", {"3/12"}}}, {}},
    {"trackWithSlashAtFinish", {"TRACKNUMBER=3/12"}, {{"TRCK", {"3"}}}, {}},
    {"secondTrackIgnored", {"TRACK=4", "TRACKNUMBER=5", "TOTALTRACKS=9"}, {{"TRCK", {"4/9"}}}, {}},
    {"discAloneAtFinish", {"DISC=2"}, {{"TPOS", {"2"}}}, {}},
    {"discWithTotal", {"DISKNUMBER=1", "TOTALDISCS=2"}, {{"TPOS", {"1/2"}}}, {}},
    {"totalAloneAddsNothing", {"TOTALDISCS=2", "TOTALTRACKS=5"}, {}, {}},
    {"nonNumberIsZero", {"TRACKNUMBER=A1"}, {{"TRCK", {"0"}}}, {}},
    {"hugeNumberClamped", {"TRACKNUMBER=99999999999999999999"}, {{"TRCK", {"2147483647"}}}, {}},
    {"ratings", {"RATING=300", "RATING=-1", "RATING=80"},
     {{"POPM", {"", "255", ""}}, {"POPM", {"", "255", ""}}, {"POPM", {"", "80", ""}}}, {}},
    {"coverArtPair", {"COVERARTMIME=image/jpeg", "COVERART=AAEC"}, {{"APIC", {"image/jpeg", "3", "Cover Art", "AAEC"}}}, {}},
    {"coverArtDataFirst", {"COVERART=AAEC", "COVERARTMIME=image/png"}, {{"APIC", {"image/png", "3", "Cover Art", "AAEC"}}}, {}},
    {"coverArtAloneAtFinish", {"COVERART=AAEC"}, {{"APIC", {"", "3", "Cover Art", "AAEC"}}}, {}},
    {"coverArtMimeAloneAddsNothing", {"COVERARTMIME=image/png"}, {}, {}},
    {"replayGainSilent", {"REPLAYGAIN_TRACK_GAIN=-6.20 dB"}, {{"TXXX", {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}}}, {}},
    {"albumGainKeptWithoutAWarning", {"replaygain_album_gain=-1 dB"}, {{"TXXX", {"REPLAYGAIN_ALBUM_GAIN", "-1 dB"}}},
     {}},
    {"lineWithoutEquals", {"garbage", "ARTIST=A"}, {{"TPE1", {"A"}}}, {"[FLAC] Bad metadata line in FLAC file garbage"}},
    {"emptyValue", {"ALBUM="}, {{"TALB", {""}}}, {}},
    {"valueWithEquals", {"COMMENT=a=b"}, {{"COMM", {"a=b"}}}, {}},
    {"secondArtistKept", {"ARTIST=A", "ARTIST=B"}, {{"TPE1", {"A"}}, {"TPE1", {"B"}}}, {}},
    {"bandNames", {"ALBUM ARTIST=X", "ALBUMARTIST=Y", "PERFORMER=Z", "BAND=W"},
     {{"TPE2", {"X"}}, {"TPE2", {"Y"}}, {"TPE2", {"Z"}}, {"TPE2", {"W"}}}, {}},
    {"genreAndDateStayText", {"GENRE=(17)", "DATE=2004-01-01", "LYRICS=la"},
     {{"TCON", {"(17)"}}, {"TYER", {"2004-01-01"}}, {"USLT", {"la"}}}, {}},
    {"settingsKeys", {"ENCODER SETTINGS=-q5", "ENCODING SETTINGS=x", "ENCODERSETTINGS=y"},
     {{"TSSE", {"-q5"}}, {"TSSE", {"x"}}, {"TSSE", {"y"}}}, {}},
    {"latin1ValueBecomesUtf8", {"TITLE=Caf\xE9"}, {{"TIT2", {"Caf\xC3\xA9"}}}, {}},
    {"validUtf8Kept", {"TITLE=Caf\xC3\xA9"}, {{"TIT2", {"Caf\xC3\xA9"}}}, {}},
    {"longValueKeptWhole", {"MOOD=" + std::string(5000, 'x')}, {{"TXXX", {"MOOD", std::string(5000, 'x')}}}, {}},
    {"controlBytesKept", {"MO\x01OD=a\nb"}, {{"TXXX", {"MO\x01OD", "a\nb"}}}, {}},
    {"lineWithoutEqualsEscapedInTheLog", {"bad\rline"}, {},
     {"[FLAC] Bad metadata line in FLAC file bad\\x0Dline"}},
};

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(metadata, commentMapping, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// False means there was nothing to map, both for a null structure and for one that is initialised
// but holds no comments.
TEST(metadataOggComments, noStructureOrNoComments)
{
    commentMapState state;
    metadata md;
    EXPECT_FALSE(OGG_mapComments(state, nullptr, md));
    vorbis_comment empty;
    vorbis_comment_init(&empty);
    EXPECT_FALSE(OGG_mapComments(state, &empty, md));
    vorbis_comment_clear(&empty);
}

// comments written by oggenc and vorbiscomment, listed by vorbiscomment -l
TEST(metadataOggComments, realFileMatchesTheListing)
{
    tempFolder folder;
    const std::string wav = folder.file("tone.wav");
    const std::string ogg = folder.file("tagged.ogg");
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.2 sine 440");
    // The title has shell characters and the artist a two-byte UTF-8 letter, so quoting and
    // encoding are tested along with the mapping. The track has no total, while the disc has one.
    run("oggenc -Q -t " + quoted("Ogg & <Title>") + " -a " + quoted("Caf\xC3\xA9") + " -c TRACKNUMBER=7 -c DISCNUMBER=2 -c TOTALDISCS=3 -o " +
        quoted(ogg) + " " + quoted(wav));
    // Appends to the comments oggenc wrote, and puts MOOD before the gain.
    run("vorbiscomment -a -t MOOD=happy -t " + quoted("REPLAYGAIN_TRACK_GAIN=-4.50 dB") + " " + quoted(ogg));
    const std::string listing = run("vorbiscomment -l " + quoted(ogg));

    OggVorbis_File vf;
    // Fatal on failure, as the calls below need an opened vf.
    ASSERT_EQ(ov_fopen(ogg.c_str(), &vf), 0);
    channelCapture log(metadataLog());
    commentMapState state;
    metadata md;
    EXPECT_TRUE(OGG_mapComments(state, ov_comment(&vf, -1), md));
    finishCommentMapping(state, md);
    // The comment structure belongs to vf and is freed here, so the mapping has to be finished
    // first.
    ov_clear(&vf);

    // every listed comment is represented
    std::istringstream lines(listing);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        ++listed;
        // Cuts at the first equals sign, so a value may contain others. Keys are compared as the
        // tools wrote them: title and artist in lower case, the rest in upper case.
        const std::string key = line.substr(0, line.find('='));
        const std::string value = line.substr(line.find('=') + 1);
        if (key == "title") {
            EXPECT_EQ(md.getText("TIT2").toStdString(), value);
        } else if (key == "artist") {
            EXPECT_EQ(md.getText("TPE1").toStdString(), value);
        } else if (key == "TRACKNUMBER") {
            EXPECT_EQ(valueFields(metadataFind(md, "TRCK")), std::vector<std::string>{value});
        } else if (key == "MOOD") {
            // The gain comment becomes a TXXX frame too, so this relies on metadataFind giving the
            // MOOD one.
            EXPECT_EQ(valueFields(metadataFind(md, "TXXX")), (std::vector<std::string>{"MOOD", value}));
        }
    }
    // Two from -t and -a, three from -c and two from vorbiscomment. The count also keeps an empty
    // listing from passing the loop unchecked.
    EXPECT_EQ(listed, 7);
    // DISCNUMBER=2 and TOTALDISCS=3 are two comments but one frame, so they are checked together
    // here and not in the loop.
    EXPECT_EQ(valueFields(metadataFind(md, "TPOS")), std::vector<std::string>{"2/3"});
    double gain = 0;
    // The gain is read back as a number: "-4.50 dB" has to give -4.5, without the unit.
    EXPECT_TRUE(md.getReplayGain(gain));
    EXPECT_DOUBLE_EQ(gain, -4.5);
    EXPECT_TRUE(log.problems().empty());
}

// Keys without a row are common (ENCODER, MOOD, album gains): one debug line per file names them,
// each once, escaped, at most kMaxNamedUnmappedKeys of them; nothing above debug level.
TEST(commentMapping, unmappedKeysGiveOneDebugLinePerFile)
{
    // 25 different keys, five over the 20 that are named, so the expected line ends with "and 5
    // more".
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i)
        many.push_back("KEY" + std::to_string(i) + "=v");
    std::string named = "[OGG] Keys kept as user texts, not mapped:";
    // Only the first key follows the colon without a comma: "mapped: KEY0, KEY1" and so on.
    for (int i = 0; i < 20; ++i)
        named += (i ? ", KEY" : " KEY") + std::to_string(i);
    const struct {
        const char* name;
        std::vector<std::string> comments;
        std::vector<std::string> debugLines;
    } cases[] = {
        {"none", {"TITLE=a", "REPLAYGAIN_TRACK_GAIN=-1 dB"}, {}},
        {"repeatedKeyNamedOnce",
         {"ENCODER=x", "TITLE=a", "encoder=y", "replaygain_album_gain=-1 dB", "ENCODER=z"},
         {"[OGG] Keys kept as user texts, not mapped: ENCODER, REPLAYGAIN_ALBUM_GAIN"}},
        // a line break in a key must not start a forged log line
        {"controlBytesEscaped", {"MO\x01OD=a", "MO\nOD=b"}, {"[OGG] Keys kept as user texts, not mapped: MO\\x01OD, MO\\x0AOD"}},
        {"manyCounted", many, {named + " and 5 more"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channelCapture log(metadataLog());
        commentMapState state;
        metadata md;
        for (const auto& line : c.comments)
            mapComment(state, md, uniString::utf8(line), "[OGG]");
        // The line can only be written at the end, since the number of keys left out is not known
        // earlier.
        EXPECT_TRUE(log.lines().empty()) << "logged before the file's comments were all seen";
        finishCommentMapping(state, md);
        std::vector<std::string> debug;
        for (const auto& line : log.lines()) {
            // Looks at the lines of all levels, not just problems(), so that an info line or a
            // warning for an unmapped key fails as well.
            EXPECT_EQ(line.type, 'D') << line.text;
            debug.push_back(line.text);
        }
        // The "none" row expects an empty list: a mapped key and REPLAYGAIN_TRACK_GAIN must not
        // cause a debug line, although the latter is also kept as a TXXX frame.
        EXPECT_EQ(debug, c.debugLines);
    }
}

} // namespace
