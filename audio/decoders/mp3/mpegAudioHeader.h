#pragma once
// The first MPEG audio frame header of a byte run: enough to estimate a file's duration.

#include <cstdint>

struct mpegAudioHeader {
    uint32_t sampleRate = 0; // Hz
    uint32_t channels = 0;
    uint32_t bitRate = 0;    // bits per second
    bool valid = false;
    // where the frame starts in the bytes searched, and what is needed to find what follows it
    uint64_t offset = 0;
    bool mpeg1 = false;       // MPEG-1; otherwise MPEG-2 or 2.5
    uint32_t layer = 0;       // 1, 2 or 3
    bool hasCrc = false;      // two bytes of CRC follow the header
    uint32_t frameBytes = 0;  // the whole frame, header and padding included
    uint32_t samplesPerFrame = 0;
};

// Only the first 0xFF byte followed by a byte of 0xE0 or more counts; when its header is unusable
// (reserved or free-format values) the result is not valid.
mpegAudioHeader readMpegAudioHeader(const uint8_t* bytes, uint64_t count);
// the header that starts exactly at the first byte
mpegAudioHeader mpegAudioHeaderAt(const uint8_t* bytes, uint64_t count);
