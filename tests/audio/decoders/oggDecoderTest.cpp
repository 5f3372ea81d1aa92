/*
 * Checks the Ogg decoder against the command-line tools: sox and oggenc make the fixtures, oggdec
 * gives the reference PCM and ffprobe the reference length. Chained streams are made by writing
 * whole Ogg files one after another. Most tests pass the file to decodeFile, which drives the
 * decoder from start to end and returns blocks, tags and error together. The length test calls
 * decogg directly, and the error text test needs no file. A tool that is missing or exits with an
 * error fails the test through run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/decoders/ogg/decogg.h"
#include "audio/decoders/ogg/oggErrorText.h"
#include "tests/audio/decoders/support/decoderTestSupport.h"

using namespace decoderTest;

namespace {

// The options go into the shell command unquoted, so one string can carry several arguments. The
// name decides both file paths: a second call with the same name in the same folder overwrites the
// first fixture.
std::string oggOf(const tempFolder& folder, const std::string& name, int rate, int channels, double seconds,
                  const std::string& options = "")
{
    const std::string wav = folder.file(name + ".wav");
    const std::string ogg = folder.file(name + ".ogg");
    makeWav(wav, rate, channels, seconds);
    run("oggenc -Q " + options + " -o " + quoted(ogg) + " " + quoted(wav));
    return ogg;
}

std::string referencePcm(const std::string& ogg)
{
    // -R leaves out the WAV header and -o - writes to standard output, so the returned string is
    // bare PCM that can be compared byte by byte.
    return run("oggdec -Q -R -o - " + quoted(ogg));
}

uint64_t probedSamples(const std::string& ogg)
{
    // For Vorbis the time base is one sample, so duration_ts counts samples per channel. Empty
    // output makes stoull throw, which also fails the test.
    return std::stoull(run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 " +
                           quoted(ogg)));
}

std::string join(const tempFolder& folder, const std::string& name, const std::vector<std::string>& links)
{
    std::string command = "cat";
    for (const std::string& link : links)
        command += " " + quoted(link);
    const std::string path = folder.file(name);
    // Complete Ogg streams one after another form a valid chained stream, so plain concatenation
    // is enough, and the order of links is the order of playback.
    run(command + " > " + quoted(path));
    return path;
}

} // namespace

TEST(oggDecoder, decodesExactlyWhatTheOggToolDecodes)
{
    // The 150-second row comes to about 26 MB of PCM, thousands of blocks; the others are short
    // and vary rate, channel count and quality.
    const struct {
        int rate;
        int channels;
        double seconds;
        const char* options;
    } table[] = {
        {8000, 1, 1.5, ""}, {22050, 2, 2.0, "-q 2"}, {44100, 2, 3.0, ""}, {48000, 1, 2.5, "-q 8"}, {44100, 2, 150.0, ""},
    };
    tempFolder folder;
    for (const auto& f : table) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels");
        const std::string ogg = oggOf(folder, "tone", f.rate, f.channels, f.seconds, f.options);
        const std::string reference = referencePcm(ogg);
        const decodeResult got = decodeFile(ogg);
        expectCleanDecode(got, reference);
        // An ASSERT inside expectCleanDecode leaves that helper alone, so the test has to stop
        // itself here before it goes through the remaining rows.
        if (::testing::Test::HasFatalFailure())
            return;
        const uint64_t samples = probedSamples(ogg);
        // Length is counted in samples per channel, not bytes: 2 seconds at 22050 Hz are 44100
        // whether mono or stereo.
        EXPECT_EQ(got.length, samples);
        EXPECT_NEAR(got.seconds, static_cast<double>(samples) / f.rate, 1e-9);
        for (const block& b : got.blocks) {
            EXPECT_EQ(b.rate, static_cast<uint32_t>(f.rate));
            EXPECT_EQ(b.channels, static_cast<uint32_t>(f.channels));
            // An empty block is not allowed here, not even as an end mark.
            EXPECT_GT(b.bytes, 0);
            EXPECT_LE(b.bytes, 4096);
            // A block must hold whole frames, 2 bytes for each channel, or the channels would swap
            // in the next block.
            EXPECT_EQ(b.bytes % (2 * f.channels), 0);
        }
    }
}

TEST(oggDecoder, readsTheCommentsIntoTheMetadata)
{
    tempFolder folder;
    const std::string ogg = oggOf(folder, "tagged", 44100, 2, 1.0, "-t Lighthouse -a Keepers -l Coast");
    const decodeResult got = decodeFile(ogg);
    ASSERT_EQ(got.error, "");
    // The Vorbis title, artist and album comments must arrive under the ID3 frame names TIT2, TPE1
    // and TALB.
    EXPECT_EQ(got.tags.getText("TIT2").toStdString(), "Lighthouse");
    EXPECT_EQ(got.tags.getText("TPE1").toStdString(), "Keepers");
    EXPECT_EQ(got.tags.getText("TALB").toStdString(), "Coast");
}

TEST(oggDecoder, everyLinkOfAChainKeepsItsOwnFormat)
{
    tempFolder folder;
    // Neighbouring links differ in rate and channels, so a format carried over from the link
    // before would show. Their names differ because they share a folder.
    const std::vector<std::string> links = {oggOf(folder, "a", 44100, 2, 1.5), oggOf(folder, "b", 22050, 1, 1.0),
                                            oggOf(folder, "c", 48000, 2, 0.5)};
    const std::string chained = join(folder, "chained.ogg", links);
    const decodeResult got = decodeFile(chained);
    ASSERT_EQ(got.error, "");
    // the tool stops at the first change of format: the links one by one are the reference
    const std::string reference = referencePcm(links[0]) + referencePcm(links[1]) + referencePcm(links[2]);
    // The sizes must agree before memcmp, which reads that many bytes from both sides.
    ASSERT_EQ(got.pcm.size(), reference.size());
    EXPECT_TRUE(std::memcmp(got.pcm.data(), reference.data(), reference.size()) == 0);

    const std::vector<block> runs = formatRuns(got.blocks);
    const struct {
        uint32_t rate, channels;
        double seconds;
    } expected[] = {{44100, 2, 1.5}, {22050, 1, 1.0}, {48000, 2, 0.5}};
    // Must hold before the loop, which uses the index of a run on the three expected entries.
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].rate, expected[i].rate);
        EXPECT_EQ(runs[i].channels, expected[i].channels);
        // Bytes over bytes per second: 264600 / (44100 * 2 * 2) is 1.5 s. This checks that the
        // format changes at the right place and not just in the right order.
        EXPECT_NEAR(static_cast<double>(runs[i].bytes) / (expected[i].rate * expected[i].channels * 2),
                    expected[i].seconds, 0.01);
    }
    // The length adds up samples of links with different rates, so it cannot be divided by one
    // rate to get the time.
    EXPECT_EQ(got.length, probedSamples(links[0]) + probedSamples(links[1]) + probedSamples(links[2]));
}

TEST(oggDecoder, refusesLinksThePcmPathCannotCarry)
{
    tempFolder folder;
    const std::string surround = oggOf(folder, "surround", 44100, 3, 0.5);
    const std::string stereo = oggOf(folder, "stereo", 44100, 2, 0.5);
    const struct {
        const char* name;
        std::string path;
    } table[] = {
        {"three channels", surround},
        {"a three-channel link after a stereo one", join(folder, "mixed.ogg", {stereo, surround})},
    };
    // In the second row the stereo link could be played, yet no PCM may come out: the later link
    // has to be found and refused before the first block is handed on.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const decodeResult got = decodeFile(row.path);
        EXPECT_EQ(got.error, "[OGG DECODE] Only mono and stereo are supported");
        EXPECT_TRUE(got.pcm.empty());
    }
}

TEST(oggDecoder, aStreamWithoutAudioEndsAtOnce)
{
    tempFolder folder;
    const std::string wav = folder.file("silent.wav");
    const std::string ogg = folder.file("silent.ogg");
    // Trimming to length 0 leaves a WAV header without samples. makeWav is not used because it
    // synthesises tones.
    run("sox -q -n -r 44100 -c 2 -b 16 " + quoted(wav) + " trim 0 0");
    run("oggenc -Q -o " + quoted(ogg) + " " + quoted(wav) + " 2>/dev/null");
    const decodeResult got = decodeFile(ogg);
    ASSERT_EQ(got.error, "");
    // The decode must end by diskDecode returning false, without a single call of the sink.
    EXPECT_TRUE(got.finished);
    EXPECT_TRUE(got.blocks.empty());
    EXPECT_EQ(got.length, 0u);
}

TEST(oggDecoder, lengthOnlyWorksFromAnyFilePosition)
{
    tempFolder folder;
    const std::string ogg = oggOf(folder, "any", 22050, 2, 2.0, "-t Somewhere");
    FILE* file = std::fopen(ogg.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // From the end of the file nothing is left to read, so the length and the title can be found
    // only if the decoder seeks back itself.
    std::fseek(file, 0, SEEK_END);
    decogg decoder;
    metadata tags;
    uint64_t length = 0;
    double seconds = 0;
    decoder.calculateFileLength(ogg, file, tags, &length, &seconds);
    EXPECT_EQ(length, probedSamples(ogg));
    EXPECT_EQ(tags.getText("TIT2").toStdString(), "Somewhere");
    std::fclose(file);
}

// The codes with an empty text have no wording of their own, and 0, which is no error, is among
// them.
TEST(oggErrorText, namesTheOpenFailuresItKnows)
{
    const struct {
        int code;
        const char* text;
    } table[] = {
        {-128, "A read from media returned an error."},
        {-129, "Internal logic fault; indicates a bug or heap/stack corruption."},
        {-132, "Bitstream does not contain any Vorbis data."},
        {-133, "Invalid Vorbis bitstream header."},
        {-134, "Vorbis version mismatch."},
        {-130, ""},
        {-131, ""},
        {-135, ""},
        {0, ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(oggErrorText(row.code), row.text) << row.code;
}
