/*
 * Drives a codec through its steps: wait for PCM, convert it into the codec's buffer, code, write
 * to the ring. The distributor must exist before run starts and outlast it. guarded wraps such a
 * thread body so that its exceptions end in a callback.
 */
#include "audio/encoders/framework/encoderLoop.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "audio/encoders/encoderBase.h"
#include "audio/encoders/framework/encoderLog.h"
#include "audio/encoders/framework/encoderPolling.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"

namespace encoderLoop {

void run(encoderBase& encoder, lockedRingBuffer& ring, encoderCodecSteps& codec, uint32_t outputBytes,
         const std::function<void(uint64_t)>& setHeldFrames)
{
    auto output = std::make_unique<uint8_t[]>(outputBytes);
    decodedDataDistributor& distributor = *gDecodedDataDistributor;
    while (!stopRequested()) {
        encoderPass pass;
        if (codec.needsPcm()) {
            pass.loadedBytes = encoderPolling::waitForData(&encoder, pass.inputWaits);
            // Zero bytes means the wait ended without data, which ends the loop; nothing is
            // drained from the codec on the way out.
            if (!pass.loadedBytes) return;
            const uint32_t samples = codec.pcmSamplesWanted(pass.loadedBytes);
            encoderPolling::toFloat(distributor.encoderDataPtr(&encoder), samples, codec.pcmTarget());
            // Released only after the conversion has read it, at two bytes per sample.
            distributor.encoderDataConsumed(&encoder, 2ull * samples);
            setHeldFrames(codec.tookPcm(samples));
            // A partial call stays with the codec and counts as held until later passes complete
            // it.
            if (!codec.readyToCode()) continue;
        }
        const uint32_t produced = codec.code(output.get(), outputBytes, pass);
        if (produced) {
            // The held count is still set during this wait, so audio stuck behind a full ring
            // stays visible.
            if (!encoderPolling::waitForSpace(ring, produced, pass.outputWaits)) return;
            if (ring.write(output.get(), produced) != produced) throw std::runtime_error(codec.ringWriteFailure());
        }
        // what the codec keeps of it is its codec delay
        setHeldFrames(0);
        codec.coded(produced, pass);
    }
}

// Runs ended after a normal return as well as after a failure. failed gets null for an exception
// not derived from std::exception, and must not throw itself, since that would skip ended and
// leave this function.
int guarded(const std::function<void()>& body, const std::function<void(const char* what)>& failed,
            const std::function<void()>& ended)
{
    try {
        body();
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed(nullptr);
    }
    try {
        ended();
    } catch (const std::exception& e) {
        encoderLog().error(e.what());
    } catch (...) {
    }
    return 0;
}

} // namespace encoderLoop
