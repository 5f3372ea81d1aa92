/*
 * Tests the AAC encoder end to end. The encode helper configures, opens, feeds, drains and closes
 * an encoder and gathers its bytes, and the tests then compare that stream with another run or
 * with what command-line decoders make of it. Tables of accepted, refused and oddly cut settings
 * drive the parameterised tests. Byte equality shows that call sizes, a reused handle and parallel
 * encoders leave the stream unchanged, while tone pitch and length judge decoded sound. Configure
 * has to succeed before Open, and the drain has to follow the last samples, or audio still carried
 * in the encoder would be missing.
 */
#include "platform/aacenc/mpeg4enc.h"
#include "tests/platform/aacenc/codecTestTools.h"
#include "tests/support/adts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace codecTest;

namespace {

// The constants go by position, so their order has to match MPEG4ENC_CONFIG: the third is the bit
// rate mode, the fourth the transport and 1024 the frame length. The length stays 1024 for the HE
// types too, although one of their frames covers 2048 samples per channel of the input.
MPEG4ENC_CONFIG configFor(uint32_t objectType, uint32_t bitRate, uint32_t channelMode, uint32_t sampleRate)
{
    // the values the AAC endpoint encoder passes
    return MPEG4ENC_CONFIG{objectType, bitRate, 0, 2, channelMode, sampleRate, 2, 0, 1024, 0};
}

// openResult holds the first error from Configure or Open, and stream is empty then. encodeFailed
// is set by a failing call and not cleared again, so stream can still hold bytes from the calls
// around the failure.
struct encoded {
    MPEG4ENC_ERROR openResult = MPEG4ENC_OK;
    MPEG4ENC_INFO info{};
    std::vector<uint8_t> stream;
    bool encodeFailed = false;
};

// Drives the encoder as the endpoint encoder does: pieces of at most the values per call
// (or the sizes of `pieces` in turn when given), then the drain.
encoded encode(const MPEG4ENC_CONFIG& config, const std::vector<float>& pcm, const std::vector<size_t>& pieces,
               uint32_t capacity = 65535)
{
    encoded result;
    MPEG4ENC_HANDLE h = nullptr;
    result.openResult = MPEG4ENC_Configure(&h, &config);
    if (result.openResult == MPEG4ENC_OK)
        result.openResult = MPEG4ENC_Open(&h, &result.info);
    if (result.openResult != MPEG4ENC_OK) {
        // Close is needed on this path too: when Open refuses, the handle that Configure made
        // still exists.
        MPEG4ENC_Close(&h);
        return result;
    }
    std::vector<uint8_t> out(capacity);
    // Open gives the first call size. Encode receives the address of perCall, so it may name
    // another size for the next call, and the loop follows it when no pieces are given.
    uint32_t perCall = result.info.nSamplesIn;
    size_t pos = 0;
    for (size_t call = 0; pos < pcm.size(); ++call) {
        // Sizes count interleaved values, not sample pairs, so a stereo LC frame is 2 * 1024 =
        // 2048. Pieces of 1000, 777 and 4096 repeat in that order until the input ends, where the
        // last one is cut to what is left.
        const size_t piece = pieces.empty() ? size_t(perCall) : pieces[call % pieces.size()];
        uint32_t n = uint32_t(std::min(pcm.size() - pos, piece));
        uint32_t consumed = 0, bytes = 0;
        MPEG4ENC_AUINFO au{};
        if (MPEG4ENC_Encode(h, pcm.data() + pos, n, &consumed, &perCall, out.data(), capacity, &bytes, &au) !=
            MPEG4ENC_OK)
            result.encodeFailed = true;
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
        // Advancing by consumed instead of n offers again whatever the encoder did not take.
        pos += consumed;
        // No output is normal while a frame is still filling up, so the loop goes by consumed
        // instead of bytes. With nothing consumed the same call would repeat for ever.
        if (consumed == 0)
            break;
    }
    // Null input with zero samples asks for the drain, and a successful call without bytes marks
    // its end. A small capacity means many calls: some 24000 bytes at one byte a call still fit
    // under the guard, which turns an endless drain into a failed comparison instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t consumed = 0, bytes = 0;
        MPEG4ENC_AUINFO au{};
        if (MPEG4ENC_Encode(h, nullptr, 0, &consumed, &perCall, out.data(), capacity, &bytes, &au) != MPEG4ENC_OK) {
            result.encodeFailed = true;
            break;
        }
        if (bytes == 0)
            break;
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
    }
    MPEG4ENC_Close(&h);
    EXPECT_EQ(h, nullptr);
    return result;
}

