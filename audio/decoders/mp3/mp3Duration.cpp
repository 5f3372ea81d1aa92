#include "audio/decoders/mp3/mp3Duration.h"

#include <algorithm>
#include <cstring>

#include "audio/decoders/mp3/mpegAudioHeader.h"

namespace {

uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

bool holds(uint64_t frameBytes, uint64_t at, uint64_t length)
{
    return at + length <= frameBytes;
}

// frames and the samples the encoder added in front and at the end, as a counting frame tells them
struct frameCount {
    bool found = false;   // the frame is an Info, Xing or VBRI frame
    uint32_t frames = 0;  // 0 when it does not say
    uint32_t added = 0;   // encoder delay and padding, in samples
};

frameCount xingCount(const uint8_t* frame, uint64_t frameBytes, const mpegAudioHeader& header)
{
    frameCount result;
    // the Xing block follows the side information of the frame
    const uint64_t sideInformation = header.mpeg1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    uint64_t at = 4 + (header.hasCrc ? 2 : 0) + sideInformation;
    if (!holds(frameBytes, at, 8) ||
        (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0))
        return result;
    result.found = true;
    const uint32_t flags = bigEndian32(frame + at + 4);
    at += 8;
    if (flags & 1) {
        if (!holds(frameBytes, at, 4))
            return result;
        result.frames = bigEndian32(frame + at);
        at += 4;
    }
    if (flags & 2)
        at += 4;   // byte count
    if (flags & 4)
        at += 100; // seek table
    if (flags & 8)
        at += 4;   // quality
    // an encoder tag of the LAME layout names the delay and padding 21 bytes after its name
    if (holds(frameBytes, at, 24) &&
        (std::memcmp(frame + at, "LAME", 4) == 0 || std::memcmp(frame + at, "Lavc", 4) == 0 ||
         std::memcmp(frame + at, "Lavf", 4) == 0)) {
        const uint8_t* p = frame + at + 21;
        const uint32_t delay = static_cast<uint32_t>(p[0]) << 4 | p[1] >> 4;
        const uint32_t padding = static_cast<uint32_t>(p[1] & 0x0F) << 8 | p[2];
        result.added = delay + padding;
    }
    return result;
}

frameCount vbriCount(const uint8_t* frame, uint64_t frameBytes)
{
    frameCount result;
    // always 32 bytes after the header: version, delay, quality, bytes, frames
    const uint64_t at = 4 + 32;
    if (!holds(frameBytes, at, 18) || std::memcmp(frame + at, "VBRI", 4) != 0)
        return result;
    result.found = true;
    result.frames = bigEndian32(frame + at + 14);
    return result;
}

} // namespace

mp3Duration mp3DurationOf(const uint8_t* bytes, uint64_t count, uint64_t audioLength)
{
    mp3Duration result;
    mpegAudioHeader first = readMpegAudioHeader(bytes, count);
    if (!first.valid)
        return result;
    const uint8_t* frame = bytes + first.offset;
    const uint64_t frameBytes = std::min<uint64_t>(first.frameBytes, count - first.offset);

    frameCount counted = xingCount(frame, frameBytes, first);
    if (!counted.found)
        counted = vbriCount(frame, frameBytes);
    if (counted.found && counted.frames != 0) {
        const uint64_t samples = static_cast<uint64_t>(counted.frames) * first.samplesPerFrame;
        const uint64_t played = samples > counted.added ? samples - counted.added : samples;
        result.known = true;
        result.seconds = static_cast<double>(played) / first.sampleRate;
        return result;
    }

    mpegAudioHeader rated = first;
    if (counted.found) {
        // a counting frame without a count: the audio frame after it has the file's rate
        const uint64_t next = first.offset + first.frameBytes;
        rated = next < count ? mpegAudioHeaderAt(bytes + next, count - next) : mpegAudioHeader();
        if (!rated.valid)
            return result;
    }
    result.known = true;
    result.seconds = static_cast<double>(audioLength) * 8.0 / rated.bitRate;
    return result;
}
