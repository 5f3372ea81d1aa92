// Settings the codecs cannot honour fail the set-up with the encoder's own text, after a warning that
// names the refused setting and the nearest honoured one.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "audio/encoders/factory/encoderFactory.h"
#include "tests/audio/encoders/encoderTestSupport.h"

using namespace encoderTest;

namespace {

// Texts are held as plain pointers, so failure is compared by content with EXPECT_STREQ. The MP3
// warning is stored without its start, because that part carries the instance prefix.
struct refusalRow {
    const char* name;
    bool aac;
    uint32_t sampleRate, channels, bitRate;
    const char* failure;
    const char* warning;  // the whole line for AAC, its end after the instance prefix for MP3
};

// googletest finds this overload by argument-dependent lookup and prints the row's name; without
// it a failing row would be shown as raw bytes, pointers included.
void PrintTo(const refusalRow& row, std::ostream* os) { *os << row.name; }

const char* const aacFailure = "[AAC] Error opening AAC encoder instance";

// The nearest honoured value can depend on the other settings: 132300 bits per second is 6 bits
// for each of the 22050 mono samples in a second.
const refusalRow kRefusals[] = {
    {"he_aac_at_8k", true, 8000, 1, 48000, aacFailure,
     "[AAC] The encoder cannot honour the sample rate 8000 Hz; nearest honoured: 16000 Hz"},
    {"lc_320k_mono_22k", true, 22050, 1, 320000, aacFailure,
     "[AAC] The encoder cannot honour the bit rate 320000 bits per second; nearest honoured: 132300 bits per second"},
    {"aac_3_channels", true, 44100, 3, 128000, aacFailure,
     "[AAC] The encoder cannot honour the channel count 3; nearest honoured: 2"},
    {"aac_6_channels", true, 44100, 6, 256000, aacFailure,
     "[AAC] The encoder cannot honour the channel count 6; nearest honoured: 2"},
    {"aac_7_channels", true, 44100, 7, 256000, aacFailure,
     "[AAC] The encoder cannot honour the channel count 7; nearest honoured: 2"},
    {"mp3_at_96k", false, 96000, 2, 128000, "mp3Setup Error opening mp3 encoder instance. code=2",
     " The encoder cannot honour the sample rate 96000 Hz; nearest honoured: 48000 Hz"},
    {"mp3_3_channels", false, 44100, 3, 128000, "mp3Setup Error opening mp3 encoder instance. code=3",
     " The encoder cannot honour the channel count 3; nearest honoured: 2"},
};

class encoderRefusal : public ::testing::TestWithParam<refusalRow> {};

TEST_P(encoderRefusal, failsAfterNamingTheSetting)
{
    const refusalRow& row = GetParam();
    logCapture log;
    endpointConfig endpoint;
    endpoint.encoderSettings.encoder = row.aac ? "aacp" : "mp3";
    endpoint.encoderSettings.samplerate = int32_t(row.sampleRate);
    endpoint.encoderSettings.channels = int32_t(row.channels);
    endpoint.encoderSettings.bitrate = int32_t(row.bitRate);
    std::unique_ptr<encoderBase> encoder = makeEncoder(endpoint);
    ASSERT_TRUE(encoder);
    // The same object is set up twice, so a failed attempt must leave it able to fail in the same
    // way again. ADD_FAILURE does not leave the loop, and an exception of another type would
    // escape the catch and fail the test.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            encoder->setup();
            ADD_FAILURE() << "set-up succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.failure);
        }
    }
    // every attempt names the setting again
    const auto warnings = log.ofType('W');
    // One warning for each of the two attempts and no others. The check is fatal because
    // warnings[0] is read next.
    ASSERT_EQ(warnings.size(), 2u) << log.dump();
    if (row.aac)
        EXPECT_EQ(warnings[0], row.warning);
    else
        EXPECT_EQ(log.countEndingWith('W', row.warning), 2) << log.dump();
    // The refusal reaches the caller through the exception, so no error line may be logged as
    // well.
    EXPECT_TRUE(log.ofType('E').empty()) << log.dump();
}

// The row's name becomes part of the test's name, so a new row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(rows, encoderRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<refusalRow>& info) { return std::string(info.param.name); });

} // namespace