encoded encode(const MPEG4ENC_CONFIG& config, const std::vector<float>& pcm, size_t piece = 0,
               uint32_t capacity = 65535)
{
    // A piece of 0 becomes an empty list, which the overload above reads as the encoder's own call
    // size.
    return encode(config, pcm, piece ? std::vector<size_t>{piece} : std::vector<size_t>{}, capacity);
}

using testSupport::adtsSummary;
using testSupport::walkAdts;

// usedObjectType is what Open should settle on. It differs from objectType in the fallback row,
// where 29 is asked for with one channel and 5 is used, since parametric stereo needs two input
// channels.
struct streamRow {
    const char* name;
    uint32_t objectType;   // as the caller's table picks it
    uint32_t bitRate;
    uint32_t channelMode;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t usedObjectType;
    bool fallback;
    const char* ffprobeProfile;  // null: the ADTS header is the oracle
};

// GoogleTest finds this overload by the argument's type and prints the name in failures instead of
// the raw bytes of the row.
void PrintTo(const streamRow& row, std::ostream* os) { *os << row.name; }


const streamRow kStreams[] = {
    {"lc_44k_stereo", 2, 128000, 2, 44100, 2, 2, false, "LC"},
    {"he_44k_stereo", 5, 64000, 2, 44100, 2, 5, false, "HE-AAC"},
    {"hev2_44k_stereo", 29, 32000, 64, 44100, 2, 29, false, "HE-AACv2"},
    {"lc_48k_mono", 2, 96000, 1, 48000, 1, 2, false, "LC"},
    {"hev2_asked_22k_mono", 29, 32000, 1, 22050, 1, 5, true, nullptr},
};

class platformAacStream : public ::testing::TestWithParam<streamRow> {};

