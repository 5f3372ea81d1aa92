/*
 * Gives the encoder threads their two blocking waits, one for PCM and one for ring space, and
 * converts PCM bytes to floats.
 */
#include "audio/encoders/framework/encoderPolling.h"

#include "audio/pcm/decodedDataDistributor.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"

namespace encoderPolling {

uint64_t waitForData(const encoderBase* encoder, uint64_t& waitCycles)
{
    return gDecodedDataDistributor->waitForEncoderData(encoder, waitCycles);
}

bool waitForSpace(lockedRingBuffer& ring, uint32_t n, uint64_t& waitCycles)
{
    // The stop flag is tested first, so a stop returns false even while the ring has room.
    if (stopRequested()) return false;
    if (ring.space() >= n) return true;
    ++waitCycles;
    return ring.waitForSpace(n, -1);
}

void toFloat(const uint8_t* pcm, uint64_t samples, float* out)
{
    // read byte-wise: the block is little-endian whatever the host is
    for (uint64_t i = 0; i < samples; ++i) {
        // Bytes 00 80 make 0x8000, which is -32768 as int16_t and becomes -1.0.
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i]) |
                                               static_cast<uint16_t>(pcm[2 * i + 1]) << 8);
        out[i] = static_cast<float>(v) * 3.0517578e-05f;
    }
}

} // namespace encoderPolling
