#pragma once
// The playing time of MPEG audio data from its first frames. Most encoders begin a file with an Info,
// Xing or VBRI frame that counts the frames that follow; it is coded at a rate of its own, so it must
// not be taken as the bit rate of the file. Without such a frame the first audio frame's bit rate over
// the length of the audio data gives the time.

#include <cstdint>

struct mp3Duration {
    bool known = false;
    double seconds = 0.0;
};

// bytes: the start of the audio data (the read-ahead); audioLength: all of the audio data in bytes
mp3Duration mp3DurationOf(const uint8_t* bytes, uint64_t count, uint64_t audioLength);
