#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "audio/decoders/mp3/headerBitReader.h"
#include "audio/decoders/mp3/mpegAudioHeader.h"

TEST(mpegAudioHeader, readsTheFirstFrameHeaderOnly)
{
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
        const mpegAudioHeader header = readMpegAudioHeader(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(header.valid, row.valid);
        if (row.valid) {
            EXPECT_EQ(header.sampleRate, row.rate);
            EXPECT_EQ(header.channels, row.channels);
            EXPECT_EQ(header.bitRate, row.bitRate);
        }
    }
}

TEST(headerBitReader, takesBitsMostSignificantFirstAcrossBytes)
{
    const uint8_t bytes[] = {0xA5, 0x3C, 0xF0};
    headerBitReader bits(bytes, sizeof bytes);
    EXPECT_EQ(bits.read8(3), 0x5u);   // 101
    EXPECT_EQ(bits.read16(9), 0x053u); // 0 0101 0011
    EXPECT_EQ(bits.read8(4), 0xCu);
    EXPECT_EQ(bits.read32(0), 0u);
    EXPECT_EQ(bits.read8(4), 0xFu);
    EXPECT_EQ(bits.read8(4), 0x0u);
    try {
        bits.read8(1);
        ADD_FAILURE() << "read past the end";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Inadequate header bits");
    }
}
