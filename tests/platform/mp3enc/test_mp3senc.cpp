/*
 * Exercises the IIS_Mp3sEnc calls by encoding generated tones and taking the resulting bytes
 * apart. encode() runs the whole call sequence, Open, GetInfo, Init, EncodeFrame, drain and Close,
 * and returns the bytes with the open result and the stream info. walkFrames() then steps through
 * those bytes header by header and reports what the frames say. One test also probes and decodes
 * the stream with outside tools, while others compare whole streams byte for byte. The tests share
 * no state, and those that encode make their own tone in a tempDir.
 */
#include "platform/mp3enc/mp3senc.h"
#include "tests/platform/aacenc/codecTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace codecTest;

namespace {

// What one encode() run leaves behind. After a refused Open, info stays zeroed and stream empty,
// so tests check openResult first.
struct encoded {
    int openResult = IIS_MP3SENC_OK;
    IIS_Mp3sEnc_Info info{};
    std::vector<uint8_t> stream;
    bool encodeFailed = false;
};

// Drives the encoder as the MP3 endpoint encoder does: refills of up to 32768 values (or
// `piece`), encode calls until every value is taken, then the drain.
encoded encode(uint32_t rate, uint32_t channels, uint32_t bitRate, const std::vector<float>& pcm,
               size_t piece = 32768, uint32_t capacity = 65536, uint32_t mode = 0)
{
    encoded result;
    IIS_Mp3sEnc_Handle h = nullptr;
    result.openResult = IIS_Mp3sEnc_Open(&h, rate, bitRate, channels, 0, mode);
    if (result.openResult != IIS_MP3SENC_OK) {
        EXPECT_EQ(h, nullptr);
        return result;
    }
    IIS_Mp3sEnc_GetInfo(h, &result.info);
    uint32_t frameValue = 0;
    EXPECT_EQ(IIS_Mp3sEnc_Init(h, &frameValue), IIS_MP3SENC_OK);
    std::vector<uint8_t> out(capacity);
    for (size_t pos = 0; pos < pcm.size();) {
        const uint32_t n = uint32_t(std::min(piece, pcm.size() - pos));
        uint32_t left = n;
        const float* at = pcm.data() + pos;
        // The guard turns an encoder that stops taking input into a failure instead of an endless
        // loop: after 1000 calls for one piece, left is still above zero.
        for (int guard = 0; left > 0 && guard < 1000; ++guard) {
            uint32_t bytes = 0;
            const uint32_t before = left;
            if (IIS_Mp3sEnc_EncodeFrame(h, at, &left, &frameValue, capacity, out.data(), &bytes) != IIS_MP3SENC_OK) {
                result.encodeFailed = true;
                break;
            }
            result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
            // left is both input and output: the call lowers it by the number of values it took.
            // With 32768 offered and 30000 left over, the next call starts 2768 values further on.
            at += before - left;
        }
        // Values are left after an error or when the guard ran out. Feeding ends, but the drain
        // and Close below still run, so the handle is released.
        if (left > 0) {
            result.encodeFailed = true;
            break;
        }
        pos += n;
    }
    // Null input with left at zero asks for what the encoder still holds, until a call gives no
    // bytes. With one byte of output space that can take a call per byte; three seconds at 128
    // kbit/s are about 48000 bytes, below this bound.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t left = 0, bytes = 0;
        if (IIS_Mp3sEnc_EncodeFrame(h, nullptr, &left, &frameValue, capacity, out.data(), &bytes) != IIS_MP3SENC_OK) {
            result.encodeFailed = true;
            break;
        }
        if (bytes == 0)
            break;
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
    }
    IIS_Mp3sEnc_Close(h);
    return result;
}

