#pragma once
// The waits and the sample conversion that both encoder threads share. Every wait sleeps until the
// other side has moved and gives up once the global stop flag is set.

#include <cstdint>

class encoderBase;
class lockedRingBuffer;

namespace encoderPolling {

// Waits until the distributor holds PCM for the encoder. Returns the bytes available, or 0 when
// the stop flag ended the wait. Every sleep adds one to waitCycles.
uint64_t waitForData(const encoderBase* encoder, uint64_t& waitCycles);

// Waits until the ring can take n bytes; false when the stop flag ended the wait.
bool waitForSpace(lockedRingBuffer& ring, uint32_t n, uint64_t& waitCycles);

// Interleaved 16-bit little-endian samples to floats in -1..1 (sample / 32768).
void toFloat(const uint8_t* pcm, uint64_t samples, float* out);

} // namespace encoderPolling
