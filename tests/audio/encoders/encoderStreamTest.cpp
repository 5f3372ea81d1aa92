// Endpoint encoders on their threads, fed through the distributor the way the decode thread feeds
// them, with a stand-in sender emptying the output ring; the command-line decoders are the oracle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/encoders/aac/aacenc.h"
#include "audio/encoders/factory/encoderFactory.h"
#include "tests/audio/encoders/encoderTestSupport.h"

using namespace encoderTest;

namespace {

struct streamRow {
    const char* name;
    const char* encoder;
    int32_t sampleRate;
    int32_t channels;
    int32_t bitRate;
    uint32_t objectType;       // AAC: the object type the codec uses; 0 for MP3
    const char* probeProfile;  // what ffprobe reports; null: the ADTS header is the oracle
    int32_t streamBitRate;     // the bit rate of the stream (MP3: the table rate put in place of the asked one)
    const char* warning;       // a warning the set-up gives, empty for none
};

void PrintTo(const streamRow& row, std::ostream* os) { *os << row.name; }

const streamRow kRows[] = {
    {"lc_128k", "aacp", 44100, 2, 128000, 2, "LC", 128000, ""},
    {"lc_81k", "aacp", 44100, 2, 81000, 2, "LC", 81000, ""},
    {"he_80999", "aacp", 44100, 2, 80999, 5, "HE-AAC", 80999, ""},
    {"he_64k", "aacp", 44100, 2, 64000, 5, "HE-AAC", 64000, ""},
    {"he_41k", "aacp", 44100, 2, 41000, 5, "HE-AAC", 41000, ""},
    {"hev2_40999", "aacp", 44100, 2, 40999, 29, "HE-AACv2", 40999, ""},
    {"hev2_32k", "aacp", 44100, 2, 32000, 29, "HE-AACv2", 32000, ""},
    {"lc_48k_mono_96k", "aacp", 48000, 1, 96000, 2, "LC", 96000, ""},
    {"hev2_asked_22k_mono_32k", "aacp", 22050, 1, 32000, 5, nullptr, 32000,
     "[AAC] HE-AAC v2 needs a stereo input: mono is encoded as HE-AAC"},
    {"mp3_44k_stereo_128k", "mp3", 44100, 2, 128000, 0, nullptr, 128000, ""},
    {"mpeg_22k_mono_64k", "mpeg", 22050, 1, 64000, 0, nullptr, 64000, ""},
    {"mp3_48k_stereo_320k", "mp3", 48000, 2, 320000, 0, nullptr, 320000, ""},
    {"mp3_off_table_100k", "mp3", 44100, 2, 100000, 0, nullptr, 96000,
     " The bit rate 100000 bits per second is not in the MPEG table at 44100 Hz; the stream has 96000 bits per second"},
};

endpointConfig endpointOf(const streamRow& row)
{
    endpointConfig e;
    e.encoderSettings.encoder = row.encoder;
    e.encoderSettings.samplerate = row.sampleRate;
    e.encoderSettings.channels = row.channels;
    e.encoderSettings.bitrate = row.bitRate;
    return e;
}

class endpointStream : public ::testing::TestWithParam<streamRow> {};

TEST_P(endpointStream, decodesAsConfigured)
{
    const streamRow& row = GetParam();
    const bool aac = row.objectType != 0;
    codecTest::tempDir dir;
    const programme input = makeProgramme(dir);
    logCapture log;
    distributorScope scope;
    watchdog guard(200);

    std::vector<uint8_t> stream;
    double ringRate = 0;
    {
        std::unique_ptr<abstractEncoder> encoder = makeEncoderThread(endpointOf(row));
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->bitRate(), uint32_t(row.bitRate));
        ringReader sender(encoder->outputRing());
        encoder->startThread();
        play(scope.distributor, input.samples);
        ringRate = encoder->outputRing().rate();
        setStopRequested(true);
        encoder->joinThread();
        stream = sender.finish();
    }
    ASSERT_FALSE(guard.fired());
    EXPECT_TRUE(log.ofType('E').empty()) << log.dump();
    const std::string prefix = aac ? "[AAC]" : "[MP3ENC]";
    EXPECT_EQ(log.countEndingWith('I', aac ? "[AAC] AAC setup complete" : " mp3 setup complete"), 1) << log.dump();
    EXPECT_EQ(log.countEndingWith('I', aac ? "[AAC] Exiting encoder thread" : " Exiting encoder thread"), 1)
        << log.dump();
    const std::string warning(row.warning);
    EXPECT_EQ(log.ofType('W').size(), warning.empty() ? 0u : 1u) << log.dump();
    if (!warning.empty()) {
        EXPECT_EQ(log.countEndingWith('W', warning), 1) << log.dump();
    }