struct frameWalk {
    bool wellFormed = true;   // frames from the first byte to the last, nothing else
    size_t frames = 0;
    std::vector<unsigned> bitRates;  // distinct, kbit/s
    unsigned sampleRate = 0;
    bool mono = false;
    std::vector<unsigned> channelModes;  // distinct header modes: 0 stereo, 1 joint, 3 mono
    bool infoFrame = false;   // a Xing or Info frame anywhere
};

// Finds each frame through the length its predecessor's header gives, so a tag before, between or
// after the frames fails the next header check. After such a return the other fields describe only
// the frames passed so far.
frameWalk walkFrames(const std::vector<uint8_t>& s)
{
    static const unsigned v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const unsigned v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const unsigned rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    frameWalk w;
    size_t pos = 0;
    while (pos < s.size()) {
        // The size test comes first, so the header is read only when all four bytes exist. The
        // rest asks for eleven set sync bits and layer bits 01, Layer III.
        if (pos + 4 > s.size() || s[pos] != 0xFF || (s[pos + 1] & 0xE0) != 0xE0 || ((s[pos + 1] >> 1) & 3) != 1) {
            w.wellFormed = false;
            return w;
        }
        const unsigned versionBits = (s[pos + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const unsigned bitIndex = s[pos + 2] >> 4, rateIndex = (s[pos + 2] >> 2) & 3, padding = (s[pos + 2] >> 1) & 1;
        // Version 1 and rate index 3 are reserved, bit rate index 0 is free format and 15 is
        // invalid. Rejecting them also keeps the lookups below inside the tables.
        if (versionBits == 1 || bitIndex == 0 || bitIndex == 15 || rateIndex == 3) {
            w.wellFormed = false;
            return w;
        }
        const bool mpeg1 = versionBits == 3;
        const unsigned kbps = mpeg1 ? v1[bitIndex] : v2[bitIndex];
        const unsigned rate = rates[mpeg1 ? 0 : versionBits == 2 ? 1 : 2][rateIndex];
        // A frame holds 1152 samples per channel in MPEG-1 and 576 in the lower versions, hence
        // 144000 and 72000 after dividing by 8 bits. At 128 kbit/s and 44100 Hz the division is
        // cut to 417 bytes, or 418 with padding.
        const size_t length = (mpeg1 ? 144000u : 72000u) * kbps / rate + padding;
        if (std::find(w.bitRates.begin(), w.bitRates.end(), kbps) == w.bitRates.end())
            w.bitRates.push_back(kbps);
        w.sampleRate = rate;
        w.mono = (s[pos + 3] >> 6) == 3;
        if (std::find(w.channelModes.begin(), w.channelModes.end(), unsigned(s[pos + 3] >> 6)) == w.channelModes.end())
            w.channelModes.push_back(s[pos + 3] >> 6);
        const size_t end = std::min(s.size(), pos + length);
        // Built from a range, so zero bytes inside the frame do not end the text. A cut last frame
        // claims more bytes than there are, which is why end is clipped.
        const std::string body(s.begin() + long(pos), s.begin() + long(end));
        if (body.find("Xing") != std::string::npos || body.find("Info") != std::string::npos)
            w.infoFrame = true;
        pos += length;
        ++w.frames;
    }
    if (pos != s.size())
        w.wellFormed = false;
    return w;
}

struct streamRow {
    const char* name;
    uint32_t rate, channels, bitRate;
};

void PrintTo(const streamRow& row, std::ostream* os) { *os << row.name; }


const streamRow kStreams[] = {
    {"stereo_44k_128k", 44100, 2, 128000},
    {"mono_22k_64k", 22050, 1, 64000},
};

class platformMp3encStream : public ::testing::TestWithParam<streamRow> {};

TEST_P(platformMp3encStream, isAPlainConstantRateStreamThatDecodes)
{
    const streamRow& row = GetParam();
    tempDir dir;
    const double seconds = 10.0;
    encoded e = encode(row.rate, row.channels, row.bitRate, toFloat(makeTone(dir, row.rate, row.channels, seconds, 1000.0)));
    ASSERT_EQ(e.openResult, IIS_MP3SENC_OK);
    EXPECT_FALSE(e.encodeFailed);
    EXPECT_EQ(e.info.bitRate, row.bitRate);
    EXPECT_EQ(e.info.bitRateReplaced, 0u);

    // nothing but audio frames: no ID3 tag at either end, no Xing/Info frame, one bit rate
    frameWalk w = walkFrames(e.stream);
    ASSERT_TRUE(w.wellFormed);
    EXPECT_FALSE(w.infoFrame);
    EXPECT_EQ(w.sampleRate, row.rate);
    EXPECT_EQ(w.mono, row.channels == 1);
    EXPECT_EQ(w.bitRates, std::vector<unsigned>{row.bitRate / 1000});

    const std::string mp3 = dir.file("out.mp3");
    writeBytes(mp3, e.stream);
    auto probe = probeStream(dir, mp3);
    EXPECT_EQ(probe["error"], "");
    EXPECT_EQ(probe["codec_name"], "mp3");
    EXPECT_EQ(probe["sample_rate"], std::to_string(row.rate));
    EXPECT_EQ(probe["channels"], std::to_string(row.channels));
    EXPECT_EQ(probe["bit_rate"], std::to_string(row.bitRate));

    const std::string wav = dir.file("out.wav");
    commandResult dec = run(dir, "mpg123 -w '" + wav + "' '" + mp3 + "'");
    EXPECT_EQ(dec.status, 0) << dec.err;
    // Leaving out the first letter matches both Error and error, for problems that mpg123 reports
    // while still exiting with 0.
    EXPECT_EQ(dec.err.find("rror"), std::string::npos) << dec.err;
    wavData pcm = readWav(readBytes(wav));
    EXPECT_EQ(pcm.rate, row.rate);
    ASSERT_EQ(pcm.channels, row.channels);
    // samples counts the values of all channels: 10 s of stereo at 44100 Hz are 882000. The upper
    // limit leaves room for encoder delay and the filling of the last frame.
    const double decodedSeconds = double(pcm.samples.size()) / row.channels / row.rate;
    EXPECT_GE(decodedSeconds, seconds);  // the drain brings out the last partial frame
    EXPECT_LT(decodedSeconds, seconds + 0.5);
    EXPECT_NEAR(toneFrequency(pcm.samples, pcm.channels, row.rate), 1000.0, 10.0);
}

INSTANTIATE_TEST_SUITE_P(rows, platformMp3encStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<streamRow>& info) { return std::string(info.param.name); });

TEST(platformMp3encOpen, offTableBitRatesAreReplacedByTheTableRateInUse)
{
    // The rows ask for rates between two table entries, below the lowest and above the highest:
    // 130000 becomes 128000, 1000 the MPEG-1 minimum of 32000. 8000 is the lowest MPEG-2.5 entry,
    // so it is kept.
    struct { uint32_t rate, channels, asked, used; } rows[] = {
        {44100, 2, 130000, 128000},
        {44100, 2, 1000, 32000},
        {44100, 2, 500000, 320000},
        {22050, 1, 320000, 160000},  // MPEG-2 tops out at 160
        {48000, 2, 128000, 128000},  // in the table: kept
        {8000, 1, 8000, 8000},
    };
    tempDir dir;
    for (const auto& row : rows) {
        encoded e = encode(row.rate, row.channels, row.asked,
                           toFloat(makeTone(dir, row.rate, row.channels, 1.0, 440.0)));
        ASSERT_EQ(e.openResult, IIS_MP3SENC_OK) << row.asked;
        EXPECT_EQ(e.info.requestedBitRate, row.asked);
        EXPECT_EQ(e.info.bitRate, row.used);
        EXPECT_EQ(e.info.bitRateReplaced, row.asked != row.used ? 1u : 0u) << row.asked;
        frameWalk w = walkFrames(e.stream);
        EXPECT_TRUE(w.wellFormed) << row.asked;
        EXPECT_EQ(w.sampleRate, row.rate);
        EXPECT_EQ(w.bitRates, std::vector<unsigned>{row.used / 1000}) << row.asked;
    }
}

TEST(platformMp3encOpen, settingsWithoutAMatchingStreamAreRefused)
{
    struct { const char* what; uint32_t rate, bitRate, channels; int code; } rows[] = {
        {"96 kHz", 96000, 128000, 2, IIS_MP3SENC_ERR_SAMPLE_RATE},
        {"7 kHz would be resampled", 7000, 32000, 1, IIS_MP3SENC_ERR_SAMPLE_RATE},
        {"44 kHz would be resampled", 44000, 128000, 2, IIS_MP3SENC_ERR_SAMPLE_RATE},
        {"three channels", 44100, 128000, 3, IIS_MP3SENC_ERR_CHANNELS},
        {"no channels", 44100, 128000, 0, IIS_MP3SENC_ERR_CHANNELS},
        {"no bit rate", 44100, 0, 2, IIS_MP3SENC_ERR_INVALID_ARGUMENT},
    };
    for (const auto& row : rows) {
        // Starts as a non-null dummy, so the check for nullptr proves that Open cleared it instead
        // of passing on the initial value.
        IIS_Mp3sEnc_Handle h = reinterpret_cast<IIS_Mp3sEnc_Handle>(&rows);
        EXPECT_EQ(IIS_Mp3sEnc_Open(&h, row.rate, row.bitRate, row.channels, 0, 0), row.code) << row.what;
        EXPECT_EQ(h, nullptr) << row.what;
    }
}

// Two channels are coded as joint stereo unless plain stereo is asked for; one channel is
// always mono.
TEST(platformMp3encOpen, modeDecidesTheChannelCoding)
{
    // usedMode is what info reports, headerModes what the frames carry. An unknown mode such as 9
    // falls back to 0, and one channel reports 0 whatever was asked.
    struct { uint32_t channels, mode, usedMode; std::vector<unsigned> headerModes; } rows[] = {
        {2, 0, 0, {1}}, {2, 1, 1, {0}}, {2, 2, 2, {1}}, {2, 9, 0, {1}}, {1, 1, 0, {3}}, {1, 2, 0, {3}},
    };
    tempDir dir;
    std::vector<float> stereo = toFloat(makeTone(dir, 44100, 2, 1.0, 440.0));
    std::vector<float> mono = toFloat(makeTone(dir, 44100, 1, 1.0, 440.0));
    for (const auto& row : rows) {
        encoded e = encode(44100, row.channels, 128000, row.channels == 2 ? stereo : mono, 32768, 65536, row.mode);
        ASSERT_EQ(e.openResult, IIS_MP3SENC_OK);
        EXPECT_EQ(e.info.requestedMode, row.mode);
        EXPECT_EQ(e.info.mode, row.usedMode) << row.channels << "/" << row.mode;
        EXPECT_EQ(walkFrames(e.stream).channelModes, row.headerModes) << row.channels << "/" << row.mode;
    }
}

// The stream does not depend on how the input is cut or how little output space there is.
TEST(platformMp3encEncode, sameStreamWhateverThePieceAndOutputSizes)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 44100, 2, 3.0, 440.0));
    encoded reference = encode(44100, 2, 128000, pcm);
    ASSERT_EQ(reference.openResult, IIS_MP3SENC_OK);
    // Keeps the comparisons below from passing on two equally short or empty streams: 3 s at 128
    // kbit/s give about 48000 bytes.
    ASSERT_GT(reference.stream.size(), 40000u);
    // The input is interleaved, so 1001 values are 500 pairs and one value whose partner comes
    // with the next piece. A frame has 417 or 418 bytes here, so a capacity of 100 or 1 spreads it
    // over several calls.
    struct { const char* what; size_t piece; uint32_t capacity; } rows[] = {
        {"odd pieces split sample pairs", 1001, 65536},
        {"single values", 1, 65536},
        {"output space below one frame", 32768, 100},
        {"one byte of output space", 32768, 1},
    };
    for (const auto& row : rows) {
        encoded e = encode(44100, 2, 128000, pcm, row.piece, row.capacity);
        EXPECT_FALSE(e.encodeFailed) << row.what;
        EXPECT_TRUE(e.stream == reference.stream) << row.what << ": " << e.stream.size() << " bytes against "
                                                  << reference.stream.size();
    }
}

