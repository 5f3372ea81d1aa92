#pragma once
// The first MPEG audio frame header of a byte run: enough to estimate a file's duration.

#include <cstdint>

struct mpegAudioHeader {
    uint32_t sampleRate = 0; // Hz
    uint32_t channels = 0;
    uint32_t bitRate = 0;    // bits per second
    bool valid = false;
};

// Only the first 0xFF byte followed by a byte of 0xE0 or more counts; when its header is unusable
// (reserved or free-format values) the result is not valid.
mpegAudioHeader readMpegAudioHeader(const uint8_t* bytes, uint64_t count);