TEST_P(platformAacStream, decodesAsConfigured)
{
    const streamRow& row = GetParam();
    tempDir dir;
    std::vector<std::string> warnings;
    // The handler is set without an encoder handle, so it has to be in place before encode opens
    // one. It points at the local warnings and is removed before the first ASSERT, because a
    // failing ASSERT returns at once and would leave that pointer dangling.
    MPEG4ENC_SetMessageHandler(
        [](void* user, MPEG4ENC_MSG_LEVEL level, const char* text) {
            if (level == MPEG4ENC_MSG_WARNING)
                static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &warnings);
    const double seconds = 10.0;
    std::vector<int16_t> pcm = makeTone(dir, row.sampleRate, row.channels, seconds, 1000.0);
    encoded e = encode(configFor(row.objectType, row.bitRate, row.channelMode, row.sampleRate), toFloat(pcm));
    MPEG4ENC_SetMessageHandler(nullptr, nullptr);

    ASSERT_EQ(e.openResult, MPEG4ENC_OK);
    EXPECT_FALSE(e.encodeFailed);
    EXPECT_EQ(e.info.objectType, row.usedObjectType);
    EXPECT_EQ(e.info.objectTypeFallback, row.fallback ? 1u : 0u);
    // A fallback has to be both flagged in info and announced by exactly one warning; the other
    // rows must stay silent.
    EXPECT_EQ(warnings.size(), row.fallback ? 1u : 0u);
    EXPECT_EQ(e.info.bitRate, row.bitRate);

    // ADTS carries the core: LC profile, and with SBR half the sampling rate
    adtsSummary adts = walkAdts(e.stream);
    ASSERT_TRUE(adts.wellFormed);
    EXPECT_TRUE(adts.consistent);
    // The ADTS profile field holds the object type minus one, so LC, type 2, reads as 1.
    EXPECT_EQ(adts.profile, 1u);
    // HE-AAC v2 codes one channel plus the parametric stereo data
    EXPECT_EQ(adts.channelConfig, row.usedObjectType == 29 ? 1u : row.channels);
    // For types 5 and 29 an input of 44100 Hz gives a core of 22050 Hz, and the 22050 Hz fallback
    // row gives 11025 Hz.
    const unsigned coreRate = row.usedObjectType == 2 ? row.sampleRate : row.sampleRate / 2;
    EXPECT_EQ(adts.samplingIndex, testSupport::adtsSamplingIndex(coreRate));
    // At 44100 Hz, 128000 bit/s over 1024 samples and 64000 bit/s over 2048 both come to about 372
    // bytes a frame. The duration is taken from the frame count instead of from seconds, so codec
    // delay and the padded last frame do not skew the rate.
    const double frameSeconds = (row.usedObjectType == 2 ? 1024.0 : 2048.0) / row.sampleRate;
    const double measuredRate = e.stream.size() * 8.0 / (adts.frames * frameSeconds);
    EXPECT_NEAR(measuredRate, row.bitRate, row.bitRate * 0.05);

    const std::string aac = dir.file("out.aac");
    writeBytes(aac, e.stream);
    if (row.ffprobeProfile) {
        auto probe = probeStream(dir, aac);
        EXPECT_EQ(probe["error"], "");
        EXPECT_EQ(probe["codec_name"], "aac");
        EXPECT_EQ(probe["profile"], row.ffprobeProfile);
        EXPECT_EQ(probe["sample_rate"], std::to_string(row.sampleRate));
        EXPECT_EQ(probe["channels"], std::to_string(row.channels));
        // std::stod throws on an empty string, so a missing bit rate has to stop the test here.
        ASSERT_FALSE(probe["bit_rate"].empty());
        EXPECT_NEAR(std::stod(probe["bit_rate"]), row.bitRate, row.bitRate * 0.05);
    }

    const std::string wav = dir.file("out.wav");
    commandResult faad = run(dir, "faad -o '" + wav + "' '" + aac + "'");
    EXPECT_EQ(faad.status, 0) << faad.err;
    // Leaving out the first letter lets one search match both "Error" and "error".
    EXPECT_EQ(faad.err.find("rror"), std::string::npos) << faad.err;
    wavData decoded = readWav(readBytes(wav));
    ASSERT_GT(decoded.channels, 0u);
    ASSERT_GT(decoded.samples.size(), 0u);
    EXPECT_EQ(decoded.rate, row.sampleRate);
    // samples is interleaved, so its size is divided by the channel count. The decoded count is
    // used instead of row.channels, which keeps the length right if the decoder writes mono as two
    // channels.
    const double decodedSeconds = double(decoded.samples.size()) / decoded.channels / row.sampleRate;
    // the drain brings out the whole input (decoders do not remove the codec delay)
    EXPECT_GE(decodedSeconds, seconds);
    EXPECT_LT(decodedSeconds, seconds + 1.0);
    EXPECT_NEAR(toneFrequency(decoded.samples, decoded.channels, row.sampleRate), 1000.0, 10.0);
}

// The row name becomes part of the test name, so it has to be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(rows, platformAacStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<streamRow>& info) { return std::string(info.param.name); });

// refusedValue is in the unit of the refused setting and not always the number passed in: channel
// mode 7 is reported as 8 channels.
struct refusalRow {
    const char* name;
    uint32_t objectType, bitRate, channelMode, sampleRate;
    MPEG4ENC_SETTING refused;
    uint32_t refusedValue, nearest;
};

void PrintTo(const refusalRow& row, std::ostream* os) { *os << row.name; }


// The nearest value can be derived from the codec's limits: AAC allows 6144 bits per channel and
// frame, so mono at 22050 Hz tops out at 6144 * 22050 / 1024 = 132300 bit/s.
const refusalRow kRefusals[] = {
    {"he_at_8k", 5, 32000, 1, 8000, MPEG4ENC_SETTING_SAMPLE_RATE, 8000, 16000},
    {"hev2_mono_at_8k", 29, 32000, 1, 8000, MPEG4ENC_SETTING_SAMPLE_RATE, 8000, 16000},
    {"lc_320k_mono_22k", 2, 320000, 1, 22050, MPEG4ENC_SETTING_BIT_RATE, 320000, 132300},
    {"lc_stereo_1k", 2, 1000, 2, 44100, MPEG4ENC_SETTING_BIT_RATE, 1000, 12403},
    {"three_channels", 2, 128000, 3, 44100, MPEG4ENC_SETTING_CHANNELS, 3, 2},
    {"six_channels", 2, 256000, 6, 44100, MPEG4ENC_SETTING_CHANNELS, 6, 2},
    {"eight_channels", 2, 256000, 7, 44100, MPEG4ENC_SETTING_CHANNELS, 8, 2},
    // a rate without codec tables must not reach the codec
    {"lc_at_7350", 2, 32000, 1, 7350, MPEG4ENC_SETTING_SAMPLE_RATE, 7350, 8000},
    {"lc_at_44000", 2, 128000, 2, 44000, MPEG4ENC_SETTING_SAMPLE_RATE, 44000, 44100},
};

class platformAacRefusal : public ::testing::TestWithParam<refusalRow> {};

TEST_P(platformAacRefusal, namesTheSettingAndTheNearestHonouredOne)
{
    const refusalRow& row = GetParam();
    MPEG4ENC_SetMessageHandler([](void*, MPEG4ENC_MSG_LEVEL, const char*) {}, nullptr);
    MPEG4ENC_CONFIG config = configFor(row.objectType, row.bitRate, row.channelMode, row.sampleRate);
    MPEG4ENC_HANDLE h = nullptr;
    // Configure has to accept these rows. It is Open that judges whether the combination can be
    // encoded, and Open has the info through which the nearest value reaches the caller.
    ASSERT_EQ(MPEG4ENC_Configure(&h, &config), MPEG4ENC_OK);
    MPEG4ENC_INFO info{};
    EXPECT_EQ(MPEG4ENC_Open(&h, &info), MPEG4ENC_ERR_REFUSED_SETTING);
    EXPECT_EQ(info.refusedSetting, uint32_t(row.refused));
    EXPECT_EQ(info.refusedValue, row.refusedValue);
    EXPECT_EQ(info.nearestValue, row.nearest);
    // an encoder that did not open takes input without crashing and reports it
    float silence[8] = {};
    uint32_t consumed = 0, perCall = 0, bytes = 0;
    uint8_t out[64];
    EXPECT_EQ(MPEG4ENC_Encode(h, silence, 8, &consumed, &perCall, out, sizeof out, &bytes, nullptr),
              MPEG4ENC_ERR_NOT_OPEN);
    // The input counts as consumed although nothing is encoded, so a caller that advances by
    // consumed still reaches the end of its data.
    EXPECT_EQ(consumed, 8u);
    EXPECT_EQ(bytes, 0u);
    MPEG4ENC_Close(&h);
    MPEG4ENC_SetMessageHandler(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(rows, platformAacRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<refusalRow>& info) { return std::string(info.param.name); });

TEST(platformAacConfigure, unknownPositionalValuesAreRefused)
{
    // Each row changes one field of the LC stereo configuration {2, 128000, 0, 2, 2, 44100, 2, 0,
    // 1024, 0}, which opens in the stream test, so the refusal can be put down to that field.
    struct { const char* what; MPEG4ENC_CONFIG config; } rows[] = {
        {"object type", {3, 128000, 0, 2, 2, 44100, 2, 0, 1024, 0}},
        {"bit rate mode", {2, 128000, 1, 2, 2, 44100, 2, 0, 1024, 0}},
        {"transport", {2, 128000, 0, 0, 2, 44100, 2, 0, 1024, 0}},
        {"channel mode 0", {2, 128000, 0, 2, 0, 44100, 2, 0, 1024, 0}},
        {"parametric stereo without HE-AAC v2", {2, 128000, 0, 2, 64, 44100, 2, 0, 1024, 0}},
        {"frame length", {2, 128000, 0, 2, 2, 44100, 2, 0, 960, 0}},
        {"zero bit rate", {2, 0, 0, 2, 2, 44100, 2, 0, 1024, 0}},
    };
    for (const auto& row : rows) {
        // The handle starts as a non-null value, so the nullptr check shows that a failing
        // Configure really writes it.
        MPEG4ENC_HANDLE h = reinterpret_cast<MPEG4ENC_HANDLE>(&rows);
        EXPECT_EQ(MPEG4ENC_Configure(&h, &row.config), MPEG4ENC_ERR_INVALID_CONFIG) << row.what;
        EXPECT_EQ(h, nullptr) << row.what;
    }
}

// The stream must not depend on how the input is cut or how small the output space is:
// partial frames and output that does not fit are carried to the next call.
TEST(platformAacEncode, sameStreamWhateverThePieceAndOutputSizes)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 44100, 2, 3.0, 440.0));
    // HE-AAC stereo takes 2 * 2048 = 4096 values a frame, the unit behind the larger pieces below.
    const MPEG4ENC_CONFIG config = configFor(5, 64000, 2, 44100);
    encoded reference = encode(config, pcm);
    ASSERT_EQ(reference.openResult, MPEG4ENC_OK);
    // Three seconds at 64000 bit/s are about 24000 bytes. The floor keeps the comparisons from
    // passing on two empty or cut-off streams.
    ASSERT_GT(reference.stream.size(), 10000u);

    // Three seconds of stereo are 264600 values, or 65 calls of 4096. With one byte of space those
    // calls hand out at most 65 bytes, so nearly the whole stream has to wait in the encoder for
    // the drain.
    struct { const char* what; size_t piece; uint32_t capacity; } rows[] = {
        {"odd pieces split sample pairs", 7, 65535},
        {"pieces of 1000", 1000, 65535},
        {"three frames at once", 3 * 4096, 65535},
        {"three frames into room for about one", 3 * 4096, 13000},
        {"output space below one frame", 4096, 100},
        {"one byte of output space", 4096, 1},
    };
    for (const auto& row : rows) {
        encoded e = encode(config, pcm, row.piece, row.capacity);
        EXPECT_FALSE(e.encodeFailed) << row.what;
        EXPECT_TRUE(e.stream == reference.stream) << row.what << ": " << e.stream.size() << " bytes against "
                                                  << reference.stream.size();
    }
}