// After a drain, new input starts a fresh stream instead of failing.
TEST(platformMp3encEncode, inputAfterTheDrainStartsAFreshStream)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 22050, 1, 2.0, 440.0));
    encoded once = encode(22050, 1, 64000, pcm);
    ASSERT_EQ(once.openResult, IIS_MP3SENC_OK);
    IIS_Mp3sEnc_Handle h = nullptr;
    ASSERT_EQ(IIS_Mp3sEnc_Open(&h, 22050, 64000, 1, 0, 0), IIS_MP3SENC_OK);
    uint32_t frameValue = 0;
    ASSERT_EQ(IIS_Mp3sEnc_Init(h, &frameValue), IIS_MP3SENC_OK);
    EXPECT_EQ(frameValue, 576u);
    std::vector<uint8_t> out(65536);
    // Both rounds use the same handle without a second Init, so the drain of the first has to
    // bring the encoder back to its starting state.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> stream;
        uint32_t left = uint32_t(pcm.size()), bytes = 0;
        ASSERT_EQ(IIS_Mp3sEnc_EncodeFrame(h, pcm.data(), &left, &frameValue, 65536, out.data(), &bytes), IIS_MP3SENC_OK);
        EXPECT_EQ(left, 0u);
        stream.insert(stream.end(), out.begin(), out.begin() + bytes);
        do {
            left = 0;
            ASSERT_EQ(IIS_Mp3sEnc_EncodeFrame(h, nullptr, &left, &frameValue, 65536, out.data(), &bytes), IIS_MP3SENC_OK);
            stream.insert(stream.end(), out.begin(), out.begin() + bytes);
        } while (bytes > 0);
        EXPECT_TRUE(stream == once.stream) << "round " << round;
    }
    IIS_Mp3sEnc_Close(h);
}

