/*
 * Checks decmp3 on files and on live streams, with the PCM of the mpg123 tool as the reference.
 * File tests go through decodeFile. Live tests write the encoded bytes into a ring buffer, call a
 * decode step that takes input from the ring, and collect what reaches deliverLive in a liveProbe;
 * once the ring is empty, finalize calls bring out what the decoder still holds. The rings are
 * reached through the globals gDjRing and gRelayRing, so an inputRings object must exist before a
 * live step runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/mp3/decmp3.h"
#include "tests/audio/decoders/support/decoderTestSupport.h"
#include "tests/support/scopedGlobal.h"

using namespace decoderTest;

namespace {

// Encodes a generated tone with lame and returns the path of the mp3. A repeated name replaces the
// earlier pair of files, so their contents must be read before the next call.
std::string mp3Of(const tempFolder& folder, const std::string& name, int rate, int channels, double seconds,
                  const std::string& lameOptions)
{
    const std::string wav = folder.file(name + ".wav");
    const std::string mp3 = folder.file(name + ".mp3");
    makeWav(wav, rate, channels, seconds);
    run("lame --quiet " + lameOptions + " " + quoted(wav) + " " + quoted(mp3));
    return mp3;
}

// the command-line decoder of the same library, with its default (gapless) decoding
bytes referencePcm(const std::string& mp3)
{
    // With -s the samples go to standard output without a header, so the captured text is the PCM
    // itself.
    const std::string raw = run("mpg123 -q -s " + quoted(mp3));
    return bytes(raw.begin(), raw.end());
}

// The size is compared first, which also keeps memcmp inside both buffers.
bool samePcm(const bytes& got, const bytes& expected)
{
    return got.size() == expected.size() && std::memcmp(got.data(), expected.data(), got.size()) == 0;
}

// Writes four bytes of seven bits each, highest first, with the top bit clear so that a size can
// never look like a frame sync. For 4086 that is 00 00 1F 76, as 31 * 128 + 118 = 4086. Values of
// 2^28 and above would lose their upper bits.
void appendSyncsafe(bytes& out, uint32_t v)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}

// an ID3v2.3 tag of exactly total bytes (header included) holding a title, the rest padding;
// claimed, when given, is the body size written into the header instead of the real one
bytes id3v2Tag(uint32_t total, const std::string& title, uint32_t claimed = 0)
{
    // The header gives version 2.3, revision 0 and no flags. The size that follows leaves out
    // these first ten bytes, hence total - 10.
    bytes tag = {'I', 'D', '3', 3, 0, 0};
    appendSyncsafe(tag, claimed ? claimed : total - 10);
    // The frame size counts the encoding byte as well as the text: "Night Train" has 11 letters
    // and gives 12. In version 2.3 it is a plain big-endian number, not a syncsafe one like the
    // tag size.
    const uint32_t frameSize = static_cast<uint32_t>(title.size()) + 1;
    bytes frame = {'T', 'I', 'T', '2'};
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<uint8_t>(frameSize >> shift));
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(0); // ISO-8859-1
    frame.insert(frame.end(), title.begin(), title.end());
    tag.insert(tag.end(), frame.begin(), frame.end());
    // Fills up with zeros, which readers take as padding. total must be at least 21 plus the
    // title's length (tag header, frame header, encoding byte), or this would cut the frame off.
    tag.resize(total, 0);
    return tag;
}

// Stands in for the live output: it overrides the point where decoded blocks leave decmp3 and
// keeps their format, size and samples for the test to inspect.
class liveProbe : public decmp3 {
public:
    std::vector<block> blocks;
    bytes pcm;
    std::vector<liveSource> sources;

protected:
    void deliverLive(liveSource source, uint32_t rate, uint32_t channels, const int16_t* data, int64_t count) override
    {
        // count is in bytes although data points to 16-bit samples, which is why the pointer is
        // converted before count is added. The samples are copied, so the decoder may reuse its
        // buffer after the call.
        sources.push_back(source);
        blocks.push_back({rate, channels, count});
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
        pcm.insert(pcm.end(), p, p + count);
    }
};

// The rings are declared before the scopedGlobal members that hold their addresses. Members are
// destroyed in reverse order, so the rings outlive those that refer to them.
struct inputRings {
    lockedRingBuffer dj{inputRingSize};
    lockedRingBuffer relay{inputRingSize};
    testSupport::scopedGlobal<lockedRingBuffer> djInstalled{gDjRing, &dj};
    testSupport::scopedGlobal<lockedRingBuffer> relayInstalled{gRelayRing, &relay};
};

using liveStep = bool (abstractDecoder::*)();

// Feeds the stream into the ring in random pieces between live steps, then drains and finalises.
void feedLive(liveProbe& decoder, lockedRingBuffer& ring, const bytes& stream, liveStep decode, liveStep finalize,
              unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pieceSize(1, 9000);
    size_t written = 0;
    // Goes on after the last write until the ring is empty. The step limit ends the loop if the
    // decoder stops taking input, so that such a failure shows in the PCM comparison and not as a
    // hang.
    for (int step = 0; step < 1000000 && (written < stream.size() || ring.fill() > 0); ++step) {
        if (written < stream.size()) {
            const size_t piece = std::min(pieceSize(random), stream.size() - written);
            // write returns how many bytes the ring accepted, which can be fewer than offered when
            // it is nearly full. Advancing by that number offers the rest again in the next round.
            written += ring.write(stream.data() + written, static_cast<uint32_t>(piece));
        }
        (decoder.*decode)();
    }
    // what the kit still holds comes out through the finalize calls
    int calls = 0;
    while ((decoder.*finalize)())
        ASSERT_LT(++calls, 10000);
}

} // namespace

TEST(mp3Decoder, decodesFilesAsTheCommandLineDecoderDoes)
{
    // The duration has two possible sources, an Info or Xing frame that counts the frames, or the
    // audio length divided by the bit rate, and the rows cover both. At 8000 Hz a frame of 576
    // samples lasts 72 ms, which at 16 kbit/s leaves just 144 bytes.
    const struct {
        int rate;
        int channels;
        double seconds;
        const char* options;
        uint32_t bitRate; // of the audio frames when the length comes from it; 0 when an Info or Xing frame counts them
    } table[] = {
        {8000, 1, 1.5, "-b 16", 16000}, // too small a frame for the Info block
        {22050, 2, 2.0, "-b 64", 0},
        {44100, 2, 3.0, "-b 128", 0},
        {44100, 2, 3.0, "-b 128 -t", 128000}, // no Info frame
        {48000, 1, 2.5, "-V 2", 0},
        {32000, 2, 2.0, "-b 96 -m j", 0},
        {44100, 2, 150.0, "-b 128", 0}, // more than one read-ahead of 2,048,000 bytes
    };
    tempFolder folder;
    for (const auto& f : table) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels, " + f.options);
        const std::string mp3 = mp3Of(folder, "tone", f.rate, f.channels, f.seconds, f.options);
        const bytes reference = referencePcm(mp3);
        // Opened for each row, so the count of eof lines below belongs to a single decode.
        channelCapture log{decodeLog()};
        const decodeResult got = decodeFile(mp3);
        ASSERT_EQ(got.error, "");
        EXPECT_TRUE(got.finished);
        EXPECT_FALSE(got.ownsFile);
        EXPECT_TRUE(samePcm(got.pcm, reference)) << got.pcm.size() << " bytes, expected " << reference.size();
        EXPECT_TRUE(got.tags.empty());
        const uint64_t size = fileSize(mp3);
        EXPECT_EQ(got.length, size);
        if (f.bitRate) {
            // Bytes times eight over the bit rate: 48,000 bytes at 128 kbit/s would be 3.0 s. The
            // encoder's delay and padding are included here, so the result is not compared with
            // the nominal duration.
            EXPECT_DOUBLE_EQ(got.seconds, size * 8.0 / f.bitRate);
        } else {
            // the frame count less the encoder's delay and padding: the time of the PCM decoded
            const double played = static_cast<double>(reference.size()) / (f.rate * f.channels * 2);
            EXPECT_NEAR(got.seconds, played, 0.001);
            EXPECT_NEAR(got.seconds, f.seconds, 0.001);
        }
        for (const block& b : got.blocks) {
            EXPECT_EQ(b.rate, static_cast<uint32_t>(f.rate));
            EXPECT_EQ(b.channels, static_cast<uint32_t>(f.channels));
        }
        int eofLines = 0;
        const std::regex eofLine(R"(\[MP3 DECODE\] [0-9]+ eof)");
        for (const logLine& line : log.lines())
            eofLines += line.type == 'I' && std::regex_match(line.text, eofLine);
        // The end of the file must be reported exactly once. The number in the line is matched by
        // pattern because its value is not fixed.
        EXPECT_EQ(eofLines, 1);
    }
}

TEST(mp3Decoder, anInfoFrameOfAnotherRateIsNotTakenAsTheFilesRate)
{
    // ffmpeg's default 128 kbit/s writes its Info frame at 64 kbit/s
    tempFolder folder;
    const std::string wav = folder.file("tone.wav");
    const std::string mp3 = folder.file("tone.mp3");
    makeWav(wav, 44100, 2, 3.0);
    run("ffmpeg -v error -i " + quoted(wav) + " -codec:a libmp3lame " + quoted(mp3));
    // the first frame follows ffmpeg's ID3v2 tag: bit-rate index 5 is 64 kbit/s
    const bytes file = readFile(mp3);
    ASSERT_GT(file.size(), 14u);
    // The tag size is stored as four syncsafe bytes, so they are joined with shifts of 21, 14, 7
    // and 0 bits, and the ten header bytes are added. Without a tag the first frame starts at 0.
    const std::size_t tagEnd = file[0] == 'I' ? 10 + (file[6] << 21 | file[7] << 14 | file[8] << 7 | file[9]) : 0;
    ASSERT_GT(file.size(), tagEnd + 4);
    // The upper half of a frame header's third byte is the bit-rate index. If the encoder wrote
    // its Info frame at the audio's own rate, the test would pass without testing anything, so the
    // fixture is checked first.
    ASSERT_EQ(file[tagEnd + 2] >> 4, 5) << "the fixture's first frame is not coded at 64 kbit/s";

    const decodeResult got = decodeFile(mp3);
    ASSERT_EQ(got.error, "");
    // Dividing the file's length by the Info frame's 64 kbit/s would give about 6 s, twice the
    // real duration.
    EXPECT_NEAR(got.seconds, 3.0, 0.001);
    EXPECT_NEAR(got.seconds, static_cast<double>(referencePcm(mp3).size()) / (44100 * 4), 0.001);
}

TEST(mp3Decoder, audioLengthLeavesTheTagOut)
{
    tempFolder folder;
    // without an Info frame, so that the length of the audio data gives the time
    const std::string plain = mp3Of(folder, "plain", 44100, 2, 2.0, "-b 128 -t");
    const bytes audio = readFile(plain);
    const bytes reference = referencePcm(plain);
    // An ID3v1 tag is the last 128 bytes of a file: "TAG", a title field of 30 bytes padded with
    // zeros, further text fields, and the genre in the final byte.
    bytes id3v1 = {'T', 'A', 'G'};
    const std::string title = "Harbour Lights";
    id3v1.insert(id3v1.end(), title.begin(), title.end());
    id3v1.resize(128, 0);
    id3v1[127] = 255; // no genre

    const struct {
        const char* name;
        bytes before;
        bytes after;
        uint64_t length;
        const char* title;
    } table[] = {
        {"no tag", {}, {}, audio.size(), ""},
        {"4096-byte ID3v2 tag", id3v2Tag(4096, "Night Train"), {}, audio.size(), "Night Train"},
        {"ID3v1 tag only", {}, id3v1, audio.size(), "Harbour Lights"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        bytes file = row.before;
        file.insert(file.end(), audio.begin(), audio.end());
        file.insert(file.end(), row.after.begin(), row.after.end());
        const std::string path = folder.file("tagged.mp3");
        writeFile(path, file);

        const decodeResult got = decodeFile(path);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.length, row.length);
        // Shows that the time follows from the audio bytes alone. Counting the 4096-byte tag as
        // audio would add 4096 * 8 / 128000 = 0.256 s.
        EXPECT_DOUBLE_EQ(got.seconds, row.length * 8.0 / 128000);
        EXPECT_EQ(got.tags.getText("TIT2").toStdString(), row.title);
        // The tags must not reach the decoder as audio either: the PCM is the same with and
        // without them.
        EXPECT_TRUE(samePcm(got.pcm, reference));
    }
}

TEST(mp3Decoder, aTagLongerThanTheFileLeavesNoAudio)
{
    tempFolder folder;
    const bytes audio = readFile(mp3Of(folder, "plain", 44100, 2, 2.0, "-b 128"));
    // The header claims a body of 10,000,000 bytes, while the file holds a 64-byte tag and about
    // 32,000 bytes of audio. The audio would thus begin beyond the end of the file. The length has
    // to come out as 0; an unsigned subtraction would wrap to a huge number.
    bytes file = id3v2Tag(64, "Too Long", 10000000);
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string path = folder.file("overlong.mp3");
    writeFile(path, file);

    const decodeResult got = decodeFile(path);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.length, 0u);
    EXPECT_EQ(got.seconds, 0.0);
    EXPECT_TRUE(got.pcm.empty());
    EXPECT_TRUE(got.finished);
}

TEST(mp3Decoder, noFrameHeaderInTheReadAheadGivesNoDurationButStillDecodes)
{
    tempFolder folder;
    const std::string plain = mp3Of(folder, "plain", 22050, 1, 2.0, "-b 32");
    const bytes audio = readFile(plain);
    // Fills one complete read-ahead with bytes that cannot begin a frame, since a frame header
    // starts with 0xFF. The real audio lies just behind it, out of reach of the search for a
    // duration.
    bytes file(2048000, 0x11);
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string path = folder.file("padded.mp3");
    writeFile(path, file);

    channelCapture log{decodeLog()};
    const decodeResult got = decodeFile(path);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.seconds, 0.0);
    // The filler is not a tag, so it counts as audio data and the length is that of the whole
    // file.
    EXPECT_EQ(got.length, file.size());
    EXPECT_FALSE(got.pcm.empty());
    bool warned = false;
    for (const logLine& line : log.lines())
        warned |= line.type == 'W' && std::regex_match(line.text, std::regex(R"(\[MP3 DECODE\] [0-9]+ Could not calculate file length)"));
    EXPECT_TRUE(warned);
}

TEST(mp3Decoder, liveStreamsInRandomPiecesDecodeLikeTheFile)
{
    tempFolder folder;
    const std::string mp3 = mp3Of(folder, "live", 44100, 2, 20.0, "-b 128");
    const bytes stream = readFile(mp3);
    const bytes reference = referencePcm(mp3);
    // Has to come before the table, whose rows copy the pointers gDjRing and gRelayRing when they
    // are initialised.
    inputRings rings;

    const struct {
        const char* name;
        lockedRingBuffer* ring;
        liveStep decode;
        liveStep finalize;
        unsigned seed;
    } table[] = {
        {"DJ", gDjRing, &abstractDecoder::djDecode, &abstractDecoder::djFinalize, 1},
        {"relay", gRelayRing, &abstractDecoder::relayDecode, &abstractDecoder::relayFinalize, 2},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        liveProbe decoder;
        feedLive(decoder, *row.ring, stream, row.decode, row.finalize, row.seed);
        // Equality with the gapless reference means that the cuts between pieces lose no samples,
        // and that the encoder's delay and padding are removed from a live stream too.
        EXPECT_TRUE(samePcm(decoder.pcm, reference)) << decoder.pcm.size() << " bytes, expected " << reference.size();
        for (const block& b : decoder.blocks) {
            EXPECT_EQ(b.rate, 44100u);
            EXPECT_EQ(b.channels, 2u);
        }
    }
}

TEST(mp3Decoder, aLiveStreamFedFromAnotherThreadDecodesCompletely)
{
    tempFolder folder;
    const std::string mp3 = mp3Of(folder, "threaded", 48000, 2, 10.0, "-b 160");
    const bytes stream = readFile(mp3);
    const bytes reference = referencePcm(mp3);
    inputRings rings;
    liveProbe decoder;

    // Set by the writer after its last byte is in the ring, and read by the decoding loop in this
    // thread.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::mt19937 random(3);
        size_t at = 0;
        while (at < stream.size()) {
            const size_t piece = std::min<size_t>(random() % 4000 + 1, stream.size() - at);
            at += gRelayRing->write(stream.data() + at, static_cast<uint32_t>(piece));
            // Gives the decoding thread a chance to run, above all when the ring is full and write
            // accepts nothing.
            std::this_thread::yield();
        }
        written = true;
    });
    // written is tested before fill. Once it is true nothing more can arrive, so an empty ring
    // then means the end; in the opposite order the last piece could slip in between the two
    // tests. Until then an empty ring is just the writer being late.
    for (int step = 0; step < 1000000 && !(written && gRelayRing->fill() == 0); ++step)
        decoder.relayDecode();
    writer.join();
    while (decoder.relayFinalize()) {
    }
    EXPECT_TRUE(samePcm(decoder.pcm, reference));
}

// Joins four encoded parts into one stream and decodes it by both routes. A block must carry the
// format of its own samples, not that of the stream's start or of a part decoded later.
TEST(mp3Decoder, aStreamThatChangesFormatHandsEachBlockWithItsOwnFormat)
{
    tempFolder folder;
    const struct {
        int rate;
        int channels;
        const char* options;
    } parts[] = {{44100, 2, "-b 128"}, {22050, 1, "-b 48"}, {32000, 2, "-b 96"}, {44100, 2, "-b 128"}};
    bytes stream;
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        const bytes part = readFile(mp3Of(folder, "part" + std::to_string(i), parts[i].rate, parts[i].channels, 1.5,
                                          parts[i].options));
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const std::string joined = folder.file("joined.mp3");
    writeFile(joined, stream);
    inputRings rings;

    liveProbe live;
    feedLive(live, *gDjRing, stream, &abstractDecoder::djDecode, &abstractDecoder::djFinalize, 5);
    const decodeResult file = decodeFile(joined);
    ASSERT_EQ(file.error, "");

    const std::vector<block>* both[] = {&live.blocks, &file.blocks};
    for (const std::vector<block>* blocks : both) {
        // Neighbouring blocks of the same format are merged into one run, which leaves one run for
        // each part. The first and last parts share a format but stay separate, because other
        // formats lie between them.
        const std::vector<block> runs = formatRuns(*blocks);
        ASSERT_EQ(runs.size(), 4u);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].rate, static_cast<uint32_t>(parts[i].rate)) << "part " << i;
            EXPECT_EQ(runs[i].channels, static_cast<uint32_t>(parts[i].channels)) << "part " << i;
            // about 1.5 s each, whatever the encoder delay
            const double seconds = static_cast<double>(runs[i].bytes) / (parts[i].rate * parts[i].channels * 2);
            // The divisor is the part's own bytes per second, for example 22050 * 1 * 2 = 44100
            // for the second part, so 1.5 s are 66,150 bytes. A block labelled with the wrong
            // format would spoil two of these durations.
            EXPECT_NEAR(seconds, 1.5, 0.2) << "part " << i;
        }
    }
    // The file route and the live route must agree to the byte, even across the changes of format.
    EXPECT_TRUE(samePcm(live.pcm, file.pcm));
}

TEST(mp3Decoder, garbageNeverStopsTheLiveInputFromDraining)
{
    tempFolder folder;
    const bytes stream = readFile(mp3Of(folder, "after", 44100, 2, 2.0, "-b 128"));
    inputRings rings;
    liveProbe decoder;
    std::mt19937 random(11);
    bytes garbage(600000);
    // With the top bit forced on, about one byte in 128 is 0xFF, which makes some 4,700 possible
    // starts of a frame header in 600,000 bytes.
    for (auto& b : garbage)
        b = static_cast<uint8_t>(random() | 0x80); // plenty of false sync candidates
    // the ring only empties while the decoder keeps taking input
    size_t written = 0;
    // At 7000 bytes a time the garbage needs 86 full writes, so the step limit leaves ample room
    // for a decoder that takes its input slowly and still ends the loop if it stops.
    for (int step = 0; step < 20000 && (written < garbage.size() || gDjRing->fill() > 0); ++step) {
        if (written < garbage.size())
            written += gDjRing->write(garbage.data() + written,
                                      static_cast<uint32_t>(std::min<size_t>(7000, garbage.size() - written)));
        decoder.djDecode();
    }
    EXPECT_EQ(written, garbage.size());
    EXPECT_EQ(gDjRing->fill(), 0u);

    // and a real stream after it still comes out
    const size_t before = decoder.pcm.size();
    feedLive(decoder, *gDjRing, stream, &abstractDecoder::djDecode, &abstractDecoder::djFinalize, 4);
    // More than one second of the two must come through; 44100 * 4 is the bytes in a second of
    // 16-bit stereo. An exact match is not asked for, as the decoder may lose frames while it
    // finds the sync again.
    EXPECT_GT(decoder.pcm.size() - before, 44100u * 4);
}

// finalize may be called before any input has arrived. It must return false at once, as callers
// loop on it until it does, and must not deliver an empty block.
TEST(mp3Decoder, finalizeWithNothingHeldHandsNothingOn)
{
    inputRings rings;
    liveProbe decoder;
    EXPECT_FALSE(decoder.djFinalize());
    EXPECT_FALSE(decoder.relayFinalize());
    EXPECT_TRUE(decoder.blocks.empty());
    decoder.djDecode(); // an empty ring is only a pause
    EXPECT_TRUE(decoder.blocks.empty());
    EXPECT_TRUE(std::regex_match(decoder.logPrefix(), std::regex(R"(\[MP3 DECODE\] [0-9]+)")));
}
