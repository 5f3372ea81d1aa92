/*
 * Makes encoders from endpoint settings, as threads and as plain objects, and checks what the
 * factory hands back or refuses. Each test first sets up a logCapture and a distributorScope,
 * because a threaded encoder needs the global distributor as soon as it is made. Both are declared
 * ahead of the encoders, so the encoders are destroyed first and can still leave the distributor.
 * Only the last test starts threads; the others work on the test's own thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/encoders/aac/aacenc.h"
#include "audio/encoders/encoderRegistrationError.h"
#include "audio/encoders/factory/encoderFactory.h"
#include "audio/encoders/framework/specific_encoder.h"
#include "audio/encoders/mp3/mp3enc.h"
#include "tests/audio/encoders/encoderTestSupport.h"

using namespace encoderTest;

namespace {

// none stands for a null pointer, which is what the factory returns for an encoder text it does
// not know.
enum class made { none, mp3, aac };

// A format both codecs accept, so a test that changes one field knows which setting caused the
// result.
endpointConfig endpointWith(const char* encoder)
{
    endpointConfig e;
    e.encoderSettings.encoder = encoder;
    e.encoderSettings.samplerate = 44100;
    e.encoderSettings.channels = 2;
    e.encoderSettings.bitrate = 128000;
    return e;
}

// The threaded form is a specific_encoder around the codec class, so the casts name that template.
// A class outside the two fails the test as well as giving none; otherwise a row that expects none
// would pass on it.
made kindOfThread(const abstractEncoder* e)
{
    if (!e) return made::none;
    if (dynamic_cast<const specific_encoder<mp3enc>*>(e)) return made::mp3;
    if (dynamic_cast<const specific_encoder<aacenc>*>(e)) return made::aac;
    ADD_FAILURE() << "an encoder of an unknown class";
    return made::none;
}

// The plain form is the codec class itself, with no wrapper to look for.
made kindOfPlain(const encoderBase* e)
{
    if (!e) return made::none;
    if (dynamic_cast<const mp3enc*>(e)) return made::mp3;
    if (dynamic_cast<const aacenc*>(e)) return made::aac;
    ADD_FAILURE() << "an encoder of an unknown class";
    return made::none;
}

TEST(encoderFactory, encoderTextIsMatchedExactly)
{
    struct row {
        const char* encoder;
        made kind;
    };
    // Case and blanks count: "MP3" and "mp3 " give nothing. "mpeg" is a second text for MP3, while
    // AAC answers to "aacp" and not to "aac".
    const row rows[] = {
        {"mp3", made::mp3}, {"mpeg", made::mp3}, {"aacp", made::aac}, {"MP3", made::none},  {"aac", made::none},
        {"AACP", made::none}, {"mp3 ", made::none}, {"", made::none},  {"ogg", made::none}, {"Mpeg", made::none},
    };
    logCapture log;
    distributorScope scope;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("encoder \"") + r.encoder + "\"");
        // The temporary pointer lives to the end of the statement, so the encoder still exists
        // during the casts and has left the distributor before the next one is made.
        EXPECT_EQ(kindOfThread(makeEncoderThread(endpointWith(r.encoder)).get()), r.kind);
        EXPECT_EQ(kindOfPlain(makeEncoder(endpointWith(r.encoder)).get()), r.kind);
    }
}

// An endpoint encoder is registered from its construction on, so the distributor holds blocks for it
// before its thread runs; a converter encoder is never seen by the distributor.
TEST(encoderFactory, onlyEndpointEncodersHoldTheDecodeSideBack)
{
    logCapture log;
    distributorScope scope;
    // 4410 stereo frames are 8820 samples; setDecodedData takes bytes, hence size() * 2, here
    // 17640.
    const std::vector<int16_t> block(4410 * 2, 100);
    for (const char* type : {"mp3", "aacp"}) {
        SCOPED_TRACE(type);
        {
            std::unique_ptr<encoderBase> converter = makeEncoder(endpointWith(type));
            ASSERT_TRUE(converter);
            EXPECT_FALSE(converter->isRegistered());
            scope.distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
            EXPECT_TRUE(scope.distributor.allConsumed());
        }
        {
            std::unique_ptr<abstractEncoder> endpoint = makeEncoderThread(endpointWith(type));
            ASSERT_TRUE(endpoint);
            // The endpoint's thread is never started, so nobody takes this block and it stays open
            // until the encoder is destroyed.
            scope.distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
            EXPECT_FALSE(scope.distributor.allConsumed());
        }
        // gone with its encoder
        EXPECT_TRUE(scope.distributor.allConsumed());
    }
    EXPECT_TRUE(log.ofType('E').empty()) << log.dump();
}

TEST(encoderFactory, aFormatTheDistributorCannotTakeNamesItsSetting)
{
    logCapture log;
    distributorScope scope;
    struct formatRow {
        const char* encoder;
        int32_t sampleRate, channels;
        const char* setting;
        int value;
    };
    // Each row spoils one setting and keeps the other usable, so the exception can name just one
    // culprit with its value.
    const formatRow rows[] = {
        {"aacp", 44100, 3, "channels", 3},
        {"mp3", 44100, 6, "channels", 6},
        {"mp3", 0, 2, "samplerate", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.encoder) + " " + std::to_string(r.sampleRate) + "/" + std::to_string(r.channels));
        endpointConfig e = endpointWith(r.encoder);
        e.encoderSettings.samplerate = r.sampleRate;
        e.encoderSettings.channels = r.channels;
        try {
            // Registration happens inside this call, so the exception comes from here and no
            // encoder is returned.
            makeEncoderThread(e);
            ADD_FAILURE() << "registered";
        } catch (const encoderRegistrationError& refused) {
            EXPECT_EQ(refused.setting(), r.setting);
            EXPECT_EQ(refused.value(), r.value);
            EXPECT_NE(std::string(refused.what()).find("unsupported format"), std::string::npos) << refused.what();
        }
        // nothing of it is left to hold decoding back
        EXPECT_TRUE(scope.distributor.allConsumed());
    }
}

TEST(encoderFactory, theBitRateIsTheOneTheCodecCodesOnceSetUp)
{
    logCapture log;
    distributorScope scope;
    struct rateRow {
        const char* encoder;
        int32_t sampleRate, channels, configured;
        uint32_t coded;
    };
    // At 8000 Hz mono the asked 320000 becomes 64000; the other two rows keep their rate.
    const rateRow rows[] = {
        {"mp3", 8000, 1, 320000, 64000},
        {"mp3", 44100, 2, 128000, 128000},
        {"aacp", 44100, 2, 64000, 64000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.encoder) + " " + std::to_string(r.configured));
        endpointConfig e = endpointWith(r.encoder);
        e.encoderSettings.samplerate = r.sampleRate;
        e.encoderSettings.channels = r.channels;
        e.encoderSettings.bitrate = r.configured;
        std::unique_ptr<abstractEncoder> endpoint = makeEncoderThread(e);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->bitRate(), static_cast<uint32_t>(r.configured));
        // Called directly instead of through startThread, so the rate can be read right afterwards
        // without waiting for another thread.
        endpoint->setup();
        EXPECT_EQ(endpoint->bitRate(), r.coded);
    }
}

TEST(encoderFactory, secondStartOfAnEncoderThreadIsRefused)
{
    logCapture log;
    distributorScope scope;
    for (const char* type : {"mp3", "aacp"}) {
        SCOPED_TRACE(type);
        // The previous turn left the flag raised, and distributorScope clears it only once, before
        // the loop.
        setStopRequested(false);
        std::unique_ptr<abstractEncoder> endpoint = makeEncoderThread(endpointWith(type));
        ASSERT_TRUE(endpoint);
        endpoint->startThread();
        try {
            endpoint->startThread();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "thread::start() - Already exists");
        }
        // The first thread is still running after the refused start; the flag has to be up before
        // the join, as no audio will come to end it.
        setStopRequested(true);
        endpoint->joinThread();
    }
}

} // namespace
