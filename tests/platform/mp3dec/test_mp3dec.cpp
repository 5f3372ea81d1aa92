#include "platform/mp3dec/mp3dec.h"
#include "tests/platform/aacenc/codecTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace codecTest;

namespace {

struct block {
    uint32_t rate, channels;
    size_t bytes;
};

struct decoded {
    std::vector<uint8_t> pcm;
    std::vector<block> blocks;
    size_t failures = 0;
    bool zeroSpaceWhenIdle = false;  // no room reported right after a call that produced nothing
    bool finished = false;
};

// Feeds the bytes the way the file and live decoders do: ask for room, fill at most that
// (and at most what `piece` allows), mark the end once everything is in, decode. Without
// `piece` it follows the file decoder to the letter: the input counts as used up exactly
// while a step loads less than the room reported, and the end is a step without PCM then.
decoded decode(const std::vector<uint8_t>& input, std::function<size_t()> piece = nullptr,
               std::function<uint32_t()> capacity = nullptr)
{
    decoded d;
    MP3DEC_HANDLE h = nullptr;
    EXPECT_FALSE(MP3DEC_FAILED(mp3decOpen(&h, 0, 0, 0)));
    if (!h)
        return d;
    std::vector<uint8_t> out(131072);
    size_t pos = 0;
    bool eof = false, exhausted = false, idle = false;
    for (size_t step = 0; step < 2000000; ++step) {
        uint32_t space = 0;
        EXPECT_FALSE(MP3DEC_FAILED(mp3decInputSpace(h, &space)));
        if (idle && space == 0)
            d.zeroSpaceWhenIdle = true;
        size_t amount = std::min<size_t>(space, input.size() - pos);
        if (piece)
            amount = std::min(amount, piece());
        if (amount > 0) {
            uint32_t used = 0;
            EXPECT_FALSE(MP3DEC_FAILED(mp3decFill(h, input.data() + pos, uint32_t(amount), &used)));
            EXPECT_EQ(used, amount);
            pos += used;
        }
        exhausted = piece ? pos == input.size() : amount < space;
        if (!eof && exhausted) {
            eof = true;
            EXPECT_FALSE(MP3DEC_FAILED(mp3decSetInputEof(h)));
        }
        uint32_t produced = 0;
        const uint32_t cap = capacity ? capacity() : 131072u;
        MP3DEC_RESULT rc = mp3decDecode(h, out.data(), cap, &produced);
        if (MP3DEC_FAILED(rc)) {
            ++d.failures;
            EXPECT_EQ(produced, 0u);
        }
        idle = produced == 0;
        if (produced > 0) {
            const MP3DEC_STREAMINFO* info = mp3decStreamInfo(h);
            EXPECT_NE(info, nullptr);
            if (!info)
                break;
            d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + produced);
            if (!d.blocks.empty() && d.blocks.back().rate == info->sampleRate && d.blocks.back().channels == info->channels)
                d.blocks.back().bytes += produced;
            else
                d.blocks.push_back(block{info->sampleRate, info->channels, produced});
        } else if (exhausted && !MP3DEC_FAILED(rc)) {
            d.finished = true;
            break;
        }
    }
    EXPECT_FALSE(MP3DEC_FAILED(mp3decClose(h)));
    return d;
}

// An MP3 made by the lame command from a sox sweep; `lameOptions` decide the stream.
std::vector<uint8_t> makeMp3(const tempDir& dir, const std::string& name, unsigned rate, unsigned channels,
                             double seconds, const std::string& lameOptions)
{
    const std::string wav = dir.file(name + ".wav"), mp3 = dir.file(name + ".mp3");
    std::ostringstream sox;
    sox << "sox -n -r " << rate << " -c " << channels << " -b 16 '" << wav << "' synth " << seconds
        << " sine 200-4000 gain -8";
    commandResult r = run(dir, sox.str());
    if (r.status != 0)
        throw std::runtime_error("sox failed: " + r.err);
    r = run(dir, "lame --quiet " + lameOptions + " '" + wav + "' '" + mp3 + "'");
    if (r.status != 0)
        throw std::runtime_error("lame failed: " + r.err);
    return readBytes(mp3);
}