    const double seconds = input.seconds() + trailingSilenceSeconds;
    if (aac) {
        const adtsSummary adts = walkAdts(stream);
        ASSERT_TRUE(adts.wellFormed);
        EXPECT_TRUE(adts.consistent);
        // ADTS carries the core: LC, and with SBR half the rate; HE-AAC v2 codes one channel
        EXPECT_EQ(adts.profile, 1u);
        EXPECT_EQ(adts.channelConfig, row.objectType == 29 ? 1u : unsigned(row.channels));
        const unsigned coreRate = row.objectType == 2 ? row.sampleRate : row.sampleRate / 2;
        EXPECT_EQ(adts.samplingIndex, adtsSamplingIndex(coreRate));
        // what the codec uses, as the layer reads it back
        aacenc plain(false, uint32_t(row.sampleRate), uint32_t(row.channels), uint32_t(row.bitRate));
        plain.setup();
        EXPECT_EQ(plain.objectType(), row.objectType);
    } else if (input.seconds() * row.sampleRate * row.channels * 2 > 1000000) {
        // the measured rate is on the ring for the senders
        EXPECT_NEAR(ringRate, row.streamBitRate, row.streamBitRate * 0.02);
    } else {
        EXPECT_EQ(ringRate, -1.0);
    }

    const std::string file = dir.file(aac ? "probe.aac" : "probe.mp3");
    codecTest::writeBytes(file, stream);
    if (!aac || row.probeProfile) {
        auto probe = codecTest::probeStream(dir, file);
        EXPECT_EQ(probe["error"], "");
        EXPECT_EQ(probe["codec_name"], aac ? "aac" : "mp3");
        if (aac) {
            EXPECT_EQ(probe["profile"], row.probeProfile);
        }
        EXPECT_EQ(probe["sample_rate"], std::to_string(row.sampleRate));
        EXPECT_EQ(probe["channels"], std::to_string(row.channels));
        // over the whole stream, not ffprobe's estimate from the first frames
        EXPECT_NEAR(packetBitRate(dir, file), row.streamBitRate, row.streamBitRate * 0.05);
    }

    const decodedStream decoded = decode(dir, stream, aac);
    EXPECT_EQ(decoded.decoder.status, 0) << decoded.decoder.err;
    EXPECT_EQ(decoded.decoder.err.find("rror"), std::string::npos) << decoded.decoder.err;
    ASSERT_GT(decoded.wav.channels, 0u);
    EXPECT_EQ(decoded.wav.rate, unsigned(row.sampleRate));
    // the whole programme is out; of the trailing silence the codec may hold some back
    EXPECT_GE(decoded.seconds(), input.seconds());
    EXPECT_LE(decoded.seconds(), seconds + 0.1);
    EXPECT_NEAR(codecTest::toneFrequency(decoded.wav.samples, decoded.wav.channels, decoded.wav.rate), 1000.0, 10.0);
}

INSTANTIATE_TEST_SUITE_P(rows, endpointStream, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<streamRow>& info) { return std::string(info.param.name); });

// A sender whose server is down reads nothing: the encoder waits with its block instead of losing
// audio, and the decode side waits with it; once the sender reads again the stream goes on whole.
TEST(endpointStreamStall, fullRingHoldsTheEncoderBackWithoutLoss)
{
    struct stallRow {
        const char* encoder;
        int32_t bitRate;
    };
    const stallRow rows[] = {{"aacp", 128000}, {"mp3", 128000}};
    codecTest::tempDir dir;
    // 30 s at 16000 bytes a second is more than the 262144 bytes of the ring
    const programme input = makeProgramme(dir, 26.0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoder);
        logCapture log;
        distributorScope scope;
        watchdog guard(200);
        endpointConfig e;
        e.encoderSettings.encoder = row.encoder;
        e.encoderSettings.samplerate = 44100;
        e.encoderSettings.channels = 2;
        e.encoderSettings.bitrate = row.bitRate;
        std::unique_ptr<abstractEncoder> encoder = makeEncoderThread(e);
        ASSERT_TRUE(encoder);
        ringReader sender(encoder->outputRing(), true);
        std::atomic<bool> played{false};
        std::thread decodeSide([&] {
            play(scope.distributor, input.samples);
            played = true;
        });
        encoder->startThread();
        while (!sender.sawFullRing() && !guard.fired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(played.load()) << "the whole programme went through a full ring";
        sender.release();
        decodeSide.join();
        setStopRequested(true);
        encoder->joinThread();
        const std::vector<uint8_t> stream = sender.finish();
        ASSERT_FALSE(guard.fired());
        EXPECT_TRUE(log.ofType('E').empty()) << log.dump();

        const double seconds = input.seconds() + trailingSilenceSeconds;
        if (std::string(row.encoder) == "aacp") {
            const adtsSummary adts = walkAdts(stream);
            ASSERT_TRUE(adts.wellFormed);
            EXPECT_GE(adts.frames * 1024.0 / 44100, input.seconds());
            EXPECT_LE(adts.frames * 1024.0 / 44100, seconds + 0.1);
        }
        const decodedStream decoded = decode(dir, stream, std::string(row.encoder) == "aacp");
        EXPECT_EQ(decoded.decoder.status, 0) << decoded.decoder.err;
        EXPECT_GE(decoded.seconds(), input.seconds());
        EXPECT_LE(decoded.seconds(), seconds + 0.1);
        EXPECT_NEAR(codecTest::toneFrequency(decoded.wav.samples, decoded.wav.channels, decoded.wav.rate), 1000.0,
                    10.0);
    }
}

