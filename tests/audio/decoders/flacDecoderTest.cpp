/*
 * Compares decflac with the flac and metaflac tools and checks how its worker thread starts, waits
 * and ends. calculateFileLength takes the open file, starts the worker and waits for the metadata;
 * diskDecode then hands over one block after another until it returns false, and destroying the
 * decoder joins the worker and closes the file. The stop flag is shared by the whole process, so a
 * test that sets it has to clear it again. Counts of open descriptors before and after show
 * whether the file was closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoders/flac/decflac.h"
#include "base/util/stopFlag.h"
#include "tests/audio/decoders/support/decoderTestSupport.h"

using namespace decoderTest;

namespace {

// Encodes a generated tone and returns the path of the FLAC file. The options go into the command
// line unquoted, so one string can carry several of them. Since -f overwrites, a table loop can
// use the same name for each row.
std::string flacOf(const tempFolder& folder, const std::string& name, int rate, int channels, double seconds,
                   const std::string& options = "")
{
    const std::string wav = folder.file(name + ".wav");
    const std::string flac = folder.file(name + ".flac");
    makeWav(wav, rate, channels, seconds);
    run("flac -s -f " + options + " -o " + quoted(flac) + " " + quoted(wav));
    return flac;
}

// Raw signed little-endian samples without a header, which is the layout of the decoder's 16-bit
// output on a little-endian machine, so the two can be compared byte by byte.
std::string referencePcm(const std::string& flac)
{
    return run("flac -s -d -c --force-raw-format --endian=little --sign=signed " + quoted(flac));
}

// Samples per channel as stored in STREAMINFO, where 0 means that the total is unknown. stoull
// stops at the newline after the number and throws if the tool printed no digits.
uint64_t totalSamples(const std::string& flac)
{
    return std::stoull(run("metaflac --show-total-samples " + quoted(flac)));
}

} // namespace

TEST(flacDecoder, decodesExactlyWhatTheFlacToolDecodes)
{
    struct fixture {
        int rate;
        int channels;
        double seconds;
        const char* options;
    };
    // The rows vary how data passes from the worker to the reader. With 192 samples to a block,
    // two seconds at 44100 Hz make 88200 / 192, or 460 blocks, while the 150-second row carries
    // about 26 MB of PCM.
    const fixture table[] = {
        {8000, 1, 1.5, ""},
        {22050, 2, 2.0, ""},
        {44100, 2, 2.0, "--blocksize=192"}, // many small blocks through the hand-over
        {48000, 1, 2.5, "-8"},
        {96000, 2, 1.0, ""},
        {44100, 2, 150.0, ""},
    };
    tempFolder folder;
    for (const fixture& f : table) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels " + f.options);
        const std::string flac = flacOf(folder, "tone", f.rate, f.channels, f.seconds, f.options);
        const std::string reference = referencePcm(flac);
        // Counted after the tools have run and just before the decode, so that a difference
        // afterwards can only come from the decoder.
        const int descriptors = openDescriptorCount();

        const decodeResult got = decodeFile(flac);
        ASSERT_EQ(got.error, "");
        EXPECT_TRUE(got.finished);
        EXPECT_TRUE(got.ownsFile);
        // the decoder closed the file itself
        EXPECT_EQ(openDescriptorCount(), descriptors);
        // Has to stop the test on a mismatch, because memcmp below reads reference.size() bytes
        // from both buffers.
        ASSERT_EQ(got.pcm.size(), reference.size());
        EXPECT_TRUE(std::memcmp(got.pcm.data(), reference.data(), reference.size()) == 0);

        const uint64_t total = totalSamples(flac);
        EXPECT_EQ(got.length, total);
        EXPECT_DOUBLE_EQ(got.seconds, static_cast<double>(total) / f.rate);
        EXPECT_TRUE(got.tags.empty());
        for (const block& b : got.blocks) {
            EXPECT_EQ(b.rate, static_cast<uint32_t>(f.rate));
            EXPECT_EQ(b.channels, static_cast<uint32_t>(f.channels));
        }
    }
}

// Vorbis comment names are stored under ID3 frame names: TITLE as TIT2, ARTIST as TPE1 and ALBUM
// as TALB. Code that asks for a tag can therefore use one set of keys for the different file
// types.
TEST(flacDecoder, readsVorbisCommentsIntoTheMetadata)
{
    tempFolder folder;
    const std::string flac =
        flacOf(folder, "tagged", 44100, 2, 1.0, "-T TITLE=Evening -T ARTIST=Quartet -T ALBUM=Rooms");
    const decodeResult got = decodeFile(flac);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.tags.getText("TIT2").toStdString(), "Evening");
    EXPECT_EQ(got.tags.getText("TPE1").toStdString(), "Quartet");
    EXPECT_EQ(got.tags.getText("TALB").toStdString(), "Rooms");
    EXPECT_EQ(got.pcm.size(), referencePcm(flac).size());
}

// The files are valid FLAC, so the refusal comes from the decoder's own limits and not from
// libFLAC. It must arrive before the first block is handed over, and the file must be closed on
// this path as well.
TEST(flacDecoder, refusesFormatsThePcmPathCannotCarry)
{
    struct refusal {
        const char* name;
        int rate;
        int channels;
        const char* soxOptions;
        const char* error;
    };
    const refusal table[] = {
        {"24-bit", 44100, 2, "-b 24", "Bad FLAC bits per sample (24)"},
        {"six channels", 44100, 6, "-b 16", "Bad FLAC channel count (6)"},
        {"192 kHz", 192000, 2, "-b 16", "Bad FLAC sample rate (192000)"},
    };
    tempFolder folder;
    for (const refusal& r : table) {
        SCOPED_TRACE(r.name);
        const std::string wav = folder.file("odd.wav");
        const std::string flac = folder.file("odd.flac");
        // sox makes these files because makeWav takes a rate, a channel count and a duration but
        // no sample size.
        run("sox -q -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) + " " + r.soxOptions + " " +
            quoted(wav) + " synth 0.5 sine 440");
        run("flac -s -f -o " + quoted(flac) + " " + quoted(wav));
        const int descriptors = openDescriptorCount();
        const decodeResult got = decodeFile(flac);
        EXPECT_EQ(got.error, r.error);
        EXPECT_TRUE(got.pcm.empty());
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST(flacDecoder, unknownTotalGivesNoLengthButStillDecodes)
{
    tempFolder folder;
    const std::string wav = folder.file("piped.wav");
    const std::string flac = folder.file("piped.flac");
    makeWav(wav, 44100, 2, 2.0);
    // through a pipe the encoder cannot go back to write the total into STREAMINFO
    run("sox " + quoted(wav) + " -t s16 - | flac -s --force-raw-format --endian=little --sign=signed --channels=2 "
        "--bps=16 --sample-rate=44100 -c - | cat > " + quoted(flac));
    // Proves that the fixture has an unknown total; with a known one the checks below would not
    // reach the case meant here.
    ASSERT_EQ(totalSamples(flac), 0u);

    channelCapture log{decodeLog()};
    const decodeResult got = decodeFile(flac);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.length, 0u);
    EXPECT_EQ(got.seconds, 0.0);
    // The WAV file is a 44-byte header followed by samples, so its size less 44 is the PCM
    // expected: 2 s * 44100 * 4 = 352800 bytes.
    EXPECT_EQ(got.pcm.size(), fileSize(wav) - 44);
    EXPECT_GT(log.count('W', "[FLAC DECODE] Could not calculate file length"), 0);
}

// A caller may want the length and nothing more. Twenty seconds of audio leave the worker far from
// its end when the decoder is destroyed, so the destructor has to break its wait and cannot count
// on it finishing.
TEST(flacDecoder, aDecoderUsedOnlyForItsLengthStopsItsWorker)
{
    tempFolder folder;
    const std::string flac = flacOf(folder, "long", 44100, 2, 20.0);
    const int descriptors = openDescriptorCount();
    for (int round = 0; round < 3; ++round) {
        // Not closed by the test, since the decoder takes the handle over. A second fclose would
        // be an error.
        FILE* file = std::fopen(flac.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        auto decoder = std::make_unique<decflac>();
        metadata tags;
        uint64_t length = 0;
        double seconds = 0;
        decoder->calculateFileLength(flac, file, tags, &length, &seconds);
        EXPECT_EQ(length, totalSamples(flac));
        // the worker now waits with its first block; destroying must end it and close the file
        decoder.reset();
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST(flacDecoder, stopFlagEndsTheWaitAndTheDecode)
{
    tempFolder folder;
    const std::string flac = flacOf(folder, "stop", 44100, 2, 3.0, "-T TITLE=Gone");

    FILE* file = std::fopen(flac.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    decflac decoder;
    metadata tags;
    uint64_t length = 0;
    double seconds = 0;
    decoder.calculateFileLength(flac, file, tags, &length, &seconds);
    EXPECT_FALSE(tags.empty());
    // One block is taken before the stop, which shows that the worker was running and delivering
    // when the flag was raised.
    ASSERT_TRUE(decoder.diskDecode());
    setStopRequested(true);
    // the block the worker had already written may still be handed over; nothing after it
    int deliveredAfterStop = 0;
    // The limit of 5 keeps the loop short if the stop has no effect; otherwise it would run
    // through the rest of the three seconds.
    while (deliveredAfterStop < 5 && decoder.diskDecode())
        ++deliveredAfterStop;
    EXPECT_LE(deliveredAfterStop, 1);
    // Cleared before the next assertion, which may leave the test early and would otherwise hand a
    // raised flag to the tests that follow.
    setStopRequested(false);

    FILE* second = std::fopen(flac.c_str(), "rb");
    ASSERT_NE(second, nullptr);
    decflac stopped;
    metadata secondTags;
    // A marker value: if the stop comes before the metadata, calculateFileLength must return
    // without writing the length or the tags, although the file has a title.
    length = 7;
    setStopRequested(true);
    stopped.calculateFileLength(flac, second, secondTags, &length, &seconds);
    setStopRequested(false);
    EXPECT_TRUE(secondTags.empty());
    EXPECT_EQ(length, 7u);
}

TEST(flacDecoder, aWorkerReadingWithoutEndStopsWhenTheDecoderGoes)
{
    // /dev/zero never ends and never holds a frame: libFLAC would read it for ever
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    // The decoder lives in a thread of its own because a destructor that hangs cannot be
    // interrupted. The main thread waits on the future and can give up after a time limit.
    std::thread user([&ended] {
        FILE* file = std::fopen("/dev/zero", "rb");
        ASSERT_NE(file, nullptr);
        auto decoder = std::make_unique<decflac>();
        metadata tags;
        uint64_t length = 0;
        double seconds = 0;
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            setStopRequested(true);
        });
        // libFLAC reports the lost sync, or the stop ends the wait for the metadata
        try {
            decoder->calculateFileLength("/dev/zero", file, tags, &length, &seconds);
        } catch (const std::runtime_error&) {
        }
        // Joined before the flag is cleared; the other way round the stopper could raise it again
        // afterwards. With the flag down, the destructor has to end the worker without its help.
        stopper.join();
        setStopRequested(false);
        // the worker may still be reading: destroying the decoder must end it all the same
        decoder.reset();
        ended.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "the FLAC worker on /dev/zero was not joined within 20 s\n");
        // The hung thread can neither be joined nor destroyed while joinable, which would call
        // std::terminate. _Exit ends the process at once without running destructors.
        std::_Exit(1);
    }
    user.join();
}

// A decoder object serves one file. The second call fails when it tries to start a thread that
// already exists, and it does so before taking the new handle, so that handle still belongs to the
// caller.
TEST(flacDecoder, aSecondStartIsRefused)
{
    tempFolder folder;
    const std::string flac = flacOf(folder, "twice", 8000, 1, 0.5);
    FILE* file = std::fopen(flac.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    decflac decoder;
    metadata tags;
    uint64_t length = 0;
    double seconds = 0;
    decoder.calculateFileLength(flac, file, tags, &length, &seconds);
    FILE* other = std::fopen(flac.c_str(), "rb");
    try {
        decoder.calculateFileLength(flac, other, tags, &length, &seconds);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "thread::start() - Already exists");
    }
    std::fclose(other); // refused before the decoder took it
}
