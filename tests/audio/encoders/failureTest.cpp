// Failures of endpoint encoders on their threads: an AAC encoder that cannot start ends alone, an MP3
// encoder that cannot start stops the program.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/encoders/factory/encoderFactory.h"
#include "config/config.h"
#include "tests/audio/encoders/encoderTestSupport.h"

using namespace encoderTest;

namespace {

// Only fills in settings: a rate the codec cannot take, such as 8000 for aacp, passes here and
// fails later, in the encoder's set-up.
endpointConfig endpoint(const char* encoder, int32_t rate, int32_t channels, int32_t bitRate)
{
    endpointConfig e;
    e.encoderSettings.encoder = encoder;
    e.encoderSettings.samplerate = rate;
    e.encoderSettings.channels = channels;
    e.encoderSettings.bitrate = bitRate;
    return e;
}

// Three encoders share one distributor. The one that fails must drop out of it, or play would wait
// for it on every block and the other two would starve.
TEST(encoderFailure, failedAacSetupLeavesTheOtherEncodersRunning)
{
    codecTest::tempDir dir;
    // 2 s of tone between two noises of 2 s each, 6 s in all.
    const programme input = makeProgramme(dir, 2.0);
    logCapture log;
    distributorScope scope;
    watchdog guard(120);
    // Declared outside the block so that the streams outlive the encoders and their readers.
    std::vector<uint8_t> mp3Stream, aacStream;
    {
        // HE-AAC at 8 kHz does not exist
        std::unique_ptr<abstractEncoder> failing = makeEncoderThread(endpoint("aacp", 8000, 1, 48000));
        std::unique_ptr<abstractEncoder> working = makeEncoderThread(endpoint("mp3", 44100, 2, 128000));
        std::unique_ptr<abstractEncoder> workingAac = makeEncoderThread(endpoint("aacp", 44100, 2, 64000));
        ringReader failingSender(failing->outputRing());
        ringReader mp3Sender(working->outputRing());
        ringReader aacSender(workingAac->outputRing());
        failing->startThread();
        working->startThread();
        workingAac->startThread();
        play(scope.distributor, input.samples);
        // play also ends early when a stop is requested, so this shows that the whole input was
        // delivered and that the AAC failure did not stop the program.
        EXPECT_FALSE(stopRequested());
        setStopRequested(true);
        failing->joinThread();
        working->joinThread();
        workingAac->joinThread();
        // Each reader is finished after its encoder has been joined, so nothing can be written to
        // the ring after the last read. The failed encoder wrote no byte.
        EXPECT_TRUE(failingSender.finish().empty());
        mp3Stream = mp3Sender.finish();
        aacStream = aacSender.finish();
    }
    ASSERT_FALSE(guard.fired());
    EXPECT_EQ(log.count('W', "[AAC] The encoder cannot honour the sample rate 8000 Hz; nearest honoured: 16000 Hz"), 1)
        << log.dump();
    EXPECT_EQ(log.count('E', "[AAC] Error opening AAC encoder instance"), 1) << log.dump();
    // Two, because the failed AAC thread logs its exit like the working one. The MP3 thread's line
    // has a different text and is not counted.
    EXPECT_EQ(log.count('I', "[AAC] Exiting encoder thread"), 2) << log.dump();
    // the failed encoder left the distributor once, and its destruction did not try again
    EXPECT_EQ(log.ofType('E').size(), 1u) << log.dump();

    // Each stream must last between 6 s and 8.1 s: the input at least, and at most the input, 2 s
    // of silence and 0.1 s of slack.
    for (const auto* stream : {&mp3Stream, &aacStream}) {
        const decodedStream d = decode(dir, *stream, stream == &aacStream);
        EXPECT_EQ(d.decoder.status, 0) << d.decoder.err;
        EXPECT_GE(d.seconds(), input.seconds());
        EXPECT_LE(d.seconds(), input.seconds() + trailingSilenceSeconds + 0.1);
    }
}

TEST(encoderFailure, failedMp3SetupStopsTheProgram)
{
    logCapture log;
    distributorScope scope;
    watchdog guard(60);
    // The distributor accepts 96000 Hz, so the encoder is made and registered; the refusal comes
    // only from the codec's set-up on the thread.
    std::unique_ptr<abstractEncoder> encoder = makeEncoderThread(endpoint("mp3", 96000, 2, 128000));
    ASSERT_TRUE(encoder);
    encoder->startThread();
    while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    encoder->joinThread();
    ASSERT_FALSE(guard.fired());
    // Compared by its ending, so the text the encoder puts in front of the message does not
    // matter.
    EXPECT_EQ(log.countEndingWith('W', " The encoder cannot honour the sample rate 96000 Hz; nearest honoured: 48000 Hz"),
              1)
        << log.dump();
    EXPECT_EQ(log.countEndingWith('E', " mp3Setup Error opening mp3 encoder instance. code=2"), 1) << log.dump();
    EXPECT_EQ(log.countEndingWith('I', " Exiting encoder thread"), 1) << log.dump();
    // nothing was encoded: no summary line
    encoder.reset();
    for (const auto& text : log.ofType('I')) {
        // The prefix is nine characters with its blank.
        if (text.compare(0, 9, "[MP3ENC] ") == 0) {
            EXPECT_EQ(text.find(" bIn="), std::string::npos) << text;
        }
    }
}

// The measured rate reaches the ring only after more than 1,000,000 bytes of PCM; the summary line at
// destruction gives the rate of the whole run; the debug lines account for every byte sent.
TEST(encoderFailure, mp3PublishesItsMeasuredRateAfterAMillionBytes)
{
    codecTest::tempDir dir;
    // Set before the encoder exists, so that its thread writes the debug lines that are added up
    // below.
    gOptions.optionRegistry().at("mp3encdebug").assignFromString(gOptions, 0, "1");
    logCapture log;
    distributorScope scope;
    watchdog guard(120);
    // 5 s is 882000 bytes of 44.1 kHz stereo
    const auto first = soxRaw(dir, "5 sine 440 gain -6", 44100, 2);
    const auto second = soxRaw(dir, "2 whitenoise gain -12", 44100, 2);
    std::unique_ptr<abstractEncoder> encoder = makeEncoderThread(endpoint("mp3", 44100, 2, 128000));
    ringReader sender(encoder->outputRing());
    encoder->startThread();
    // No trailing silence here: its two blocks would add 705600 bytes to the 882000 and pass the
    // million too early.
    play(scope.distributor, first, 44100, 2, false);
    // -1 is the ring's value as long as no rate has been measured.
    EXPECT_EQ(encoder->outputRing().rate(), -1.0);
    // 352800 bytes of noise and 705600 of silence bring the total to 1940400, well past the
    // million.
    play(scope.distributor, second);
    EXPECT_NEAR(encoder->outputRing().rate(), 128000, 128000 * 0.02);
    setStopRequested(true);
    encoder->joinThread();
    const size_t sent = sender.finish().size();
    // Destroyed before the log is searched, as the summary is written only now. The reader's
    // thread has already ended in finish, so nothing uses the ring any more.
    encoder.reset();
    ASSERT_FALSE(guard.fired());
    uint64_t generated = 0;
    size_t debugLines = 0;
    for (const auto& text : log.ofType('D')) {
        const size_t at = text.find(" bytes generated=");
        ASSERT_NE(text.find(" wait cycles="), std::string::npos) << text;
        ASSERT_NE(text.find(" bytes_loaded_from_link="), std::string::npos) << text;
        ASSERT_NE(text.find(" srfnf="), std::string::npos) << text;
        ASSERT_NE(text.find(" out wait cycles="), std::string::npos) << text;
        ASSERT_NE(at, std::string::npos) << text;
        // 17 is the length of " bytes generated=", so the number starts right behind it; the
        // checks above end the test before a missing field could be parsed.
        generated += std::stoull(text.substr(at + 17));
        ++debugLines;
    }
    EXPECT_GT(debugLines, 0u);
    // Every byte the encoder reported came out of the ring, and no others.
    EXPECT_EQ(generated, sent);
    std::string summary;
    // Keeps the last match, since the summary follows whatever else was logged with this prefix.
    // With no match it stays empty and the checks below fail.
    for (const auto& text : log.ofType('I'))
        if (text.compare(0, 9, "[MP3ENC] ") == 0) summary = text;
    const size_t bps = summary.find(" bps=");
    ASSERT_NE(summary.find(" bIn="), std::string::npos) << summary;
    ASSERT_NE(bps, std::string::npos) << summary;
    EXPECT_NEAR(std::stod(summary.substr(bps + 5)), 128000, 128000 * 0.02) << summary;
    EXPECT_EQ(summary.compare(0, 9, "[MP3ENC] "), 0) << summary;
    EXPECT_NE(summary.find("/44100/2/128000 bIn="), std::string::npos) << summary;
}

} // namespace