// One run of an endpoint encoder on its thread: the decode side delivers blocks of blockFrames; with
// stallSender the sender reads nothing until the ring is full (or the programme is in).
struct threadRun {
    std::vector<uint8_t> stream;
    bool sawFullRing = false;
};

threadRun encodeOnThread(const endpointConfig& e, const programme& input, size_t blockFrames, bool stallSender)
{
    threadRun result;
    logCapture log;
    distributorScope scope;
    watchdog guard(200);
    std::unique_ptr<abstractEncoder> encoder = makeEncoderThread(e);
    if (!encoder) {
        ADD_FAILURE() << "no encoder";
        return result;
    }
    ringReader sender(encoder->outputRing(), stallSender);
    std::atomic<bool> played{false};
    std::thread decodeSide([&] {
        play(scope.distributor, input.samples, programme::rate, programme::channels, true, blockFrames);
        played = true;
    });
    encoder->startThread();
    while (stallSender && !sender.sawFullRing() && !played && !guard.fired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sender.release();
    decodeSide.join();
    setStopRequested(true);
    encoder->joinThread();
    result.stream = sender.finish();
    result.sawFullRing = sender.sawFullRing();
    EXPECT_FALSE(guard.fired());
    EXPECT_TRUE(log.ofType('E').empty()) << log.dump();
    return result;
}

// The same programme gives the same stream however the hand-off goes: other block sizes from the
// decode side and a sender that lets the ring fill change when and in which pieces the encoder takes
// its PCM, never what it encodes. Only of the trailing silence may one run end earlier than the other.
TEST(endpointStreamTiming, sameProgrammeGivesTheSameStream)
{
    struct timingRow {
        const char* encoder;
        int32_t bitRate;
        bool fillsRing;  // the stream of the programme is larger than the ring
    };
    const timingRow rows[] = {{"aacp", 128000, true}, {"aacp", 32000, false}, {"mp3", 128000, true}};
    codecTest::tempDir dir;
    const programme input = makeProgramme(dir, 26.0);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.encoder) + " " + std::to_string(row.bitRate));
        endpointConfig e;
        e.encoderSettings.encoder = row.encoder;
        e.encoderSettings.samplerate = programme::rate;
        e.encoderSettings.channels = programme::channels;
        e.encoderSettings.bitrate = row.bitRate;
        const threadRun calm = encodeOnThread(e, input, 0, false);
        // a block size that no codec frame divides
        const threadRun stalled = encodeOnThread(e, input, 10007, true);
        EXPECT_EQ(stalled.sawFullRing, row.fillsRing);

        const bool calmShorter = calm.stream.size() <= stalled.stream.size();
        const std::vector<uint8_t>& shorter = calmShorter ? calm.stream : stalled.stream;
        const std::vector<uint8_t>& longer = calmShorter ? stalled.stream : calm.stream;
        ASSERT_FALSE(shorter.empty());
        const auto mismatch = std::mismatch(shorter.begin(), shorter.end(), longer.begin());
        EXPECT_TRUE(mismatch.first == shorter.end())
            << "the streams differ from byte " << (mismatch.first - shorter.begin()) << " of " << shorter.size();
        const decodedStream decoded = decode(dir, shorter, std::string(row.encoder) == "aacp");
        EXPECT_EQ(decoded.decoder.status, 0) << decoded.decoder.err;
        EXPECT_GE(decoded.seconds(), input.seconds());
    }
}

} // namespace
