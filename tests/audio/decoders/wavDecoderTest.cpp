/*
 * Tests the WAV decoder in both its roles, as a file player and as the capture path fed by a ring
 * buffer. Small helpers build WAV files byte by byte, from fmtBody through chunk to riff, so that
 * a row can break or move one part; sox supplies complete files and their reference PCM. The file
 * tests write such bytes to disk and run decodeFile, or call decwav directly for the length. The
 * capture tests replace the delivery step with a probe and call captureDecode by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/wav/decwav.h"
#include "tests/audio/decoders/support/decoderTestSupport.h"
#include "tests/support/scopedGlobal.h"

using namespace decoderTest;

namespace {

// Little-endian, as RIFF stores its numbers: 8000 becomes 40 1F 00 00.
void put32(bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putText(bytes& out, const char* text)
{
    // Chunk ids must be passed with all four characters, which is why fmt carries a trailing
    // space.
    out.insert(out.end(), text, text + std::strlen(text));
}

// The defaults agree with each other: 8000 Hz * 2 channels * 2 bytes is a byte rate of 32000, and
// a frame is 4 bytes. Changing one field does not adjust the others, so a row that changes the
// rate has to set the byte rate too.
struct fmtFields {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 8000;
    uint32_t byteRate = 32000;
    uint16_t align = 4;
    uint16_t bits = 16;
};

bytes fmtBody(const fmtFields& f)
{
    // The fields follow in file order and make 16 bytes, the shortest fmt chunk the decoder takes.
    bytes body;
    put16(body, f.tag);
    put16(body, f.channels);
    put32(body, f.rate);
    put32(body, f.byteRate);
    put16(body, f.align);
    put16(body, f.bits);
    return body;
}

// a chunk with its declared size (the body's own by default) and the pad byte of an odd body
bytes chunk(const char* id, const bytes& body, int64_t declared = -1)
{
    bytes out;
    putText(out, id);
    // A declared size other than the body's makes a chunk that claims more or less than it holds.
    // The pad byte is not part of the size: a 13-byte body declares 13 and takes 8 + 13 + 1 = 22
    // bytes in the file.
    put32(out, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2)
        out.push_back(0);
    return out;
}

bytes riff(const std::vector<bytes>& chunks)
{
    bytes out;
    putText(out, "RIFF");
    // The RIFF size stays 0 in all these files, so the accepted ones also show that the decoder
    // does not rely on it.
    put32(out, 0);
    putText(out, "WAVE");
    for (const bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// recognisable sample bytes
bytes samples(size_t n)
{
    bytes out(n);
    // i * 7 alone would repeat after 256 bytes; the added i / 251 breaks that, so byte 0 is 0 and
    // byte 256 is 1. A block that is lost, repeated or shifted therefore changes the comparison.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes firstBytes(const bytes& all, size_t n)
{
    // n must not exceed the size of the input.
    return bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

// Starts from the playable defaults and lets the caller spoil one field. The plain function
// pointer accepts lambdas without captures.
fmtFields with(void (*change)(fmtFields&))
{
    fmtFields f;
    change(f);
    return f;
}

} // namespace

TEST(wavDecoder, decodesWhatSoxReadsFromTheSameFile)
{
    struct fixture {
        int rate;
        int channels;
        double seconds;
    };
    const fixture table[] = {{8000, 1, 1.5}, {22050, 2, 2.0}, {44100, 2, 3.0}, {48000, 1, 2.5}, {44100, 2, 150.0}};
    tempFolder folder;
    for (const fixture& f : table) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels");
        const std::string wav = folder.file("tone.wav");
        makeWav(wav, f.rate, f.channels, f.seconds);
        // Writes raw signed 16-bit samples to standard output, with no header to strip before the
        // comparison.
        const std::string reference = run("sox " + quoted(wav) + " -t s16 -");

        const decodeResult got = decodeFile(wav);
        expectCleanDecode(got, reference);
        // The asserts inside the helper do not leave this test, so a fatal failure has to be
        // looked up here.
        if (::testing::Test::HasFatalFailure())
            return;
        // The length is in bytes here, while the Ogg decoder reports samples per channel. For 2
        // seconds at 22050 Hz stereo it is 176400, and divided by 88200 bytes per second that
        // gives the 2.0.
        EXPECT_EQ(got.length, reference.size());
        EXPECT_DOUBLE_EQ(got.seconds, static_cast<double>(reference.size()) / (f.rate * f.channels * 2));

        ASSERT_FALSE(got.blocks.empty());
        const uint32_t frame = static_cast<uint32_t>(f.channels) * 2;
        for (const block& b : got.blocks) {
            EXPECT_EQ(b.rate, static_cast<uint32_t>(f.rate));
            EXPECT_EQ(b.channels, static_cast<uint32_t>(f.channels));
            // 4096 bytes are 1024 stereo or 2048 mono frames.
            EXPECT_LE(b.bytes, 4096);
            EXPECT_EQ(b.bytes % frame, 0);
        }
        // the end is a call of the sink with nothing in it
        EXPECT_EQ(got.blocks.back().bytes, 0);
        // The block before the last one still carries audio, so the empty call at the end comes
        // once.
        EXPECT_GT(got.blocks[got.blocks.size() - 2].bytes, 0);
    }
}

TEST(wavDecoder, refusesHeadersItCannotPlay)
{
    // Both chunks are good by themselves, so a row that uses them is refused for its one broken or
    // absent part.
    const bytes data = chunk("data", samples(64));
    const bytes fmt = chunk("fmt ", fmtBody(fmtFields()));
    struct refusal {
        const char* name;
        bytes file;
        const char* error;
    };
    // The texts are compared exactly, including Bad and BAD: fewer than four bytes give the first
    // spelling, four wrong ones the second. The last row declares a 16-byte fmt chunk but ends
    // after three bytes of it, and must give the same error as a chunk that declares 14.
    const refusal table[] = {
        {"empty file", {}, "Bad WAV file. No RIFF chunk"},
        {"three bytes", {'R', 'I', 'F'}, "Bad WAV file. No RIFF chunk"},
        {"other container", bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0}, "BAD WAV file. No RIFF chunk"},
        {"six bytes", {'R', 'I', 'F', 'F', 1, 2}, "BAD WAV file. RIFF chunk has no size"},
        {"not WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
         "BAD WAV File. RIFF CHUNK does not have WAVE designator"},
        {"WAVE cut short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'},
         "BAD WAV File. RIFF CHUNK does not have WAVE designator"},
        {"no data chunk", riff({fmt}), "BAD WAV File. Missing fmt or data chunk"},
        {"no fmt chunk", riff({data}), "BAD WAV File. Missing fmt or data chunk"},
        {"chunk without size", concat({riff({fmt}), bytes{'L', 'I', 'S', 'T', 9, 0}}),
         "BAD WAV File. Chunk LIST is missing size"},
        {"8-bit samples", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.bits = 8; }))), data}),
         "BAD WAV File. Only 16 bit samples are supported."},
        {"float samples", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.tag = 3; }))), data}),
         "BAD WAV File. Only raw PCM data is supported."},
        {"extensible format", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.tag = 0xFFFE; }))), data}),
         "BAD WAV File. Only raw PCM data is supported."},
        {"no channels", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.channels = 0; }))), data}),
         "BAD WAV File. Only mono and stereo are supported."},
        {"three channels", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.channels = 3; }))), data}),
         "BAD WAV File. Only mono and stereo are supported."},
        {"rate 0", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.rate = 0; }))), data}),
         "BAD WAV File. Sample rate of 0 is not supported."},
        {"fmt of 14 bytes", riff({chunk("fmt ", firstBytes(fmtBody(fmtFields()), 14)), data}),
         "BAD WAV File. fmt chunk is shorter than 16 bytes"},
        {"fmt cut by the end of the file", concat({riff({data}), bytes{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2}}),
         "BAD WAV File. fmt chunk is shorter than 16 bytes"},
    };
    tempFolder folder;
    for (const refusal& r : table) {
        SCOPED_TRACE(r.name);
        const std::string path = folder.file("case.wav");
        // The same path is used for all rows; writing truncates it, so nothing of a longer earlier
        // case is left.
        writeFile(path, r.file);
        const decodeResult got = decodeFile(path);
        EXPECT_EQ(got.error, r.error);
        // A refusal must come before any audio reaches the sink.
        EXPECT_TRUE(got.pcm.empty());
    }
}

TEST(wavDecoder, playsWhatTheDataChunkHoldsInWholeFrames)
{
    const bytes pcm = samples(6000);
    const bytes fmt = chunk("fmt ", fmtBody(fmtFields()));
    struct accepted {
        const char* name;
        bytes file;
        bytes expected;  // the PCM handed on
        uint64_t length;
        double seconds;
    };
    // With 4-byte frames, 2502 bytes are 625 whole frames (2500 bytes) and half of another.
    const bytes cut(pcm.begin(), pcm.begin() + 2502);
    // Length counts the audio bytes present, so the cut chunk reports 2502 although 2500 are
    // played and 6000 are claimed. Seconds are length over the header's byte rate; with a byte
    // rate of 0 they stay 0 while the audio still plays. The 13-byte LIST chunk checks the pad
    // byte: without skipping it, the next chunk id would be read one byte off.
    const accepted table[] = {
        {"odd LIST chunk before fmt", riff({chunk("LIST", samples(13)), fmt, chunk("data", pcm)}), pcm, 6000, 6000 / 32000.0},
        {"data before fmt", riff({chunk("data", pcm), fmt}), pcm, 6000, 6000 / 32000.0},
        {"a later fmt replaces the first", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.bits = 8; }))), fmt, chunk("data", pcm)}), pcm, 6000, 6000 / 32000.0},
        // the file ends 2502 bytes into a chunk that claims 6000: what is there plays, the half frame does not
        {"data chunk longer than the file", riff({fmt, chunk("data", cut, 6000)}), bytes(cut.begin(), cut.begin() + 2500), 2502, 2502 / 32000.0},
        {"byte rate 0", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.byteRate = 0; }))), chunk("data", pcm)}), pcm, 6000, 0.0},
        {"ten seconds", riff({chunk("fmt ", fmtBody(with([](fmtFields& f) { f.rate = 44100; f.byteRate = 176400; }))), chunk("data", bytes(1764000, 0))}), bytes(1764000, 0), 1764000, 10.0},
    };
    tempFolder folder;
    for (const accepted& a : table) {
        SCOPED_TRACE(a.name);
        const std::string path = folder.file("case.wav");
        writeFile(path, a.file);
        // Made anew for each row and before the decode, so it sees the lines of this row alone.
        channelCapture log{decodeLog()};
        const decodeResult got = decodeFile(path);
        ASSERT_EQ(got.error, "");
        EXPECT_TRUE(got.pcm == a.expected);
        EXPECT_EQ(got.length, a.length);
        EXPECT_DOUBLE_EQ(got.seconds, a.seconds);
        for (const block& b : got.blocks)
            EXPECT_EQ(b.bytes % 4, 0);
        // The warning must appear exactly when no duration could be worked out, which here is the
        // row with byte rate 0.
        EXPECT_EQ(log.count('W', "[WAV DECODE] Could not calculate file length") > 0, a.seconds == 0.0);
    }
}

TEST(wavDecoder, lengthOnlyLeavesTheFileAtTheAudioData)
{
    tempFolder folder;
    const std::string path = folder.file("a.wav");
    writeFile(path, riff({chunk("LIST", samples(5)), chunk("fmt ", fmtBody(fmtFields())), chunk("data", samples(400))}));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Byte 30 is in the middle of the fmt chunk's header, where no parse can begin, so the decoder
    // has to go back to the start itself.
    std::fseek(file, 30, SEEK_SET); // anywhere
    decwav decoder;
    metadata tags;
    uint64_t length = 0;
    double seconds = 0;
    decoder.calculateFileLength(path, file, tags, &length, &seconds);
    EXPECT_EQ(length, 400u);
    // RIFF header 12, LIST header 8 with 5 bytes and a pad, fmt header 8 with 16 bytes, data
    // header 8: the first sample is at 58. Playback can then read on without seeking.
    EXPECT_EQ(std::ftell(file), 12 + 8 + 6 + 8 + 16 + 8);
    std::fclose(file);
}

namespace {

// Stands at the end of the capture path: the override records the blocks instead of passing them
// on, so the format and size of each can be checked.
class captureProbe : public decwav {
public:
    std::vector<block> blocks;
    bytes pcm;

protected:
    void deliverCapture(uint32_t rate, uint32_t channels, const int16_t* data, int64_t count) override
    {
        blocks.push_back({rate, channels, count});
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
        // The count is in bytes; with 0 the range is empty and the data pointer is not read.
        pcm.insert(pcm.end(), p, p + count);
    }
};

// The order of the members matters: installed holds the address of ring, so ring must be
// constructed before it and destroyed after it.
struct captureRing {
    lockedRingBuffer ring{inputRingSize};
    testSupport::scopedGlobal<lockedRingBuffer> installed{gCaptureRing, &ring};
};

} // namespace

TEST(wavDecoder, captureMovesWholeFramesOfTheRingThroughItsChain)
{
    captureRing ring;
    captureProbe decoder;
    const bytes written = samples(10001); // a frame and a quarter short of a whole number of blocks
    // Writes through the global to show that the ring is installed. The ring must take all bytes
    // at once, or the block sizes below would not add up.
    ASSERT_EQ(gCaptureRing->write(written.data(), static_cast<uint32_t>(written.size())), written.size());

    for (int step = 0; step < 4; ++step)
        decoder.captureDecode();
    // 4096 + 4096 + 1808 whole stereo frames, then an empty block while one byte waits for its frame
    ASSERT_EQ(decoder.blocks.size(), 4u);
    EXPECT_EQ(decoder.blocks[0].bytes, 4096);
    EXPECT_EQ(decoder.blocks[1].bytes, 4096);
    EXPECT_EQ(decoder.blocks[2].bytes, 1808);
    EXPECT_EQ(decoder.blocks[3].bytes, 0);
    for (const block& b : decoder.blocks) {
        EXPECT_EQ(b.rate, 44100u); // the capture options' defaults
        EXPECT_EQ(b.channels, 2u);
    }
    // 10001 bytes are 2500 frames and one byte. That byte has to stay in the ring, since handing
    // it on would shift all later samples.
    EXPECT_EQ(gCaptureRing->fill(), 1u);

    const bytes rest = samples(3);
    // Three more bytes complete the frame begun by the waiting byte, so the next step gives one
    // block of 4.
    gCaptureRing->write(rest.data(), 3);
    decoder.captureDecode();
    EXPECT_EQ(decoder.blocks.back().bytes, 4);
    bytes expected = written;
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Across all steps the bytes must come out in the order they were written, the waiting byte
    // before the three new ones.
    EXPECT_TRUE(decoder.pcm == expected);
    EXPECT_FALSE(decoder.captureFinalize());
}

// No captureRing is made here, so the decoder has no input to read. A step must still hand on one
// block, with 0 bytes, and not fail.
TEST(wavDecoder, captureWithoutRingPassesEmptyBlocks)
{
    captureProbe decoder;
    decoder.captureDecode();
    ASSERT_EQ(decoder.blocks.size(), 1u);
    EXPECT_EQ(decoder.blocks[0].bytes, 0);
}