std::vector<uint8_t> referencePcm(const tempDir& dir, const std::vector<uint8_t>& mp3)
{
    const std::string path = dir.file("reference.mp3");
    writeBytes(path, mp3);
    commandResult r = run(dir, "mpg123 -q -s '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

struct fileRow {
    const char* name;
    unsigned rate, channels;
    const char* lameOptions;
};

void PrintTo(const fileRow& row, std::ostream* os) { *os << row.name; }


const fileRow kFiles[] = {
    {"stereo_44k_cbr", 44100, 2, "-b 128"},
    {"mono_22k_cbr", 22050, 1, "-b 32 -m m"},
    {"stereo_48k_vbr", 48000, 2, "-V 4"},
};

class platformMp3decFile : public ::testing::TestWithParam<fileRow> {};

// Encoder delay and padding are cut as the command-line decoder cuts them, and the PCM
// does not depend on how the bytes arrive or how much output room each call has.
TEST_P(platformMp3decFile, decodesAsTheReferenceDecoderWhateverThePieces)
{
    const fileRow& row = GetParam();
    tempDir dir;
    std::vector<uint8_t> mp3 = makeMp3(dir, "in", row.rate, row.channels, 10.5, row.lameOptions);
    std::vector<uint8_t> reference = referencePcm(dir, mp3);
    ASSERT_GT(reference.size(), size_t(10 * row.rate * row.channels * 2));

    decoded whole = decode(mp3);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.failures, 0u);
    EXPECT_TRUE(whole.pcm == reference) << whole.pcm.size() << " bytes against " << reference.size();
    ASSERT_EQ(whole.blocks.size(), 1u);
    EXPECT_EQ(whole.blocks[0].rate, row.rate);
    EXPECT_EQ(whole.blocks[0].channels, row.channels);

    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        decoded pieces = decode(
            mp3, [&random] { return size_t(std::uniform_int_distribution<int>(1, 3000)(random)); },
            [&random] { return uint32_t(std::uniform_int_distribution<int>(4, 9000)(random)); });
        EXPECT_TRUE(pieces.finished) << "seed " << seed;
        EXPECT_EQ(pieces.failures, 0u);
        EXPECT_TRUE(pieces.pcm == reference) << "seed " << seed << ": " << pieces.pcm.size() << " bytes against "
                                             << reference.size();
    }
}

INSTANTIATE_TEST_SUITE_P(rows, platformMp3decFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<fileRow>& info) { return std::string(info.param.name); });

// A relayed stream that switches from 44.1 kHz stereo to 22.05 kHz mono: every block is
// handed out with its own rate and channels, none mixes the two.
TEST(platformMp3decStream, aFormatChangeEndsTheBlockOfTheOldFormat)
{
    tempDir dir;
    std::vector<uint8_t> first = makeMp3(dir, "first", 44100, 2, 5.3, "-t -b 128");
    std::vector<uint8_t> second = makeMp3(dir, "second", 22050, 1, 3.0, "-t -b 32 -m m");
    std::vector<uint8_t> firstPcm = referencePcm(dir, first), secondPcm = referencePcm(dir, second);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());

    struct {
        const char* what;
        std::function<size_t()> piece;
    } feeds[] = {
        // the change inside one fill: the old format's last bytes and the change meet in one call
        {"as much as there is room for", nullptr},
        {"small pieces", [] {
             static std::mt19937 random(7);
             return size_t(std::uniform_int_distribution<int>(1, 5000)(random));
         }},
    };
    for (const auto& feed : feeds) {
        decoded d = decode(both, feed.piece);
        EXPECT_TRUE(d.finished) << feed.what;
        EXPECT_EQ(d.failures, 0u) << feed.what;
        ASSERT_EQ(d.blocks.size(), 2u) << feed.what;
        EXPECT_EQ(d.blocks[0].rate, 44100u);
        EXPECT_EQ(d.blocks[0].channels, 2u);
        EXPECT_EQ(d.blocks[1].rate, 22050u);
        EXPECT_EQ(d.blocks[1].channels, 1u);
        // every byte of the first stream under the first format, and only those
        EXPECT_EQ(d.blocks[0].bytes, firstPcm.size()) << feed.what;
        EXPECT_EQ(d.blocks[1].bytes, secondPcm.size()) << feed.what;
        EXPECT_TRUE(std::equal(firstPcm.begin(), firstPcm.end(), d.pcm.begin())) << feed.what;
    }
}

