// Converter encoders driven on the caller's thread: the whole input is encoded, the flush drains the
// codec's delay, and output that does not fit is an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/encoders/factory/encoderFactory.h"
#include "tests/audio/encoders/encoderTestSupport.h"

using namespace encoderTest;

namespace {

// The bit rate is in bits per second, and aac selects both the encoder and the checks that apply
// only to AAC.
struct codecRow {
    const char* name;
    bool aac;
    uint32_t sampleRate, channels, bitRate;
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const codecRow& row, std::ostream* os) { *os << row.name; }

const codecRow kCodecs[] = {
    {"aac_lc", true, 44100, 2, 128000},
    {"he_aac", true, 44100, 2, 64000},
    {"he_aac_v2", true, 44100, 2, 32000},
    {"mp3_stereo", false, 44100, 2, 128000},
    {"mp3_mono_mpeg2", false, 22050, 1, 48000},
};

// a converter encoder, as the special-file converter makes it
std::unique_ptr<encoderBase> makeSetUp(const codecRow& row)
{
    endpointConfig endpoint;
    endpoint.encoderSettings.encoder = row.aac ? "aacp" : "mp3";
    endpoint.encoderSettings.samplerate = int32_t(row.sampleRate);
    endpoint.encoderSettings.channels = int32_t(row.channels);
    endpoint.encoderSettings.bitrate = int32_t(row.bitRate);
    std::unique_ptr<encoderBase> e = makeEncoder(endpoint);
    e->setup();
    return e;
}


// Encodes in pieces of an odd sample count (a trailing byte each time, which is ignored), with or
// without the final flush.
std::vector<uint8_t> encodeAll(const codecRow& row, const std::vector<int16_t>& pcm, bool flush)
{
    // A new encoder for each run, so runs with and without the flush start from the same state and
    // can be compared byte by byte.
    auto e = makeSetUp(row);
    std::vector<uint8_t> out(1 << 20);
    std::vector<uint8_t> stream;
    // 12345 samples per channel is a multiple of neither 1024 nor 1152, so a piece ends inside a
    // codec frame and the encoder has to keep the rest for the next call.
    const size_t piece = 12345 * row.channels;
    for (size_t pos = 0; pos < pcm.size(); pos += piece) {
        const size_t n = std::min(piece, pcm.size() - pos);
        // The extra byte is the first of the following sample. The shorter last piece has nothing
        // after it and is passed without one.
        const uint64_t got = e->demand_process(pcm.data() + pos, n * 2 + (n < piece ? 0 : 1), out.data(), out.size());
        stream.insert(stream.end(), out.begin(), out.begin() + long(got));
    }
    if (flush) {
        // A null input of 0 bytes is the request to flush.
        const uint64_t got = e->demand_process(nullptr, 0, out.data(), out.size());
        EXPECT_GT(got, 0u);
        stream.insert(stream.end(), out.begin(), out.begin() + long(got));
        // drained: nothing more comes
        EXPECT_EQ(e->demand_process(nullptr, 0, out.data(), out.size()), 0u);
    }
    return stream;
}

std::vector<int16_t> threeSecondsOfNoise(const codecRow& row)
{
    // A fixed seed gives the same noise on each run.
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> value(-8000, 8000);
    std::vector<int16_t> pcm(size_t(row.sampleRate) * row.channels * 3);
    for (auto& s : pcm) s = int16_t(value(generator));
    return pcm;
}

class converterEncoder : public ::testing::TestWithParam<codecRow> {};

TEST_P(converterEncoder, flushDrainsTheCodecDelay)
{
    const codecRow& row = GetParam();
    logCapture log;
    codecTest::tempDir dir;
    const double seconds = 3.0;
    const auto pcm = soxRaw(dir, "3 sine 1000 gain -6", int(row.sampleRate), int(row.channels));
    const std::vector<uint8_t> whole = encodeAll(row, pcm, true);
    const std::vector<uint8_t> held = encodeAll(row, pcm, false);
    // the same stream, with the held-back end added by the flush
    ASSERT_LT(held.size(), whole.size());
    // The flush may only append: the bytes delivered before it must be the same in both runs.
    EXPECT_TRUE(std::equal(held.begin(), held.end(), whole.begin()));

    const decodedStream full = decode(dir, whole, row.aac);
    EXPECT_EQ(full.decoder.status, 0) << full.decoder.err;
    // Matches both "Error" and "error" in the decoder's output.
    EXPECT_EQ(full.decoder.err.find("rror"), std::string::npos) << full.decoder.err;
    // The flushed stream must cover the full three seconds. The half second above that leaves room
    // for codec delay and padding.
    EXPECT_GE(full.seconds(), seconds);
    EXPECT_LT(full.seconds(), seconds + 0.5);
    EXPECT_NEAR(codecTest::toneFrequency(full.wav.samples, full.wav.channels, full.wav.rate), 1000.0, 10.0);
    const decodedStream cut = decode(dir, held, row.aac);
    // Without the flush the end is still in the encoder, so the decoded sound is shorter than the
    // input.
    EXPECT_LT(cut.seconds(), seconds);
    if (row.aac) {
        const adtsSummary adts = walkAdts(whole);
        EXPECT_TRUE(adts.wellFormed);
        EXPECT_TRUE(adts.consistent);
    }
    EXPECT_TRUE(log.ofType('E').empty()) << log.dump();
}

TEST_P(converterEncoder, outputThatDoesNotFitIsAnError)
{
    const codecRow& row = GetParam();
    logCapture log;
    // The two codecs word this error differently.
    const std::string overflow = row.aac ? "demand_process output buffer overflow" : "demand_process output buffer exceeded";
    const std::vector<int16_t> pcm = threeSecondsOfNoise(row);
    struct capacityRow {
        const char* what;
        bool flush;
        uint64_t capacity;
    };
    // three seconds of audio take several encode calls and thousands of bytes
    const capacityRow rows[] = {
        {"input, no room", false, 0}, {"flush, no room", true, 0}, {"input, little room", false, 100},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.what);
        // A new encoder per row keeps a failed call from affecting the next one.
        auto e = makeSetUp(row);
        // One byte more than the encoder is told about, so that the pointer is valid even with a
        // capacity of 0.
        std::vector<uint8_t> out(c.capacity + 1);
        try {
            // The flush row feeds no audio first, so a flush must have output to deliver even
            // then.
            e->demand_process(c.flush ? nullptr : pcm.data(), c.flush ? 0 : pcm.size() * 2, out.data(), c.capacity);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& ex) {
            EXPECT_EQ(ex.what(), overflow);
        }
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(rows, converterEncoder, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<codecRow>& info) { return std::string(info.param.name); });

} // namespace
