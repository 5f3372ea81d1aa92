/*
 * Keeps a running total of bytes and playing time for each thread, along with the last complete
 * format. Each thread sees only what it added itself, so no lock is needed.
 */
#include "audio/decoders/live/handedAudio.h"

namespace {

struct tally {
    uint64_t bytes = 0;
    uint64_t nanoseconds = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

tally& ofThisThread()
{
    thread_local tally counts;
    return counts;
}

} // namespace

void handedAudio::add(uint32_t sampleRate, uint32_t channels, int64_t bytes)
{
    if (bytes <= 0)
        return;
    tally& counts = ofThisThread();
    counts.bytes += static_cast<uint64_t>(bytes);
    // An incomplete format leaves the previous one standing.
    if (sampleRate != 0 && channels != 0) {
        counts.sampleRate = sampleRate;
        counts.channels = channels;
    }
    const uint64_t bytesPerSecond = static_cast<uint64_t>(sampleRate) * channels * 2;
    // Two bytes per sample: 88200 bytes of 44100 Hz stereo are 88200 * 1000000000 / 176400 =
    // 500000000 ns. Each block's fraction is dropped.
    if (bytesPerSecond != 0)
        counts.nanoseconds += static_cast<uint64_t>(bytes) * 1000000000ull / bytesPerSecond;
}

uint64_t handedAudio::bytes() { return ofThisThread().bytes; }

uint64_t handedAudio::nanoseconds() { return ofThisThread().nanoseconds; }

uint32_t handedAudio::lastSampleRate() { return ofThisThread().sampleRate; }

uint32_t handedAudio::lastChannels() { return ofThisThread().channels; }