// Frames (per channel) from the first loud sample of a channel to the last one before it
// falls quiet for longer than `gap` frames: how long a tone sounds without a dropout.
size_t continuousTone(const std::vector<int16_t>& pcm, unsigned channels, unsigned channel, size_t gap)
{
    // About 6 percent of full scale. A sine dips below it around each zero crossing, which is why
    // quiet runs of up to gap frames are bridged.
    const int threshold = 2000;
    const size_t frames = pcm.size() / channels;
    size_t first = 0;
    while (first < frames && std::abs(pcm[first * channels + channel]) <= threshold)
        ++first;
    // A channel that is quiet throughout gives 0, not a length of one frame.
    if (first == frames)
        return 0;
    size_t last = first;
    // i - last is the quiet run so far. With a gap of 44 and a loud frame 10, a loud frame 54
    // still extends the tone, but if 11 to 54 are quiet the loop stops at 55 and a later return of
    // the tone is not counted.
    for (size_t i = first; i < frames && i - last <= gap; ++i)
        if (std::abs(pcm[i * channels + channel]) > threshold)
            last = i;
    return last - first + 1;
}

struct cutRow {
    const char* name;
    uint32_t objectType, bitRate, channelMode;
};

void PrintTo(const cutRow& row, std::ostream* os) { *os << row.name; }