TEST(platformMp3encEncode, concurrentEncodersGiveTheSameStream)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 44100, 2, 1.0, 440.0));
    encoded reference = encode(44100, 2, 128000, pcm);
    ASSERT_EQ(reference.openResult, IIS_MP3SENC_OK);
    // Sized before the threads start: each thread writes to its own element through a reference,
    // which a later reallocation would break. pcm is only read.
    std::vector<encoded> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &pcm] { r = encode(44100, 2, 128000, pcm); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(r.stream == reference.stream);
}

TEST(platformMp3encLibInfo, namesTheEncodingLibrary)
{
    IIS_Mp3sEnc_LibInfo info;
    // The fill makes a missing terminator visible: strlen would run on past the field instead of
    // meeting a zero that was there by chance.
    std::memset(&info, 'x', sizeof info);
    ASSERT_EQ(IIS_Mp3sEnc_GetLibInfo(&info), IIS_MP3SENC_OK);
    // the texts sit at offsets 0 and 20 and are terminated within their fields
    EXPECT_EQ(reinterpret_cast<const char*>(&info) + 20, info.version);
    EXPECT_LT(std::strlen(info.date), sizeof info.date);
    EXPECT_GT(std::strlen(info.date), 0u);
    EXPECT_EQ(std::string(info.library), "LAME");
    EXPECT_EQ(std::string(info.version).rfind("LAME ", 0), 0u);
    EXPECT_GT(std::strlen(info.libraryVersion), 0u);
}

}  // namespace
