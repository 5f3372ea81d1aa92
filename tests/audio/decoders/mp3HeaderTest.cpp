/*
 * Checks three pieces of MP3 header parsing on hand-made bytes, without any MP3 file: the frame
 * header reader, the bit reader and the duration estimate. The header and duration tests run a
 * table row by row; the bit reader is taken through one fixed sequence of reads. For the duration
 * rows, frameOf makes a zeroed frame behind a real header, counting writes a frame-count block
 * into a copy of it, and joined lays frames end to end. The result goes to mp3DurationOf with an
 * audio length that has nothing to do with the buffer's size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/decoders/mp3/headerBitReader.h"
#include "audio/decoders/mp3/mp3Duration.h"
#include "audio/decoders/mp3/mpegAudioHeader.h"

// How a row's bytes are read, by the example FF FB 90 00: the sync fills FF and the top three bits
// of FB, the rest of FB says MPEG-1, layer III, no CRC. The 9 is the bit-rate index for 128k, the
// following 0 holds sampling index 0 for 44100. The top two bits of the last byte give the channel
// mode, so C0 there means a single channel.
TEST(mpegAudioHeader, readsTheFirstFrameHeaderOnly)
{
    // FF 7F and FF DF are no sync, since the top three bits of the second byte are not all set,
    // and the search goes on past them. FF E0 is a sync with layer bits 0: the reader stops there
    // and refuses, although a good header follows four bytes later.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        uint32_t rate;
        uint32_t channels;
        uint32_t bitRate;
    } table[] = {
        {"MPEG-1 layer III 128k stereo", {0xFF, 0xFB, 0x90, 0x00}, true, 44100, 2, 128000},
        {"MPEG-1 layer III single channel", {0xFF, 0xFB, 0x90, 0xC0}, true, 44100, 1, 128000},
        {"MPEG-1 layer III joint stereo 320k 32 kHz", {0xFF, 0xFA, 0xE8, 0x40}, true, 32000, 2, 320000},
        {"MPEG-1 layer II 192k 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, true, 48000, 2, 192000},
        {"MPEG-1 layer I 448k 32 kHz", {0xFF, 0xFF, 0xE8, 0x00}, true, 32000, 2, 448000},
        {"MPEG-2 layer III 64k 22.05 kHz", {0xFF, 0xF3, 0x80, 0x00}, true, 22050, 2, 64000},
        {"MPEG-2 layer II 160k 16 kHz", {0xFF, 0xF5, 0xE8, 0xC0}, true, 16000, 1, 160000},
        {"MPEG-2 layer I 256k 24 kHz", {0xFF, 0xF7, 0xE4, 0x00}, true, 24000, 2, 256000},
        {"MPEG-2.5 layer III index 8 at 8 kHz", {0xFF, 0xE3, 0x88, 0x00}, true, 8000, 2, 64000},
        {"MPEG-2.5 layer III index 9", {0xFF, 0xE3, 0x98, 0x00}, false, 0, 0, 0},
        {"MPEG-2.5 layer II", {0xFF, 0xE5, 0x48, 0x00}, false, 0, 0, 0},
        {"reserved version", {0xFF, 0xEB, 0x48, 0x00}, false, 0, 0, 0},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0},
        {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0},
        {"sampling index 3", {0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0},
        {"layer bits 0", {0xFF, 0xF9, 0x90, 0x00}, false, 0, 0, 0},
        {"junk before the header", {0x00, 0x12, 0xFF, 0x7F, 0xFF, 0xFB, 0x90, 0x64}, true, 44100, 2, 128000},
        {"a bad first sync hides a good one", {0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xFB, 0x90, 0x00}, false, 0, 0, 0},
        {"three bytes from the sync", {0x00, 0x00, 0xFF, 0xFB, 0x90}, false, 0, 0, 0},
        {"sync in the last byte", {0x00, 0x00, 0x00, 0xFF}, false, 0, 0, 0},
        {"no sync", {0x00, 0xFF, 0x7F, 0x12, 0xFF, 0xDF, 0x00}, false, 0, 0, 0},
        {"nothing", {}, false, 0, 0, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // For the empty row data() may be null, so the reader must cope with a null pointer and
        // size 0.
        const mpegAudioHeader header = readMpegAudioHeader(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(header.valid, row.valid);
        // The zeros in refused rows are filler; the fields of an invalid header are left
        // unchecked.
        if (row.valid) {
            EXPECT_EQ(header.sampleRate, row.rate);
            EXPECT_EQ(header.channels, row.channels);
            EXPECT_EQ(header.bitRate, row.bitRate);
        }
    }
}

// The bytes are 10100101 00111100 11110000. The 9-bit read takes the last five bits of the first
// byte and the first four of the second, which gives 0x053.
TEST(headerBitReader, takesBitsMostSignificantFirstAcrossBytes)
{
    const uint8_t bytes[] = {0xA5, 0x3C, 0xF0};
    headerBitReader bits(bytes, sizeof bytes);
    EXPECT_EQ(bits.read8(3), 0x5u);   // 101
    EXPECT_EQ(bits.read16(9), 0x053u); // 0 0101 0011
    EXPECT_EQ(bits.read8(4), 0xCu);
    // A read of no bits must give 0 and leave the position alone: the next read still finds the F
    // at the start of the third byte.
    EXPECT_EQ(bits.read32(0), 0u);
    EXPECT_EQ(bits.read8(4), 0xFu);
    EXPECT_EQ(bits.read8(4), 0x0u);
    // All 24 bits are used up by now (3 + 9 + 4 + 0 + 4 + 4), so one more bit must throw. The
    // failure after the read is reached when it returns instead.
    try {
        bits.read8(1);
        ADD_FAILURE() << "read past the end";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Inadequate header bits");
    }
}

namespace {

using frameBytes = std::vector<uint8_t>;

// Big-endian, as MP3 tags store their numbers: 1000 becomes 00 00 03 E8. The frame is not grown,
// so at + 4 must lie within it.
void put32(frameBytes& frame, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        frame[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void putText(frameBytes& frame, std::size_t at, const char* text)
{
    // The terminating zero is not copied, so an id takes exactly its four characters.
    for (std::size_t i = 0; text[i]; ++i)
        frame[at + i] = static_cast<uint8_t>(text[i]);
}

// a frame of that header, its body zero
frameBytes frameOf(std::vector<uint8_t> header, std::size_t size)
{
    frameBytes frame(size, 0);
    // The frame must be at least as long as the header, because the copy does not make room.
    std::copy(header.begin(), header.end(), frame.begin());
    return frame;
}

// An Info or Xing block at that offset: the flags, then the frame count when flag 1 is set; with an
// encoder name, all four fields and a LAME-layout tag naming the delay and padding.
frameBytes counting(frameBytes frame, std::size_t at, const char* id, bool withFrames, uint32_t frames,
                    const char* encoder = nullptr, uint32_t delay = 0, uint32_t padding = 0)
{
    // The frame came in by value, so info64 and info128 stay unmarked for the other rows that use
    // them.
    putText(frame, at, id);
    // Flag 1 announces the frame count; 0xE announces the byte count, the seek table and the
    // quality, the fields that are skipped below.
    const uint32_t flags = (withFrames ? 1u : 0u) | (encoder ? 0xEu : 0u);
    put32(frame, at + 4, flags);
    std::size_t next = at + 8;
    if (withFrames) {
        put32(frame, next, frames);
        next += 4;
    }
    if (encoder) {
        // Steps over the byte count (4), the seek table (100) and the quality (4), which stay
        // zero. With the block at 36 and a frame count, the encoder tag then starts at 36 + 8 + 4
        // + 108 = 156.
        next += 4 + 100 + 4;
        putText(frame, next, encoder);
        // Delay and padding are 12 bits each, packed into three bytes, so both must be below 4096.
        // 576 (0x240) and 1000 (0x3E8) become 24 03 E8.
        frame[next + 21] = static_cast<uint8_t>(delay >> 4);
        frame[next + 22] = static_cast<uint8_t>((delay & 0xF) << 4 | padding >> 8);
        frame[next + 23] = static_cast<uint8_t>(padding & 0xFF);
    }
    return frame;
}

// Nothing is put between the parts: a frame has to be as long as its header implies, or the next
// one does not start where a parser looks for it.
frameBytes joined(std::vector<frameBytes> parts)
{
    frameBytes all;
    for (const frameBytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(mp3Duration, aCountingFrameGivesTheTimeByItsFramesAndIsNotTakenAsTheRate)
{
    // MPEG-1 layer III 44.1 kHz stereo: 64 kbit/s frames are 208 bytes, 128 kbit/s frames 417
    const frameBytes info64 = frameOf({0xFF, 0xFB, 0x50, 0x00}, 208);
    // In MPEG-1 stereo the side information takes 32 bytes after the 4-byte header, so a counting
    // block sits at 36. The two CRC bytes announced by FA instead of FB move it to 38. In MPEG-2
    // single channel the side information is 9 bytes, hence 13.
    const frameBytes audio128 = frameOf({0xFF, 0xFB, 0x90, 0x00}, 417);
    const frameBytes info128 = frameOf({0xFF, 0xFB, 0x90, 0x00}, 417);
    const frameBytes crc128 = frameOf({0xFF, 0xFA, 0x90, 0x00}, 417);
    // MPEG-2 layer III 22.05 kHz single channel, 64 kbit/s: 208 bytes, 576 samples a frame
    const frameBytes mono22 = frameOf({0xFF, 0xF3, 0x80, 0xC0}, 208);
    frameBytes vbri = info128;
    putText(vbri, 36, "VBRI");
    // The VBRI block keeps its frame count 14 bytes after its id, unlike Info and Xing.
    put32(vbri, 36 + 14, 250);

    // At 128 kbit/s this length lasts 30 s and at 64 kbit/s 60 s, while 1000 frames last about
    // 26.12 s. A wrong choice between count and rate, or of the frame whose rate is used,
    // therefore shows in the result.
    const uint64_t audioLength = 480000;
    const struct {
        const char* name;
        frameBytes bytes;
        bool known;
        double seconds;
    } table[] = {
        {"no counting frame: the first frame's rate", joined({audio128, audio128}), true, audioLength * 8.0 / 128000},
        {"Info frame at 64 kbit/s with 1000 frames", joined({counting(info64, 36, "Info", true, 1000), audio128}),
         true, 1000 * 1152 / 44100.0},
        {"Xing frame with the encoder's delay and padding",
         joined({counting(info128, 36, "Xing", true, 1000, "LAME3.100", 576, 1000), audio128}), true,
         (1000 * 1152 - 1576) / 44100.0},
        {"delay and padding of another encoder's tag",
         joined({counting(info128, 36, "Info", true, 1000, "Lavc59.37", 1105, 20), audio128}), true,
         (1000 * 1152 - 1125) / 44100.0},
        {"Info frame without a count: the next frame's rate", joined({counting(info64, 36, "Info", false, 0), audio128}),
         true, audioLength * 8.0 / 128000},
        {"Info frame without a count and nothing after it", counting(info64, 36, "Info", false, 0), false, 0.0},
        {"Info frame after a CRC", joined({counting(crc128, 38, "Info", true, 500), audio128}), true,
         500 * 1152 / 44100.0},
        {"Info frame where a CRC would be, without one", joined({counting(info128, 38, "Info", true, 500), audio128}),
         true, audioLength * 8.0 / 128000},
        {"MPEG-2 single channel: shorter side information and frames",
         joined({counting(mono22, 13, "Info", true, 400), mono22}), true, 400 * 576 / 22050.0},
        {"VBRI frame", joined({vbri, audio128}), true, 250 * 1152 / 44100.0},
        {"junk before the Info frame", joined({frameBytes(7, 0x11), counting(info64, 36, "Info", true, 10), audio128}),
         true, 10 * 1152 / 44100.0},
        {"no frame at all", frameBytes(64, 0x11), false, 0.0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const mp3Duration got = mp3DurationOf(row.bytes.data(), row.bytes.size(), audioLength);
        EXPECT_EQ(got.known, row.known);
        // Compared for unknown durations too: those must come back as 0 seconds.
        EXPECT_NEAR(got.seconds, row.seconds, 1e-9);
    }
}