const cutRow kCuts[] = {
    {"lc", 2, 128000, 2},
    {"he", 5, 64000, 2},
    {"hev2", 29, 32000, 64},
};

class platformAacCuts : public ::testing::TestWithParam<cutRow> {};

// Calls that are not whole codec frames must give the same sound as whole frames, and the
// drain must bring out the partial frame still carried at the end.
TEST_P(platformAacCuts, toneSurvivesCallsThatAreNotWholeFrames)
{
    const cutRow& row = GetParam();
    const unsigned rate = 44100, channels = 2;
    tempDir dir;
    std::vector<int16_t> tone = makeTone(dir, rate, channels, 6.0, 1000.0);
    // a whole number of HE frames and most of one more, so the end leaves a partial frame
    // for every object type
    const size_t frames = 2048 * 100 + 1800;
    // This is 206600 frames, about 4.68 of the 6 seconds. LC is left with 206600 - 201 * 1024 =
    // 776 frames at the end, the HE types with 1800.
    ASSERT_GE(tone.size(), frames * channels);
    tone.resize(frames * channels);
    // 777 is odd, so when the pieces are taken whole the next call starts on a second-channel
    // value, and a pair is split between two calls.
    encoded e = encode(configFor(row.objectType, row.bitRate, row.channelMode, rate), toFloat(tone),
                       std::vector<size_t>{1000, 777, 4096});
    ASSERT_EQ(e.openResult, MPEG4ENC_OK);
    EXPECT_FALSE(e.encodeFailed);
    ASSERT_TRUE(walkAdts(e.stream).wellFormed);

    const std::string aac = dir.file("cut.aac");
    writeBytes(aac, e.stream);
    // The decoder name is also the stem of the WAV file read back in the loop, so it has to agree
    // with the output path in its command.
    struct { const char* decoder; std::string command; } decoders[] = {
        {"faad", "faad -o '" + dir.file("faad.wav") + "' '" + aac + "'"},
        {"ffmpeg", "ffmpeg -nostdin -v error -y -i '" + aac + "' -c:a pcm_s16le '" + dir.file("ffmpeg.wav") + "'"},
    };
    for (const auto& d : decoders) {
        commandResult r = run(dir, d.command);
        ASSERT_EQ(r.status, 0) << d.decoder << ": " << r.err;
        wavData decoded = readWav(readBytes(dir.file(std::string(d.decoder) + ".wav")));
        // An ASSERT, because the calls below index the samples with the expected channel count.
        ASSERT_EQ(decoded.channels, channels) << d.decoder;
        ASSERT_EQ(decoded.rate, rate) << d.decoder;
        for (unsigned c = 0; c < channels; ++c) {
            EXPECT_NEAR(toneFrequency(decoded.samples, channels, rate, c), 1000.0, 10.0)
                << d.decoder << " channel " << c;
            // the tone sounds without a dropout as long as the input did: the end carried
            // into the drain comes out whole (the codec rings on a little after it)
            const double sounded = double(continuousTone(decoded.samples, channels, c, rate / 1000)) / rate;
            const double input = double(frames) / rate;
            // The lower bound allows 2 ms, about 88 frames. Losing the partial frame would cost LC
            // 776 frames, or 17.6 ms, and the HE types more, so either loss fails here. The gap of
            // 44 frames is about one period of the 1000 Hz tone.
            EXPECT_GT(sounded, input - 0.002) << d.decoder << " channel " << c;
            EXPECT_LT(sounded, input + 0.010) << d.decoder << " channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(rows, platformAacCuts, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<cutRow>& info) { return std::string(info.param.name); });

// After the drain, new input starts a fresh stream instead of failing.
TEST(platformAacEncode, inputAfterTheDrainStartsAFreshStream)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 48000, 1, 2.0, 440.0));
    MPEG4ENC_CONFIG config = configFor(2, 96000, 1, 48000);
    encoded once = encode(config, pcm);
    ASSERT_EQ(once.openResult, MPEG4ENC_OK);

    MPEG4ENC_HANDLE h = nullptr;
    ASSERT_EQ(MPEG4ENC_Configure(&h, &config), MPEG4ENC_OK);
    MPEG4ENC_INFO info{};
    ASSERT_EQ(MPEG4ENC_Open(&h, &info), MPEG4ENC_OK);
    std::vector<uint8_t> out(65535);
    // Both rounds use one handle without closing or reopening it. Matching the single run byte for
    // byte shows that no samples or codec state pass from one round to the next.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> stream;
        uint32_t perCall = info.nSamplesIn;
        for (size_t pos = 0; pos < pcm.size();) {
            uint32_t n = uint32_t(std::min<size_t>(perCall, pcm.size() - pos)), consumed = 0, bytes = 0;
            ASSERT_EQ(MPEG4ENC_Encode(h, pcm.data() + pos, n, &consumed, &perCall, out.data(), 65535, &bytes, nullptr),
                      MPEG4ENC_OK);
            stream.insert(stream.end(), out.begin(), out.begin() + bytes);
            pos += consumed;
        }
        // bytes starts at 1 just to enter the loop. The call that returns 0 ends the drain, and
        // the next round's first samples then begin the new stream.
        for (uint32_t bytes = 1, consumed = 0; bytes > 0;) {
            ASSERT_EQ(MPEG4ENC_Encode(h, nullptr, 0, &consumed, &perCall, out.data(), 65535, &bytes, nullptr),
                      MPEG4ENC_OK);
            stream.insert(stream.end(), out.begin(), out.begin() + bytes);
        }
        EXPECT_TRUE(stream == once.stream) << "round " << round;
    }
    MPEG4ENC_Close(&h);
}

// Endpoint encoders open and close on their own threads at the same time.
TEST(platformAacEncode, concurrentEncodersGiveTheSameStream)
{
    tempDir dir;
    std::vector<float> pcm = toFloat(makeTone(dir, 44100, 2, 1.0, 440.0));
    const MPEG4ENC_CONFIG config = configFor(29, 32000, 64, 44100);
    encoded reference = encode(config, pcm);
    ASSERT_EQ(reference.openResult, MPEG4ENC_OK);
    // The vector gets its full size before the threads start, so the references they hold stay
    // valid and each thread writes its own element. config and pcm are shared but only read.
    std::vector<encoded> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &config, &pcm] { r = encode(config, pcm); });
    // The results may be read only after the joins; before that the threads could still be writing
    // them.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.openResult, MPEG4ENC_OK);
        EXPECT_TRUE(r.stream == reference.stream);
    }
}

}  // namespace