struct junkRow {
    const char* name;
    std::function<uint8_t(size_t, std::mt19937&)> byte;
};

void PrintTo(const junkRow& row, std::ostream* os) { *os << row.name; }


const junkRow kJunk[] = {
    {"random", [](size_t, std::mt19937& r) { return uint8_t(r()); }},
    {"all_ff", [](size_t, std::mt19937&) { return uint8_t(0xFF); }},
    {"zeros", [](size_t, std::mt19937&) { return uint8_t(0); }},
    // frame headers with nothing sensible behind them
    {"headers", [](size_t i, std::mt19937&) {
         static const uint8_t h[] = {0xFF, 0xFB, 0x90, 0x64};
         return h[i % 4];
     }},
    {"sync_then_random", [](size_t i, std::mt19937& r) { return i % 3 == 0 ? uint8_t(0xFF) : uint8_t(r() | 0xE0); }},
};

class platformMp3decJunk : public ::testing::TestWithParam<junkRow> {};

// A live stream of junk never leaves the decoder without input room (which would stall
// the stream for good), and a real stream that follows it is decoded.
TEST_P(platformMp3decJunk, neverStallsAndRecovers)
{
    const junkRow& row = GetParam();
    tempDir dir;
    std::vector<uint8_t> music = makeMp3(dir, "after", 44100, 2, 4.0, "-t -b 128");
    std::vector<uint8_t> musicPcm = referencePcm(dir, music);

    std::mt19937 random(11);
    std::vector<uint8_t> input(2 * 1024 * 1024);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = row.byte(i, random);
    input.insert(input.end(), music.begin(), music.end());

    decoded d = decode(input, [&random] { return size_t(std::uniform_int_distribution<int>(1, 70000)(random)); });
    EXPECT_TRUE(d.finished);
    EXPECT_FALSE(d.zeroSpaceWhenIdle);
    ASSERT_FALSE(d.blocks.empty());
    EXPECT_EQ(d.blocks.back().rate, 44100u);
    EXPECT_EQ(d.blocks.back().channels, 2u);
    // the stream after the junk comes out (its first frames may be taken for junk)
    EXPECT_GE(d.blocks.back().bytes, musicPcm.size() * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(rows, platformMp3decJunk, ::testing::ValuesIn(kJunk),
                         [](const ::testing::TestParamInfo<junkRow>& info) { return std::string(info.param.name); });

TEST(platformMp3decOpen, onlyTheStreamsOwnFormatIsOffered)
{
    struct { uint32_t rate, bits, channels; bool ok; } rows[] = {
        {0, 0, 0, true}, {0, 16, 0, true}, {44100, 0, 0, false}, {0, 8, 0, false}, {0, 0, 1, false},
    };
    for (const auto& row : rows) {
        MP3DEC_HANDLE h = nullptr;
        MP3DEC_RESULT rc = mp3decOpen(&h, row.rate, row.bits, row.channels);
        EXPECT_EQ(!MP3DEC_FAILED(rc), row.ok) << row.rate << "/" << row.bits << "/" << row.channels;
        EXPECT_EQ(h != nullptr, row.ok);
        EXPECT_NE(std::string(mp3decResultText(rc)), "");
        if (h) {
            // nothing decoded yet: no stream information
            EXPECT_EQ(mp3decStreamInfo(h), nullptr);
            // room for less than one sample frame is refused, not taken for the end of the stream
            uint8_t tiny[4];
            uint32_t produced = 7;
            EXPECT_TRUE(MP3DEC_FAILED(mp3decDecode(h, tiny, 3, &produced)));
            EXPECT_EQ(produced, 0u);
            mp3decClose(h);
        }
    }
}

}  // namespace
